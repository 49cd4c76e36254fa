// Operator console, the core of the page's only script: its tables, the one
// way to the runtime (`invoke`), the readers of replies and the builders of
// the document that every view's file uses and none repeats.
//
// The script is this folder's files joined, in the order surface/page.cmake
// lists them, into one strict-mode function: one scope for all of them, no
// global names; every datum comes from the runtime through `invoke`.
//
// Idiom: named functions are declarations with a one-line contract comment,
// callbacks are arrow functions, tables are frozen constants in capitals.
// Every reply is read through `succeeded`, `resultOf`, `textOf` and the
// other readers of the core, so one rule decides what a reply may show.

// -------------------------------------------------------------- tables

/** The five views, in navigation order; a fragment naming none of them shows `key`. */
const VIEWS = Object.freeze(['key', 'status', 'gates', 'offline', 'install']);

/**
 * State word -> colour class, glyph, visible word. Glyph, word and colour
 * always travel together so no state is told by colour alone.
 */
const BADGES = Object.freeze({
  AVAILABLE: Object.freeze({ cls: 'ok', glyph: '\u2713', word: '可达' }),
  RUNNING: Object.freeze({ cls: 'run', glyph: '\u25CF', word: '运行中' }),
  LOGGED_IN: Object.freeze({ cls: 'ok', glyph: '\u2713', word: '已登录' }),
  NO_KEY: Object.freeze({ cls: 'neutral', glyph: '\u25CB', word: '未输入' }),
  NOT_LOGGED_IN: Object.freeze({ cls: 'bad', glyph: '\u25A0', word: '未登录' }),
  UNVERIFIABLE: Object.freeze({ cls: 'warn', glyph: '\u25B2', word: '无法校验' }),
  NOT_RUNNING: Object.freeze({ cls: 'bad', glyph: '\u25A0', word: '未运行' }),
  UNAVAILABLE: Object.freeze({ cls: 'bad', glyph: '\u25A0', word: '不可用' }),
  UNSIGNED: Object.freeze({ cls: 'warn', glyph: '\u25B2', word: '未签名构建' }),
  COMPLETE: Object.freeze({ cls: 'ok', glyph: '\u2713', word: 'COMPLETE' }),
  BLOCKED: Object.freeze({ cls: 'bad', glyph: '\u25A0', word: 'BLOCKED' }),
  UNVERIFIED: Object.freeze({ cls: 'warn', glyph: '\u25B2', word: 'UNVERIFIED' }),
  PENDING_HUMAN: Object.freeze({ cls: 'warn', glyph: '\u25C6', word: 'PENDING_HUMAN' }),
  PENDING: Object.freeze({ cls: 'warn', glyph: '\u25C6', word: '待决' }),
  DISABLED: Object.freeze({ cls: 'neutral', glyph: '\u25CB', word: '未启用' })
});

/** The look of a state that has no row: neutral, glyph ○. */
const NEUTRAL = Object.freeze({ cls: 'neutral', glyph: '\u25CB' });

/** The row of `table` named by `key`, own rows only; undefined for anything else. */
function rowOf(table, key) {
  return typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined;
}

// -------------------------------------------------------------- invoke

/** Advanced by one for each request actually handed to the host. */
let requestCounter = 0;

/** The failure record of a call. */
function failed(reasonCode) {
  return { ok: false, reasonCode: reasonCode };
}

/**
 * The reply text of one call. Anything that is not a JSON object (bad
 * text, "null", a number, an array) is unusable to the views and counts
 * as an unparseable reply.
 */
function parseReply(text) {
  let reply;
  try {
    reply = JSON.parse(text);
  } catch (err) {
    return failed('BRIDGE_ARGS_INVALID');
  }
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
    return failed('BRIDGE_ARGS_INVALID');
  }
  return reply;
}

/**
 * The one way to the runtime: sends a request through the host's `bridge`
 * command. Always fulfils with a reply object ({ok, result} or
 * {ok: false, reasonCode}); never rejects. No time-out, retry or queue:
 * calls overlap freely and each reply settles its own promise.
 */
