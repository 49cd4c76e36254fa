// Host plugin card: choices and the install button, the short re-read while
// a host moves, picks across reads, and the rows' lines for every host state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LOGGED_IN, NOT_LOGGED_IN, hosts, h, openHosts as open, read, count, refresh, firstList, waitForOp,
} from './fixtures.mjs';

async function clickBox(c, name) {
  await c.page.click(`#hostplug .hp-check[aria-label="选择 ${name}"]`);
}

test('the install button names the choice: update, install with count, or nothing chosen', async () => {
  const cases = [
    {
      name: 'one installable host, one not detected',
      list: [h('claude-code', 'not-installed'), h('codex', 'not-detected')],
      button: { text: '安装到所选宿主（1）', disabled: false },
      checked: ['true', 'false'],
      disabled: [false, true],
    },
    {
      name: 'every chosen host has an update',
      list: [h('claude-code', 'update-available', { installedVersion: '1.0.0', bundledVersion: '1.2.0' }),
        h('codex', 'update-available', { installedVersion: '1.1.0', bundledVersion: '1.3.0' })],
      button: { text: '更新到 1.2.0', disabled: false },
      checked: ['true', 'true'],
      disabled: [false, false],
    },
    {
      name: 'an update and a fresh install together',
      list: [h('claude-code', 'update-available', { bundledVersion: '1.2.0' }), h('codex', 'not-installed')],
      button: { text: '安装到所选宿主（2）', disabled: false },
      checked: ['true', 'true'],
      disabled: [false, false],
    },
    {
      name: 'a failed host can be tried again',
      list: [h('claude-code', 'failed', { reason: 'HOST_COMMAND_FAILED' }), h('codex', 'installed', { installedVersion: '1.2.0' })],
      button: { text: '安装到所选宿主（1）', disabled: false },
      checked: ['true', 'false'],
      disabled: [false, true],
    },
    {
      name: 'nothing selectable',
      list: [h('claude-code', 'installed', { installedVersion: '1.2.0' }), h('codex', 'installing'),
        { host: 'codex-old', detected: false, state: 'not-installed' }],
      button: { text: '安装到所选宿主', disabled: true },
      checked: ['false', 'false', 'false'],
      disabled: [true, true, true],
    },
  ];
  // One page for the table: each list is shown as a first list.
  const c = await open(hosts());
  for (const k of cases) {
    await firstList(c, hosts(...k.list));
    const s = await read(c);
    assert.deepEqual(s.button, k.button, k.name);
    assert.deepEqual(s.rows.map((r) => r.box.checked), k.checked, k.name);
    assert.deepEqual(s.rows.map((r) => r.box.disabled), k.disabled, k.name);
    for (const r of s.rows) assert.deepEqual([r.box.tag, r.box.role], ['BUTTON', 'checkbox'], k.name);
    assert.equal(s.gate, '', k.name);
  }
});

test('unticking changes the button: the update text once only updates remain, no count at zero', async () => {
  const c = await open(hosts(
    h('claude-code', 'update-available', { installedVersion: '1.0.0', bundledVersion: '1.2.0' }),
    h('codex', 'not-installed'),
  ));
  assert.equal((await read(c)).button.text, '安装到所选宿主（2）');
  await clickBox(c, 'Codex');
  let s = await read(c);
  assert.deepEqual(s.button, { text: '更新到 1.2.0', disabled: false });
  assert.deepEqual(s.rows.map((r) => r.box.checked), ['true', 'false']);
  await clickBox(c, 'Claude Code');
  s = await read(c);
  assert.deepEqual(s.button, { text: '安装到所选宿主', disabled: true });
  await clickBox(c, 'Codex');
  assert.deepEqual((await read(c)).button, { text: '安装到所选宿主（1）', disabled: false });
  assert.equal(count(c, 'plugin.install'), 0, 'ticking sends nothing');
});

