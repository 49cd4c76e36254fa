// Pairing card: the state line and its next-step text, the sign-in gate on
// the button and the result line, and redemption with its result texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { LOGGED_IN, NOT_LOGGED_IN, count, refresh } from './fixtures.mjs';

const GATE = '需先完成上方 key 校验，再兑换配对码。';
const UNKNOWN = '未识别的原因：请截图联系我们，并到「我的后台」重新取码再试。';
const memory = (pairing) => ({ ok: true, result: { pairing, sync: 'OK' } });

function pairCard() {
  const state = document.querySelector('[data-slot="pair-state"]');
  const badgeNode = state.querySelector('.badge');
  const button = document.querySelector('#pair-form [type="submit"]');
  return {
    badge: badgeNode?.textContent,
    badgeClass: badgeNode?.className,
    next: state.querySelector('.muted')?.textContent ?? null,
    disabled: button.matches(':disabled, [aria-disabled="true"]'),
    result: document.querySelector('[data-slot="pair-result"]').textContent,
    input: document.getElementById('pair-input').value,
  };
}

async function openPairing({ pairing = memory({ state: 'NOT_PAIRED' }), login = LOGGED_IN, replies = {} } = {}) {
  // The paused clock keeps the 5 s poll out of the request log.
  const c = await openConsole({ replies: { 'memory.status': pairing, 'login.status': login, ...replies }, clock: true });
  await c.settle();
  return c;
}
const read = (c) => c.page.evaluate(pairCard);

test('state line, button and gate text follow the memory and sign-in replies', async () => {
  const cases = [
    { name: 'paired and logged in', pairing: memory({ state: 'PAIRED' }), login: LOGGED_IN,
      want: { badge: '✓已配对', badgeClass: 'badge ok', next: null, disabled: false, result: '' } },
    { name: 'paired, not logged in: no gate text', pairing: memory({ state: 'PAIRED' }), login: NOT_LOGGED_IN,
      want: { badge: '✓已配对', badgeClass: 'badge ok', next: null, disabled: true, result: '' } },
    { name: 'not paired, not logged in', pairing: memory({ state: 'NOT_PAIRED' }), login: NOT_LOGGED_IN,
      want: { badge: '▲未配对', badgeClass: 'badge warn', next: null, disabled: true, result: GATE } },
    { name: 'sign-in read failed counts as not logged in', pairing: memory({ state: 'NOT_PAIRED' }),
      login: { ok: false, reasonCode: 'RUNTIME_NOT_READY' },
      want: { badge: '▲未配对', badgeClass: 'badge warn', next: null, disabled: true, result: GATE } },
    { name: 'reason preferred to reasonCode', login: LOGGED_IN,
      pairing: memory({ state: 'NOT_PAIRED', reason: 'DEVICE_CREDENTIAL_INVALID', reasonCode: 'KEY_NOT_BOUND' }),
      want: { badge: '▲未配对 · DEVICE_CREDENTIAL_INVALID', badgeClass: 'badge warn',
        next: ' 这台设备已被吊销或凭据过期：请重新取码配对。', disabled: false, result: '' } },
    { name: 'reasonCode when there is no reason', login: LOGGED_IN,
      pairing: memory({ state: 'NOT_PAIRED', reasonCode: 'KEY_NOT_BOUND' }),
      want: { badge: '▲未配对 · KEY_NOT_BOUND', badgeClass: 'badge warn', next: ' 当前 key 尚未绑定：请重新取码配对。',
        disabled: false, result: '' } },
    { name: 'unknown reason falls back to the state', login: LOGGED_IN,
      pairing: memory({ state: 'UNAVAILABLE', reason: 'CLOUD_HTTP_503' }),
      want: { badge: '▲未配对 · CLOUD_HTTP_503', badgeClass: 'badge warn', next: ' 本产品云端暂时不可用：请稍后再试。',
        disabled: false, result: '' } },
    { name: 'memory read failed', login: NOT_LOGGED_IN, pairing: { ok: false, reasonCode: 'RUNTIME_NOT_READY' },
      want: { badge: '▲未配对 · RUNTIME_NOT_READY', badgeClass: 'badge warn', next: ` ${UNKNOWN}`, disabled: true, result: GATE } },
    { name: 'memory read failed with a known code', login: LOGGED_IN, pairing: { ok: false, reasonCode: 'READ_ONLY_OBSERVER' },
      want: { badge: '▲未配对 · READ_ONLY_OBSERVER', badgeClass: 'badge warn',
        next: ' 另一个客户端窗口正在同步：请在那个窗口里操作，或关掉它后重试。', disabled: false, result: '' } },
    { name: 'memory without pairing', login: LOGGED_IN, pairing: { ok: true, result: { sync: 'OK' } },
      want: { badge: '▲未配对', badgeClass: 'badge warn', next: null, disabled: false, result: '' } },
  ];
  // The card keeps no state of its own across redraws apart from the gate
  // text, which every case states, so one page serves the whole table.
  const c = await openPairing();
  for (const k of cases) {
    c.reply('memory.status', k.pairing);
    c.reply('login.status', k.login);
    await refresh(c);
    const { input, ...got } = await read(c);
    assert.deepEqual(got, k.want, k.name);
    assert.equal(input, '', k.name);
  }
});

