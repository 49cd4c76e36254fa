// Accessibility audit (axe-core) of every view in both colour schemes at
// 1280 x 800 and in the narrow layout at 900 x 600 (its geometry is
// layout.test.mjs's), with screenshots of each as artifacts for review.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole, audit, shot } from './harness.mjs';
import { demoReplies, ONBOARDED } from './demo.mjs';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const RUNS = [
  // colour scheme, viewport, with the failure forms
  ['light', { width: 1280, height: 800 }, true],
  ['dark', { width: 1280, height: 800 }, false],
  ['light', { width: 900, height: 600 }, false],
];

test('every view: no serious or critical accessibility violation; screenshots saved', async (t) => {
  await Promise.all(RUNS.map(async ([scheme, viewport, failureForms]) => {
    const size = `${viewport.width}x${viewport.height}`;
    const c = await openConsole({
      replies: demoReplies(), storage: ONBOARDED, colorScheme: scheme, viewport, reducedMotion: 'reduce',
    });
    await c.settle();
    for (const view of c.views) {
      await c.page.evaluate((h) => { location.hash = h; }, `#${view}`);
      await frames(c.page);
      await c.settle();
      await shot(c.page, `${view}-${size}-${scheme}`);
      assert.deepEqual(await audit(c.page), [], `${view} (${scheme}, ${size})`);
    }
    // Also the failure forms (every call answered RUNTIME_NOT_READY), in the
    // light scheme: the dark one differs only in token values.
    if (failureForms) {
      const d = await openConsole({ host: 'absent', colorScheme: scheme, viewport, reducedMotion: 'reduce' });
      await d.settle();
      for (const view of d.views) {
        await d.page.evaluate((h) => { location.hash = h; }, `#${view}`);
        await frames(d.page);
        assert.deepEqual(await audit(d.page), [], `${view} (${scheme}, not ready)`);
        if (view === 'key' || view === 'status') await shot(d.page, `${view}-${size}-${scheme}-not-ready`);
      }
    }
  }));
  t.diagnostic('screenshots written under the artifacts folder (page/)');
});
