// Shared by the views-two page tests: scripted replies for the host plugin
// card and a reader that returns everything the card shows.
import { openConsole } from './harness.mjs';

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

// A refresh that does not go through the card under test: key deletion is
// never locked and redraws every view (clicked in place, so from any view).
export async function refresh(c) {
  await c.page.evaluate(() => document.getElementById('key-delete').click());
  await c.settle();
}