test('the gate text comes with a failed key check and goes with a passed one, other texts stay', async () => {
  const c = await openPairing({ login: NOT_LOGGED_IN,
    replies: { 'memory.redeemPairing': { ok: true, result: { state: 'FAILED', reasonCode: 'PAIRING_CODE_EXPIRED' } } } });
  assert.equal((await read(c)).result, GATE);

  c.reply('login.status', LOGGED_IN);
  await refresh(c);
  let s = await read(c);
  assert.equal(s.result, '');
  assert.equal(s.disabled, false);

  await c.page.fill('#pair-input', 'K7Q-92XF');
  await c.page.click('#pair-form [type="submit"]');
  await c.settle();
  const line = '未配对：PAIRING_CODE_EXPIRED — 配对码已过期：请到「我的后台」重新取一个。';
  assert.equal((await read(c)).result, line, 'the redemption refreshes without wiping its own line');
  await refresh(c);
  assert.equal((await read(c)).result, line);

  c.reply('login.status', NOT_LOGGED_IN);
  await refresh(c);
  s = await read(c);
  assert.equal(s.result, GATE);
  assert.equal(s.disabled, true);
});

test('redemption: the trimmed code is sent once the input is emptied, and each answer gets its line', async () => {
  const cases = [
    { name: 'paired', reply: { ok: true, result: { state: 'PAIRED' } }, line: '已配对：这台电脑会同步你的云端记忆。' },
    { name: 'code known', reply: { ok: true, result: { state: 'FAILED', reasonCode: 'PAIRING_LIMIT_REACHED' } },
      line: '未配对：PAIRING_LIMIT_REACHED — 已配对设备达到上限：请先在「我的后台」吊销一台设备。' },
    { name: 'code wins over state', reply: { ok: true, result: { state: 'IN_DOUBT', reasonCode: 'PAIRING_THROTTLED' } },
      line: '未配对：PAIRING_THROTTLED — 兑换太频繁：请稍候再试。' },
    { name: 'unknown cloud code, state in doubt', reply: { ok: true, result: { state: 'IN_DOUBT', reasonCode: 'CLOUD_GATEWAY_TIMEOUT' } },
      line: '未配对：CLOUD_GATEWAY_TIMEOUT — 结果未确认（网络中断）：稍后再点一次「兑换并配对」，会安全地按同一请求重试。' },
    { name: 'unknown cloud code, state unavailable', reply: { ok: true, result: { state: 'UNAVAILABLE', reasonCode: 'CLOUD_HTTP_502' } },
      line: '未配对：CLOUD_HTTP_502 — 本产品云端暂时不可用：请稍后再试。' },
    { name: 'state alone', reply: { ok: true, result: { state: 'IN_DOUBT' } },
      line: '未配对：IN_DOUBT — 结果未确认（网络中断）：稍后再点一次「兑换并配对」，会安全地按同一请求重试。' },
    { name: 'code and state both unknown', reply: { ok: true, result: { state: 'WEIRD', reasonCode: 'ALSO_WEIRD' } },
      line: `未配对：ALSO_WEIRD — ${UNKNOWN}` },
    { name: 'code that an object inherits', reply: { ok: true, result: { state: 'FAILED', reasonCode: 'constructor' } },
      line: `未配对：constructor — ${UNKNOWN}` },
    { name: 'call failed', reply: { ok: false, reasonCode: 'RUNTIME_NOT_READY' }, line: `未配对：RUNTIME_NOT_READY — ${UNKNOWN}` },
    { name: 'call failed with a known code', reply: { ok: false, reasonCode: 'TRANSPORT_PENDING_GATE' },
      line: '未配对：TRANSPORT_PENDING_GATE — 记忆同步通道尚未开放：这一版客户端暂不能配对，请等待更新。' },
  ];
  const c = await openPairing();
  for (const k of cases) {
    c.reply('memory.redeemPairing', k.reply);
    const before = c.requests.length;
    const held = c.hold('memory.redeemPairing');
    await c.page.fill('#pair-input', ' \t K7Q-92XF  ');
    await c.page.press('#pair-input', 'Enter');
    await c.waitForRequests(before + 1);
    const s = await read(c);
    assert.equal(s.input, '', `${k.name}: emptied before the reply`);
    assert.equal(s.result, '正在兑换…', k.name);
    const sent = c.requests[before];
    assert.equal(sent.op, 'memory.redeemPairing', k.name);
    assert.deepEqual(sent.args, { pairingCode: 'K7Q-92XF' }, k.name);
    held.release();
    await c.settle();
    assert.equal((await read(c)).result, k.line, k.name);
    const after = c.requests.slice(before + 1).map((r) => r.op);
    assert.equal(after.length, 13, `${k.name}: a full refresh follows`);
    assert.ok(after.includes('memory.status'), k.name);
  }
});

