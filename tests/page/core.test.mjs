// The script's core: invoke, el/fill/slot, badge, refresh, routing, Escape,
// --bar-bottom and the 5-second poll.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole, loadCore, raw, rejectWith } from './harness.mjs';
import { openWith, ok, fail } from './fixtures.mjs';

const UNAVAILABLE = { ok: false, reasonCode: 'RUNTIME_NOT_READY' };

// Visible views, the navigation link marked current, focus and scroll.
async function routeState(page) {
  return page.evaluate(() => ({
    visible: [...document.querySelectorAll('.view')]
      .filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id),
    current: [...document.querySelectorAll('nav.seg a[aria-current="page"]')].map((a) => a.dataset.view),
    focus: document.activeElement ? document.activeElement.id : '',
    scrollY: window.scrollY,
    drawerFixed: getComputedStyle(document.getElementById('gates')).position === 'fixed',
  }));
}

// Lets requestAnimationFrame callbacks (the deferred scroll to the top) run.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const ROUTES = [
  // hash, visible views, current link, drawer open
  ['', ['key'], 'key', false],
  ['#key', ['key'], 'key', false],
  ['#status', ['status'], 'status', false],
  ['#gates', ['status', 'gates'], 'gates', true],
  ['#offline', ['offline'], 'offline', false],
  ['#install', ['install'], 'install', false],
  ['#main', ['key'], 'key', false],
  ['#key-form', ['key'], 'key', false],
  ['#no-such-view', ['key'], 'key', false],
];

test('routing: the fragment alone picks the view, the current link and the drawer', async (t) => {
  for (const [hash, visible, current, drawer] of ROUTES) {
    await t.test(`loaded with "${hash}"`, async () => {
      const c = await openConsole({ hash, viewport: { width: 1280, height: 600 } });
      await frames(c.page);
      const s = await routeState(c.page);
      assert.deepEqual(s.visible, visible);
      assert.deepEqual(s.current, [current]);
      assert.equal(s.drawerFixed, drawer);
      if (drawer) assert.equal(s.focus, 'gates-h');
      else assert.equal(s.scrollY, 0, 'a view other than the drawer starts at the top');
    });
  }
});

test('routing without the script: style sheet shows the same views and marks the same link', async (t) => {
  for (const [hash, visible, current, drawer] of ROUTES) {
    await t.test(`"${hash}"`, async () => {
      const c = await openConsole({ hash, noScript: true, viewport: { width: 1280, height: 600 } });
      const s = await c.page.evaluate(() => ({
        visible: [...document.querySelectorAll('.view')]
          .filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id),
        // The current segment is the one painted: the others have no background.
        current: [...document.querySelectorAll('nav.seg a')]
          .filter((a) => getComputedStyle(a).backgroundColor !== 'rgba(0, 0, 0, 0)')
          .map((a) => a.dataset.view),
        drawerFixed: getComputedStyle(document.getElementById('gates')).position === 'fixed',
        drawerTop: getComputedStyle(document.getElementById('gates')).top,
        margin: getComputedStyle(document.getElementById('key')).scrollMarginTop,
      }));
      assert.deepEqual(s.visible, visible);
      assert.deepEqual(s.current, [current]);
      assert.equal(s.drawerFixed, drawer);
      // Without --bar-bottom the drawer starts at the top and views keep a
      // 90px (+16px) scroll margin.
      if (drawer) assert.equal(s.drawerTop, '0px');
      assert.equal(s.margin, '106px');
      assert.equal(c.requests.length, 0);
    });
  }
});

test('changing the fragment: other views end at the top, the drawer keeps the scroll and takes the focus', async () => {
  const c = await openConsole({ hash: '#status', viewport: { width: 1280, height: 600 } });
  await frames(c.page);
  const page = c.page;
  const scrollTo = (y) => page.evaluate((v) => window.scrollTo(0, v), y);
  const go = async (hash) => {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await frames(page);
    return routeState(page);
  };

  await scrollTo(300);
  let s = await go('#gates');
  assert.deepEqual(s.visible, ['status', 'gates']);
  assert.equal(s.focus, 'gates-h');
  assert.ok(s.scrollY > 0, 'opening the drawer does not go to the top');

  s = await go('#status');
  assert.deepEqual(s.current, ['status']);
  assert.equal(s.scrollY, 0);

  // A fragment naming an element further down: the key view, at the top.
  await scrollTo(200);
  s = await go('#key-form');
  assert.deepEqual(s.visible, ['key']);
  assert.deepEqual(s.current, ['key']);
  assert.equal(s.scrollY, 0);

  await scrollTo(200);
  s = await go('#install');
  assert.deepEqual(s.visible, ['install']);
  assert.equal(s.scrollY, 0);

  // The navigation link leads there too (a real click, not a script jump).
  await page.click('nav.seg a[data-view="offline"]');
  await frames(page);
  s = await routeState(page);
  assert.deepEqual(s.visible, ['offline']);
  assert.deepEqual(s.current, ['offline']);
});

