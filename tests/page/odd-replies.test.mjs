// One rule for odd replies, in every view: a reply succeeded only when its
// `ok` is exactly true; a value of the wrong kind counts as absent; nothing
// the runtime did not send as text is shown as if it had.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { ONBOARDED } from './fixtures.mjs';

const OPS = ['app.info', 'sources.status', 'login.status', 'plugin.hosts', 'memory.status', 'conductor.overview',
  'conductor.stages', 'conductor.gates', 'update.status', 'login.setKey', 'chat.send'];

/** Every slot's text, the source bar's badges and every badge word drawn from a reply. */
function seen() {
  const slots = {};
  for (const node of document.querySelectorAll('[data-slot]')) slots[node.dataset.slot] = node.textContent;
  for (const node of document.querySelectorAll('[data-source]')) slots[`source:${node.dataset.source}`] = node.textContent;
  const badges = [...document.querySelectorAll('[data-slot] .badge, [data-source] .badge')].map((b) => b.textContent);
  return { slots, badges };
}

/** Opens the console with `replies`, sends a key and a chat message, and reads what it shows. */
async function showWith(replies) {
  const c = await openConsole({ hash: '#status', storage: ONBOARDED, replies });
  await c.settle();
  await c.page.evaluate(() => {
    document.getElementById('k-input').value = 'tv-odd';
    document.querySelector('#key-form [type="submit"]').click();
    document.getElementById('chat-input').value = 'hello';
    document.querySelector('#chat-form [type="submit"]').click();
  });
  await c.settle();
  return c.page.evaluate(seen);
}