test('not logged in: gate line with the key form link, boxes locked showing their picks, picks kept for later', async () => {
  const c = await open(hosts(h('claude-code', 'not-installed'), h('codex', 'update-available', { bundledVersion: '2.0.0' })),
    { login: NOT_LOGGED_IN });
  let s = await read(c);
  assert.equal(s.gate, '需先完成 key 校验（插件运行时在本机读取它）。 去填写 key');
  assert.deepEqual(s.gateLink, { href: '#key-form', text: '去填写 key' });
  // A locked box shows whether its host is chosen, as the button's count does.
  assert.deepEqual(s.rows.map((r) => [r.box.checked, r.box.disabled]), [['true', true], ['true', true]]);
  assert.deepEqual(s.button, { text: '安装到所选宿主（2）', disabled: true });

  // A failed sign-in read counts as not logged in as well.
  c.reply('login.status', { ok: false, reasonCode: 'RUNTIME_NOT_READY' });
  await refresh(c);
  assert.notEqual((await read(c)).gate, '');

  c.reply('login.status', LOGGED_IN);
  await refresh(c);
  s = await read(c);
  assert.equal(s.gate, '');
  assert.deepEqual(s.rows.map((r) => [r.box.checked, r.box.disabled]), [['true', false], ['true', false]]);
  assert.deepEqual(s.button, { text: '安装到所选宿主（2）', disabled: false });
});

test('picks are kept across reads, a new host starts unpicked, a failed read resets them', async () => {
  const first = hosts(h('claude-code', 'not-installed'), h('codex', 'not-installed'));
  const withNew = hosts(h('claude-code', 'not-installed'), h('codex', 'not-installed'), h('zed-agent', 'not-installed'));
  const c = await open([first, withNew, withNew, { ok: false, reasonCode: 'HOST_OUTPUT_INVALID' }, withNew]);
  await clickBox(c, 'Codex');
  assert.deepEqual((await read(c)).rows.map((r) => r.box.checked), ['true', 'false']);

  await refresh(c);
  let s = await read(c);
  assert.deepEqual(s.rows.map((r) => [r.name, r.box.checked]),
    [['Claude Code', 'true'], ['Codex', 'false'], ['zed-agent', 'false']]);
  assert.equal(s.button.text, '安装到所选宿主（1）');

  await refresh(c);
  assert.deepEqual((await read(c)).rows.map((r) => r.box.checked), ['true', 'false', 'false']);

  await refresh(c);
  s = await read(c);
  assert.equal(s.rows.length, 1);
  assert.equal(s.rows[0].text, '■不可用 · HOST_OUTPUT_INVALID');
  assert.equal(s.rows[0].badgeClass, undefined, 'the failure row is a plain badge, not a host row');

  await refresh(c);
  s = await read(c);
  assert.deepEqual(s.rows.map((r) => r.box.checked), ['true', 'true', 'true'], 'the next good read chooses anew');
  assert.equal(s.button.text, '安装到所选宿主（3）');
});

test('while a host installs or removes the list is re-read every 2 s, by one timer, until it settles or a read fails', async () => {
  const installing = hosts(h('claude-code', 'installing'), h('codex', 'installed'));
  const removing = hosts(h('claude-code', 'installed'), h('codex', 'removing'));
  const settled = hosts(h('claude-code', 'installed'), h('codex', 'not-installed'));
  const c = await open([settled, installing, installing, removing, settled], { clock: true });
  // From here on page time moves only when the test moves it.
  await c.page.clock.pauseAt(await c.page.evaluate(() => Date.now() + 1000));
  const reads = () => count(c, 'plugin.hosts');
  const advance = async (ms) => {
    await c.page.clock.runFor(ms);
    await c.settle();
  };
  await advance(10000);
  assert.equal(reads(), 1, 'nothing moves: no re-read');

  await refresh(c);
  assert.equal(reads(), 2);
  assert.equal((await read(c)).rows[0].badge, '●安装中');
  await advance(1000);
  // A refresh in between re-arms the one timer instead of adding a second.
  await refresh(c);
  assert.equal(reads(), 3);
  await advance(1500); // 2.5 s after the first move: its timer would have fired
  assert.equal(reads(), 3);
  await advance(500); // 2 s after the refresh
  assert.equal(reads(), 4);
  assert.equal((await read(c)).rows[1].badge, '●移除中');
  await advance(1999);
  assert.equal(reads(), 4);
  await advance(1);
  assert.equal(reads(), 5);
  assert.deepEqual((await read(c)).rows.map((r) => r.badge), ['✓已安装 ', '○未安装']);
  await advance(10000);
  assert.equal(reads(), 5, 'no re-read once nothing moves');

  // A failed read ends the chain even though the last list showed a move.
  c.reply('plugin.hosts', [installing, { ok: false, reasonCode: 'RUNTIME_NOT_READY' }, installing]);
  await refresh(c);
  assert.equal(reads(), 6);
  await advance(2000);
  assert.equal(reads(), 7);
  await advance(10000);
  assert.equal(reads(), 7);
});