test('the drawer closes by its close link and by its backdrop', async () => {
  const c = await openConsole({ hash: '#gates' });
  await c.page.click('.drawer-head a.btn');
  assert.equal(await c.page.evaluate(() => location.hash), '#status');
  await c.page.evaluate(() => { location.hash = '#gates'; });
  await c.page.mouse.click(40, 500); // left of the panel: the backdrop
  assert.equal(await c.page.evaluate(() => location.hash), '#status');
});

test('Escape closes the drawer and does nothing in any other view', async () => {
  const c = await openConsole({ hash: '#key' });
  for (const view of c.views) {
    await c.page.evaluate((h) => { location.hash = h; }, `#${view}`);
    await c.page.keyboard.press('Escape');
    const after = await c.page.evaluate(() => location.hash);
    assert.equal(after, view === 'gates' ? '#status' : `#${view}`, `Escape in ${view}`);
  }
});

test('--bar-bottom follows the source bar on scroll and resize, never below 0px', async () => {
  const c = await openConsole({ hash: '#key', viewport: { width: 1280, height: 700 } });
  const page = c.page;
  await frames(page);
  const read = () => page.evaluate(() => ({
    value: document.documentElement.style.getPropertyValue('--bar-bottom'),
    // Whole pixels, halves going up.
    bottom: Math.floor(document.getElementById('sourcebar').getBoundingClientRect().bottom + 0.5),
    barHeight: Math.floor(document.getElementById('sourcebar').getBoundingClientRect().height + 0.5),
    headBottom: document.querySelector('.titlebar').getBoundingClientRect().bottom,
  }));

  let r = await read();
  assert.ok(r.headBottom > 0);
  assert.equal(r.value, `${r.bottom}px`, 'at the top: header and bar');
  assert.ok(r.bottom > r.barHeight);

  await page.evaluate(() => window.scrollTo(0, 400));
  await frames(page);
  r = await read();
  assert.equal(r.value, `${r.barHeight}px`, 'pinned: the bar alone');

  // The bar grows without any scroll or resize (a long reason arrives).
  await page.evaluate(() => {
    const b = document.createElement('span');
    b.className = 'badge bad';
    b.textContent = 'A_LONG_REASON_CODE_'.repeat(12);
    document.querySelector('[data-source="cloud"]').replaceChildren(b);
  });
  await frames(page);
  const grown = await read();
  assert.ok(grown.barHeight > r.barHeight);
  assert.equal(grown.value, `${grown.barHeight}px`);
  await page.evaluate(() => { document.querySelector('[data-source="cloud"]').textContent = ''; });
  await frames(page);
  r = await read();

  // A narrow window stacks the three sources: the bar grows, the value follows.
  await page.setViewportSize({ width: 700, height: 700 });
  await frames(page);
  const narrow = await read();
  assert.ok(narrow.barHeight > r.barHeight);
  assert.equal(narrow.value, `${narrow.bottom}px`);

  // A bar that scrolls away (taken off its sticky position here) gives 0px,
  // not a negative value.
  await page.evaluate(() => {
    document.getElementById('sourcebar').style.setProperty('position', 'static');
    window.scrollTo(0, 0);
  });
  await frames(page);
  await page.evaluate(() => window.scrollTo(0, 800));
  await frames(page);
  r = await read();
  assert.ok(r.bottom < 0);
  assert.equal(r.value, '0px');
});

