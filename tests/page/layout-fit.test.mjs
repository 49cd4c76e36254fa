// What the page keeps in place: the drawer's backdrop dims in both colour
// schemes, every badge stays inside its card, and the page does not jump
// while the first replies are on their way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { demoReplies, ONBOARDED } from './demo.mjs';
import { ok, fail } from './fixtures.mjs';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const go = async (page, hash) => {
  await page.evaluate((h) => { location.hash = h; }, hash);
  await frames(page);
};

// Mean relative luminance (0 black .. 1 white) of a part of the window, read
// from a screenshot decoded in the page.
async function luminance(page, clip) {
  const png = await page.screenshot({ clip, animations: 'disabled' });
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    const lin = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) sum += 0.2126 * lin(data[i]) + 0.7152 * lin(data[i + 1]) + 0.0722 * lin(data[i + 2]);
    return sum / (data.length / 4);
  }, png.toString('base64'));
}

test('the drawer backdrop dims the view behind it in both schemes', async (t) => {
  for (const scheme of ['light', 'dark']) {
    await t.test(scheme, async () => {
      const c = await openConsole({
        replies: demoReplies(), storage: ONBOARDED, hash: '#status', colorScheme: scheme, reducedMotion: 'reduce',
      });
      await c.settle();
      await frames(c.page);
      // The status view left of the panel, just below the source bar.
      const clip = await c.page.evaluate(() => {
        const bar = document.getElementById('sourcebar').getBoundingClientRect();
        return { x: 16, y: Math.ceil(bar.bottom) + 8, width: 600, height: 300 };
      });
      const open = async () => { await go(c.page, '#gates'); return luminance(c.page, clip); };
      const before = await luminance(c.page, clip);
      const dimmed = await open();
      assert.ok(dimmed < before * 0.9, `${scheme}: behind the backdrop ${dimmed.toFixed(3)}, without ${before.toFixed(3)}`);
      // The backdrop and the panel's shadow are darker than the page they
      // fall on: in the dark scheme too, where the ink is light.
      const m = await c.page.evaluate(() => {
        const lum = (css) => {
          const lin = (v) => { const x = v / 255; return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; };
          const [r, g, b] = css.match(/[\d.]+/g).map(Number);
          return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
        };
        const canvas = lum(getComputedStyle(document.body).backgroundColor);
        const shadow = getComputedStyle(document.querySelector('.drawer-panel')).boxShadow.match(/rgba?\([^)]*\)/)[0];
        return {
          scrim: lum(getComputedStyle(document.querySelector('.scrim')).backgroundColor) < canvas,
          shadow: lum(shadow) < canvas,
        };
      });
      assert.deepEqual(m, { scrim: true, shadow: true });
    });
  }
});