test('each row shows its name, badge and the lines its state and fields call for', async () => {
  const cases = [
    { host: h('claude-code', 'not-detected'), name: 'Claude Code', badge: '○未检测到', cls: 'badge neutral',
      lines: ['本机未找到 Claude Code。请按官方方式安装后回到这里。'] },
    { host: h('claude-code', 'not-installed'), name: 'Claude Code', badge: '○未安装', cls: 'badge neutral', lines: [] },
    { host: h('claude-code', 'installing'), name: 'Claude Code', badge: '●安装中', cls: 'badge run', lines: [] },
    { host: h('claude-code', 'removing'), name: 'Claude Code', badge: '●移除中', cls: 'badge run', lines: [] },
    { host: h('claude-code', 'installed', { installedVersion: '1.2.0' }), name: 'Claude Code', badge: '✓已安装 1.2.0', cls: 'badge ok', lines: [] },
    { host: h('claude-code', 'installed'), name: 'Claude Code', badge: '✓已安装 ', cls: 'badge ok', lines: [] },
    { host: h('claude-code', 'update-available', { bundledVersion: '1.2.0' }), name: 'Claude Code', badge: '▲可更新到 1.2.0',
      cls: 'badge warn', lines: ['已装 ?，安装包内是 1.2.0。'] },
    { host: h('claude-code', 'failed', { reason: 'HOST_PATH_UNSAFE' }), name: 'Claude Code', badge: '■失败', cls: 'badge bad',
      lines: ['HOST_PATH_UNSAFE 数据目录路径含 & | < > ^ % ! ( ) 等特殊字符，无法安全调用该宿主（.cmd 形态）。'] },
    { host: h('claude-code', 'failed', { reason: 'HOST_EXPLODED' }), name: 'Claude Code', badge: '■失败', cls: 'badge bad',
      lines: ['HOST_EXPLODED 可重试。'] },
    { host: h('claude-code', 'paused'), name: 'Claude Code', badge: '○paused', cls: 'badge neutral', lines: [] },
    { host: h('claude-code', ''), name: 'Claude Code', badge: '○未知', cls: 'badge neutral', lines: [] },
    // Codex: the limitation is told whenever Codex is detected, before any install.
    { host: h('codex', 'not-installed'), name: 'Codex', badge: '○未安装', cls: 'badge neutral',
      lines: ['Codex 下写证据类工具暂不可用（读类可用）。'] },
    { host: h('codex', 'not-detected'), name: 'Codex', badge: '○未检测到', cls: 'badge neutral',
      lines: ['本机未找到 Codex。请按官方方式安装后回到这里。'] },
    { host: h('codex', 'not-detected', { limitation: 'CODEX_WRITE_TOOLS_UNAVAILABLE' }), name: 'Codex', badge: '○未检测到',
      cls: 'badge neutral', lines: ['本机未找到 Codex。请按官方方式安装后回到这里。', 'Codex 下写证据类工具暂不可用（读类可用）。'] },
    { host: h('codex', 'installed', { installedVersion: '1.2.0', reason: 'HOST_COMMAND_TIMEOUT' }), name: 'Codex', badge: '✓已安装 1.2.0',
      cls: 'badge ok', lines: ['Codex 下写证据类工具暂不可用（读类可用）。', 'HOST_COMMAND_TIMEOUT 宿主命令超时，可重试。'] },
    // Keys the name table lacks, including ones an object inherits, show as received.
    { host: h('zed-agent', 'not-installed'), name: 'zed-agent', badge: '○未安装', cls: 'badge neutral', lines: [] },
    { host: h('constructor', 'not-installed'), name: 'constructor', badge: '○未安装', cls: 'badge neutral', lines: [] },
    { host: h('toString', 'failed', { reason: 'constructor' }), name: 'toString', badge: '■失败', cls: 'badge bad', lines: ['constructor 可重试。'] },
  ];
  const c = await open(hosts(...cases.map((k) => k.host)));
  const s = await read(c);
  assert.equal(s.rows.length, cases.length);
  cases.forEach((k, i) => {
    const r = s.rows[i];
    const label = `${k.host.host} ${k.host.state}`;
    assert.equal(r.cls, 'hp-row', label);
    assert.equal(r.name, k.name, label);
    assert.equal(r.box.label, `选择 ${k.name}`, label);
    assert.equal(r.badge, k.badge, label);
    assert.equal(r.badgeClass, k.cls, label);
    assert.deepEqual(r.lines, k.lines, label);
    const removable = k.host.state === 'installed' || k.host.state === 'update-available';
    assert.deepEqual(r.actions, removable ? ['从此宿主移除'] : [], label);
  });
});

