// Keyboard and focus: a redraw gives the focus back to the same control,
// the drawer gives it back to the link that opened it, the skip link moves
// it without routing, and every view can be worked with the keyboard alone,
// each stop named as a screen reader says it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole, audit, shot } from './harness.mjs';
import { healthyReplies, ok, ONBOARDED } from './views-one-replies.mjs';
import { hosts, h, LOGGED_IN, count, waitForOp } from './views-two-fixtures.mjs';

/**
 * The focused node as Chromium's accessibility tree gives it to a screen
 * reader: role, name and checked state ("body" when no element has the focus).
 */
async function focused(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { result } = await cdp.send('Runtime.evaluate', {
      expression: 'document.activeElement === document.body ? null : document.activeElement',
    });
    if (!result.objectId) return 'body';
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
    const node = nodes[0];
    const checked = (node.properties || []).find((p) => p.name === 'checked');
    return `${node.role.value} "${node.name ? node.name.value : ''}"${checked && checked.value.value === 'true' ? ' [checked]' : ''}`;
  } finally {
    await cdp.detach();
  }
}

/** Where the focus is: the nearest `data-key` at or above the focused element. */
const focusKey = (page) => page.evaluate(() => document.activeElement?.closest('[data-key]')?.dataset.key ?? null);

const HOSTS = hosts(h('claude-code', 'not-installed'), h('codex', 'installed', { installedVersion: '1.0.0' }));

async function open(options = {}) {
  const c = await openConsole({
    ...options,
    replies: {
      ...healthyReplies(), 'plugin.hosts': HOSTS, 'login.status': LOGGED_IN,
      'plugin.uninstall': ok({ ok: true }), 'conductor.decide': ok({ accepted: true, commandId: 'cmd-1' }),
      ...options.replies,
    },
  });
  await c.settle();
  return c;
}

test('a redraw gives the focus back to the same control', async (t) => {
  await t.test('the host choice box after Space', async () => {
    const c = await open();
    await c.page.focus('#hostplug li:nth-child(1) .hp-check');
    await c.page.keyboard.press('Space');
    assert.equal(await focused(c.page), 'checkbox "选择 Claude Code"');
    await c.page.keyboard.press('Space');
    assert.equal(await focused(c.page), 'checkbox "选择 Claude Code" [checked]');
  });

  await t.test('取消 gives it to 从此宿主移除, 确认移除 to the host row', async () => {
    const c = await open();
    await c.page.focus('#hostplug li:nth-child(2) .hp-actions button');
    await c.page.keyboard.press('Enter');
    assert.equal(await focused(c.page), 'button "确认移除"');
    await c.page.keyboard.press('Tab');
    assert.equal(await focused(c.page), 'button "取消"');
    await c.page.keyboard.press('Enter');
    assert.equal(await focused(c.page), 'button "从此宿主移除"');
    await c.page.keyboard.press('Enter');
    const held = c.hold('plugin.uninstall');
    await c.page.keyboard.press('Enter');
    await waitForOp(c, 'plugin.uninstall');
    // 从此宿主移除 is disabled while the removal runs: the row keeps the focus.
    assert.equal(await focusKey(c.page), 'host:codex');
    held.release();
    await c.settle();
    assert.equal(await focusKey(c.page), 'host:codex');
  });

  await t.test('a decision button when the poll redraws the drawer', async () => {
    const c = await open({ hash: '#gates', clock: true });
    await c.page.focus('#gates .gcard button.ghost');
    const reads = count(c, 'conductor.gates');
    await c.page.clock.runFor(5000);
    await c.settle();
    assert.equal(count(c, 'conductor.gates'), reads + 1);
    assert.equal(await focused(c.page), 'button "需要修改"');
    assert.equal(await focusKey(c.page), 'decide:gate-1:request-changes');
  });

  await t.test('a decision in flight: its card keeps the focus across the poll', async () => {
    const c = await open({ hash: '#gates', clock: true });
    await c.page.focus('#gates .gcard button.primary');
    const held = c.hold('conductor.decide');
    await c.page.keyboard.press('Enter');
    await waitForOp(c, 'conductor.decide');
    await c.page.clock.runFor(5000);
    await c.settle();
    assert.equal(await focusKey(c.page), 'gate:gate-1');
    held.release();
    await c.settle();
    assert.notEqual(await focused(c.page), 'body');
  });

  await t.test('the prompt stays open and focused across the status poll while its text is unchanged', async () => {
    const c = await open({ hash: '#status', clock: true });
    const prompt = () => c.page.evaluate(() => document.querySelector('[data-slot="progress"] details.prompt').open);
    await c.page.focus('[data-slot="progress"] summary');
    await c.page.keyboard.press('Enter');
    assert.equal(await prompt(), true);
    await c.page.clock.runFor(5000);
    await c.settle();
    assert.equal(await prompt(), true);
    assert.equal(await focusKey(c.page), 'prompt');
    c.reply('conductor.overview', ok({ state: 'RUNNING', overview: { nextExactPrompt: 'Another prompt' } }));
    await c.page.clock.runFor(5000);
    await c.settle();
    assert.equal(await prompt(), false, 'a new prompt starts closed');
    assert.equal(await focusKey(c.page), 'prompt');
  });

  await t.test('rows redrawn by the 2-second re-read', async () => {
    const c = await open({
      clock: true,
      replies: { 'plugin.hosts': hosts(h('claude-code', 'installing'), h('codex', 'installed', { installedVersion: '1.0.0' })) },
    });
    await c.page.focus('#hostplug li:nth-child(2) .hp-actions button');
    const reads = count(c, 'plugin.hosts');
    await c.page.clock.runFor(2000);
    await c.settle();
    assert.equal(count(c, 'plugin.hosts'), reads + 1);
    assert.equal(await focused(c.page), 'button "从此宿主移除"');
    assert.equal(await focusKey(c.page), 'remove:codex');
  });
});

