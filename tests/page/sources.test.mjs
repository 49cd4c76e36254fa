// Build tag, source bar and connections rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { raw } from './harness.mjs';
import { openWith, ok, fail, text, texts, badgesIn, refresh } from './fixtures.mjs';

test('build tag: version, channel and the signature word; failures show the reason code', async () => {
  const cases = [
    ['unsigned', ok({ version: '0.3.1', channel: 'beta', signatureState: 'UNSIGNED' }), '0.3.1 · beta · 未签名构建'],
    ['verified', ok({ version: '1.0.0', channel: 'stable', signatureState: 'VERIFIED' }), '1.0.0 · stable · 已校验签名'],
    ['signature missing', ok({ version: '1.0.0', channel: 'stable' }), '1.0.0 · stable · 签名状态未校验'],
    ['signature unknown', ok({ version: '1.0.0', channel: 'stable', signatureState: 'unsigned' }), '1.0.0 · stable · 签名状态未校验'],
    ['version and channel missing', ok({ signatureState: 'UNSIGNED' }), ' ·  · 未签名构建'],
    ['version and channel null', ok({ version: null, channel: null, signatureState: 'VERIFIED' }), ' ·  · 已校验签名'],
    ['refused', fail('RUNTIME_NOT_READY'), '运行时未就绪（RUNTIME_NOT_READY）'],
    ['not JSON', raw('<html>'), '运行时未就绪（BRIDGE_ARGS_INVALID）'],
  ];
  const c = await openWith();
  for (const [name, reply, expected] of cases) {
    c.reply('app.info', reply);
    await refresh(c);
    assert.equal(await text(c.page, '[data-slot="build"]'), expected, name);
    // The fixed glyph in front of the slot stays in every case.
    assert.equal(await text(c.page, '#build-tag .ico'), '▲', name);
  }
});

const NAMES = ['Tolvane 网关', '本产品云端 brindlecrew.example', '本机主协调'];
const IMPACTS = ['相关功能：模型对话与登录校验', '相关功能：记忆上行与知识同步', '相关功能：项目进度与人工门'];

async function bar(page) {
  return page.evaluate(() => ['gateway', 'cloud', 'conductor'].map((k) => {
    const b = document.querySelector(`[data-source="${k}"] .badge`);
    return b ? `${b.className}|${b.textContent}` : null;
  }));
}

async function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-slot="srcrows"] > li.srcrow')].map((li) => ({
    name: li.querySelector('h2').textContent,
    badge: `${li.querySelector('p .badge').className}|${li.querySelector('p .badge').textContent}`,
    why: li.querySelector('p.why-line').textContent,
    impact: li.querySelector('p.impact').textContent,
  })));
}

test('sources: each source apart, reason code before stale note, missing objects and failures', async () => {
  const cases = [
    {
      name: 'states, reasons and stale notes',
      reply: ok({
        gateway: { state: 'AVAILABLE' },
        cloud: { state: 'UNAVAILABLE', reasonCode: 'CLOUD_TIMEOUT', stale: true },
        conductor: { state: 'NOT_RUNNING', stale: true },
      }),
      bar: ['badge ok|✓可达', 'badge bad|■不可用 · CLOUD_TIMEOUT', 'badge bad|■未运行 · 显示的是上次数据'],
      rows: [['badge ok|✓可达', '原因：无'], ['badge bad|■不可用', '原因：CLOUD_TIMEOUT'], ['badge bad|■未运行', '原因：无']],
    },
    {
      name: 'cloud object missing, empty reason code, unknown state',
      reply: ok({ gateway: { state: 'UNVERIFIABLE', reasonCode: '' , stale: false }, conductor: { state: 'WARMING_UP' } }),
      bar: ['badge warn|▲无法校验', 'badge bad|■不可用', 'badge neutral|○WARMING_UP'],
      rows: [['badge warn|▲无法校验', '原因：无'], ['badge bad|■不可用', '原因：无'], ['badge neutral|○WARMING_UP', '原因：无']],
    },
    {
      name: 'source objects of the wrong kind',
      reply: ok({ gateway: 'AVAILABLE', cloud: null, conductor: [{ state: 'RUNNING' }] }),
      bar: ['badge bad|■不可用', 'badge bad|■不可用', 'badge bad|■不可用'],
      rows: [['badge bad|■不可用', '原因：无'], ['badge bad|■不可用', '原因：无'], ['badge bad|■不可用', '原因：无']],
    },
    {
      name: 'call failed',
      reply: fail('RUNTIME_NOT_READY'),
      bar: Array(3).fill('badge bad|■不可用 · RUNTIME_NOT_READY'),
      rows: Array(3).fill(['badge bad|■不可用', '原因：RUNTIME_NOT_READY']),
    },
    {
      name: 'reply not JSON',
      reply: raw('garbage'),
      bar: Array(3).fill('badge bad|■不可用 · BRIDGE_ARGS_INVALID'),
      rows: Array(3).fill(['badge bad|■不可用', '原因：BRIDGE_ARGS_INVALID']),
    },
  ];
  const c = await openWith();
  for (const k of cases) {
    c.reply('sources.status', k.reply);
    await refresh(c);
    assert.deepEqual(await bar(c.page), k.bar, k.name);
    assert.deepEqual(await rows(c.page), k.rows.map(([badge, why], i) => ({ name: NAMES[i], badge, why, impact: IMPACTS[i] })), k.name);
  }
});

test('sources: the cloud name in the connections view is the bar host without its first label', async () => {
  const c = await openWith();
  const host = await text(c.page, '.source:has([data-source="cloud"]) .source-name code');
  const domain = (await texts(c.page, '.srcrow h2'))[1].replace('本产品云端 ', '');
  assert.equal(host.slice(host.indexOf('.') + 1), domain);
});

test('sources: every poll tick redraws the bar and the rows from the same reply', async () => {
  const c = await openWith({}, { clock: true, hash: '#offline' });
  c.reply('sources.status', ok({ gateway: { state: 'NOT_LOGGED_IN', reasonCode: 'KEY_REJECTED' }, cloud: { state: 'AVAILABLE' }, conductor: { state: 'RUNNING' } }));
  await c.page.clock.runFor(5000);
  await c.settle();
  assert.deepEqual((await badgesIn(c.page, '[data-source="gateway"]')).map((b) => b.text), ['■未登录 · KEY_REJECTED']);
  assert.deepEqual((await rows(c.page))[0], { name: NAMES[0], badge: 'badge bad|■未登录', why: '原因：KEY_REJECTED', impact: IMPACTS[0] });
  // The build tag is not polled: app.info went out only with the start-up refresh.
  assert.equal(c.ops().filter((op) => op === 'app.info').length, 2);
});
