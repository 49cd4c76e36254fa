// Host plugin card actions: install with its busy state and result line,
// removal with its confirmation, focus move and result line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NOT_LOGGED_IN, hosts, h, openHosts as open, read, each, count, waitForOp, firstList,
} from './fixtures.mjs';

test('install: busy locks every box (the chosen stay ticked), the result line lists each host, ticks return after', async () => {
  const before = hosts(h('claude-code', 'not-installed'), h('codex', 'failed', { reason: 'HOST_COMMAND_TIMEOUT' }),
    h('zed-agent', 'installed', { installedVersion: '0.9.0' }));
  const cases = [
    {
      name: 'per-host results',
      reply: { ok: true, result: { results: [
        { host: 'claude-code', ok: true, installedVersion: '1.2.0' },
        { host: 'codex', ok: false, reason: 'HOST_COMMAND_TIMEOUT' },
      ] } },
      result: 'Claude Code：已安装 1.2.0；Codex：失败 HOST_COMMAND_TIMEOUT',
    },
    { name: 'no results list', reply: { ok: true, result: {} }, result: '' },
    { name: 'the call fails', reply: { ok: false, reasonCode: 'RUNTIME_NOT_READY' }, result: '运行时未就绪（RUNTIME_NOT_READY）' },
  ];
  const c = await open(hosts());
  for (const k of cases) {
    await firstList(c, before);
    c.reply('plugin.install', k.reply);
    const installs = count(c, 'plugin.install');
    const reads = count(c, 'plugin.hosts');
    const held = c.hold('plugin.install');
    await c.page.click('#hp-install');
    await waitForOp(c, 'plugin.install', installs + 1);
    let s = await read(c);
    assert.equal(s.result, '正在通过宿主自己的插件命令安装…', k.name);
    // Locked while busy, still showing which hosts are chosen.
    assert.deepEqual(s.rows.map((r) => [r.box.checked, r.box.disabled]), [['true', true], ['true', true], ['false', true]], k.name);
    assert.deepEqual(s.rows[2].actions, ['从此宿主移除 (disabled)'], k.name);
    assert.equal(s.button.disabled, true, k.name);
    const sent = c.requests.filter((r) => r.op === 'plugin.install').at(-1);
    assert.deepEqual(sent.args, { hosts: ['claude-code', 'codex'] }, k.name);

    held.release();
    await c.settle();
    s = await read(c);
    assert.equal(s.result, k.result, k.name);
    assert.equal(count(c, 'plugin.hosts'), reads + 1, `${k.name}: the list is read again`);
    assert.deepEqual(s.rows.map((r) => [r.box.checked, r.box.disabled]), [['true', false], ['true', false], ['false', true]], k.name);
    assert.deepEqual(s.rows[2].actions, ['从此宿主移除'], k.name);
    assert.deepEqual(s.button, { text: '安装到所选宿主（2）', disabled: false }, k.name);
  }
});

test('removal asks first: focus on the confirmation, cancel sends nothing, confirm sends the one host', async () => {
  const list = hosts(h('claude-code', 'installed', { installedVersion: '1.2.0' }),
    h('codex', 'update-available', { installedVersion: '1.0.0', bundledVersion: '1.2.0' }));
  // Removal does not wait for the key check.
  const c = await open(list, { login: NOT_LOGGED_IN, replies: { 'plugin.uninstall': { ok: true, result: { ok: true } } } });
  let s = await read(c);
  assert.deepEqual(s.rows.map((r) => r.actions), [['从此宿主移除'], ['从此宿主移除']]);

  await c.page.click('#hostplug li:nth-child(2) .hp-actions button');
  s = await read(c);
  assert.deepEqual(s.rows.map((r) => r.actions), [['从此宿主移除'], ['确认移除', '取消']]);
  assert.equal(s.focused, '确认移除');

  await c.page.click('#hostplug li:nth-child(2) .hp-actions button:text("取消")');
  await c.settle();
  s = await read(c);
  assert.deepEqual(s.rows.map((r) => r.actions), [['从此宿主移除'], ['从此宿主移除']]);
  assert.equal(count(c, 'plugin.uninstall'), 0);
  assert.equal(count(c, 'plugin.hosts'), 1, 'cancel redraws without a request');

  await c.page.click('#hostplug li:nth-child(1) .hp-actions button');
  const held = c.hold('plugin.uninstall');
  await c.page.click('#hostplug .hp-actions button:text("确认移除")');
  await waitForOp(c, 'plugin.uninstall');
  s = await read(c);
  assert.deepEqual(s.rows.map((r) => r.actions), [['从此宿主移除 (disabled)'], ['从此宿主移除 (disabled)']]);
  assert.deepEqual(c.requests.find((r) => r.op === 'plugin.uninstall').args, { host: 'claude-code' });
  held.release();
  await c.settle();
  s = await read(c);
  assert.equal(s.result, 'Claude Code：已移除');
  assert.equal(count(c, 'plugin.hosts'), 2);
  assert.deepEqual(s.rows.map((r) => r.actions), [['从此宿主移除'], ['从此宿主移除']]);
});

test('a removal awaiting confirmation can still be sent while an install runs', async () => {
  const c = await open(hosts(h('claude-code', 'installed', { installedVersion: '1.2.0' }), h('codex', 'not-installed')),
    { replies: { 'plugin.install': { ok: true, result: { results: [] } }, 'plugin.uninstall': { ok: true, result: { ok: true } } } });
  await c.page.click('#hostplug li:nth-child(1) .hp-actions button');
  const held = c.hold('plugin.install');
  await c.page.click('#hp-install');
  const s = await read(c);
  assert.deepEqual(s.rows[0].actions, ['确认移除', '取消']);
  await c.page.click('#hostplug .hp-actions button:text("确认移除")');
  await waitForOp(c, 'plugin.uninstall');
  assert.deepEqual(c.requests.find((r) => r.op === 'plugin.uninstall')?.args, { host: 'claude-code' });
  held.release();
  await c.settle();
});

test('removal failures name the host and the reason', async () => {
  const cases = [
    { name: 'host refuses', reply: { ok: true, result: { ok: false, reason: 'HOST_BUSY' } }, result: 'Claude Code：移除失败 HOST_BUSY' },
    { name: 'call fails', reply: { ok: false, reasonCode: 'RUNTIME_NOT_READY' }, result: 'Claude Code：移除失败 RUNTIME_NOT_READY' },
  ];
  await each(cases, async (k) => {
    const c = await open(hosts(h('claude-code', 'installed', { installedVersion: '1.2.0' })), { replies: { 'plugin.uninstall': k.reply } });
    await c.page.click('#hostplug .hp-actions button');
    await c.page.click('#hostplug .hp-actions button:text("确认移除")');
    await c.settle();
    const s = await read(c);
    assert.equal(s.result, k.result, k.name);
    assert.deepEqual(s.rows[0].actions, ['从此宿主移除'], `${k.name}: busy cleared`);
  });
});

