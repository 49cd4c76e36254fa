// Believable runtime replies for the sources, key, progress and gates views,
// and small readers for the browser tests of those views.
import { openConsole } from './harness.mjs';

export const ONBOARDED = { 'brindle-onboarding': JSON.stringify({ registered: true, 'key-issued': true, 'topped-up': true }) };

export const ok = (result) => ({ ok: true, result });
export const fail = (reasonCode) => ({ ok: false, reasonCode });

export function healthyReplies() {
  return {
    'app.info': ok({ version: '0.3.1', channel: 'beta', signatureState: 'UNSIGNED' }),
    'sources.status': ok({
      gateway: { state: 'AVAILABLE' },
      cloud: { state: 'AVAILABLE' },
      conductor: { state: 'RUNNING' },
    }),
    'login.status': ok({ state: 'LOGGED_IN', keyFingerprint: 'sha256:9f2c…41ab' }),
    'conductor.overview': ok({
      state: 'RUNNING', stale: false, lastUpdatedAt: '2026-12-16T02:40:00Z',
      overview: { nextExactPrompt: 'Run the bridge tests', recovery: { stage: 's2', step: 4 }, branchState: 'clean' },
    }),
    'conductor.stages': ok({ stages: [{ stage: 'bridge', status: 'COMPLETE' }, { stage: 'window', status: 'PENDING_HUMAN' }] }),
    'conductor.gates': ok({ gates: [{ gateId: 'gate-1', title: 'Merge the window', generation: 2 }], decisionRoute: 'LOCAL' }),
    'memory.status': ok({ pairing: { state: 'PAIRED' }, sync: { state: 'AVAILABLE' }, freshness: { freshness: 'FRESH' }, quota: { used: 3, limit: 100 } }),
  };
}

/** Opens the console with the healthy replies overridden by `replies`, settled. */
export async function openWith(replies = {}, options = {}) {
  const c = await openConsole({ ...options, replies: { ...healthyReplies(), ...replies } });
  await c.settle();
  return c;
}

/** Text content of the first element matching `selector` (null when none). */
export function text(page, selector) {
  return page.evaluate((s) => {
    const n = document.querySelector(s);
    return n ? n.textContent : null;
  }, selector);
}

/** Text content of every element matching `selector`, in document order. */
export function texts(page, selector) {
  return page.evaluate((s) => [...document.querySelectorAll(s)].map((n) => n.textContent), selector);
}

/** A badge as seen: its classes and its whole text (glyph, word, extra). */
export function badgesIn(page, selector) {
  return page.evaluate((s) => [...document.querySelectorAll(`${s} .badge`)].map((b) => ({ cls: b.className, text: b.textContent })), selector);
}

/** Opens the drawer's sibling views by fragment without reloading. */
export async function go(page, hash) {
  await page.evaluate((h) => { window.location.hash = h; }, hash);
}

/**
 * Runs a full refresh the way the page does after a key deletion (the
 * delete button needs no onboarding and no reply), then waits for it.
 */
export async function refreshPage(c) {
  await c.page.evaluate(() => document.getElementById('key-delete').click());
  await c.settle();
}