test('host keys that are object member names are ordinary picks', async () => {
  const c = await open(hosts(h('__proto__', 'not-installed'), h('hasOwnProperty', 'not-installed'), h('claude-code', 'installed')));
  let s = await read(c);
  assert.deepEqual(s.rows.map((r) => [r.name, r.box.checked]), [['__proto__', 'true'], ['hasOwnProperty', 'true'], ['Claude Code', 'false']]);
  assert.equal(s.button.text, '安装到所选宿主（2）');
  await clickBox(c, '__proto__');
  s = await read(c);
  assert.deepEqual(s.rows.map((r) => r.box.checked), ['false', 'true', 'false']);
  assert.equal(s.button.text, '安装到所选宿主（1）');
});

test('an empty list keeps the reading line and an install button without a count', async () => {
  const c = await open(hosts());
  const s = await read(c);
  assert.equal(s.rows.length, 1);
  assert.equal(s.rows[0].cls, 'help');
  assert.equal(s.rows[0].text, '正在读取本机宿主…');
  assert.deepEqual(s.button, { text: '安装到所选宿主', disabled: true });
});

/** For each control of the host card: its text, then the texts of what describes it ("missing" for an id of nothing). */
const descriptions = (c) => c.page.evaluate(() => [...document.querySelectorAll('#hostplug button')].map((b) => {
  const ids = (b.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
  return `${b.getAttribute('aria-label') || b.textContent} <- ${ids.map((id) => document.getElementById(id)?.textContent ?? `missing #${id}`).join(' ')}`;
}));

test('every removal control is described by its host; a description names only what exists, while a removal runs too', async () => {
  const list = hosts(h('claude-code', 'installed', { installedVersion: '1.2.0' }), h('codex', 'installed', { installedVersion: '1.0.0' }),
    h('loom-cli', 'not-installed'));
  const c = await open(list, { replies: { 'plugin.uninstall': { ok: true, result: { ok: true } }, 'plugin.install': { ok: true, result: { results: [] } } } });
  assert.deepEqual((await descriptions(c)).filter((d) => d.startsWith('从此宿主移除')), ['从此宿主移除 <- Claude Code', '从此宿主移除 <- Codex']);
  await c.page.click('#hostplug li:nth-child(2) .hp-actions button');
  assert.deepEqual((await descriptions(c)).filter((d) => /^(确认移除|取消)/.test(d)), ['确认移除 <- Codex', '取消 <- Codex']);

  // Only a removal in flight, then an install whose reply comes first.
  const removals = c.hold('plugin.uninstall');
  await c.page.click('#hostplug li:nth-child(2) .hp-actions button.danger-ghost');
  await waitForOp(c, 'plugin.uninstall');
  let seen = await descriptions(c);
  assert.deepEqual(seen.filter((d) => d.includes('missing')), [], seen.join('\n'));
  removals.release();
  await c.settle();
  await c.page.click('#hostplug li:nth-child(1) .hp-actions button');
  const installs = c.hold('plugin.install');
  const removal = c.hold('plugin.uninstall');
  await c.page.click('#hp-install');
  await waitForOp(c, 'plugin.install');
  await c.page.click('#hostplug li:nth-child(1) .hp-actions button.danger-ghost');
  await waitForOp(c, 'plugin.uninstall', 2);
  installs.release();
  await c.settle();
  assert.notEqual(await c.page.evaluate(() => document.querySelector('[data-slot="hp-result"]').textContent), '正在通过宿主自己的插件命令安装…',
    'the install\'s reply replaced the busy line');
  seen = await descriptions(c);
  assert.deepEqual(seen.filter((d) => d.includes('missing')), [], seen.join('\n'));
  removal.release();
  await c.settle();
});
