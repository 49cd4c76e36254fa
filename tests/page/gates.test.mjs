// Gates drawer: count, cards, decision route and decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWith, ok, fail, refresh } from './fixtures.mjs';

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

// Each button of the n-th card is described by its card's title
// (gate-h-<n>); with the route closed, also by the route's text in the why
// line (gate-route-<n>).
const on = (n) => [`btn primary|button|批准|on|gate-h-${n}`, `btn ghost|button|需要修改|on|gate-h-${n}`, `btn danger-ghost|button|驳回|on|gate-h-${n}`];
const off = (n) => on(n).map((b) => b.replace('|on|', '|off|') + ` gate-route-${n}`);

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
        { title: 'Release · auth', rows: ['门=rel/v1.2', '状态=◆PENDING_HUMAN', 'generation=0'], buttons: on(1), why: 'why-rel_v1_2|status|' },
        { title: 'review', rows: ['门=g 2', '状态=◆待决', 'generation='], buttons: on(2), why: 'why-g_2|status|' },
        { title: '人工门', rows: ['门=7', '状态=◆待决'], buttons: on(3), why: 'why-7|status|' },
      ],
    },
    {
      name: 'route unavailable: every button off and described by the why line',
      reply: ok({ decisionRoute: 'UNAVAILABLE', gates: [{ gateId: 'é/𝔤.x', title: 'Deploy' }] }),
      count: { hidden: false, text: '1', label: '1 张待决' },
      lines: [],
      cards: [{ title: 'Deploy', rows: ['门=é/𝔤.x', '状态=◆待决'], buttons: off(1), why: `why-____x|status|${ROUTE_TEXT}` }],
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
    await refresh(c);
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

test('decisions: the card off until its reply (and after an acceptance until the next list), the result in the why line, then the drawer is read again', async () => {
  const cases = [
    ['批准', 'approve', ok({ accepted: true, commandId: 'cmd-42' }), '已提交给本机主协调（commandId cmd-42）', 'off'],
    ['需要修改', 'request-changes', ok({ accepted: false, reasonCode: 'GATE_ALREADY_DECIDED' }), '未提交：GATE_ALREADY_DECIDED', 'on'],
    ['驳回', 'reject', fail('RUNTIME_NOT_READY'), '未提交：RUNTIME_NOT_READY', 'on'],
    ['批准', 'approve', ok({ accepted: 'yes', commandId: 'cmd-1', reasonCode: 'NOT_A_BOOLEAN' }), '未提交：NOT_A_BOOLEAN', 'on'],
  ];
  const gates = ok({ decisionRoute: 'LOCAL', gates: [{ gateId: 'g.1', title: 'First' }, { gateId: 'g/2', title: 'Second' }] });
  const c = await openWith({ 'conductor.gates': gates }, { hash: '#gates', clock: true });
  for (const [label, decision, reply, expected, after] of cases) {
    c.reply('conductor.decide', reply);
    const { held, request } = await clickHeld(c, 2, label);
    assert.deepEqual([request.op, request.args], ['conductor.decide', { gateId: 'g/2', decision }]);
    let seen = await drawer(c.page);
    const states = seen.cards[1].buttons.map((b) => b.split('|')[3]);
    assert.deepEqual(states, ['off', 'off', 'off'], `${label}: the card takes no other decision meanwhile`);
    assert.deepEqual(seen.cards[0].buttons, on(1), 'the other card is untouched');

    // Hold the re-read of the drawer to see the result text in place.
    const reread = c.hold('conductor.gates');
    held.release();
    await c.settle();
    seen = await drawer(c.page);
    assert.equal(seen.cards[1].why, `why-g_2|status|${expected}`, label);
    assert.equal(seen.cards[0].why, 'why-g_1|status|');
    assert.deepEqual(seen.cards[1].buttons.map((b) => b.split('|')[3]), [after, after, after], `${label} after its reply`);
    assert.equal(c.ops().at(-1), 'conductor.gates', 'the drawer is read again after the reply');

    reread.release();
    await c.settle();
    seen = await drawer(c.page);
    assert.equal(seen.cards[1].why, 'why-g_2|status|', 'fresh cards start with an empty why line');
    assert.deepEqual(seen.cards[1].buttons, on(2), 'the list read after the reply frees the card');
  }
});

test('decisions: one gate takes one decision; an accepted one is not followed by a refusal in its why line', async () => {
  // A slow runtime: the approval's reply and the list after it are held.
  const gates = ok({ gates: [{ gateId: 'g/1', title: 'First' }, { gateId: 'g/2', title: 'Second' }] });
  const c = await openWith({
    'conductor.gates': gates,
    'conductor.decide': (args) => (args.decision === 'approve' ? ok({ accepted: true, commandId: 'cmd-ok' })
      : ok({ accepted: false, reasonCode: 'GATE_NOT_FOUND' })),
  }, { hash: '#gates', clock: true });
  const card = (n) => `[data-slot="gates"] article.gcard:nth-of-type(${n})`;
  // Clicks as a user's would land, on whatever the button's state is.
  const press = (n, label) => c.page.evaluate((s) => document.querySelector(s).click(), `${card(n)} button:nth-child(${['批准', '需要修改', '驳回'].indexOf(label) + 1})`);
  const decides = () => c.requests.filter((r) => r.op === 'conductor.decide').map((r) => `${r.args.gateId}:${r.args.decision}`);
  const held = c.hold('conductor.decide');
  await press(2, '批准');
  await c.waitForRequests(c.requests.length);
  for (const label of ['驳回', '需要修改', '批准']) await press(2, label);
  await c.settle();
  assert.deepEqual(decides(), ['g/2:approve'], 'nothing more for the gate while its decision is in flight');

  const reread = c.hold('conductor.gates');
  held.release();
  await c.settle();
  for (const label of ['驳回', '需要修改']) await press(2, label);
  await c.settle();
  let seen = await drawer(c.page);
  assert.deepEqual(decides(), ['g/2:approve'], 'nothing more for the gate once accepted, until the list is read again');
  assert.equal(seen.cards[1].why, 'why-g_2|status|已提交给本机主协调（commandId cmd-ok）');
  assert.deepEqual(seen.cards[1].buttons.map((b) => b.split('|')[3]), ['off', 'off', 'off']);
  assert.deepEqual(seen.cards[0].buttons, on(1), 'another gate\'s card takes its decisions meanwhile');

  // A poll asked for before the acceptance that answers late frees nothing.
  reread.release();
  await c.settle();
  seen = await drawer(c.page);
  assert.deepEqual(seen.cards[1].buttons, on(2), 'the list read after the acceptance frees the card');
});

test('decisions: ids that differ only in "/" and "." share a why line (the first card gets the result) but not their titles', async () => {
  const gates = ok({ gates: [{ gateId: 'a/b', title: 'Slash' }, { gateId: 'a.b', title: 'Dot' }] });
  const c = await openWith({ 'conductor.gates': gates, 'conductor.decide': ok({ accepted: true, commandId: 'cmd-dot' }) }, { hash: '#gates', clock: true });
  // Each card's buttons and why line resolve to their own card's title.
  const titles = await c.page.evaluate(() => [...document.querySelectorAll('[data-slot="gates"] article.gcard')].map((a) => ({
    own: a.querySelector('h2').textContent,
    buttons: [...a.querySelectorAll('.row button')].map((b) => document.getElementById(b.getAttribute('aria-describedby')).textContent),
    why: document.getElementById(a.querySelector('p.why').getAttribute('aria-labelledby')).textContent,
  })));
  assert.deepEqual(titles, [
    { own: 'Slash', buttons: ['Slash', 'Slash', 'Slash'], why: 'Slash' },
    { own: 'Dot', buttons: ['Dot', 'Dot', 'Dot'], why: 'Dot' },
  ]);
  const ids = await c.page.evaluate(() => [...document.querySelectorAll('[id]')].map((n) => n.id));
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), ['why-a_b'], 'only the why-line id is shared');

  const held = c.hold('conductor.decide');
  const from = c.requests.length;
  await c.page.click('[data-slot="gates"] article.gcard:nth-of-type(2) button:text-is("批准")');
  await c.waitForRequests(from + 1);
  assert.deepEqual(c.requests[from].args, { gateId: 'a.b', decision: 'approve' });
  const reread = c.hold('conductor.gates');
  held.release();
  await c.settle();
  const seen = await drawer(c.page);
  assert.equal(seen.cards[0].why, 'why-a_b|status|已提交给本机主协调（commandId cmd-dot）');
  assert.equal(seen.cards[1].why, 'why-a_b|status|');
  reread.release();
  await c.settle();
});

