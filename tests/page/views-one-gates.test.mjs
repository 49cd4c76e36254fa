// Gates drawer: count, cards, decision route and decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWith, ok, fail, refreshPage } from './views-one-replies.mjs';

const ROUTE_TEXT = '▲ 决定路由不可用：本机主协调未提供提交入口，本窗口不暂存决定。';
const ABSENT_TEXT = '人工门来自本机主协调；它未运行或不可用时这里不显示任何门。';

/** The navigation count and the drawer's cards as seen. */
function drawer(page) {
  return page.evaluate(() => {
    const count = document.querySelector('[data-slot="gate-count"]');
    const box = document.querySelector('[data-slot="gates"]');
    return {
      count: { hidden: count.hidden, text: count.textContent, label: count.getAttribute('aria-label') },
      lines: [...box.children].filter((n) => n.tagName === 'P').map((p) => `${p.className}: ${p.textContent}`),
      cards: [...box.querySelectorAll('article.gcard')].map((a) => ({
        title: a.querySelector('h2').textContent,
        rows: [...a.querySelectorAll('dl.kv.compact > div')].map((d) => `${d.querySelector('dt').textContent}=${d.querySelector('dd').textContent}`),
        buttons: [...a.querySelectorAll('.row button')].map((b) => `${b.className}|${b.type}|${b.textContent}|${b.matches(':disabled, [aria-disabled="true"]') ? 'off' : 'on'}|${b.getAttribute('aria-describedby') ?? ''}`),
        why: `${a.querySelector('p.why').id}|${a.querySelector('p.why').getAttribute('role')}|${a.querySelector('p.why').textContent}`,
      })),
    };
  });
}

// Each button is described by its card's title (gate-h-<id>); with the route
// closed, also by the route's text in the why line (why-<id>-route).
const on = (id) => [`btn primary|button|批准|on|gate-h-${id}`, `btn ghost|button|需要修改|on|gate-h-${id}`, `btn danger-ghost|button|驳回|on|gate-h-${id}`];
const off = (id) => on(id).map((b) => b.replace('|on|', '|off|') + ` why-${id}-route`);

test('gates drawer: count and label, card fall-backs, why-line ids, the disabled route, empty and absent lists', async () => {
  const cases = [
    {
      name: 'three gates, route open',
      reply: ok({
        decisionRoute: 'LOCAL',
        gates: [
          { gateId: 'rel/v1.2', id: 'other', title: 'Release', kind: 'release', feature: 'auth', state: 'PENDING_HUMAN', generation: 0 },
          { gateId: '', id: 'g 2', kind: 'review', generation: '' },
          { id: 7, feature: '', state: '' },
        ],
      }),
      count: { hidden: false, text: '3', label: '3 张待决' },
      lines: [],
      cards: [
        { title: 'Release · auth', rows: ['门=rel/v1.2', '状态=◆PENDING_HUMAN', 'generation=0'], buttons: on('rel_v1_2'), why: 'why-rel_v1_2|status|' },
        { title: 'review', rows: ['门=g 2', '状态=◆待决', 'generation='], buttons: on('g_2'), why: 'why-g_2|status|' },
        { title: '人工门', rows: ['门=7', '状态=◆待决'], buttons: on('7'), why: 'why-7|status|' },
      ],
    },
    {
      name: 'route unavailable: every button off and described by the why line',
      reply: ok({ decisionRoute: 'UNAVAILABLE', gates: [{ gateId: 'é/𝔤.x', title: 'Deploy' }] }),
      count: { hidden: false, text: '1', label: '1 张待决' },
      lines: [],
      cards: [{ title: 'Deploy', rows: ['门=é/𝔤.x', '状态=◆待决'], buttons: off('____x'), why: `why-____x|status|${ROUTE_TEXT}` }],
    },
    {
      name: 'route unavailable, no gates: only the empty text',
      reply: ok({ decisionRoute: 'UNAVAILABLE', gates: [] }),
      count: { hidden: true, text: '1', label: '1 张待决' },
      lines: ['muted: 当前没有待决的人工门。'],
      cards: [],
    },
    {
      name: 'no list: the runtime says why',
      reply: ok({ state: 'NOT_RUNNING', reasonCode: 'CONDUCTOR_OFFLINE', decisionRoute: 'LOCAL' }),
      count: { hidden: true, text: '1', label: '1 张待决' },
      lines: ['state-line: ■未运行 · CONDUCTOR_OFFLINE', `muted: ${ABSENT_TEXT}`],
      cards: [],
    },
    {
      name: 'call failed',
      reply: fail('RUNTIME_NOT_READY'),
      count: { hidden: true, text: '1', label: '1 张待决' },
      lines: ['state-line: ■不可用 · RUNTIME_NOT_READY', `muted: ${ABSENT_TEXT}`],
      cards: [],
    },
  ];
  const c = await openWith({}, { clock: true });
  for (const k of cases) {
    c.reply('conductor.gates', k.reply);
    await refreshPage(c);
    assert.deepEqual(await drawer(c.page), { count: k.count, lines: k.lines, cards: k.cards }, k.name);
  }
});

test('gates drawer: a fresh page with no gates keeps the count hidden and empty', async () => {
  const c = await openWith({ 'conductor.gates': ok({ gates: [] }) });
  assert.deepEqual((await drawer(c.page)).count, { hidden: true, text: '', label: null });
});

/** Clicks a decision button of the n-th card with its reply held back; returns the release. */
async function clickHeld(c, card, label) {
  const held = c.hold('conductor.decide');
  const from = c.requests.length;
  await c.page.click(`[data-slot="gates"] article.gcard:nth-of-type(${card}) button:text-is("${label}")`);
  await c.waitForRequests(from + 1);
  return { held, request: c.requests[from] };
}