// Texts that a view shows only from a reply that succeeded.
const SUCCESS = /运行中|已登录|可达|已配对|已安装|COMPLETE|已校验签名/;
// What a value of the wrong kind turns into when it is written as text anyway.
const LEAKS = /\[object|null|undefined|true|false|NaN/;

test('a reply whose ok is not exactly true fails in every view, with its reason code', async (t) => {
  for (const okValue of ['false', 'true', 1, null]) {
    await t.test(`ok: ${JSON.stringify(okValue)}`, async () => {
      const odd = { ok: okValue, reasonCode: 'ODD_FAILURE', result: { state: 'RUNNING', version: '9.9.9' } };
      const s = await showWith(Object.fromEntries(OPS.map((op) => [op, odd])));
      const expected = {
        build: '运行时未就绪（ODD_FAILURE）',
        'source:gateway': '■不可用 · ODD_FAILURE',
        'login-state': '■不可用 · ODD_FAILURE',
        'key-result': '运行时未就绪（ODD_FAILURE）',
        'hp-rows': '■不可用 · ODD_FAILURE',
        'stages': '■不可用',
        memory: '状态■不可用 · ODD_FAILURE',
        'chat-reply': '未发送：ODD_FAILURE',
        'download-page': '',
      };
      for (const [name, shown] of Object.entries(expected)) assert.equal(s.slots[name], shown, name);
      assert.match(s.slots.progress, /^■不可用 · ODD_FAILURE/);
      assert.match(s.slots.gates, /^■不可用 · ODD_FAILURE/);
      assert.match(s.slots['pair-state'], /^▲未配对 · ODD_FAILURE/);
      assert.equal(s.slots.update, '当前版本未知 · 渠道 未知 ▲UNVERIFIED自动更新■不可用');
      for (const b of s.badges) assert.doesNotMatch(b, SUCCESS);
    });
  }
});

test('values of the wrong kind inside a successful reply count as absent', async () => {
  const good = (result) => ({ ok: true, result });
  const s = await showWith({
    'app.info': good({ version: { major: 9 }, channel: ['beta'], signatureState: ['VERIFIED'] }),
    'sources.status': good({ gateway: { state: ['AVAILABLE'], reasonCode: { code: 1 } }, cloud: ['AVAILABLE'], conductor: { state: null, stale: 'true' } }),
    'login.status': good({ state: ['LOGGED_IN'], reasonCode: null, keyFingerprint: { hex: 'ab' } }),
    'login.setKey': good({ state: ['LOGGED_IN'], reasonCode: { code: 1 } }),
    'plugin.hosts': good({ hosts: [{ host: { key: 'codex' }, detected: true, state: ['installed'], installedVersion: { v: 1 }, reason: ['X'] }] }),
    'memory.status': good({ pairing: { state: ['PAIRED'] }, sync: { state: { s: 1 }, reason: [] }, freshness: { freshness: { f: 1 } }, quota: { used: null, limit: 100 } }),
    'conductor.overview': good({ state: ['RUNNING'], lastUpdatedAt: { at: 1 }, overview: { nextExactPrompt: { text: 'x' }, unverifiedReasons: [{ r: 1 }, null] } }),
    'conductor.stages': good({ stages: [{ stage: { n: 1 }, status: ['COMPLETE'], reason: { r: 1 } }] }),
    'conductor.gates': good({ gates: [{ gateId: { id: 1 }, title: ['T'], state: ['PENDING'], generation: null }] }),
    'update.status': good({ state: ['AVAILABLE'], downloadPage: { url: 'x' } }),
    'chat.send': good({ state: 'OK', reply: { text: 'hi' } }),
  });
  const expected = {
    build: ' ·  · 签名状态未校验',
    'source:gateway': '○未知',
    'source:cloud': '■不可用',
    'source:conductor': '○未知',
    'login-state': '○未知',
    'key-result': '未登录：',
    'pair-state': '▲未配对',
    'progress-note': '数据来自本机主协调 · 只读',
    stages: '未命名阶段○未知',
    memory: '配对■不可用同步○未知知识新鲜度不可用配额不可用',
    update: '当前版本未知 · 渠道 未知 ▲UNVERIFIED自动更新○未知',
    'download-page': '',
    'chat-reply': '',
    // Reasons that are not texts leave no empty entries behind.
    progress: '○未知当前 exact prompt（无）恢复坐标{}分支（无）',
    'hp-rows': ' ○未知',
    // A generation is shown whatever its value, null included.
    gates: '人工门门状态○未知generationnull批准需要修改驳回',
  };
  for (const [name, shown] of Object.entries(expected)) assert.equal(s.slots[name], shown, name);
  // The gates' text is checked whole above: its generation row shows the
  // field's value whatever it is, null as "null".
  for (const [name, shown] of Object.entries(s.slots)) {
    if (name !== 'gates') assert.doesNotMatch(shown, LEAKS, `${name}: "${shown}"`);
  }
  for (const b of s.badges) assert.doesNotMatch(b, SUCCESS);
});

test('odd values follow the fall-back rules: a state word as given, a generation whatever it is, zero is not set', async () => {
  const ok = (result) => ({ ok: true, result });
  const gate = (extra) => ok({ gates: [{ gateId: 'g1', title: 'T', ...extra }] });
  const card = '[data-slot="gates"] article';
  const cases = [
    // [what, op, reply, selector, text shown]
    ['a numeric source state shows itself', 'sources.status', ok({ gateway: { state: 5 }, cloud: { state: 0 }, conductor: { state: true } }),
      '[data-source]', ['○5', '○0', '○未知']],
    ['a numeric gate state shows itself', 'conductor.gates', gate({ state: 7 }), `${card} dd .badge`, ['○7']],
    ['a numeric stage state shows itself', 'conductor.stages', ok({ stages: [{ stage: 's', status: 3 }] }), '[data-slot="stages"] .badge', ['○3']],
    ['generation true', 'conductor.gates', gate({ generation: true }), `${card} dl > div:nth-child(3)`, ['generationtrue']],
    ['generation null', 'conductor.gates', gate({ generation: null }), `${card} dl > div:nth-child(3)`, ['generationnull']],
    ['generation an object', 'conductor.gates', gate({ generation: { n: 2 } }), `${card} dl > div:nth-child(3)`, ['generation{"n":2}']],
    ['generation false', 'conductor.gates', gate({ generation: false }), `${card} dl > div:nth-child(3)`, ['generationfalse']],
    ['feature 0 is not set', 'conductor.gates', gate({ feature: 0 }), `${card} h2`, ['T']],
    ['feature false is not set', 'conductor.gates', gate({ feature: false }), `${card} h2`, ['T']],
    ['feature a number', 'conductor.gates', gate({ feature: 12 }), `${card} h2`, ['T · 12']],
    ['lastUpdatedAt 0 is not set', 'conductor.overview', ok({ state: 'RUNNING', lastUpdatedAt: 0 }), '[data-slot="progress-note"]', ['数据来自本机主协调 · 只读']],
    ['lastUpdatedAt a number', 'conductor.overview', ok({ state: 'RUNNING', lastUpdatedAt: 1765853000 }), '[data-slot="progress-note"]',
      ['数据来自本机主协调 · 只读 · 最后更新 1765853000']],
  ];
  const c = await openConsole({ hash: '#status' });
  await c.settle();
  const failures = [];
  for (const [what, op, reply, selector, shown] of cases) {
    c.reply(op, reply);
    await c.page.evaluate(() => document.getElementById('key-delete').click());
    await c.settle();
    const got = await c.page.evaluate((s) => [...document.querySelectorAll(s)].map((n) => n.textContent), selector);
    if (JSON.stringify(got) !== JSON.stringify(shown)) failures.push(`${what}: ${JSON.stringify(got)}, wanted ${JSON.stringify(shown)}`);
  }
  assert.deepEqual(failures, []);
});
