// Keyboard and focus: a redraw gives the focus back to the same control,
// the drawer gives it back to the link that opened it, the skip link moves
// it without routing, and every view can be worked with the keyboard alone,
// each stop named as a screen reader says it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole, audit, shot } from './harness.mjs';
import { healthyReplies, ok, ONBOARDED, hosts, h, LOGGED_IN, count, waitForOp } from './fixtures.mjs';

/**
 * The focused node as Chromium's accessibility tree gives it to a screen
 * reader: role, name, checked and disabled states ("body" when no element has
 * the focus).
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
    const state = (name) => (node.properties || []).some((p) => p.name === name && [true, 'true'].includes(p.value.value));
    return `${node.role.value} "${node.name ? node.name.value : ''}"${state('checked') ? ' [checked]' : ''}${state('disabled') ? ' [disabled]' : ''}`;
  } finally {
    await cdp.detach();
  }
}

/** Where the focus is: the nearest `data-key` at or above the focused element. */
const focusKey = (page) => page.evaluate(() => document.activeElement?.closest('[data-key]')?.dataset.key ?? null);

/** Whether the focused control is locked: disabled, or marked so while it keeps the focus. */
const locked = (page) => page.evaluate(() => document.activeElement.disabled || document.activeElement.getAttribute('aria-disabled') === 'true');