// Behaviour of badge(), not a copy of BADGES: one known state stands for the
// table; the rows after it are the extra text, unknown and missing states,
// and names that must not reach the object's prototype.
const BADGE_CASES = [
  // state, extra, class, glyph, text
  ['LOGGED_IN', undefined, 'ok', '\u2713', '已登录'],
  ['UNAVAILABLE', 'RUNTIME_NOT_READY', 'bad', '\u25A0', '不可用 \u00B7 RUNTIME_NOT_READY'],
  ['LOGGED_IN', '', 'ok', '\u2713', '已登录'],
  ['LOGGED_IN', null, 'ok', '\u2713', '已登录'],
  ['SOMETHING_NEW', undefined, 'neutral', '\u25CB', 'SOMETHING_NEW'],
  ['SOMETHING_NEW', 'X_REASON', 'neutral', '\u25CB', 'SOMETHING_NEW \u00B7 X_REASON'],
  ['logged_in', undefined, 'neutral', '\u25CB', 'logged_in'],
  ['toString', undefined, 'neutral', '\u25CB', 'toString'],
  ['__proto__', undefined, 'neutral', '\u25CB', '__proto__'],
  [undefined, undefined, 'neutral', '\u25CB', '未知'],
  [null, undefined, 'neutral', '\u25CB', '未知'],
  ['', 'E_CODE', 'neutral', '\u25CB', '未知 \u00B7 E_CODE'],
  ['PENDING', '<b>x</b>', 'warn', '\u25C6', '待决 \u00B7 <b>x</b>'],
  ['RUNNING', 0, 'run', '\u25CF', '运行中 \u00B7 0'],
];

test('badge: a known state, extra text, unknown and missing states', async () => {
  const c = await openConsole();
  await loadCore(c.page);
  const got = await c.page.evaluate((cases) => cases.map(([state, extra]) => {
    const b = window.__core.badge(state === '__undef' ? undefined : state, extra === '__undef' ? undefined : extra);
    return {
      tag: b.tagName,
      className: b.className,
      kids: [...b.childNodes].map((n) => (n.nodeType === 1
        ? { el: n.tagName, className: n.className, hidden: n.getAttribute('aria-hidden'), text: n.textContent }
        : { text: n.textContent })),
    };
  }), BADGE_CASES.map(([s, e]) => [s === undefined ? '__undef' : s, e === undefined ? '__undef' : e]));
  BADGE_CASES.forEach(([state, extra, cls, glyph, text], i) => {
    assert.deepEqual(got[i], {
      tag: 'SPAN',
      className: `badge ${cls}`,
      kids: [{ el: 'SPAN', className: 'ico', hidden: 'true', text: glyph }, { text }],
    }, `badge(${state}, ${extra})`);
  });
});

test('the states legend is exactly what badge builds for its four states', async () => {
  const c = await openConsole();
  await loadCore(c.page);
  const same = await c.page.evaluate(() => {
    const states = ['NO_KEY', 'LOGGED_IN', 'NOT_LOGGED_IN', 'UNVERIFIABLE'];
    const fixed = [...document.querySelectorAll('.states dt')].map((dt) => dt.innerHTML);
    return { fixed, built: states.map((s) => window.__core.badge(s).outerHTML) };
  });
  assert.deepEqual(same.fixed, same.built);
});

test('el and fill write text as text, skip missing children and set attributes by name', async () => {
  const c = await openConsole();
  await loadCore(c.page);
  const r = await c.page.evaluate(() => {
    const { el, fill, slot } = window.__core;
    const a = el('p', { class: 'help x', text: 'ignored by kids?', role: 'status', 'aria-checked': false, title: null },
      ['<i>one</i>', null, '', undefined, el('b', { text: 'two' }), 3]);
    const target = slot('key-result');
    fill(target, ['<script>bad()</script>', el('span', { text: 'ok' })]);
    const before = target.innerHTML;
    fill(target, []);
    fill(null, ['x']); // a missing element: nothing happens
    return {
      html: a.outerHTML,
      filled: before,
      emptied: target.childNodes.length,
      missingSlot: slot('no-such-slot'),
      firstSlot: slot('build') === document.querySelector('[data-slot="build"]'),
    };
  });
  assert.equal(r.html,
    '<p class="help x" role="status" aria-checked="false">ignored by kids?&lt;i&gt;one&lt;/i&gt;<b>two</b>3</p>');
  assert.equal(r.filled, '&lt;script&gt;bad()&lt;/script&gt;<span>ok</span>');
  assert.equal(r.emptied, 0);
  assert.equal(r.missingSlot, null);
  assert.equal(r.firstSlot, true);
});

