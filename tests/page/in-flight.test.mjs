// Actions in flight: a control that sent a request sends nothing more until
// its reply is in, whatever redraws the page meanwhile; and what an action
// leaves on screen agrees with the state drawn after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import {
  openWith, ok, fail, text, ONBOARDED, healthyReplies, hosts, h, LOGGED_IN, openHosts, read, count, waitForOp,
} from './fixtures.mjs';

const click = (c, selector) => c.page.evaluate((s) => document.querySelector(s).click(), selector);
// A click event dispatched to the element itself reaches its handler even
// when the element is disabled, as no user's click does: it tests the
// handler's own guard, not the disabled state.
const dispatchClick = (c, selector) => c.page.evaluate((s) => {
  document.querySelector(s).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
}, selector);

test('a decision in flight keeps its card\'s buttons disabled across the poll until its reply', async () => {
  const c = await openWith({ 'conductor.decide': ok({ accepted: true, commandId: 'cmd-1' }) },
    { hash: '#gates', clock: true });
  const buttons = () => c.page.evaluate(() => [...document.querySelectorAll('#gates .gcard button')]
    .map((b) => `${b.textContent}:${b.matches(':disabled, [aria-disabled="true"]') ? 'off' : 'on'}`));
  const held = c.hold('conductor.decide');
  await click(c, '#gates .gcard button.primary');
  await waitForOp(c, 'conductor.decide');
  const reads = count(c, 'conductor.gates');
  await c.page.clock.runFor(5000);
  await c.settle();
  assert.equal(count(c, 'conductor.gates'), reads + 1, 'the poll redrew the cards');
  assert.deepEqual(await buttons(), ['批准:off', '需要修改:off', '驳回:off']);
  await dispatchClick(c, '#gates .gcard button.primary');
  await c.settle();
  assert.equal(count(c, 'conductor.decide'), 1, 'the redrawn button sent nothing');

  held.release();
  await c.settle();
  // Accepted, and the list read after it (the healthy reply still lists
  // the gate) frees the card.
  assert.deepEqual(await buttons(), ['批准:on', '需要修改:on', '驳回:on']);
  assert.equal(count(c, 'conductor.decide'), 1);
});

test('the key cannot be sent twice: the submit button waits for the reply', async () => {
  const c = await openWith({ 'login.setKey': ok({ state: 'LOGGED_IN' }) }, { storage: ONBOARDED });
  const submit = () => c.page.evaluate(() => document.querySelector('#key-form [type="submit"]').disabled);
  const held = c.hold('login.setKey');
  await c.page.fill('#k-input', 'tv-first');
  await click(c, '#key-form [type="submit"]');
  await waitForOp(c, 'login.setKey');
  assert.equal(await submit(), true);
  // A second key submitted while the first is in flight (the form's own
  // submit: its button is disabled) sends nothing.
  await c.page.fill('#k-input', 'tv-second');
  await c.page.evaluate(() => document.getElementById('key-form').requestSubmit());
  await c.settle();
  assert.equal(count(c, 'login.setKey'), 1);

  held.release();
  await c.settle();
  assert.equal(await submit(), false);
  assert.equal(await text(c.page, '[data-slot="key-result"]'), '已登录');
  assert.deepEqual(c.requests.filter((r) => r.op === 'login.setKey').map((r) => r.args), [{ key: 'tv-first' }]);
});

test('an install and a removal in flight together: the install button waits for both replies', async () => {
  const list = hosts(h('claude-code', 'not-installed'), h('codex', 'installed', { installedVersion: '1.0.0' }));
  const c = await openHosts(list, {
    replies: { 'plugin.install': ok({ results: [] }), 'plugin.uninstall': ok({ ok: true }) },
  });
  await click(c, '#hostplug li:nth-child(2) .hp-actions button');
  const installs = c.hold('plugin.install');
  const removals = c.hold('plugin.uninstall');
  await click(c, '#hp-install');
  await waitForOp(c, 'plugin.install');
  // The confirmation stays usable while the install runs.
  await click(c, '#hostplug li:nth-child(2) .hp-actions button.danger-ghost');
  await waitForOp(c, 'plugin.uninstall');

  removals.release();
  await c.settle();
  let s = await read(c);
  assert.equal(s.button.disabled, true, 'the install is still in flight');
  assert.deepEqual(s.rows.map((r) => r.box.disabled), [true, true]);
  await dispatchClick(c, '#hp-install');
  await c.settle();
  assert.equal(count(c, 'plugin.install'), 1);

  installs.release();
  await c.settle();
  s = await read(c);
  assert.deepEqual(s.button, { text: '安装到所选宿主（1）', disabled: false });
  assert.equal(count(c, 'plugin.install'), 1);
});