function invoke(op, args) {
  const host = window.__brindle;
  const call = host && typeof host.invoke === 'function' ? host.invoke : null;
  if (!call) return Promise.resolve(failed('RUNTIME_NOT_READY'));
  requestCounter += 1;
  const request = JSON.stringify({
    id: 'ui-' + requestCounter + '-' + Date.now(),
    op: op,
    args: args == null ? {} : args
  });
  let pending;
  try {
    pending = Promise.resolve(call.call(host, 'bridge', { request: request }));
  } catch (err) {
    pending = Promise.reject(err);
  }
  return pending.then(parseReply, () => failed('RUNTIME_NOT_READY'));
}

// -------------------------------------------------------------- reading replies

/** A reply succeeded only when its `ok` is exactly true. */
function succeeded(reply) {
  return reply.ok === true;
}

/** A value as an object to read fields from; {} for anything else. */
function recordOf(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

/** Whether a value is an object (not a list) that a view may read fields from. */
function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The record a view draws: the result of a successful reply, or the
 * failure record `failure` extended by the reply's reason code.
 */
function resultOf(reply, failure) {
  if (succeeded(reply)) return recordOf(reply.result);
  return Object.assign({}, failure, { reasonCode: reply.reasonCode });
}

/**
 * A runtime value as display text: a text as it came, a finite number in
 * decimal, and nothing for any other kind (a list, an object, null, a
 * boolean), so the page never shows what the runtime did not send as text.
 */
function textOf(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** True when a field counts as set: present, and not empty, zero or false. */
function isSet(value) {
  return value !== undefined && value !== null && value !== '' && value !== 0 && value !== false;
}

/** The first of the named fields of `record` that is set, or undefined. */
function firstSet(record, names) {
  for (const name of names) {
    if (Object.hasOwn(record, name) && isSet(record[name])) return record[name];
  }
  return undefined;
}

/** The texts of a list joined with ", "; entries of another kind are left out. */
function joinTexts(list) {
  return list.map(textOf).filter((t) => t !== '').join(', ');
}

/** Issue number of the latest render started, and per renderer the newest one drawn. */
let rendersIssued = 0;
const drawnRender = new Map();

/**
 * One render of `renderer`: sends the operations `ops` at once, without
 * arguments, and once every reply is in calls `draw` with the replies in
 * the same order, unless a render of the same renderer that started later
 * has drawn already: a slow reply never paints over a newer one. Settles
 * when the replies are drawn or dropped.
 */
function drawLatest(renderer, ops, draw) {
  rendersIssued += 1;
  const issued = rendersIssued;
  const drawIfLatest = (replies) => {
    if ((drawnRender.get(renderer) || 0) > issued) return undefined;
    drawnRender.set(renderer, issued);
    return draw(...replies);
  };
  // One request goes without Promise.all: renderSources and renderGates,
  // which the poll runs, send one each, and the page's script runs in the
  // interpreter, where Promise.all's machinery is a measurable share of a
  // tick's cost in the web process.
  if (ops.length === 1) return invoke(ops[0]).then((reply) => drawIfLatest([reply]));
  return Promise.all(ops.map((op) => invoke(op))).then(drawIfLatest);
}

/** Per renderer that draws changes only: what it drew last, as repliesKey gave it. */
const drawnReplies = new Map();

/**
 * What a draw reads of its replies, as one text: each reply's `ok`,
 * `result` and `reasonCode`, never its id, which differs on every call.
 */
function repliesKey(replies) {
  return JSON.stringify(replies.map((r) => ({ ok: r.ok, result: r.result, reasonCode: r.reasonCode })));
}

/**
 * As drawLatest, but replies that read the same as those `renderer` drew
 * last draw nothing: the slots already show them, and an untouched slot
 * costs no layout or paint and keeps the focus, the scroll position and a
 * selection where the user left them. For the renderers the poll runs;
 * whatever else writes into their slots calls redrawNext first.
 */
function drawChanges(renderer, ops, draw) {
  return drawLatest(renderer, ops, (...replies) => {
    const key = repliesKey(replies);
    if (drawnReplies.get(renderer) === key) return undefined;
    const drawn = draw(...replies);
    drawnReplies.set(renderer, key);
    return drawn;
  });
}

/** The next render of `renderer` draws even when its replies are the same as the last ones. */
function redrawNext(renderer) {
  drawnReplies.delete(renderer);
}

/** The text of a failed call where a view has no badge for it. */
function notReadyText(reasonCode) {
  return '运行时未就绪（' + textOf(reasonCode) + '）';
}

// -------------------------------------------------------------- DOM

/**
 * Appends children in order: missing (null/undefined) or empty ('') ones
 * are skipped, nodes are appended as they are, anything else becomes a
 * text node (never mark-up). Nested lists are appended in order.
 */
function append(node, kids) {
  if (kids == null) return;
  for (const kid of kids) {
    if (kid == null || kid === '') continue;
    if (Array.isArray(kid)) append(node, kid);
    else if (kid instanceof Node) node.appendChild(kid);
    else node.appendChild(document.createTextNode(String(kid)));
  }
}

/**
 * el('p', {class: 'help', text: '...', role: 'status'}, [child, 'text']).
 * `text` sets the text content, `class` the whole class string; any other
 * member is set as an attribute of that name, except a null/undefined
 * value, which sets nothing (so optional attributes can be written inline).
 */
function el(tag, attrs, kids) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const name of Object.keys(attrs)) {
      const value = attrs[name];
      if (name === 'text') node.textContent = value == null ? '' : String(value);
      else if (name === 'class') node.className = value == null ? '' : String(value);
      else if (value != null) node.setAttribute(name, String(value));
    }
  }
  append(node, kids);
  return node;
}