test('decisions: a double click decides only the gate whose card was pressed', async (t) => {
  // Three gates; each accepted decision takes its gate off the list, and
  // the list redraws at once, so the next card's button moves under the
  // pointer before the second click.
  for (const label of ['驳回', '需要修改', '批准']) {
    await t.test(label, async () => {
      let left = ['g/1', 'g/2', 'g/3'];
      const list = () => ok({ gates: left.map((id) => ({ gateId: id, title: `Gate ${id}` })) });
      const c = await openWith({
        'conductor.gates': () => list(),
        'conductor.decide': (args) => {
          left = left.filter((id) => id !== args.gateId);
          return ok({ accepted: true, commandId: `cmd-${args.gateId}` });
        },
        // The clock stands still: a button drawn under the resting pointer
        // stays held off for as long as the test looks.
      }, { hash: '#gates', reducedMotion: 'reduce', clock: true });
      const button = c.page.locator('[data-slot="gates"] article.gcard').first().locator(`button:text-is("${label}")`);
      await button.waitFor();
      const box = await button.boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      // A real double click: down/up twice at one place, about 150 ms apart,
      // the second with a click count of 2; the redraw falls between them.
      await c.page.mouse.move(x, y);
      await c.page.mouse.down({ clickCount: 1 });
      await c.page.mouse.up({ clickCount: 1 });
      await c.settle();
      const under = await c.page.evaluate(([px, py]) => {
        const b = document.elementFromPoint(px, py);
        return b && b.closest('article') ? `${b.closest('article').querySelector('h2').textContent}:${b.textContent}` : null;
      }, [x, y]);
      assert.equal(under, `Gate g/2:${label}`, 'the next gate\'s button now stands under the pointer');
      await c.page.waitForTimeout(150);
      await c.page.mouse.down({ clickCount: 2 });
      await c.page.mouse.up({ clickCount: 2 });
      await c.settle();
      assert.deepEqual(c.requests.filter((r) => r.op === 'conductor.decide').map((r) => r.args.gateId), ['g/1']);
      // The same with playwright's own double click on the new first card,
      // once the card drawn under the resting pointer has settled.
      await c.page.clock.runFor(600);
      await c.page.locator('[data-slot="gates"] article.gcard').first().locator(`button:text-is("${label}")`).dblclick();
      await c.settle();
      assert.deepEqual(c.requests.filter((r) => r.op === 'conductor.decide').map((r) => r.args.gateId), ['g/1', 'g/2']);
      // A single click of the resting pointer on the card just drawn under
      // it is held off too; one after the pointer moved decides.
      await c.page.mouse.down({ clickCount: 1 });
      await c.page.mouse.up({ clickCount: 1 });
      await c.settle();
      assert.equal(left.length, 1);
      assert.deepEqual(c.requests.filter((r) => r.op === 'conductor.decide').map((r) => r.args.gateId), ['g/1', 'g/2']);
      await c.page.mouse.move(x + 10, y);
      await c.page.mouse.down({ clickCount: 1 });
      await c.page.mouse.up({ clickCount: 1 });
      await c.settle();
      assert.deepEqual(c.requests.filter((r) => r.op === 'conductor.decide').map((r) => r.args.gateId), ['g/1', 'g/2', 'g/3']);
    });
  }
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