test('invoke: request text, id format and member order; replies and failures mapped', async () => {
  // A paused clock keeps the poll from sending requests of its own.
  const c = await openConsole({ host: 'absent', clock: true });
  await loadCore(c.page);
  const r = await c.page.evaluate(async () => {
    const { invoke } = window.__core;
    const out = {};
    // No host object, then an object without invoke: answered at once, nothing sent.
    out.absent = await invoke('app.info');
    window.__brindle = {};
    out.noInvoke = await invoke('app.info');

    const sent = [];
    let next = () => Promise.resolve('{"id":"x","ok":true,"result":{"v":1}}');
    window.__brindle = {
      invoke(command, args) { sent.push({ command, keys: Object.keys(args), request: args.request, self: this === window.__brindle }); return next(); },
    };
    const t0 = Date.now();
    out.ok = await invoke('app.info');
    const t1 = Date.now();
    out.withArgs = await invoke('conductor.decide', { gateId: 'g/1', decision: 'approve' });
    next = () => Promise.resolve('{"id":"x","ok":false,"reasonCode":"HOST_COMMAND_TIMEOUT"}');
    out.failed = await invoke('plugin.install', { hosts: ['codex'] });
    next = () => Promise.reject(new Error('no such command'));
    out.rejected = await invoke('app.info');
    next = () => { throw new Error('thrown before a promise'); };
    out.thrown = await invoke('app.info');
    next = () => Promise.resolve('not json {');
    out.unparseable = await invoke('app.info');
    next = () => Promise.resolve(undefined);
    out.undef = await invoke('app.info');
    next = () => Promise.resolve('null');
    out.nullText = await invoke('app.info');
    next = () => Promise.resolve('[1,2]');
    out.array = await invoke('app.info');
    out.sent = sent;
    out.t0 = t0;
    out.t1 = t1;
    return out;
  });
  const notReady = { ok: false, reasonCode: 'RUNTIME_NOT_READY' };
  const invalid = { ok: false, reasonCode: 'BRIDGE_ARGS_INVALID' };
  assert.deepEqual(r.absent, notReady);
  assert.deepEqual(r.noInvoke, notReady);
  assert.deepEqual(r.ok, { id: 'x', ok: true, result: { v: 1 } });
  assert.deepEqual(r.failed, { id: 'x', ok: false, reasonCode: 'HOST_COMMAND_TIMEOUT' });
  for (const k of ['rejected', 'thrown']) assert.deepEqual(r[k], notReady, k);
  for (const k of ['unparseable', 'undef', 'nullText', 'array']) assert.deepEqual(r[k], invalid, k);

  // Every call that reached the host: command `bridge`, one member `request`.
  assert.equal(r.sent.length, 9);
  for (const s of r.sent) {
    assert.equal(s.command, 'bridge');
    assert.deepEqual(s.keys, ['request']);
    assert.equal(s.self, true, 'called as a method of the host object');
  }
  // The counter starts at 1 with the first request actually sent: the two
  // calls without a host did not advance it.
  const ids = r.sent.map((s) => JSON.parse(s.request).id);
  ids.forEach((id, i) => assert.match(id, new RegExp(`^ui-${i + 1}-\\d+$`)));
  const ms = Number(ids[0].split('-')[2]);
  assert.ok(ms >= r.t0 && ms <= r.t1, 'milliseconds since the epoch at the call');

  // Member order id, op, args; args {} when none are given.
  assert.equal(r.sent[0].request, `{"id":"${ids[0]}","op":"app.info","args":{}}`);
  assert.equal(r.sent[1].request,
    `{"id":"${ids[1]}","op":"conductor.decide","args":{"gateId":"g/1","decision":"approve"}}`);
});

test('invoke answers each call on its own promise, in whatever order replies arrive', async () => {
  const c = await openConsole({ host: 'absent', clock: true });
  await loadCore(c.page);
  const order = await c.page.evaluate(async () => {
    const { invoke } = window.__core;
    const pending = [];
    window.__brindle = {
      invoke(command, args) {
        return new Promise((resolve) => pending.push(() => {
          const { id, op } = JSON.parse(args.request);
          resolve(JSON.stringify({ id, ok: true, result: op }));
        }));
      },
    };
    const seen = [];
    const calls = ['a.one', 'b.two', 'c.three'].map((op) => invoke(op).then((r) => seen.push(r.result)));
    pending[2]();
    pending[0]();
    pending[1]();
    await Promise.all(calls);
    return seen;
  });
  assert.deepEqual(order, ['c.three', 'a.one', 'b.two']);
});

const REFRESH_OPS = ['app.info', 'sources.status', 'login.status', 'plugin.hosts', 'login.status',
  'memory.status', 'login.status', 'conductor.overview', 'conductor.stages', 'conductor.gates',
  'memory.status', 'app.info', 'update.status'];