/** The first element whose data-slot equals `name`, or null. */
function slot(name) {
  for (const node of document.querySelectorAll('[data-slot]')) {
    if (node.getAttribute('data-slot') === name) return node;
  }
  return null;
}

/**
 * The elements inside `root` whose data-key equals `key`, in document
 * order. Keys are made from runtime ids, so they are compared, never put
 * into a selector.
 */
function keyed(root, key) {
  return Array.from(root.querySelectorAll('[data-key]')).filter((n) => n.getAttribute('data-key') === key);
}

/**
 * Replaces the whole content of `node` (nothing when it is missing). When
 * the focus was inside, it goes back to the same control in the new
 * content, or to the nearest thing that took its place (see regainFocus),
 * so a redraw never drops it on the body.
 */
function fill(node, kids) {
  if (!node) return;
  const active = document.activeElement;
  const keys = active && active !== node && node.contains(active) ? focusTrail(active, node) : null;
  node.replaceChildren();
  append(node, kids);
  if (keys !== null) regainFocus(node, keys, node, false);
}

/**
 * The keys under which `active` is found again after a redraw, best
 * first: its own `data-key`, the key its `data-focus-after` names (the
 * control that takes its place when it is gone), then the `data-key` of
 * each keyed element around it (a card or row, focusable by script only),
 * up to `stop` (not included).
 */
function focusTrail(active, stop) {
  const keys = [];
  for (let n = active; n && n !== stop; n = n.parentElement) {
    if (n.hasAttribute('data-key')) keys.push(n.getAttribute('data-key'));
    if (n === active && n.hasAttribute('data-focus-after')) keys.push(n.getAttribute('data-focus-after'));
  }
  return keys;
}

/**
 * Focuses the first element inside `root` that carries one of `keys`, a
 * disabled control included (see holdFocus); without one, the heading of
 * the card, drawer or view around `place`. `scroll`: whether the focused
 * element may be scrolled into view.
 */
function regainFocus(root, keys, place, scroll) {
  for (const key of keys) {
    const target = keyed(root, key)[0];
    if (!target) continue;
    holdFocus(target, scroll);
    if (document.activeElement === target) {
      if (target.getAttribute('tabindex') === '-1') ringHome(target);
      return;
    }
  }
  const heading = headingAround(place);
  if (heading) {
    focusHeading(heading, scroll);
    ringHome(heading);
  }
}

/** Whether the last input was a key rather than a pointer; see ringHome. */
let keyboardLast = false;

/** Notes whether the last input came from the keyboard or a pointer. */
function noteInput(event) {
  keyboardLast = event.type === 'keydown';
}