test('a code of white space sends nothing, empties the input and leaves the result line alone', async () => {
  const c = await openPairing({ replies: { 'memory.redeemPairing': { ok: true, result: { state: 'FAILED', reasonCode: 'PAIRING_CODE_INVALID' } } } });
  await c.page.fill('#pair-input', 'AAAA-1111');
  await c.page.click('#pair-form [type="submit"]');
  await c.settle();
  const line = '未配对：PAIRING_CODE_INVALID — 配对码无效：请到「我的后台」重新取一个。';
  assert.equal((await read(c)).result, line);
  const before = c.requests.length;
  for (const blank of ['   ', '\t \u3000 ', '']) {
    await c.page.fill('#pair-input', blank);
    await c.page.click('#pair-form [type="submit"]');
    await c.settle();
    const s = await read(c);
    assert.equal(s.input, '', JSON.stringify(blank));
    assert.equal(s.result, line, JSON.stringify(blank));
  }
  assert.equal(c.requests.length, before, 'nothing was sent');
  assert.equal(count(c, 'memory.redeemPairing'), 1);
});

test('after a successful redemption the next redraw shows the paired badge', async () => {
  const c = await openPairing({ pairing: [memory({ state: 'NOT_PAIRED' }), memory({ state: 'PAIRED' })],
    replies: { 'memory.redeemPairing': { ok: true, result: { state: 'PAIRED' } } } });
  assert.equal((await read(c)).badge, '▲未配对');
  await c.page.fill('#pair-input', 'K7Q-92XF');
  await c.page.click('#pair-form [type="submit"]');
  await c.settle();
  const s = await read(c);
  assert.equal(s.result, '已配对：这台电脑会同步你的云端记忆。');
  assert.equal(s.badge, '✓已配对');
});