// The longest state words and reason codes the stand-in runtime sends to
// each place that shows a badge (runtime-sim/world.cpp), in two sets: the
// conductor down with its sign-in and pairing refused, and a running
// conductor with the cloud down and the page's own longest codes.
const LONGEST = {
  'conductor down': {
    'sources.status': ok({
      gateway: { state: 'UNAVAILABLE', reasonCode: 'GATEWAY_UNREACHABLE', stale: false },
      cloud: { state: 'DISABLED', reasonCode: 'DEVICE_NOT_PAIRED', stale: false },
      conductor: { state: 'NOT_RUNNING', reasonCode: 'CONDUCTOR_NOT_RUNNING', stale: false },
    }),
    'login.status': ok({ state: 'UNVERIFIABLE', reasonCode: 'GATEWAY_UNREACHABLE', keyFingerprint: '4e1d9a7c' }),
    'memory.status': ok({
      pairing: { state: 'NOT_PAIRED', reasonCode: 'CREDENTIAL_NOT_REPLAYABLE' },
      sync: { state: 'DISABLED', reason: 'DEVICE_NOT_PAIRED' },
    }),
    'conductor.overview': ok({ state: 'NOT_RUNNING', reasonCode: 'CONDUCTOR_NOT_RUNNING', stale: false }),
    'conductor.stages': ok({ state: 'NOT_RUNNING', reasonCode: 'CONDUCTOR_NOT_RUNNING' }),
    'conductor.gates': ok({ state: 'NOT_RUNNING', reasonCode: 'CONDUCTOR_NOT_RUNNING' }),
  },
  'cloud down, conductor running': {
    'sources.status': ok({
      gateway: { state: 'NOT_LOGGED_IN', reasonCode: 'KEY_FORMAT_INVALID', stale: false },
      cloud: { state: 'UNAVAILABLE', reasonCode: 'CLOUD_HTTP_503', stale: false },
      conductor: { state: 'NOT_RUNNING', stale: true },
    }),
    'login.status': ok({ state: 'NOT_LOGGED_IN', reasonCode: 'KEY_FORMAT_INVALID', keyFingerprint: '4e1d9a7c' }),
    'memory.status': fail('BRIDGE_ARGS_INVALID'),
    'plugin.hosts': fail('BRIDGE_ARGS_INVALID'),
    'conductor.overview': ok({ state: 'UNVERIFIED', reasonCode: 'DECISION_ROUTE_UNAVAILABLE', stale: true }),
    'conductor.stages': ok({ stages: [
      { stage: 'console-views', status: 'PENDING_HUMAN', reasonCode: 'GATE_REVIEW_REQUIRED' },
      { id: 'windows-build', state: 'BLOCKED', reason: 'SIGNING_KEYS_UNPUBLISHED' },
      { name: 'release-notes', status: 'UNVERIFIED', unverifiedReasons: ['NO_TEST_EVIDENCE', 'BRANCH_BEHIND_MAINLINE'] },
    ] }),
    'conductor.gates': ok({ gates: [
      { id: 'merge/bridge.core', title: '合并 bridge 核心', state: 'PENDING_HUMAN' },
    ], decisionRoute: 'UNAVAILABLE' }),
  },
};

// Window widths: each responsive step on both sides, the smallest window,
// and the smallest window at 150% and 200% zoom.
const WIDTHS = [1280, 1100, 1099, 961, 960, 900, 769, 768, 641, 640, 600, 450];

test('every badge stays inside its card with the longest words and codes, at every step and zoom', async (t) => {
  for (const [name, replies] of Object.entries(LONGEST)) {
    await t.test(name, async () => {
      const c = await openConsole({
        replies: { ...demoReplies(), ...replies }, storage: ONBOARDED, reducedMotion: 'reduce',
        viewport: { width: WIDTHS[0], height: 700 },
      });
      await c.settle();
      const out = [];
      let measured = 0;
      for (const width of WIDTHS) {
        await c.page.setViewportSize({ width, height: 700 });
        for (const view of ['key', 'status', 'gates', 'offline', 'install']) {
          await go(c.page, `#${view}`);
          const m = await c.page.evaluate(() => {
            const boxes = '.card, .fcard, .gcard, .source, .srcrow, .hp-row, .drawer-panel';
            return [...document.querySelectorAll('.badge')].filter((b) => b.getClientRects().length).map((b) => {
              const r = b.getBoundingClientRect();
              const card = b.parentElement.closest(boxes);
              const k = card.getBoundingClientRect();
              return {
                text: b.textContent,
                card: card.className,
                out: Math.max(k.left - r.left, r.right - k.right, k.top - r.top, r.bottom - k.bottom, r.right - innerWidth),
              };
            });
          });
          measured += m.length;
          for (const b of m) if (b.out > 0.5) out.push(`${width}px #${view}: "${b.text}" sticks ${b.out.toFixed(1)}px out of .${b.card}`);
        }
      }
      assert.ok(measured > 100, `badges were measured (${measured})`);
      assert.deepEqual(out, []);
    });
  }
});