test('start-up refresh: thirteen requests in renderer order, ids ui-1 to ui-13', async () => {
  const c = await openConsole({ hash: '#key' });
  await c.settle();
  assert.deepEqual(c.ops(), REFRESH_OPS);
  c.requests.forEach((r, i) => assert.match(r.id, new RegExp(`^ui-${i + 1}-\\d+$`)));
});

test('start-up refresh: the page marks console-ready once, only after the last reply is drawn', async () => {
  // The last renderer's second request answers only when released.
  let release;
  const released = new Promise((r) => { release = r; });
  const c = await openConsole({ hash: '#status', replies: { 'conductor.stages': () => released.then(() => UNAVAILABLE) } });
  await c.waitForRequests(REFRESH_OPS.length);
  await frames(c.page);
  const marks = () => c.page.evaluate(() => performance.getEntriesByName('console-ready', 'mark').length);
  assert.equal(await marks(), 0, 'no mark while a reply of the refresh is outstanding');
  release();
  await c.settle();
  await c.page.waitForFunction(() => performance.getEntriesByName('console-ready', 'mark').length > 0);
  await frames(c.page);
  assert.equal(await marks(), 1);
});

test('without the host object the page renders its not-ready forms and sends nothing', async () => {
  const c = await openConsole({ host: 'absent' });
  await c.settle();
  const text = await c.page.evaluate(() => document.querySelector('[data-source="gateway"]').textContent);
  assert.match(text, /RUNTIME_NOT_READY/);
  // The first call once a host appears carries counter 1: nothing was used up.
  await c.page.evaluate(() => {
    window.__brindle = { invoke: (cmd, args) => { window.__firstId ??= JSON.parse(args.request).id; return Promise.resolve('{"ok":true,"result":{}}'); } };
  });
  await c.page.click('#key-delete');
  await c.page.waitForFunction(() => window.__firstId !== undefined);
  assert.match(await c.page.evaluate(() => window.__firstId), /^ui-1-\d+$/);
});

const POLL = [
  ['#key', ['sources.status']],
  ['#status', ['sources.status', 'conductor.overview', 'conductor.stages']],
  ['#gates', ['sources.status', 'conductor.gates']],
  ['#offline', ['sources.status']],
  ['#install', ['sources.status']],
  ['#main', ['sources.status']],
];

test('the 5-second poll: requests per tick in each view', async () => {
  const c = await openConsole({ hash: '#key', clock: true });
  await c.settle();
  assert.equal(c.requests.length, 13);
  await c.page.clock.runFor(4999);
  await c.settle();
  assert.equal(c.requests.length, 13, 'nothing before 5000 ms');
  await c.page.clock.runFor(1);
  await c.settle();
  assert.deepEqual(c.ops().slice(13), ['sources.status']);
  // Any 5000 ms from here on hold exactly one tick.
  for (const [hash, ops] of POLL) {
    await c.page.evaluate((h) => { location.hash = h; }, hash);
    const before = c.requests.length;
    await c.page.clock.runFor(5000);
    await c.settle();
    assert.deepEqual(c.ops().slice(before), ops, hash);
  }
});

test('the poll follows the view of each tick and does not wait for earlier replies', async () => {
  const c = await openConsole({ hash: '#key', clock: true });
  await c.settle();
  const held = c.hold('sources.status');
  await c.page.clock.runFor(5000);
  await c.page.evaluate(() => { location.hash = '#gates'; });
  await c.page.clock.runFor(5000);
  await c.page.evaluate(() => { location.hash = '#status'; });
  await c.page.clock.runFor(5000);
  await c.settle();
  assert.deepEqual(c.ops().slice(13), [
    'sources.status',
    'sources.status', 'conductor.gates',
    'sources.status', 'conductor.overview', 'conductor.stages',
  ]);
  held.release();
  await c.settle();
});