/**
 * A home (a card, row or heading focusable by script only) that took the
 * focus because its control vanished shows the focus ring while it keeps
 * the focus, when the last input was a key: a keyboard user sees where
 * the focus went. The engines' own rule for a focus moved by script is
 * not relied on, and the style sheet shows no ring on such elements
 * otherwise (a heading reached by the skip link or on opening the drawer).
 */
function ringHome(home) {
  if (!keyboardLast || document.activeElement !== home) return;
  home.setAttribute('data-focus-home', '');
  const release = () => {
    home.removeAttribute('data-focus-home');
    home.removeEventListener('blur', release);
  };
  home.addEventListener('blur', release);
}

/** The heading of the nearest labelled section around `node`: its card, the drawer or its view. */
function headingAround(node) {
  const region = node.isConnected ? node.closest('section[aria-labelledby]') : null;
  return region ? document.getElementById(region.getAttribute('aria-labelledby')) : null;
}

/** Moves the focus to a heading (made focusable by script only). */
function focusHeading(heading, scroll) {
  heading.setAttribute('tabindex', '-1');
  heading.focus({ preventScroll: !scroll });
}

/**
 * Focuses `control`; a disabled one stays focusable for as long as it has
 * the focus (see keepLocked).
 */
function holdFocus(control, scroll) {
  if (control.disabled) {
    control.disabled = false;
    keepLocked(control);
  }
  control.focus({ preventScroll: !scroll });
}

/**
 * Locks (disables) or unlocks a button. The engines move the focus of a
 * control that becomes disabled to the body, and its ring with it: a
 * button that has the focus is therefore locked as keepLocked says, and
 * disabled once the focus leaves it.
 */
function lock(button, locked) {
  if (locked && document.activeElement === button) {
    button.disabled = false;
    if (button.getAttribute('aria-disabled') !== 'true') keepLocked(button);
    return;
  }
  button.removeAttribute('aria-disabled');
  button.disabled = locked;
}

/**
 * Marks a focused control locked: aria-disabled (told as unavailable, drawn
 * as disabled, its activation refused by refuseLocked) while it keeps the
 * focus and its focus ring; when the focus leaves it, it is disabled.
 */
function keepLocked(control) {
  control.setAttribute('aria-disabled', 'true');
  const release = () => {
    // Blurred while still the active element: the window lost the focus.
    if (document.activeElement === control) return;
    control.removeEventListener('blur', release);
    if (control.getAttribute('aria-disabled') !== 'true') return;
    control.removeAttribute('aria-disabled');
    control.disabled = true;
  };
  control.addEventListener('blur', release);
}

/**
 * Refuses the activation of a locked button (see keepLocked): its click,
 * whether by pointer, key or a form's implicit submission, goes no further.
 */
function refuseLocked(event) {
  const locked = event.target instanceof Element ? event.target.closest('button[aria-disabled="true"]') : null;
  if (!locked) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

/** Sets `aria-describedby` to the ids given, or removes it when there are none. */
function describeBy(node, ids) {
  if (ids.length > 0) node.setAttribute('aria-describedby', ids.join(' '));
  else node.removeAttribute('aria-describedby');
}

/** An id made of `prefix` and a runtime text, every character but [A-Za-z0-9_-] as "_". */
function idFrom(prefix, text) {
  return prefix + text.replace(/[^A-Za-z0-9_-]/gu, '_');
}

/** The badge mark-up: glyph (hidden from screen readers), then the text. */
function badgeOf(look, text) {
  return el('span', { class: 'badge ' + look.cls }, [
    el('span', { class: 'ico', 'aria-hidden': 'true', text: look.glyph }),
    text
  ]);
}

/**
 * A state badge from `BADGES`, with " · " and the extra text after the
 * word when `extra` is not empty. A state that has no row shows itself,
 * as given (a number in decimal), as a neutral word; a missing or empty
 * one, or one that is no text or number, shows "未知".
 */
function badge(state, extra) {
  const row = rowOf(BADGES, state);
  const stateText = textOf(state);
  const word = row ? row.word : (stateText !== '' ? stateText : '未知');
  const extraText = textOf(extra);
  return badgeOf(row || NEUTRAL, extraText === '' ? word : word + ' \u00B7 ' + extraText);
}
