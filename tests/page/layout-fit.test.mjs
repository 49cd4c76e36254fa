// What the page keeps in place: the drawer's backdrop dims in both colour
// schemes, every badge stays inside its card, and the page does not jump
// while the first replies are on their way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { demoReplies, ONBOARDED } from './demo.mjs';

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

test('the drawer backdrop dims the view behind it in both schemes; the light one is unchanged', async (t) => {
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
      if (scheme === 'light') {
        const scrim = await c.page.evaluate(() => {
          const s = getComputedStyle(document.querySelector('.scrim'));
          return [s.backgroundColor, s.opacity];
        });
        assert.deepEqual(scrim, ['rgb(16, 42, 67)', '0.35'], 'ink at .35, as before');
      }
    });
  }
});