test('closing the drawer gives the focus back to the link that opened it', async (t) => {
  const cases = [
    ['the navigation link, closed with Escape', 'nav a[data-view="gates"]', async (page) => page.keyboard.press('Escape')],
    ['a stage card link, closed with 关闭', '[data-slot="stages"] a', async (page) => {
      await page.focus('#gates .drawer-head a');
      await page.keyboard.press('Enter');
    }],
  ];
  for (const [name, opener, close] of cases) {
    await t.test(name, async () => {
      const c = await open({ hash: '#status' });
      const before = await c.page.evaluate((s) => document.querySelector(s).textContent, opener);
      await c.page.focus(opener);
      await c.page.keyboard.press('Enter');
      await c.page.waitForFunction(() => document.activeElement?.id === 'gates-h');
      await close(c.page);
      await c.page.waitForFunction(() => location.hash === '#status');
      await c.page.waitForFunction((s) => document.activeElement === document.querySelector(s), opener);
      assert.equal(await c.page.evaluate(() => document.activeElement.textContent), before);
    });
  }
});

test('the skip link moves the focus to the current view without routing', async (t) => {
  for (const [hash, heading] of [['#status', 'status-h'], ['#install', 'inst-h'], ['', 'key-h']]) {
    await t.test(hash || 'no fragment', async () => {
      const c = await open({ hash });
      // A load with a fragment starts the Tab order at its target; the skip
      // link is the first stop from the top of the page.
      await c.page.focus('a.skip');
      assert.equal(await focused(c.page), 'link "跳到主内容"');
      await c.page.keyboard.press('Enter');
      assert.equal(await c.page.evaluate(() => location.hash), hash);
      assert.equal(await c.page.evaluate(() => document.activeElement.id), heading);
    });
  }
});

// Presses Tab until the focused element's name matches `name`; every stop
// on the way is recorded in `stops` (at most 80 presses).
async function tabTo(page, name, stops) {
  for (let i = 0; i < 80; i += 1) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    const visible = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    });
    stops.push({ now, visible });
    if (name.test(now)) return now;
  }
  throw new Error(`never reached ${name}; last stops: ${stops.slice(-6).map((s) => s.now).join(' | ')}`);
}