// Each case: the view, the replies it opens with, what one tick asks for,
// the text selected before the ticks, and the change that the next tick
// must draw, with a slot that must then change.
const QUIET_POLLS = [
  { hash: '#offline', ops: ['sources.status'], select: '[data-slot="srcrows"]',
    change: { 'sources.status': ok({ gateway: { state: 'NOT_LOGGED_IN', reasonCode: 'KEY_REJECTED' }, cloud: { state: 'AVAILABLE' }, conductor: { state: 'RUNNING' } }) },
    redrawn: ['source:gateway', 'srcrows'] },
  { hash: '#status', ops: ['sources.status', 'conductor.overview', 'conductor.stages'], select: '[data-slot="progress-note"]',
    change: { 'conductor.stages': ok({ stages: [{ stage: 'bridge', status: 'COMPLETE' }, { stage: 'window', status: 'COMPLETE' }] }) },
    redrawn: ['stages'] },
  { hash: '#gates', ops: ['sources.status', 'conductor.gates'], select: '[data-slot="gates"] h2',
    change: { 'conductor.gates': ok({ gates: [{ gateId: 'gate-1', title: 'Merge the window', generation: 3 }], decisionRoute: 'LOCAL' }) },
    redrawn: ['gates'] },
  { name: 'failed reads', hash: '#status', ops: ['sources.status', 'conductor.overview', 'conductor.stages'],
    replies: { 'sources.status': fail('RUNTIME_NOT_READY'), 'conductor.overview': fail('CONDUCTOR_DOWN'), 'conductor.stages': fail('CONDUCTOR_DOWN') },
    select: '[data-slot="progress"]', change: { 'conductor.overview': fail('CONDUCTOR_STALE') }, redrawn: ['progress'] },
];

test('the poll leaves the page untouched while the replies stay the same, and draws a change at the next tick', async (t) => {
  for (const k of QUIET_POLLS) {
    await t.test(k.name ?? k.hash, async () => {
      const c = await openWith(k.replies, { hash: k.hash, clock: true });
      // Every change under the body, by the slot (or source badge) it lies in.
      await c.page.evaluate((selector) => {
        const seen = [];
        const place = (node) => {
          const inSlot = (node instanceof Element ? node : node.parentElement)?.closest('[data-slot], [data-source]');
          if (!inSlot) return node.nodeName;
          return inSlot.hasAttribute('data-slot') ? inSlot.getAttribute('data-slot') : 'source:' + inSlot.getAttribute('data-source');
        };
        const observer = new MutationObserver((records) => seen.push(...records.map((r) => place(r.target))));
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        window.__pollMutations = () => [...new Set([...seen.splice(0), ...observer.takeRecords().map((r) => place(r.target))])];
        window.getSelection().selectAllChildren(document.querySelector(selector));
      }, k.select);
      const selected = await c.page.evaluate(() => window.getSelection().toString());
      assert.notEqual(selected, '', 'some text is selected');
      for (const tick of [1, 2]) {
        const before = c.requests.length;
        await c.page.clock.runFor(5000);
        await c.settle();
        assert.deepEqual(c.ops().slice(before), k.ops, `tick ${tick} still reads`);
      }
      assert.deepEqual(await c.page.evaluate(() => window.__pollMutations()), [], 'two polls with the same replies changed nothing');
      assert.equal(await c.page.evaluate(() => window.getSelection().toString()), selected, 'the selection stays');

      for (const [op, spec] of Object.entries(k.change)) c.reply(op, spec);
      await c.page.clock.runFor(5000);
      await c.settle();
      const changed = await c.page.evaluate(() => window.__pollMutations());
      for (const place of k.redrawn) assert.ok(changed.includes(place), `${place} redrawn after the change (${changed})`);
    });
  }
});

test('forms never navigate: submitting with the script running keeps the page and its address', async () => {
  const c = await openConsole({ hash: '#status', replies: { 'chat.send': UNAVAILABLE } });
  await c.settle();
  await c.page.fill('#chat-input', 'hello');
  await c.page.click('#chat-form button[type="submit"]');
  await c.settle();
  assert.equal(await c.page.evaluate(() => location.search + location.hash), '#status');
});

test('the script defines no global name', async () => {
  const c = await openConsole({ host: 'absent', noScript: true });
  const bare = await c.page.evaluate(() => Object.getOwnPropertyNames(window));
  const d = await openConsole({ host: 'absent' });
  await d.settle();
  const withScript = await d.page.evaluate(() => Object.getOwnPropertyNames(window));
  const added = withScript.filter((n) => !bare.includes(n));
  assert.deepEqual(added, []);
});

test('replies the page cannot parse do not break it', async () => {
  const c = await openConsole({
    hash: '#offline',
    replies: { 'sources.status': raw('{"ok": tru'), 'app.info': rejectWith('channel closed') },
  });
  await c.settle();
  const row = await c.page.evaluate(() => document.querySelector('[data-source="conductor"]').textContent);
  assert.match(row, /BRIDGE_ARGS_INVALID/);
});
