// Replies that arrive out of order: every renderer draws the reply to its
// newest request and ignores one that was sent earlier but arrives later.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWith, ok, text, hosts, h, each, count, waitForOp } from './fixtures.mjs';

/** A promise that the test fulfils when it chooses. */
function later() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

// op, requests of it per refresh, the older reply, the newer reply, and
// per slot the text that only the newer reply draws.
const CASES = [
  ['app.info', 2, ok({ version: '0.0.1-old', channel: 'beta' }), ok({ version: '0.3.1', channel: 'beta' }),
    { '[data-slot="build"]': '0.3.1', '[data-slot="update"]': '0.3.1' }],
  ['sources.status', 1, ok({ gateway: { state: 'UNAVAILABLE', reasonCode: 'OLD_CODE' } }),
    ok({ gateway: { state: 'AVAILABLE' }, cloud: { state: 'AVAILABLE' }, conductor: { state: 'RUNNING' } }),
    { '[data-source="gateway"]': '可达', '[data-slot="srcrows"]': '原因：无' }],
  ['login.status', 3, ok({ state: 'NOT_LOGGED_IN', reasonCode: 'OLD_CODE' }), ok({ state: 'LOGGED_IN' }),
    { '[data-slot="login-state"]': '已登录', '[data-slot="hp-gate"]': '', '[data-slot="pair-result"]': '' }],
  ['plugin.hosts', 1, hosts(h('claude-code', 'failed', { reason: 'OLD_CODE' })),
    hosts(h('claude-code', 'installed', { installedVersion: '1.2.0' })),
    { '[data-slot="hp-rows"]': '已安装 1.2.0' }],
  ['conductor.overview', 1, ok({ state: 'NOT_RUNNING', reasonCode: 'OLD_CODE' }), ok({ state: 'RUNNING' }),
    { '[data-slot="progress"]': '运行中' }],
  ['conductor.gates', 1, ok({ gates: [{ gateId: 'OLD_CODE' }] }), ok({ gates: [] }),
    { '[data-slot="gates"]': '当前没有待决的人工门。' }],
  ['memory.status', 2, ok({ pairing: { state: 'OLD_CODE' } }), ok({ pairing: { state: 'PAIRED' } }),
    { '[data-slot="memory"]': 'PAIRED', '[data-slot="pair-state"]': '已配对' }],
  ['update.status', 1, ok({ state: 'OLD_CODE' }), ok({ state: 'DISABLED', downloadPage: 'https://example.invalid/new' }),
    { '[data-slot="update"]': '未启用 · 签名密钥未发布', '[data-slot="download-page"]': 'https://example.invalid/new' }],
];

const clickDelete = (c) => c.page.evaluate(() => document.getElementById('key-delete').click());

test('every renderer ignores a reply older than the one it has drawn', async () => {
  await each(CASES, async ([op, perRefresh, older, newer, shows]) => {
    const c = await openWith({ 'login.deleteKey': ok({}) });
    const held = later();
    const first = count(c, op);
    c.reply(op, (args, request) => {
      const n = c.requests.filter((r) => r.op === op).indexOf(request) - first;
      return n < perRefresh ? held.promise.then(() => older) : newer;
    });
    await clickDelete(c); // refresh A: its `op` requests wait
    await waitForOp(c, op, first + perRefresh);
    await clickDelete(c); // refresh B: answered at once
    await waitForOp(c, op, first + 2 * perRefresh);
    const [selector, wanted] = Object.entries(shows)[0];
    await c.page.waitForFunction(([s, w]) => document.querySelector(s).textContent.includes(w), [selector, wanted]);
    held.open();
    await c.settle();
    for (const [slot, shown] of Object.entries(shows)) {
      const now = await text(c.page, slot);
      if (shown === '') assert.equal(now, '', `${op}: ${slot}`);
      else assert.ok(now.includes(shown), `${op}: ${slot} shows "${now}"`);
      assert.ok(!now.includes('OLD_CODE') && !now.includes('0.0.1-old'), `${op}: ${slot} shows the older reply: "${now}"`);
    }
  });
});

test('a poll read sent before a decision and answered after its re-read does not bring the gate back', async () => {
  const c = await openWith({
    'conductor.decide': ok({ accepted: true, commandId: 'cmd-7' }),
  }, { hash: '#gates', clock: true });
  const held = later();
  const gate = ok({ gates: [{ gateId: 'gate-1', title: 'Merge the window' }] });
  let reads = 0;
  c.reply('conductor.gates', () => {
    reads += 1;
    return reads === 1 ? held.promise.then(() => gate) : ok({ gates: [] });
  });
  await c.page.clock.runFor(5000); // the poll's read waits
  await waitForOp(c, 'conductor.gates', 2);
  await c.page.evaluate(() => document.querySelector('#gates .gcard button.primary').click());
  await waitForOp(c, 'conductor.gates', 3);
  await c.page.waitForFunction(() => document.querySelector('[data-slot="gates"]').textContent === '当前没有待决的人工门。');
  held.open();
  await c.settle();
  assert.equal(await text(c.page, '[data-slot="gates"]'), '当前没有待决的人工门。');
  assert.equal(await c.page.evaluate(() => document.querySelector('[data-slot="gate-count"]').hidden), true);
});