test('decisions: button off until its reply, the result in the why line, then the drawer is read again', async () => {
  const cases = [
    ['批准', 'approve', ok({ accepted: true, commandId: 'cmd-42' }), '已提交给本机主协调（commandId cmd-42）'],
    ['需要修改', 'request-changes', ok({ accepted: false, reasonCode: 'GATE_ALREADY_DECIDED' }), '未提交：GATE_ALREADY_DECIDED'],
    ['驳回', 'reject', fail('RUNTIME_NOT_READY'), '未提交：RUNTIME_NOT_READY'],
    ['批准', 'approve', ok({ accepted: 'yes', commandId: 'cmd-1', reasonCode: 'NOT_A_BOOLEAN' }), '未提交：NOT_A_BOOLEAN'],
  ];
  const gates = ok({ decisionRoute: 'LOCAL', gates: [{ gateId: 'g.1', title: 'First' }, { gateId: 'g/2', title: 'Second' }] });
  const c = await openWith({ 'conductor.gates': gates }, { hash: '#gates', clock: true });
  for (const [label, decision, reply, expected] of cases) {
    c.reply('conductor.decide', reply);
    const { held, request } = await clickHeld(c, 2, label);
    assert.deepEqual([request.op, request.args], ['conductor.decide', { gateId: 'g/2', decision }]);
    let seen = await drawer(c.page);
    const states = seen.cards[1].buttons.map((b) => b.split('|')[3]);
    assert.deepEqual(states, ['批准', '需要修改', '驳回'].map((l) => (l === label ? 'off' : 'on')), `${label} waits`);
    assert.deepEqual(seen.cards[0].buttons, on('g_1'), 'the other card is untouched');

    // Hold the re-read of the drawer to see the result text in place.
    const reread = c.hold('conductor.gates');
    held.release();
    await c.settle();
    seen = await drawer(c.page);
    assert.equal(seen.cards[1].why, `why-g_2|status|${expected}`, label);
    assert.equal(seen.cards[0].why, 'why-g_1|status|');
    assert.deepEqual(seen.cards[1].buttons, on('g_2'), `${label} back on`);
    assert.equal(c.ops().at(-1), 'conductor.gates', 'the drawer is read again after the reply');

    reread.release();
    await c.settle();
    assert.equal((await drawer(c.page)).cards[1].why, 'why-g_2|status|', 'fresh cards start with an empty why line');
  }
});

test('decisions: two decisions for one gate both go out; ids sharing a why line put the result in the first card', async () => {
  const gates = ok({ gates: [{ gateId: 'a/b', title: 'Slash' }, { gateId: 'a.b', title: 'Dot' }] });
  const c = await openWith({ 'conductor.gates': gates, 'conductor.decide': ok({ accepted: true, commandId: 'cmd-dot' }) }, { hash: '#gates', clock: true });
  const held = c.hold('conductor.decide');
  const from = c.requests.length;
  await c.page.click('[data-slot="gates"] article.gcard:nth-of-type(2) button:text-is("批准")');
  await c.page.click('[data-slot="gates"] article.gcard:nth-of-type(2) button:text-is("驳回")');
  await c.waitForRequests(from + 2);
  assert.deepEqual(c.requests.slice(from).map((r) => r.args), [{ gateId: 'a.b', decision: 'approve' }, { gateId: 'a.b', decision: 'reject' }]);
  let seen = await drawer(c.page);
  assert.deepEqual(seen.cards[1].buttons.map((b) => b.split('|')[3]), ['off', 'on', 'off']);
  const reread = c.hold('conductor.gates');
  held.release();
  await c.settle();
  seen = await drawer(c.page);
  assert.equal(seen.cards[0].why, 'why-a_b|status|已提交给本机主协调（commandId cmd-dot）');
  assert.equal(seen.cards[1].why, 'why-a_b|status|');
  reread.release();
  await c.settle();
});

test('decisions: disabled buttons send nothing', async () => {
  const c = await openWith({ 'conductor.gates': ok({ decisionRoute: 'UNAVAILABLE', gates: [{ gateId: 'g1' }] }) }, { hash: '#gates', clock: true });
  const from = c.requests.length;
  // A forced click skips the waits, so first let the drawer finish sliding in.
  const button = await c.page.$('[data-slot="gates"] button:text-is("批准")');
  await button.waitForElementState('stable');
  await button.click({ force: true });
  await c.settle();
  assert.deepEqual(c.ops().slice(from), []);
});

test('decisions: when a poll replaces the cards meanwhile, the result goes into the new card', async () => {
  const gates = ok({ gates: [{ gateId: 'g/9', title: 'Nine' }] });
  const c = await openWith({ 'conductor.gates': gates, 'conductor.decide': ok({ accepted: true, commandId: 'cmd-9' }) }, { hash: '#gates', clock: true });
  const { held } = await clickHeld(c, 1, '批准');
  const old = await c.page.evaluateHandle(() => document.getElementById('why-g_9'));
  // A poll whose reply is the same draws nothing: the gate has moved on.
  c.reply('conductor.gates', ok({ gates: [{ gateId: 'g/9', title: 'Nine', generation: 2 }] }));
  await c.page.clock.runFor(5000);
  await c.settle();
  assert.equal(await old.evaluate((n) => n.isConnected), false, 'the poll rebuilt the card');
  const reread = c.hold('conductor.gates');
  held.release();
  await c.settle();
  assert.equal((await drawer(c.page)).cards[0].why, 'why-g_9|status|已提交给本机主协调（commandId cmd-9）');
  reread.release();
  await c.settle();
});
