// Keyboard focus and the sticky source bar: a control that takes the focus
// by Tab or Shift+Tab is scrolled into full view, focus ring included, below
// the bar and above the window's lower edge, at the narrow widths and at zoom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { demoReplies, ONBOARDED } from './demo.mjs';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The focus ring: a 3px outline 2px outside the control.
const RING = 5;

// Where the focused element stands against the uncovered part of the window:
// from the source bar's lower edge (or the drawer panel's top, inside the
// drawer) down to the window's lower edge. The skip link floats above
// everything at the top of the page and only has to be inside the window.
function focusPlace(ring) {
  const node = document.activeElement;
  if (!node || node === document.body) return null;
  const r = node.getBoundingClientRect();
  const panel = node.closest('.drawer-panel');
  const top = node.classList.contains('skip') ? 0
    : panel ? panel.getBoundingClientRect().top : document.getElementById('sourcebar').getBoundingClientRect().bottom;
  return {
    what: `${node.tagName.toLowerCase()}.${node.className}${node.id ? '#' + node.id : ''} "${node.textContent.trim().slice(0, 20)}"`,
    clearTop: r.top - ring - top,
    clearBottom: window.innerHeight - (r.bottom + ring),
    inDrawer: !!panel,
  };
}

// Tabs forward from the start of the page until the focus leaves the page
// (or, in the drawer, leaves the panel), then Shift+Tabs back the same way;
// returns every place where the focus ring was not fully visible.
async function walk(page, { drawer }) {
  const hidden = [];
  const steps = [];
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 60; i += 1) {
      await page.keyboard.press(key);
      await frames(page);
      const at = await page.evaluate(focusPlace, RING);
      if (!at || (drawer && !at.inDrawer)) break;
      steps.push(`${key} ${at.what}`);
      if (at.clearTop < 0 || at.clearBottom < 0) hidden.push(`${key} ${at.what}: ${JSON.stringify(at)}`);
    }
    if (drawer) await page.evaluate(() => document.getElementById('gates-h').focus());
  }
  return { hidden, steps };
}

const SIZES = [
  { width: 1280, height: 800 },
  { width: 900, height: 600 }, // the smallest window
  { width: 700, height: 560 }, // below the 768px step: the sources stack
  { width: 600, height: 400 }, // the smallest window at 150% zoom
];

test('Tab and Shift+Tab never leave a focused control under the source bar or below the window', async (t) => {
  for (const viewport of SIZES) {
    await t.test(`${viewport.width} x ${viewport.height}`, async () => {
      const c = await openConsole({ replies: demoReplies(), storage: ONBOARDED, viewport, reducedMotion: 'reduce' });
      await c.settle();
      // The poll's re-renders replace the cards (and a focused button with
      // them); their replies are held so the walk sees one set of controls.
      for (const op of ['sources.status', 'conductor.overview', 'conductor.stages', 'conductor.gates']) c.hold(op);
      for (const view of ['key', 'status', 'install']) {
        await c.page.evaluate((h) => { location.hash = h; }, `#${view}`);
        await frames(c.page);
        await c.page.evaluate(() => document.activeElement?.blur());
        const { hidden, steps } = await walk(c.page, { drawer: false });
        assert.ok(steps.length >= 6, `${view}: the walk reached the view's controls (${steps.length} steps)`);
        assert.deepEqual(hidden, [], `${view}`);
      }
      // Inside the drawer the panel scrolls on its own, below the bar.
      await c.page.evaluate(() => { location.hash = '#gates'; });
      await frames(c.page);
      const { hidden, steps } = await walk(c.page, { drawer: true });
      assert.ok(steps.length >= 6, `gates: the walk reached the decision buttons (${steps.length} steps)`);
      assert.deepEqual(hidden, [], 'gates');
    });
  }
});
