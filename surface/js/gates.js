// Operator console: the human gates drawer, its cards and their decisions.

/** The three decisions a gate card offers, in order. */
const DECISIONS = Object.freeze([
  { decision: 'approve', label: '批准', classes: 'btn primary' },
  { decision: 'request-changes', label: '需要修改', classes: 'btn ghost' },
  { decision: 'reject', label: '驳回', classes: 'btn danger-ghost' }
]);

/**
 * Per gate id, the decision that holds its card: `sending` while one is in
 * flight, `accepted` once the conductor took one, until a list of gates
 * asked for after that is drawn. A held card takes no other decision: one
 * gate gets one decision, and an accepted result is never followed by a
 * refusal of a second one. `list` is the number of the gate-list read
 * asked for before the decision's reply.
 */
const gateDecisions = new Map();
/** Gate lists asked for so far (renderGates). */
let gateListsAsked = 0;
/** The drawn cards' disabled flag: the decision route of the list they show is UNAVAILABLE. */
let decisionRouteClosed = false;

/**
 * How long a decision button drawn under a resting pointer takes no click
 * from it: longer than a double click, so the click that follows one on
 * the card that was just decided cannot decide the card drawn in its place.
 */
const DECISION_SETTLE_MS = 600;
/** How far the pointer may stray, in CSS pixels, and still count as resting. */
const POINTER_REST_PX = 4;
/** The pointer's last place in the window, from its last move or press; null before either. */
let lastPointer = null;
/** Decision buttons drawn under the resting pointer: button -> {x, y, until} (performance.now()). */
const drawnUnderPointer = new WeakMap();

/** Notes where the pointer is, for drawnUnderPointer. */
function notePointer(event) {
  lastPointer = { x: event.clientX, y: event.clientY };
}

/**
 * Marks the decision buttons inside `root` that now stand under the
 * pointer: they take no click from a pointer that has not moved until
 * DECISION_SETTLE_MS have passed.
 */
function markUnderPointer(root) {
  if (!lastPointer || !root) return;
  const { x, y } = lastPointer;
  const until = performance.now() + DECISION_SETTLE_MS;
  for (const button of root.querySelectorAll('.gcard .row button')) {
    const r = button.getBoundingClientRect();
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) drawnUnderPointer.set(button, { x, y, until });
  }
}

/**
 * Whether a click on a decision button is the user's choice of that card:
 * not the second (or later) click of a multiple click, and not a click of
 * a pointer that has rested where the button was drawn under it a moment
 * ago. Keyboard activations (detail 0) always are.
 */
function meantForCard(button, event) {
  if (event.detail > 1) return false;
  if (event.detail === 0) return true;
  const mark = drawnUnderPointer.get(button);
  if (!mark || performance.now() >= mark.until) return true;
  // A hand's jitter is no move; pointer events also carry fractions of a
  // pixel that the click's whole-pixel place has lost.
  return Math.abs(event.clientX - mark.x) > POINTER_REST_PX || Math.abs(event.clientY - mark.y) > POINTER_REST_PX;
}

/** The key of one decision button: gate id and decision. */
function decisionKey(gateId, decision) {
  return 'decide:' + gateId + ':' + decision;
}

/** Why-line id of a gate: "why-" and the id with every other character than [A-Za-z0-9_-] as "_". */
function whyLineId(gateId) {
  return idFrom('why-', gateId);
}

/**
 * Pending gates from `conductor.gates`: the navigation count and one card
 * per gate. Without a `gates` list the drawer shows why, and no card.
 */
function renderGates() {
  gateListsAsked += 1;
  const asked = gateListsAsked;
  return drawChanges(renderGates, ['conductor.gates'], (reply) => {
    // A list asked for after an accepted decision frees its card.
    for (const [id, held] of gateDecisions) {
      if (held.state === 'accepted' && held.list < asked) gateDecisions.delete(id);
    }
    const gatesRecord = resultOf(reply, { state: 'UNAVAILABLE' });
    const gates = Array.isArray(gatesRecord.gates) ? gatesRecord.gates : null;
    const count = slot('gate-count');
    if (count && gates && gates.length > 0) {
      count.removeAttribute('hidden');
      fill(count, [String(gates.length)]);
      count.setAttribute('aria-label', gates.length + ' 张待决');
    } else if (count) {
      count.setAttribute('hidden', '');
    }
    const target = slot('gates');
    if (!gates) {
      fill(target, [
        el('p', { class: 'state-line' }, [badge(gatesRecord.state, gatesRecord.reasonCode)]),
        el('p', { class: 'muted', text: '人工门来自本机主协调；它未运行或不可用时这里不显示任何门。' })
      ]);
    } else if (gates.length === 0) {
      fill(target, [el('p', { class: 'muted', text: '当前没有待决的人工门。' })]);
    } else {
      decisionRouteClosed = gatesRecord.decisionRoute === 'UNAVAILABLE';
      fill(target, gates.map((value, i) => gateCard(value, gatesRecord.decisionRoute, i + 1)));
      markUnderPointer(target);
    }
  });
}