// Which places say that they are still reading, per view (the source bar's
// three in every view; the status view behind the drawer too).
const READING = {
  // The host rows say so in words of their own ("正在读取本机宿主…").
  key: ['gateway', 'cloud', 'conductor', 'login-state', 'pair-state'],
  status: ['gateway', 'cloud', 'conductor', 'progress', 'stages', 'memory'],
  gates: ['gateway', 'cloud', 'conductor', 'progress', 'stages', 'memory', 'gates'],
  offline: ['gateway', 'cloud', 'conductor', 'srcrows'],
  install: ['gateway', 'cloud', 'conductor', 'update'],
};

// The view's geometry that must not move when the replies arrive, and the
// visible places that show "读取中…".
function loadingLayout(view) {
  const top = (n) => n.getBoundingClientRect().top + window.scrollY;
  const height = (n) => n.getBoundingClientRect().height;
  const places = [...document.querySelectorAll('[data-source], [data-slot]')].filter((n) => n.getClientRects().length);
  // A state line's first line: the placeholder, or the first thing filled in.
  const firstLine = (n) => height(n.firstElementChild && n.firstElementChild.tagName === 'P' ? n.firstElementChild : n);
  return {
    bar: height(document.getElementById('sourcebar')),
    nav: top(document.querySelector('nav.seg')),
    heading: top(document.getElementById(view).querySelector('h1')),
    sources: [...document.querySelectorAll('.source > [data-source]')].map(height),
    lines: Object.fromEntries(['login-state', 'pair-state', 'progress']
      .map((name) => document.querySelector(`[data-slot="${name}"]`))
      .filter((n) => n.getClientRects().length).map((n) => [n.dataset.slot, firstLine(n)])),
    // From the style sheet while empty, or as a line of the script's (the
    // pairing card's, which describes its locked button).
    reading: places.filter((n) => getComputedStyle(n, '::before').content === '"读取中…"'
      || (n.children.length === 1 && n.firstElementChild.matches('.reading') && n.textContent === '读取中…'))
      .map((n) => n.dataset.source || n.dataset.slot),
  };
}

test('while the first replies are on their way: empty places say "读取中…", nothing moves when the data comes', async (t) => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 900, height: 600 }]) {
    await t.test(`${viewport.width} x ${viewport.height}`, async () => {
      // Every reply of the first refresh waits until `arrive` is called.
      let arrive;
      const arrived = new Promise((r) => { arrive = r; });
      const replies = Object.fromEntries(Object.entries(demoReplies()).map(([op, spec]) => [op, () => arrived.then(() => spec)]));
      const c = await openConsole({ replies, storage: ONBOARDED, viewport, reducedMotion: 'reduce', clock: true });
      await c.waitForRequests(13);
      const before = {};
      for (const view of Object.keys(READING)) {
        await c.page.evaluate((h) => { location.hash = h; }, `#${view}`);
        await c.page.clock.runFor(50);
        before[view] = await c.page.evaluate(loadingLayout, view);
      }
      arrive();
      await c.settle();
      for (const view of Object.keys(READING)) {
        await c.page.evaluate((h) => { location.hash = h; }, `#${view}`);
        await c.page.clock.runFor(50);
        const after = await c.page.evaluate(loadingLayout, view);
        const b = before[view];
        assert.deepEqual(b.reading.sort(), [...READING[view]].sort(), `${view}: reading before the replies`);
        assert.deepEqual(after.reading, [], `${view}: nothing reading after the replies`);
        const near = (x, y) => Math.abs(x - y) < 0.5;
        assert.ok(near(after.bar, b.bar), `${view}: the source bar keeps its height (${b.bar} -> ${after.bar})`);
        assert.ok(near(after.nav, b.nav), `${view}: the navigation stays (${b.nav} -> ${after.nav})`);
        assert.ok(near(after.heading, b.heading), `${view}: the heading stays (${b.heading} -> ${after.heading})`);
        b.sources.forEach((h, i) => assert.ok(near(after.sources[i], h), `${view}: source ${i} keeps its height (${h} -> ${after.sources[i]})`));
        for (const [name, h] of Object.entries(b.lines)) {
          assert.ok(near(after.lines[name], h), `${view}: ${name} keeps its first line's height (${h} -> ${after.lines[name]})`);
        }
      }
    });
  }
});
