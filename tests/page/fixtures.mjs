// The page tests' fixtures: believable runtime replies for every view, the
// host plugin card's scripted lists and a reader of everything it shows, and
// small readers and waits shared by the tests.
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

// ---------------------------------------------------------------- host plugins

export const LOGGED_IN = { ok: true, result: { state: 'LOGGED_IN' } };
export const NOT_LOGGED_IN = { ok: true, result: { state: 'NOT_LOGGED_IN', reasonCode: 'KEY_REJECTED' } };
export const hosts = (...list) => ({ ok: true, result: { hosts: list } });
export const h = (host, state, extra = {}) => ({ host, detected: state !== 'not-detected', state, ...extra });

// Everything the card shows, read in the page.
export function card() {
  // Disabled, or locked while it keeps the focus (marked aria-disabled).
  const locked = (b) => b.matches(':disabled, [aria-disabled="true"]');
  const root = document.getElementById('hostplug');
  const slotText = (name) => root.querySelector(`[data-slot="${name}"]`).textContent;
  const button = document.getElementById('hp-install');
  const gateLink = root.querySelector('[data-slot="hp-gate"] a');
  return {
    rows: [...root.querySelectorAll('[data-slot="hp-rows"] > li')].map((li) => {
      const box = li.querySelector('.hp-check');
      return {
        cls: li.className,
        text: li.textContent,
        name: li.querySelector('.hp-name strong')?.textContent,
        badge: li.querySelector('.hp-name .badge')?.textContent,
        badgeClass: li.querySelector('.hp-name .badge')?.className,
        box: box && {
          label: box.getAttribute('aria-label'),
          role: box.getAttribute('role'),
          tag: box.tagName,
          checked: box.getAttribute('aria-checked'),
          disabled: locked(box),
        },
        lines: [...li.querySelectorAll('.hp-body > p:not(.hp-name)')].map((p) => p.textContent),
        actions: [...li.querySelectorAll('.hp-actions button')].map((b) => (locked(b) ? `${b.textContent} (disabled)` : b.textContent)),
      };
    }),
    button: { text: button.textContent, disabled: locked(button) },
    gate: slotText('hp-gate'),
    gateLink: gateLink && { href: gateLink.getAttribute('href'), text: gateLink.textContent },
    result: slotText('hp-result'),
    focused: document.activeElement?.textContent,
  };
}

export async function openHosts(list, { login = LOGGED_IN, clock = false, replies = {} } = {}) {
  const c = await openConsole({
    replies: { 'plugin.hosts': list, 'login.status': login, ...replies },
    clock,
  });
  await c.settle();
  return c;
}

export const read = (c) => c.page.evaluate(card);

// ---------------------------------------------------------------- cases, waits and refreshes

// Table cases that each need a page of their own, two pages at a time (more
// only adds contention on a two-core machine).
export async function each(cases, fn) {
  let next = 0;
  const worker = async () => {
    while (next < cases.length) {
      const k = cases[next];
      next += 1;
      await fn(k);
    }
  };
  await Promise.all([worker(), worker()]);
}
export const count = (c, op) => c.requests.filter((r) => r.op === op).length;

// Waits until `times` requests for `op` have arrived (others may come between).
export async function waitForOp(c, op, times = 1) {
  for (let n = c.requests.length + 1; count(c, op) < times; n += 1) await c.waitForRequests(n);
}

// Shows `list` as a first list (one that picks its selectable hosts anew):
// a failed read empties the card's list, the next read is then a first one.
export async function firstList(c, list) {
  c.reply('plugin.hosts', { ok: false, reasonCode: 'RUNTIME_NOT_READY' });
  await refresh(c);
  c.reply('plugin.hosts', list);
  await refresh(c);
}

// A full refresh the way the page does after a key deletion, then waits for
// it: the delete button is never locked, needs no onboarding and no reply,
// and redraws every view (clicked in place, so from any view).
export async function refresh(c) {
  await c.page.evaluate(() => document.getElementById('key-delete').click());
  await c.settle();
}