/**
 * The card of one gate record, the `n`-th of its list. With `route`
 * UNAVAILABLE every decision button is disabled and described by the why
 * line, which says so. The ids the page makes for its own use (the title,
 * the route text) come from the card's place, so they stay unique when
 * two gate ids differ only in characters that the why-line id replaces.
 */
function gateCard(value, route, n) {
  const gate = recordOf(value);
  const id = textOf(firstSet(gate, ['gateId', 'id']));
  const whyId = whyLineId(id);
  const titleId = 'gate-h-' + n;
  // The route's text inside the why line: WebKitGTK describes nothing by
  // an element whose role is status.
  const routeId = 'gate-route-' + n;
  const disabled = route === 'UNAVAILABLE';
  const title = textOf(firstSet(gate, ['title', 'kind'])) || '人工门';
  const feature = textOf(firstSet(gate, ['feature']));
  const state = firstSet(gate, ['state']);

  const rows = [termRow('门', el('code', { text: id })), termRow('状态', badge(state === undefined ? 'PENDING' : state))];
  if (Object.hasOwn(gate, 'generation')) {
    rows.push(termRow('generation', el('code', { text: anyText(gate.generation) })));
  }
  // Every card offers the same three labels: the gate's title describes
  // each, so a screen reader tells which gate a button decides.
  const held = gateDecisions.has(id);
  const buttons = DECISIONS.map((d) => {
    const key = decisionKey(id, d.decision);
    const button = el('button', { type: 'button', class: d.classes, 'data-key': key, text: d.label });
    describeBy(button, disabled ? [titleId, routeId] : [titleId]);
    if (disabled || held) button.disabled = true;
    button.addEventListener('click', (event) => {
      if (meantForCard(button, event)) decideGate(id, d.decision);
    });
    return button;
  });
  return el('article', { class: 'gcard', 'data-key': 'gate:' + id, tabindex: '-1' }, [
    el('h2', { id: titleId, text: feature !== '' ? title + ' · ' + feature : title }),
    el('dl', { class: 'kv compact' }, rows),
    el('div', { class: 'row' }, buttons),
    el('p', { id: whyId, class: 'why', role: 'status', 'aria-labelledby': titleId }, [
      disabled ? el('span', { id: routeId, text: '▲ 决定路由不可用：本机主协调未提供提交入口，本窗口不暂存决定。' }) : null
    ])
  ]);
}

/**
 * Hands one decision to the conductor. The gate's card, in whichever
 * drawing shows it, takes no other decision until the reply, and after an
 * accepted one until a list asked for later is drawn; the result goes
 * into whichever why line carries the gate's id when the reply arrives,
 * then the drawer is read again.
 */
function decideGate(gateId, decision) {
  if (gateDecisions.has(gateId)) return Promise.resolve();
  gateDecisions.set(gateId, { state: 'sending' });
  setGateButtons(gateId);
  return invoke('conductor.decide', { gateId: gateId, decision: decision }).then((reply) => {
    const result = resultOf(reply, { accepted: false });
    const accepted = result.accepted === true;
    if (accepted) gateDecisions.set(gateId, { state: 'accepted', list: gateListsAsked });
    else gateDecisions.delete(gateId);
    fill(document.getElementById(whyLineId(gateId)), [accepted
      ? '已提交给本机主协调（commandId ' + textOf(result.commandId) + '）'
      : '未提交：' + textOf(result.reasonCode)]);
    // Back to the card's own state, unless the gate is decided.
    setGateButtons(gateId);
    // The why line above was written outside the drawer's render.
    redrawNext(renderGates);
    return renderGates();
  });
}

/**
 * Locks the drawn decision buttons of a gate while a decision holds it,
 * or gives them back their card's state. A focused one keeps the focus.
 */
function setGateButtons(gateId) {
  const drawer = slot('gates');
  if (!drawer) return;
  const locked = gateDecisions.has(gateId) || decisionRouteClosed;
  for (const d of DECISIONS) {
    for (const button of keyed(drawer, decisionKey(gateId, d.decision))) lock(button, locked);
  }
}
