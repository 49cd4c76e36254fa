// Every runtime field that the sources, key, progress and gates views show,
// fed with mark-up and script-like strings: each must arrive as plain text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HOSTILE, hostileTraces } from './hostile.mjs';
import { openWith, ok, fail, refresh, ONBOARDED } from './fixtures.mjs';

// Replies carrying `h` in every field shown, in two shapes: with the lists
// and details present, and with them absent so the "why" fields show.
function withDetail(h) {
  return {
    'app.info': ok({ version: h, channel: h, signatureState: h }),
    'sources.status': ok({ gateway: { state: h, reasonCode: h }, cloud: { state: 'AVAILABLE', reasonCode: h }, conductor: { state: h, reasonCode: h, stale: true } }),
    'login.status': ok({ state: h, reasonCode: h, keyFingerprint: h }),
    'login.setKey': ok({ state: 'NOT_LOGGED_IN', reasonCode: h }),
    'conductor.overview': ok({ state: h, reasonCode: h, stale: true, lastUpdatedAt: h, overview: { nextExactPrompt: h, recovery: { [h]: h }, branchState: h, unverifiedReasons: [h, h] } }),
    'conductor.stages': ok({ stages: [{ stage: h, status: h, reasonCode: h }, { name: 'n', unverifiedReasons: [h] }] }),
    'memory.status': ok({ pairing: { state: h }, sync: { state: h, reason: h }, freshness: { freshness: h }, quota: { state: 'UNAVAILABLE', reason: h } }),
    'conductor.gates': ok({ decisionRoute: h, gates: [{ gateId: h, title: h, feature: h, state: h, generation: h }] }),
    'conductor.decide': ok({ accepted: true, commandId: h }),
    'chat.send': ok({ state: 'OK', reply: h }),
  };
}

function withoutDetail(h) {
  return {
    'app.info': fail(h),
    'sources.status': fail(h),
    'login.status': fail(h),
    'login.setKey': fail(h),
    'conductor.overview': fail(h),
    'conductor.stages': ok({ state: h, reasonCode: h }),
    'memory.status': ok({ pairing: { state: 'PAIRED' }, sync: { state: 'AVAILABLE' }, freshness: { state: h }, quota: { used: h, limit: h } }),
    'conductor.gates': ok({ gates: [{ id: 'g' }] }),
    'conductor.decide': ok({ accepted: false, reasonCode: h }),
    'chat.send': ok({ state: h }),
  };
}

// Places that must hold the string as text after one round: [selector, how many elements].
const PLACES_WITH_DETAIL = [
  ['[data-slot="build"]', 1], ['[data-source]', 3], ['[data-slot="srcrows"] .why-line', 3],
  ['[data-slot="srcrows"] .badge', 2], ['[data-slot="login-state"] .badge', 1], ['[data-slot="login-state"] .muted', 1],
  ['[data-slot="key-result"]', 1], ['[data-slot="progress-note"]', 1], ['[data-slot="progress"] .state-line .badge', 1],
  ['[data-slot="progress"] pre', 1], ['[data-slot="progress"] .coord + .coord code', 1], ['[data-slot="progress"] .meta.reason', 1],
  ['[data-slot="stages"] .fid', 1], ['[data-slot="stages"] .badge', 1], ['[data-slot="stages"] .reason', 2],
  ['[data-slot="memory"] dd', 4], ['.gcard h2', 1], ['.gcard dd', 3], ['.gcard .why', 1], ['[data-slot="chat-reply"]', 1],
];
const PLACES_WITHOUT_DETAIL = [
  ['[data-slot="build"]', 1], ['[data-source]', 3], ['[data-slot="srcrows"] .why-line', 3],
  ['[data-slot="login-state"]', 1], ['[data-slot="key-result"]', 1], ['[data-slot="progress"] .state-line', 1],
  ['[data-slot="stages"] .badge', 1], ['[data-slot="memory"] dd', 2], ['.gcard .why', 1],
  ['[data-slot="chat-reply"]', 1],
];

/** How many elements matching each selector hold `h` in their text. */
function holding(page, places, h) {
  return page.evaluate(([list, s]) => list.map(([sel]) => [sel, [...document.querySelectorAll(sel)].filter((n) => n.textContent.includes(s)).length]), [places, h]);
}

/** One round: refresh, a key, a chat message and a decision, all answered with `replies`. */
async function round(c, replies) {
  for (const [op, spec] of Object.entries(replies)) c.reply(op, spec);
  await refresh(c);
  // The forms sit in different views; they are driven without showing them.
  for (const [input, form] of [['k-input', 'key-form'], ['chat-input', 'chat-form']]) {
    await c.page.evaluate(([i, f]) => {
      document.getElementById(i).value = 'tv-any';
      document.querySelector(`#${f} [type="submit"]`).click();
    }, [input, form]);
    await c.settle();
  }
  // Hold the drawer's re-read so that the decision's text can be seen.
  const reread = c.hold('conductor.gates');
  await c.page.evaluate(() => document.querySelector('.gcard button')?.click());
  await c.settle();
  return reread;
}

test('runtime texts stay text in every field of these views', async () => {
  const c = await openWith({}, { storage: ONBOARDED, clock: true });
  for (const { name, text: h } of HOSTILE) {
    for (const [shape, replies, places] of [
      ['with detail', withDetail(h), PLACES_WITH_DETAIL],
      ['without detail', withoutDetail(h), PLACES_WITHOUT_DETAIL],
    ]) {
      const reread = await round(c, replies);
      assert.deepEqual(await holding(c.page, places, h), places, `${name}, ${shape}`);
      if (shape === 'with detail') {
        // The recovery coordinates show as JSON text, which escapes quotes.
        const coord = await c.page.evaluate(() => document.querySelector('[data-slot="progress"] .coord code').textContent);
        assert.equal(coord, JSON.stringify({ [h]: h }), name);
      } else {
        // The drawer's re-read after the decision says why there are no gates.
        c.reply('conductor.gates', ok({ state: h, reasonCode: h }));
      }
      reread.release();
      await c.settle();
      if (shape === 'without detail') {
        const line = [['[data-slot="gates"] .state-line', 1]];
        assert.deepEqual(await holding(c.page, line, h), line, `${name}, ${shape}: gates`);
      }
      assert.deepEqual(await c.page.evaluate(hostileTraces), [], `${name}, ${shape}`);
    }
  }
});