test('the install button and gate line follow the key check also when the host list cannot be read', async (t) => {
  await t.test('first read fails while the sign-in state is unknown', async () => {
    const c = await openHosts(fail('RUNTIME_NOT_READY'), { login: fail('RUNTIME_NOT_READY') });
    const s = await read(c);
    assert.match(s.rows[0].text, /不可用 · RUNTIME_NOT_READY/);
    assert.equal(s.button.disabled, true);
    assert.match(s.gate, /^需先完成 key 校验/);
    assert.deepEqual(s.gateLink, { href: '#key-form', text: '去填写 key' });
  });
  await t.test('the read after an install fails', async () => {
    const c = await openHosts(hosts(h('claude-code', 'not-installed')), {
      replies: { 'plugin.install': ok({ results: [{ host: 'claude-code', ok: true, installedVersion: '1.2.0' }] }) },
    });
    const held = c.hold('plugin.install');
    await click(c, '#hp-install');
    await waitForOp(c, 'plugin.install');
    c.reply('plugin.hosts', fail('HOST_OUTPUT_INVALID'));
    c.reply('login.status', { ok: true, result: { state: 'NOT_LOGGED_IN' } });
    held.release();
    await c.settle();
    const s = await read(c);
    assert.match(s.rows[0].text, /不可用 · HOST_OUTPUT_INVALID/);
    // Drawn from the state after the read: nothing in flight, no host to choose, not signed in.
    assert.deepEqual(s.button, { text: '安装到所选宿主', disabled: true });
    assert.match(s.gate, /^需先完成 key 校验/);
    assert.equal(s.result, 'Claude Code：已安装 1.2.0');
  });
  await t.test('signed in, list unreadable: no gate line, nothing to install', async () => {
    const c = await openHosts(fail('RUNTIME_NOT_READY'), { login: LOGGED_IN });
    const s = await read(c);
    assert.equal(s.gate, '');
    assert.deepEqual(s.button, { text: '安装到所选宿主', disabled: true });
  });
});

test('deleting the key clears the result line of the last key submission', async () => {
  const c = await openWith({ 'login.setKey': ok({ state: 'LOGGED_IN' }), 'login.deleteKey': ok({}) },
    { storage: ONBOARDED });
  await c.page.fill('#k-input', 'tv-key');
  await click(c, '#key-form [type="submit"]');
  await c.settle();
  assert.equal(await text(c.page, '[data-slot="key-result"]'), '已登录');
  c.reply('login.status', ok({ state: 'NO_KEY' }));
  await click(c, '#key-delete');
  await c.settle();
  assert.equal(await text(c.page, '[data-slot="key-result"]'), '');
  assert.equal(await text(c.page, '[data-slot="login-state"]'), '○未输入');
});

test('before their first replies the install and pairing buttons are locked, each described by a line on screen', async () => {
  // A slow runtime: the sign-in, host and memory states come only when let through.
  let arrive;
  const arrived = new Promise((r) => { arrive = r; });
  const later = (spec) => () => arrived.then(() => spec);
  const c = await openConsole({
    replies: {
      ...healthyReplies(),
      'login.status': later(LOGGED_IN),
      'plugin.hosts': later(hosts(h('claude-code', 'not-installed'))),
      'memory.status': later(ok({ pairing: { state: 'NOT_PAIRED' } })),
    },
    storage: ONBOARDED,
  });
  await c.waitForRequests(13);
  const state = () => c.page.evaluate(() => Object.fromEntries([['install', '#hp-install'], ['pair', '#pair-form [type="submit"]']]
    .map(([name, selector]) => {
      const b = document.querySelector(selector);
      const ids = (b.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
      const texts = ids.map((id) => document.getElementById(id)).map((n) => (n && n.getClientRects().length ? n.textContent : `missing ${ids}`));
      return [name, { disabled: b.disabled, described: texts.join(' ') }];
    })));
  assert.deepEqual(await state(), {
    install: { disabled: true, described: '正在读取本机宿主…' },
    pair: { disabled: true, described: '读取中…' },
  });
  // A click on either sends nothing.
  await c.page.fill('#pair-input', 'ABCD-1234');
  await click(c, '#pair-form [type="submit"]');
  await click(c, '#hp-install');
  await c.page.evaluate(() => 0);
  assert.deepEqual(c.ops().filter((op) => op === 'memory.redeemPairing' || op === 'plugin.install'), []);
  arrive();
  await c.settle();
  assert.deepEqual(await state(), {
    install: { disabled: false, described: '' },
    pair: { disabled: false, described: '' },
  });
});
