// Every runtime field that the host plugin card, the pairing card and the
// install view show, fed with mark-up and script-like strings: each must
// arrive as plain text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { HOSTILE, hostileTraces } from './hostile.mjs';
import { LOGGED_IN, ok, fail, refresh } from './fixtures.mjs';

// Replies carrying `s` in every field these views show.
function withData(s) {
  return {
    'login.status': LOGGED_IN,
    'plugin.hosts': ok({ hosts: [
      { host: s, detected: true, state: 'update-available', installedVersion: s, bundledVersion: s, limitation: s, reason: s },
      { host: 'codex', detected: true, state: s, reason: s },
    ] }),
    'plugin.install': ok({ results: [{ host: s, ok: true, installedVersion: s }, { host: 'codex', ok: false, reason: s }] }),
    'plugin.uninstall': ok({ ok: false, reason: s }),
    'memory.status': ok({ pairing: { state: s, reason: s } }),
    'memory.redeemPairing': ok({ state: s, reasonCode: s }),
    'app.info': ok({ version: s, channel: s, signatureState: s }),
    'update.status': ok({ state: s, downloadPage: s }),
  };
}

// The same fields as failed calls, so that the reason codes show.
function asFailures(s) {
  return {
    'login.status': LOGGED_IN,
    'plugin.hosts': fail(s),
    'memory.status': fail(s),
    'memory.redeemPairing': fail(s),
    'update.status': ok({ state: 'DISABLED', downloadPage: '' }),
  };
}

// [selector, how many matching elements must hold the string in their text]
const WITH_DATA = [
  ['#hostplug .hp-name strong', 1], ['#hostplug .hp-name .badge', 2], ['#hostplug .hp-body .help', 1],
  ['#hostplug .meta.reason code', 2], ['[data-slot="pair-state"] .badge', 1], ['[data-slot="update"] dd', 2],
  ['[data-slot="download-page"]', 1],
];
const AFTER_ACTIONS = [['[data-slot="hp-result"]', 1], ['[data-slot="pair-result"]', 1]];
const AS_FAILURES = [['[data-slot="hp-rows"] .badge', 1], ['[data-slot="pair-state"] .badge', 1], ['[data-slot="pair-result"]', 1]];

function holding(page, places, s) {
  return page.evaluate(([list, text]) => list.map(([sel]) => [sel,
    [...document.querySelectorAll(sel)].filter((n) => n.textContent.includes(text)).length]), [places, s]);
}

async function use(c, replies) {
  for (const [op, spec] of Object.entries(replies)) c.reply(op, spec);
  await refresh(c);
}

// Install into the chosen hosts, remove from the first row, redeem a code:
// the result lines then carry the runtime's texts.
async function act(c) {
  await c.page.evaluate(() => document.getElementById('hp-install').click());
  await c.settle();
  await c.page.evaluate(() => document.querySelector('#hostplug .hp-actions button').click());
  await c.page.evaluate(() => document.querySelector('#hostplug .hp-actions .danger-ghost').click());
  await c.settle();
  await redeem(c);
}

async function redeem(c) {
  await c.page.evaluate(() => {
    document.getElementById('pair-input').value = 'K7Q-92XF';
    document.querySelector('#pair-form [type="submit"]').click();
  });
  await c.settle();
}

test('runtime texts stay text in the host, pairing and update cards', async () => {
  const c = await openConsole({ clock: true });
  await c.settle();
  for (const { name, text } of HOSTILE) {
    // The host list was emptied by the last failed read (or never filled),
    // so this list is a first one and picks its selectable hosts.
    await use(c, withData(text));
    assert.deepEqual(await holding(c.page, WITH_DATA, text), WITH_DATA, `${name}: with data`);
    assert.equal(await c.page.evaluate(() => document.getElementById('hp-install').disabled), false, name);
    await act(c);
    assert.deepEqual(await holding(c.page, AFTER_ACTIONS, text), AFTER_ACTIONS, `${name}: after the actions`);
    assert.equal(await c.page.evaluate(() => document.querySelector('[data-slot="hp-result"]').textContent),
      `${text}：移除失败 ${text}`, name);
    await use(c, asFailures(text));
    await redeem(c);
    assert.deepEqual(await holding(c.page, AS_FAILURES, text), AS_FAILURES, `${name}: as failures`);
    assert.deepEqual(await c.page.evaluate(hostileTraces), [], name);
  }
  const ops = new Set(c.ops());
  for (const op of ['plugin.install', 'plugin.uninstall', 'memory.redeemPairing']) assert.ok(ops.has(op), op);
});