/** The focused element as `key:<data-key>`, `#<id>` or "body". */
const focusPlace = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return a.dataset.key ? `key:${a.dataset.key}` : `#${a.id}`;
});

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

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

  await t.test('取消 gives it to 从此宿主移除, so does 确认移除, locked while the removal runs', async () => {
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
    assert.equal(await focusKey(c.page), 'remove:codex');
    assert.equal(await locked(c.page), true, 'locked while the removal runs');
    held.release();
    await c.settle();
    assert.equal(await focused(c.page), 'button "从此宿主移除"');
    assert.equal(await locked(c.page), false);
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

  await t.test('a decision in flight keeps the focus, locked, across the poll', async () => {
    const c = await open({ hash: '#gates', clock: true });
    await c.page.focus('#gates .gcard button.primary');
    const held = c.hold('conductor.decide');
    await c.page.keyboard.press('Enter');
    await waitForOp(c, 'conductor.decide');
    await c.page.clock.runFor(5000);
    await c.settle();
    assert.equal(await focusKey(c.page), 'decide:gate-1:approve');
    assert.equal(await locked(c.page), true);
    held.release();
    await c.settle();
    assert.equal(await focused(c.page), 'button "批准"');
    assert.equal(await locked(c.page), false);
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

// The stage that waited for the drawer, after its gate was decided.
const STAGE_RUNS = ok({ stages: [{ stage: 'bridge', status: 'COMPLETE' }, { stage: 'window', status: 'RUNNING' }] });
const NO_STAGES = ok({ stages: [] });

test('a control that goes in a redraw leaves the focus on its card or heading, never on the body', async (t) => {
  const cases = [
    // the focused control, the fragment, the replies before and after, what reads them again, where the focus lands
    { name: 'a stage link whose stage runs now: its stage card', hash: '#status', control: '[data-slot="stages"] a',
      after: { 'conductor.stages': STAGE_RUNS }, lands: 'key:stage:window' },
    { name: 'a stage link whose stage is gone: the view heading', hash: '#status', control: '[data-slot="stages"] a',
      after: { 'conductor.stages': NO_STAGES }, lands: '#status-h' },
    { name: 'the prompt of an overview that loses its detail: the mainline card heading', hash: '#status',
      control: '[data-slot="progress"] summary', after: { 'conductor.overview': ok({ state: 'RUNNING' }) }, lands: '#ml-h' },
    { name: 'a decision button of a gate decided elsewhere: the drawer heading', hash: '#gates',
      control: '#gates .gcard button.ghost', after: { 'conductor.gates': ok({ gates: [] }) }, lands: '#gates-h' },
    { name: 'the plugin card\'s key link once signed in: the card heading', hash: '', control: '[data-slot="hp-gate"] a',
      before: { 'login.status': ok({ state: 'NO_KEY' }) }, after: { 'login.status': LOGGED_IN }, lands: '#hp-h', refresh: true },
  ];
  for (const k of cases) {
    await t.test(k.name, async () => {
      const c = await open({ hash: k.hash, clock: true, replies: k.before });
      await c.page.focus(k.control);
      for (const [op, spec] of Object.entries(k.after)) c.reply(op, spec);
      // The status view and the drawer are read again by the poll; the
      // plugin card only by a refresh (the key deletion's).
      if (k.refresh) await c.page.evaluate(() => document.getElementById('key-delete').click());
      else await c.page.clock.runFor(5000);
      await c.settle();
      assert.equal(await c.page.evaluate((s) => document.querySelector(s), k.control), null, 'the control is gone');
      assert.equal(await focusPlace(c.page), k.lands);
    });
  }
});

test('closing the drawer after a redraw took its opener away: the view where it was, the focus on what took its place', async (t) => {
  const cases = [
    ['the stage runs now: its card', STAGE_RUNS, 'key:stage:window'],
    ['the stage is gone: the view heading', NO_STAGES, '#status-h'],
  ];
  for (const [name, stages, lands] of cases) {
    await t.test(name, async () => {
      const c = await open({ hash: '#status', viewport: { width: 900, height: 600 } });
      await c.page.focus('[data-slot="stages"] a');
      const before = await c.page.evaluate(() => window.scrollY);
      assert.ok(before > 0, 'the link lies below the first screen');
      await c.page.keyboard.press('Enter');
      await c.page.waitForFunction(() => document.activeElement?.id === 'gates-h');
      // A refresh while the drawer is open redraws the stages behind it.
      c.reply('conductor.stages', stages);
      await c.page.evaluate(() => document.getElementById('key-delete').click());
      await c.settle();
      await c.page.keyboard.press('Escape');
      await c.page.waitForFunction(() => location.hash === '#status');
      await frames(c.page);
      await frames(c.page);
      assert.equal(await focusPlace(c.page), lands);
      assert.equal(await c.page.evaluate(() => window.scrollY), before, 'the status view stands where it was');
    });
  }
});

test('a control locked while its call runs keeps the focus and a visible ring; Tab goes on from it', async (t) => {
  const cases = [
    { name: 'the install button', op: 'plugin.install', control: '#hp-install', replies: { 'plugin.install': ok({ results: [] }) } },
    // Two gates: while the first card's decision runs, its other buttons are
    // locked too, and Tab goes on to the next card.
    { name: 'a decision button', op: 'conductor.decide', control: '#gates .gcard button.primary', hash: '#gates',
      replies: { 'conductor.gates': ok({ gates: [{ gateId: 'g1', title: 'One' }, { gateId: 'g2', title: 'Two' }] }) } },
    { name: 'the key form\'s submit button', op: 'login.setKey', control: '#key-form [type="submit"]', storage: ONBOARDED,
      replies: { 'login.setKey': ok({ state: 'LOGGED_IN' }) }, type: 'tv-locked' },
  ];
  for (const k of cases) {
    await t.test(k.name, async () => {
      const c = await open({ hash: k.hash, storage: k.storage, replies: k.replies });
      if (k.type) await c.page.fill('#k-input', k.type);
      await c.page.focus(k.control);
      const held = c.hold(k.op);
      await c.page.keyboard.press('Enter');
      await waitForOp(c, k.op);
      const m = await c.page.evaluate((selector) => {
        const control = document.querySelector(selector);
        const s = getComputedStyle(control);
        // A button of the same classes, disabled: what a locked one must look like.
        const twin = document.createElement('button');
        twin.className = control.className;
        twin.disabled = true;
        control.parentElement.append(twin);
        const t = getComputedStyle(twin);
        const look = [s.backgroundColor, s.color, s.borderColor, s.cursor].join() === [t.backgroundColor, t.color, t.borderColor, t.cursor].join();
        twin.remove();
        return { focused: document.activeElement === control, ring: `${s.outlineStyle} ${s.outlineWidth}`, look };
      }, k.control);
      assert.deepEqual(m, { focused: true, ring: 'solid 3px', look: true });
      assert.match(await focused(c.page), / \[disabled\]$/, 'told as unavailable');
      await c.page.keyboard.press('Enter');
      await c.page.keyboard.press('Space');
      assert.equal(count(c, k.op), 1, 'a locked control sends nothing');
      await c.page.keyboard.press('Tab');
      assert.notEqual(await focused(c.page), 'body');
      assert.equal(await c.page.evaluate((s) => document.querySelector(s).disabled, k.control), true, 'disabled once the focus left');
      held.release();
      await c.settle();
      assert.equal(await c.page.evaluate((s) => document.querySelector(s).matches(':disabled, [aria-disabled]'), k.control), false);
    });
  }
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
  // Presses a key that changes the fragment (a link within the page, or
  // Escape in the drawer) and waits until the page has handled the change:
  // the browser commits the navigation and fires hashchange after the key's
  // own events, so the focus and the address move only then. Waits at most
  // 10 s, so that a key that changes nothing fails on the checks after it.
  const follow = async (key) => {
    await page.evaluate(() => {
      window.__testFragmentHandled = new Promise((r) => {
        window.addEventListener('hashchange', () => setTimeout(r), { once: true });
        setTimeout(r, 10000);
      });
    });
    await press(key);
    await page.evaluate(() => window.__testFragmentHandled);
    await c.settle();
  };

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
  await follow('Enter');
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
  await follow('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'gates-h');
  await tabTo(page, /^button "批准"/, stops);
  await press('Enter');
  assert.equal(count(c, 'conductor.decide'), 1);
  assert.deepEqual(await audit(page), []);
  await shot(page, 'keyboard-gates');
  await follow('Escape');
  assert.equal(await focused(page), 'link "去人工门处理"');

  // Connections and install views, by their navigation links.
  await page.keyboard.down('Shift');
  await tabTo(page, /^link "连接与离线"/, stops);
  await page.keyboard.up('Shift');
  await follow('Enter');
  assert.equal(await page.evaluate(() => location.hash), '#offline');
  assert.deepEqual(await audit(page), [], 'offline');
  await tabTo(page, /^link "安装与更新"/, stops);
  await follow('Enter');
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

test('a home that takes the focus because its control vanished after a key shows the focus ring', async (t) => {
  const ring = (page) => page.evaluate(() => {
    const a = document.activeElement;
    const s = getComputedStyle(a);
    return `${a.id ? `#${a.id}` : `key:${a.dataset.key}`} ${s.outlineStyle} ${s.outlineWidth}`;
  });
  const cases = [
    {
      name: 'the drawer heading, when the decided gate leaves the list',
      hash: '#gates',
      replies: { 'conductor.gates': [ok({ gates: [{ gateId: 'g1', title: 'One' }] }), ok({ gates: [] })] },
      control: '#gates .gcard button.primary',
      home: '#gates-h solid 3px',
    },
    {
      name: 'a host row, when its removal controls go',
      replies: { 'plugin.hosts': [HOSTS, hosts(h('claude-code', 'not-installed'), h('codex', 'removing'))] },
      before: async (page) => { await page.click('#hostplug li:nth-child(2) .hp-actions button'); },
      control: '#hostplug li:nth-child(2) .hp-actions button.danger-ghost',
      home: 'key:host:codex solid 3px',
    },
  ];
  for (const k of cases) {
    await t.test(k.name, async () => {
      const c = await open({ hash: k.hash, replies: k.replies });
      if (k.before) await k.before(c.page);
      await c.page.focus(k.control);
      await c.page.keyboard.press('Enter');
      await c.settle();
      await frames(c.page);
      assert.equal(await ring(c.page), k.home);
    });
  }
  await t.test('no ring on a heading reached by the skip link', async () => {
    const c = await open();
    await c.page.keyboard.press('Tab');
    await c.page.keyboard.press('Enter');
    assert.equal(await ring(c.page), '#key-h none 3px');
  });
});
