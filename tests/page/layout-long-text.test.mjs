// Runtime text of any length stays inside its card: every place that shows
// a text from the runtime wraps a long word at the smallest window and at
// 1280 px, and the sticky source bar keeps to a small share of the window
// however long a reason code is (cut with an ellipsis; the whole text stays
// in the badge and its title).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { ONBOARDED, ok } from './fixtures.mjs';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Replies whose every runtime text is one word of `n` characters (no place to break but anywhere). */
function longReplies(n) {
  const w = (tag) => `${tag}${'W'.repeat(n - tag.length)}`;
  return {
    'app.info': ok({ version: w('v'), channel: w('c'), signatureState: 'UNSIGNED' }),
    'sources.status': ok({
      gateway: { state: 'UNAVAILABLE', reasonCode: w('G') },
      cloud: { state: w('S') },
      conductor: { state: 'NOT_RUNNING', reasonCode: w('C'), stale: true },
    }),
    'login.status': ok({ state: 'LOGGED_IN', reasonCode: w('R'), keyFingerprint: w('F') }),
    'login.setKey': ok({ state: 'NOT_LOGGED_IN', reasonCode: w('K') }),
    'plugin.hosts': ok({ hosts: [
      { host: w('h'), detected: true, state: 'failed', reason: w('HR') },
      { host: 'codex', detected: true, state: 'update-available', installedVersion: w('i'), bundledVersion: w('b') },
    ] }),
    'plugin.install': ok({ results: [{ host: w('h'), ok: false, reason: w('IR') }] }),
    'memory.status': ok({ pairing: { state: 'NOT_PAIRED', reasonCode: w('P') }, sync: { state: 'UNAVAILABLE', reason: w('Y') },
      freshness: { freshness: w('f') }, quota: { used: w('u'), limit: w('l') } }),
    'memory.redeemPairing': ok({ state: 'FAILED', reasonCode: w('PR') }),
    'conductor.overview': ok({ state: 'RUNNING', lastUpdatedAt: w('t'), overview: {
      nextExactPrompt: w('p'), recovery: { stage: w('r') }, branchState: w('B'), unverifiedReasons: [w('U')],
    } }),
    'conductor.stages': ok({ stages: [{ stage: w('s'), status: 'BLOCKED', reasonCode: w('SR') }] }),
    'conductor.gates': ok({ gates: [{ gateId: w('g'), title: w('T'), feature: w('e'), state: w('gs'), generation: w('n') }] }),
    'conductor.decide': ok({ accepted: false, reasonCode: w('D') }),
    'chat.send': ok({ state: 'OK', reply: w('m') }),
    'update.status': ok({ state: 'DISABLED', downloadPage: w('https://') }),
  };
}

/**
 * Every visible element holding runtime text that runs out of the card (or
 * bar, row, panel) around it, or is cut off inside itself; and whether the
 * page scrolls sideways.
 */
function overflows() {
  const boxes = '.card, .gcard, .fcard, .srcrow, .source, .titlebar, .drawer-panel, .hp-row';
  const out = [];
  for (const node of document.querySelectorAll('body *')) {
    if (!node.getClientRects().length || node.closest('.sr-only, .source')) continue;
    const own = [...node.childNodes].some((k) => k.nodeType === 3 && /W{20}/.test(k.textContent));
    if (!own) continue;
    const box = node.parentElement.closest(boxes);
    const r = node.getBoundingClientRect();
    const b = box ? box.getBoundingClientRect() : { left: 0, right: document.documentElement.clientWidth };
    const name = `${node.tagName.toLowerCase()}.${node.className || ''}`;
    if (r.right > b.right + 0.5 || r.left < b.left - 0.5) out.push(`${name} runs out of ${box ? box.className : 'the page'}`);
    if (node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).display !== 'inline') out.push(`${name} is cut off`);
  }
  if (document.documentElement.scrollWidth > document.documentElement.clientWidth) out.push('the page scrolls sideways');
  return out;
}

test('long runtime words wrap inside their cards; the source bar stays small', async (t) => {
  for (const viewport of [{ width: 900, height: 600 }, { width: 1280, height: 800 }]) {
    for (const n of [260, 3000]) {
      await t.test(`${viewport.width} px, ${n} characters`, async () => {
        const c = await openConsole({ replies: longReplies(n), storage: ONBOARDED, viewport, reducedMotion: 'reduce' });
        await c.settle();
        // The result lines: a key, an install, a pairing code.
        await c.page.fill('#k-input', 'tv-long');
        await c.page.click('#key-form [type="submit"]');
        await c.settle();
        await c.page.click('#hp-install');
        await c.settle();
        await c.page.fill('#pair-input', 'ABCD-1234');
        await c.page.click('#pair-form [type="submit"]');
        await c.settle();
        const problems = {};
        for (const view of ['key', 'status', 'gates', 'offline', 'install']) {
          await c.page.evaluate((h) => { location.hash = h; }, `#${view}`);
          await frames(c.page);
          if (view === 'gates') {
            // A refusal's why line, shown until the list is read again.
            const reread = c.hold('conductor.gates');
            // Below a title this long, the button stands far down the panel.
            await c.page.evaluate(() => document.querySelector('#gates .gcard button.primary').click());
            await c.settle();
            await frames(c.page);
            problems.gates = await c.page.evaluate(overflows);
            reread.release();
            await c.settle();
            continue;
          }
          problems[view] = await c.page.evaluate(overflows);
        }
        assert.deepEqual(problems, { key: [], status: [], gates: [], offline: [], install: [] });

        const bar = await c.page.evaluate(() => {
          const badge = document.querySelector('[data-source="gateway"] .badge');
          return {
            share: document.getElementById('sourcebar').getBoundingClientRect().height / window.innerHeight,
            title: badge.title === badge.lastChild.textContent && badge.title.endsWith('W'.repeat(50)),
            whole: badge.textContent.length,
          };
        });
        assert.ok(bar.share <= 0.25, `the source bar takes ${(bar.share * 100).toFixed(0)} % of the window`);
        assert.ok(bar.title, 'the whole reason is the badge\'s title');
        assert.ok(bar.whole > n, 'the whole reason is in the badge');
      });
    }
  }
});