test('keyboard journey: every view worked without a mouse, each stop named', async () => {
  const c = await openConsole({
    replies: {
      ...healthyReplies(), 'login.status': ok({ state: 'NO_KEY' }), 'plugin.hosts': HOSTS,
      'login.setKey': ok({ state: 'LOGGED_IN' }), 'plugin.install': ok({ results: [] }),
      'plugin.uninstall': ok({ ok: true }), 'memory.redeemPairing': ok({ state: 'PAIRED' }),
      'conductor.decide': ok({ accepted: true, commandId: 'cmd-1' }), 'chat.send': ok({ state: 'OK', reply: 'hi' }),
      'update.status': ok({ state: 'DISABLED', downloadPage: 'https://example.invalid/download' }),
    },
  });
  await c.settle();
  const { page } = c;
  const stops = [];
  const press = async (key) => { await page.keyboard.press(key); await c.settle(); };

  // Key view: the checklist, the key, the plugin card and pairing.
  for (const step of ['标记：已完成 ①', '标记：已拿到 ②', '标记：已开通 ③']) {
    await tabTo(page, new RegExp(`"${step}"`), stops);
    await press('Space');
  }
  await tabTo(page, /^textbox "key（以 tv- 开头，输入后遮蔽显示）"/, stops);
  await page.keyboard.type('tv-keyboard');
  c.reply('login.status', LOGGED_IN);
  await press('Enter');
  assert.equal(await page.textContent('[data-slot="key-result"]'), '已登录');
  await tabTo(page, /^checkbox "选择 Claude Code"/, stops);
  await press('Space');
  await press('Space');
  await tabTo(page, /^button "安装到所选宿主（1）"/, stops);
  await press('Enter');
  assert.equal(count(c, 'plugin.install'), 1);
  await tabTo(page, /^button "从此宿主移除"/, stops);
  await press('Enter');
  assert.equal(await focused(page), 'button "确认移除"');
  await press('Enter');
  assert.equal(count(c, 'plugin.uninstall'), 1);
  await tabTo(page, /^textbox "一次性配对码"/, stops);
  await page.keyboard.type('PAIR-1234');
  await press('Enter');
  assert.equal(count(c, 'memory.redeemPairing'), 1);
  assert.deepEqual(await audit(page), []);
  await shot(page, 'keyboard-key-view');

  // Status view and the drawer.
  await tabTo(page, /^link "项目进度"/, stops);
  await press('Enter');
  await tabTo(page, /^button "当前 exact prompt"/, stops);
  await press('Enter');
  assert.equal(await page.evaluate(() => document.querySelector('details.prompt').open), true);
  await tabTo(page, /^textbox "消息"/, stops);
  await page.keyboard.type('hello');
  await tabTo(page, /^button "发送"/, stops);
  await press('Enter');
  assert.equal(await page.textContent('[data-slot="chat-reply"]'), 'hi');
  await page.keyboard.down('Shift');
  await tabTo(page, /^link "去人工门处理"/, stops);
  await page.keyboard.up('Shift');
  await press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'gates-h');
  await tabTo(page, /^button "批准"/, stops);
  await press('Enter');
  assert.equal(count(c, 'conductor.decide'), 1);
  assert.deepEqual(await audit(page), []);
  await shot(page, 'keyboard-gates');
  await press('Escape');
  assert.equal(await focused(page), 'link "去人工门处理"');

  // Connections and install views, by their navigation links.
  await page.keyboard.down('Shift');
  await tabTo(page, /^link "连接与离线"/, stops);
  await page.keyboard.up('Shift');
  await press('Enter');
  assert.equal(await page.evaluate(() => location.hash), '#offline');
  assert.deepEqual(await audit(page), [], 'offline');
  await tabTo(page, /^link "安装与更新"/, stops);
  await press('Enter');
  assert.equal(await page.evaluate(() => location.hash), '#install');
  assert.deepEqual(await audit(page), [], 'install');
  await tabTo(page, /^button "复制下载页地址"/, stops);
  await press('Enter');
  await shot(page, 'keyboard-install');

  // Every stop was visible and had a name to say.
  stops.forEach((s, i) => {
    const after = i > 0 ? stops[i - 1].now : 'the start';
    // Past the last control the focus leaves the document, then comes back to the skip link.
    if (s.now === 'body' && stops[i + 1]?.now === 'link "跳到主内容"') return;
    assert.ok(s.visible, `invisible stop: ${s.now} after ${after}`);
    assert.match(s.now, /^\w+ "[^"]+"/, `a stop without a name after ${after}`);
  });
});
