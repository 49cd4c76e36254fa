// Operator console: the page's only script. One strict-mode function, no
// global names; every datum comes from the runtime through `invoke`.
//
// Idiom: named functions are declarations with a one-line contract comment,
// callbacks are arrow functions, tables are frozen constants in capitals.
// Every reply is read through `succeeded`, `resultOf`, `textOf` and the
// other readers of the core, so one rule decides what a reply may show.
(function () {
  'use strict';

  // -------------------------------------------------------------- core: tables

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

  // -------------------------------------------------------------- core: invoke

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

  // -------------------------------------------------------------- core: reading replies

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

  /** The first of the named fields of `rec` that is set, or undefined. */
  function firstSet(rec, names) {
    for (const name of names) {
      if (Object.hasOwn(rec, name) && isSet(rec[name])) return rec[name];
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

  // -------------------------------------------------------------- core: DOM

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

  // -------------------------------------------------------------- sources and connections

  /**
   * The product cloud's domain: the web console's host name that the source
   * bar of index.html shows, without its first label. Read from the
   * document, so the page settings stay in one place.
   */
  function cloudDomain() {
    const code = document.querySelector('[data-cloud-host]');
    const host = code ? code.textContent.trim() : '';
    return host.slice(host.indexOf('.') + 1);
  }

  /** The three sources, always in this order, with their connections-view texts. */
  const SOURCES = Object.freeze([
    { key: 'gateway', name: 'Tolvane 网关', impact: '模型对话与登录校验' },
    { key: 'cloud', name: '本产品云端 ', domain: true, impact: '记忆上行与知识同步' },
    { key: 'conductor', name: '本机主协调', impact: '项目进度与人工门' }
  ]);

  /** Header build tag from `app.info`: version · channel · signature word. */
  function renderApp() {
    return drawLatest(renderApp, ['app.info'], (reply) => {
      const target = slot('build');
      if (!succeeded(reply)) {
        fill(target, [notReadyText(reply.reasonCode)]);
        return;
      }
      const info = recordOf(reply.result);
      const signature = info.signatureState === 'UNSIGNED' ? '未签名构建'
        : info.signatureState === 'VERIFIED' ? '已校验签名' : '签名状态未校验';
      fill(target, [[textOf(info.version), textOf(info.channel), signature].join(' · ')]);
    });
  }

  /**
   * Source bar badges and connections rows, both from one `sources.status`
   * reply. A failed call makes every source UNAVAILABLE with its reason code;
   * a missing source object makes that source UNAVAILABLE without one.
   */
  function renderSources() {
    return drawChanges(renderSources, ['sources.status'], (reply) => {
      const result = recordOf(reply.result);
      const rows = SOURCES.map((source) => {
        let s = succeeded(reply) ? result[source.key] : { state: 'UNAVAILABLE', reasonCode: reply.reasonCode };
        if (!isRecord(s)) s = { state: 'UNAVAILABLE' };
        const reason = textOf(s.reasonCode);
        // A reason code takes the place of the stale note.
        const extra = reason || (s.stale === true ? '显示的是上次数据' : '');
        // The bar shows a long reason cut short (see app.css); the whole
        // text stays in the badge for a screen reader and in its title for
        // a pointer.
        const shown = badge(s.state, extra);
        shown.title = shown.lastChild.textContent;
        fill(document.querySelector('[data-source="' + source.key + '"]'), [shown]);
        return el('li', { class: 'srcrow' }, [
          el('h2', { text: source.name + (source.domain ? cloudDomain() : '') }),
          el('p', null, [badge(s.state)]),
          el('p', { class: 'why-line', text: '原因：' + (reason || '无') }),
          el('p', { class: 'impact', text: '相关功能：' + source.impact })
        ]);
      });
      fill(slot('srcrows'), rows);
    });
  }

  // -------------------------------------------------------------- key and sign-in

  /** Onboarding steps, equal to the `data-ob` values of the toggles, in order. */
  const OB_STEPS = Object.freeze(['registered', 'key-issued', 'topped-up']);
  /** Local-storage key of the onboarding record; the page's only stored state. */
  const OB_KEY = 'brindle-onboarding';
  /** The record as last read at start-up and changed by clicks; written back whole. */
  let obRecord = {};
  /** A `login.setKey` is in flight: its submit button stays disabled until the reply. */
  let keyInFlight = false;

  /**
   * The stored onboarding record: an object of step name to boolean. Missing,
   * unreadable, unparsable or non-object records count as empty.
   */
  function readOb() {
    try {
      const text = window.localStorage.getItem(OB_KEY);
      return text === null ? {} : recordOf(JSON.parse(text));
    } catch (e) {
      return {};
    }
  }

  /** Draws the checklist and the key form's lock from the stored record; whether every step is ticked. */
  function renderOnboarding() {
    return drawOnboarding(readOb());
  }

  /** Draws the checklist and the key form's lock from `record`; whether every step is ticked. */
  function drawOnboarding(record) {
    let ticked = 0;
    for (const button of document.querySelectorAll('[data-ob]')) {
      const on = record[button.getAttribute('data-ob')] === true;
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
      const item = button.closest('li');
      if (item) item.classList.toggle('done', on);
      if (on) ticked += 1;
    }
    const complete = ticked === OB_STEPS.length;
    fill(document.getElementById('ob-progress'), ['已完成 ' + ticked + ' / ' + OB_STEPS.length]);
    fill(document.getElementById('key-lede'), [complete
      ? '下面填入你在 Tolvane 拿到的 key。模型调用固定经 Tolvane 网关，不能改为其它地址。'
      : '先完成上面三步，再填 key。key 只存在这台电脑。']);
    // While locked, the lede (which then says why) describes both controls.
    const input = document.getElementById('k-input');
    if (input) {
      input.disabled = !complete;
      input.setAttribute('aria-describedby', complete ? 'k-help' : 'key-lede k-help');
    }
    const submit = document.querySelector('#key-form [type="submit"]');
    if (submit) {
      lock(submit, !complete || keyInFlight);
      describeBy(submit, complete ? [] : ['key-lede']);
    }
    return complete;
  }

  /** Wires the three toggles; each click flips its step and writes the whole record. */
  function initOnboarding() {
    obRecord = readOb();
    for (const button of document.querySelectorAll('[data-ob]')) {
      button.addEventListener('click', () => {
        obRecord[button.getAttribute('data-ob')] = button.getAttribute('aria-pressed') !== 'true';
        try {
          window.localStorage.setItem(OB_KEY, JSON.stringify(obRecord));
        } catch (e) {
          // A storage that refuses writes would otherwise keep the key form
          // locked for good: the ticks then live in memory for this run.
          drawOnboarding(obRecord);
          return;
        }
        renderOnboarding();
      });
    }
    renderOnboarding();
  }

  /**
   * Key form submit: the typed key goes to the runtime unchanged and leaves
   * the input before the call, so the page never holds it past this handler.
   */
  function onKeySubmit() {
    const input = document.getElementById('k-input');
    const submit = document.querySelector('#key-form [type="submit"]');
    if (keyInFlight || input.disabled) return Promise.resolve();
    const key = input.value;
    input.value = '';
    keyInFlight = true;
    if (submit) lock(submit, true);
    return invoke('login.setKey', { key: key }).then((reply) => {
      keyInFlight = false;
      // The checklist's lock shows on the input, which stays usable meanwhile.
      if (submit) lock(submit, input.disabled);
      const result = recordOf(reply.result);
      let text;
      if (!succeeded(reply)) text = notReadyText(reply.reasonCode);
      else if (result.state === 'LOGGED_IN') text = '已登录';
      else text = '未登录：' + (textOf(result.reasonCode) || textOf(result.state));
      fill(slot('key-result'), [text]);
      return refresh();
    });
  }

  /**
   * Key deletion: no confirmation; the refresh shows the new state. The
   * result line of an earlier key submission goes, as it told of the key
   * that was just deleted.
   */
  function onKeyDelete() {
    return invoke('login.deleteKey').then(() => {
      fill(slot('key-result'), []);
      return refresh();
    });
  }

  /** Whether a `login.status` reply says LOGGED_IN; the host and pairing cards unlock on it. */
  function isLoggedIn(reply) {
    return succeeded(reply) && recordOf(reply.result).state === 'LOGGED_IN';
  }

  /** Sign-in state badge with its reason code, then the key's fingerprint when known. */
  function renderLogin() {
    return drawLatest(renderLogin, ['login.status'], (reply) => {
      const result = resultOf(reply, { state: 'UNAVAILABLE' });
      const fingerprint = textOf(result.keyFingerprint);
      fill(slot('login-state'), [
        badge(result.state, result.reasonCode),
        fingerprint !== '' ? el('span', { class: 'muted', text: '指纹 ' + fingerprint }) : null
      ]);
    });
  }

  // -------------------------------------------------------------- project progress, memory and chat

  /**
   * Progress note, mainline card and stage cards from `conductor.overview`
   * and `conductor.stages`, both asked at once and rendered once both are in.
   */
  function renderProgress() {
    return drawChanges(renderProgress, ['conductor.overview', 'conductor.stages'], (overview, stages) => {
      const ov = resultOf(overview, { state: 'UNAVAILABLE' });
      const updated = textOf(firstSet(ov, ['lastUpdatedAt']));
      fill(slot('progress-note'), ['数据来自本机主协调 · 只读' + (updated !== '' ? ' · 最后更新 ' + updated : '')]);

      const content = [el('p', { class: 'state-line' }, [
        badge(ov.state, ov.reasonCode),
        ov.stale === true ? el('span', { class: 'muted', text: '主协调未运行时显示的是上次数据，不代表正在运行' }) : null
      ])];
      if (isRecord(ov.overview)) {
        content.push(...mainlineDetail(ov.overview, openPrompt()));
      } else if (ov.state !== 'RUNNING') {
        content.push(el('p', { class: 'muted', text: '本机主协调未提供进度；离线期间不显示“运行中”，也不显示为空项目。' }));
      }
      fill(slot('progress'), content);

      const st = succeeded(stages) ? recordOf(stages.result) : { state: 'UNAVAILABLE' };
      fill(slot('stages'), Array.isArray(st.stages) ? st.stages.map(stageCard)
        : [el('li', { class: 'fcard' }, [badge(st.state, st.reasonCode)])]);
    });
  }

  /** The text of the prompt block while the user has it open; null when it is closed or absent. */
  function openPrompt() {
    const progress = slot('progress');
    const shown = progress && progress.querySelector('details.prompt');
    return shown && shown.open ? shown.querySelector('pre').textContent : null;
  }

  /**
   * The mainline card's detail lines: prompt, recovery coordinates, branch,
   * reasons. The prompt block starts closed, or open when `openText` (the
   * text of the block the user has open) is the same prompt.
   */
  function mainlineDetail(detail, openText) {
    const prompt = textOf(detail.nextExactPrompt) || '（无）';
    // WebKitGTK gives a summary no role: as a button with aria-expanded, a
    // screen reader offers to open and close it and says which it is.
    const summary = el('summary', { 'data-key': 'prompt', role: 'button', text: '当前 exact prompt' });
    const block = el('details', { class: 'prompt' }, [summary, el('pre', { text: prompt })]);
    block.open = openText === prompt;
    summary.setAttribute('aria-expanded', String(block.open));
    block.addEventListener('toggle', () => summary.setAttribute('aria-expanded', String(block.open)));
    const lines = [
      block,
      el('p', { class: 'coord' }, [
        el('span', { class: 'k', text: '恢复坐标' }),
        el('code', { text: detail.recovery === undefined ? '{}' : JSON.stringify(detail.recovery) })
      ]),
      el('p', { class: 'coord' }, [
        el('span', { class: 'k', text: '分支' }),
        el('code', { text: detail.branchState === undefined ? '（无）' : anyText(detail.branchState) })
      ])
    ];
    const reasons = Array.isArray(detail.unverifiedReasons) ? joinTexts(detail.unverifiedReasons) : '';
    if (reasons !== '') lines.push(el('p', { class: 'meta reason', text: 'UNVERIFIED 原因：' + reasons }));
    return lines;
  }

  /** A field that may hold any JSON value, as text: a text as it came, anything else as its JSON text. */
  function anyText(value) {
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  /**
   * The card of one stage item, read with the name, state and reason
   * fall-backs. The card takes the focus (by script only) when its link to
   * the drawer goes in a redraw; both are keyed by the stage's name.
   */
  function stageCard(item) {
    const stage = recordOf(item);
    const name = textOf(firstSet(stage, ['stage', 'stageId', 'id', 'name'])) || '未命名阶段';
    const state = firstSet(stage, ['status', 'state']);
    const shownState = state === undefined ? 'UNVERIFIED' : state;
    let reason = textOf(firstSet(stage, ['reasonCode', 'reason']));
    if (reason === '' && Array.isArray(stage.unverifiedReasons)) reason = joinTexts(stage.unverifiedReasons);
    return el('li', { class: 'fcard', 'data-key': 'stage:' + name, tabindex: '-1' }, [
      el('p', { class: 'fcard-top' }, [el('span', { class: 'fid', text: name }), badge(shownState)]),
      reason !== '' ? el('p', { class: 'meta reason', text: '原因 ' + reason }) : null,
      shownState === 'PENDING_HUMAN'
        ? el('a', { class: 'btn ghost', href: '#gates', 'data-key': 'stage-gates:' + name, text: '去人工门处理' }) : null
    ]);
  }

  /** One term/value row of a description list. */
  function kvRow(term, value) {
    return el('div', null, [el('dt', { text: term }), el('dd', null, [value])]);
  }

  /** Memory card: pairing, sync, knowledge freshness and quota from `memory.status`. */
  function renderMemory() {
    return drawLatest(renderMemory, ['memory.status'], (reply) => {
      const target = slot('memory');
      if (!succeeded(reply)) {
        fill(target, [kvRow('状态', badge('UNAVAILABLE', reply.reasonCode))]);
        return;
      }
      const result = recordOf(reply.result);
      const pairing = result.pairing;
      const sync = result.sync;
      const freshness = textOf(firstSet(recordOf(result.freshness), ['freshness', 'state']));
      fill(target, [
        kvRow('配对', !isRecord(pairing) ? badge('UNAVAILABLE')
          : pairing.state === 'PAIRED' ? badge('AVAILABLE', pairing.state) : badge('UNAVAILABLE', pairing.state)),
        kvRow('同步', isRecord(sync) ? badge(sync.state, sync.reason) : badge('')),
        kvRow('知识新鲜度', freshness === '' ? '不可用' : freshness),
        kvRow('配额', quotaValue(result.quota))
      ]);
    });
  }

  /** The quota row's value: both numbers, else the state the runtime gave, else "不可用". */
  function quotaValue(quota) {
    if (!isRecord(quota)) return '不可用';
    if (quota.state === 'UNAVAILABLE') return badge('UNAVAILABLE', quota.reason);
    const used = textOf(quota.used);
    const limit = textOf(quota.limit);
    if (used !== '' && limit !== '') return used + ' / ' + limit;
    // Without both numbers the quota shows the state the runtime gave.
    if (isSet(quota.state)) return badge(quota.state, quota.reason);
    return '不可用';
  }

  /** Chat form submit: one user message, sent as typed unless it is blank. */
  function onChatSubmit() {
    const content = document.getElementById('chat-input').value;
    if (content.trim() === '') return Promise.resolve();
    return invoke('chat.send', { messages: [{ role: 'user', content: content }] }).then((reply) => {
      const result = resultOf(reply, { state: 'UNAVAILABLE' });
      fill(slot('chat-reply'), [result.state === 'OK' ? textOf(result.reply)
        : '未发送：' + textOf(isSet(result.reasonCode) ? result.reasonCode : result.state)]);
    });
  }

  // -------------------------------------------------------------- human gates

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
      const rec = resultOf(reply, { state: 'UNAVAILABLE' });
      const gates = Array.isArray(rec.gates) ? rec.gates : null;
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
          el('p', { class: 'state-line' }, [badge(rec.state, rec.reasonCode)]),
          el('p', { class: 'muted', text: '人工门来自本机主协调；它未运行或不可用时这里不显示任何门。' })
        ]);
      } else if (gates.length === 0) {
        fill(target, [el('p', { class: 'muted', text: '当前没有待决的人工门。' })]);
      } else {
        decisionRouteClosed = rec.decisionRoute === 'UNAVAILABLE';
        fill(target, gates.map((g, i) => gateCard(g, rec.decisionRoute, i + 1)));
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
  function gateCard(g, route, n) {
    const gate = recordOf(g);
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

    const rows = [kvRow('门', el('code', { text: id })), kvRow('状态', badge(state === undefined ? 'PENDING' : state))];
    if (Object.hasOwn(gate, 'generation')) {
      rows.push(kvRow('generation', el('code', { text: anyText(gate.generation) })));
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

  // -------------------------------------------------------------- host plugins

  /** Display names of the known host keys; any other key is shown as received. */
  const HOST_NAMES = Object.freeze({ 'claude-code': 'Claude Code', codex: 'Codex' });

  /**
   * Host state -> badge look and text. `version` names the field whose text
   * follows the word; a state without a row shows itself, neutral.
   */
  const HOST_BADGES = Object.freeze({
    'not-detected': Object.freeze({ cls: 'neutral', glyph: '\u25CB', word: '未检测到' }),
    'not-installed': Object.freeze({ cls: 'neutral', glyph: '\u25CB', word: '未安装' }),
    installing: Object.freeze({ cls: 'run', glyph: '\u25CF', word: '安装中' }),
    removing: Object.freeze({ cls: 'run', glyph: '\u25CF', word: '移除中' }),
    installed: Object.freeze({ cls: 'ok', glyph: '\u2713', word: '已安装 ', version: 'installedVersion' }),
    'update-available': Object.freeze({ cls: 'warn', glyph: '\u25B2', word: '可更新到 ', version: 'bundledVersion' }),
    failed: Object.freeze({ cls: 'bad', glyph: '\u25A0', word: '失败' })
  });

  /** Next-step text after a host's reason code; unknown codes get HP_RETRY. */
  const HP_REASONS = Object.freeze({
    KEY_NOT_VALIDATED: '先完成上方 key 校验，再安装。',
    HOST_NOT_FOUND: '本机未找到该宿主，请按官方方式安装后重试。',
    INSTALL_LAYOUT_MISMATCH: '安装包不完整或被改动，请重新下载安装本客户端。',
    HOST_COMMAND_FAILED: '宿主命令执行失败，可重试；反复出现请在宿主里检查插件设置。',
    HOST_COMMAND_TIMEOUT: '宿主命令超时，可重试。',
    HOST_OUTPUT_INVALID: '无法读取宿主插件列表，可能是宿主版本过旧。',
    HOST_BUSY: '该宿主正有操作在进行，请稍候。',
    HOST_PATH_UNSAFE: '数据目录路径含 & | < > ^ % ! ( ) 等特殊字符，无法安全调用该宿主（.cmd 形态）。'
  });
  const HP_RETRY = '可重试。';

  /** Host states whose host can take an install. */
  const HP_SELECTABLE = Object.freeze(['not-installed', 'update-available', 'failed']);
  /** Host states during which the list is re-read every HP_REREAD_MS. */
  const HP_MOVING = Object.freeze(['installing', 'removing']);
  const HP_REREAD_MS = 2000;

  /**
   * The host plugin card's state, alive as long as the page. `picked` is a Map
   * because its keys come from the runtime (a key such as "__proto__" must stay
   * an ordinary key). `busy` counts the installs and removals in flight: the
   * card is busy until the last of them has its reply. `signInRead`: a
   * `login.status` reply has come; until then the card does not say that a
   * key check is missing, and its controls are locked all the same.
   */
  const hp = {
    hosts: [],
    picked: new Map(),
    confirming: null,
    busy: 0,
    loggedIn: false,
    signInRead: false,
    timer: null
  };

  /** Display name of a host key: the table's own rows, else the key as received. */
  function hostName(key) {
    return rowOf(HOST_NAMES, key) || textOf(key);
  }

  /** Host state badge: the look of its row, never with an extra text. */
  function hostBadge(h) {
    const row = rowOf(HOST_BADGES, h.state);
    if (!row) return badgeOf(NEUTRAL, textOf(h.state) || '未知');
    return badgeOf(row, row.version ? row.word + textOf(h[row.version]) : row.word);
  }

  /** A host is selectable when it was detected and can take an install. */
  function selectable(h) {
    return h.detected === true && HP_SELECTABLE.includes(h.state);
  }

  /** Chosen: picked by the user and selectable now. */
  function hpChosen(h) {
    return hp.picked.get(h.host) === true && selectable(h);
  }

  /** Reads the host list and the sign-in state together and redraws the card. */
  function renderHosts() {
    return drawLatest(renderHosts, ['plugin.hosts', 'login.status'], (hosts, login) => {
      hp.loggedIn = isLoggedIn(login);
      hp.signInRead = true;
      if (!succeeded(hosts)) {
        // Emptying the list makes the next good read choose the selectable hosts anew.
        hp.hosts = [];
        drawGateLine();
        fill(slot('hp-rows'), [el('li', null, [badge('UNAVAILABLE', hosts.reasonCode)])]);
        drawInstallButton();
        return;
      }
      const first = hp.hosts.length === 0;
      const list = recordOf(hosts.result).hosts;
      hp.hosts = Array.isArray(list) ? list.filter(isRecord) : [];
      if (first) {
        for (const h of hp.hosts) hp.picked.set(h.host, selectable(h));
      }
      renderHostRows();
      hpPoll();
    });
  }

  /**
   * Redraws rows, gate line and install button from `hp` alone. Drawn at
   * start-up too, before any reply: the rows say that the hosts are being
   * read, and the install button is locked and described by that line.
   */
  function renderHostRows() {
    drawGateLine();
    fill(slot('hp-rows'), hp.hosts.length > 0
      ? hp.hosts.map((h, i) => hpRow(h, i + 1))
      : [el('li', { class: 'help', id: 'hp-reading', text: '正在读取本机宿主…' })]);
    drawInstallButton();
  }

  /** The gate line: the key check it asks for, once a sign-in state has come that is not LOGGED_IN. */
  function drawGateLine() {
    fill(slot('hp-gate'), hp.loggedIn || !hp.signInRead ? [] : [
      el('span', { id: 'hp-gate-why', text: '需先完成 key 校验（插件运行时在本机读取它）。 ' }),
      el('a', { class: 'btn link', href: '#key-form', 'data-key': 'key-form-link', text: '去填写 key' })
    ]);
  }

  /**
   * The install button from `hp`: disabled until the sign-in state is
   * LOGGED_IN, while anything is in flight and while no host is chosen,
   * also after a failed read of the list.
   */
  function drawInstallButton() {
    const chosen = hp.hosts.filter(hpChosen);
    const button = document.getElementById('hp-install');
    if (!button) return;
    const reasons = hpLockReason();
    describeBy(button, reasons.length > 0 ? reasons : present(['hp-reading']));
    fill(button, [chosen.length > 0 && chosen.every((h) => h.state === 'update-available')
      ? '更新到 ' + textOf(chosen[0].bundledVersion)
      : '安装到所选宿主' + (chosen.length > 0 ? '（' + chosen.length + '）' : '')]);
    lock(button, !hp.loggedIn || hp.busy > 0 || chosen.length === 0);
  }

  /** The ids of `ids` whose elements are in the document. */
  function present(ids) {
    return ids.filter((id) => document.getElementById(id) !== null);
  }

  /**
   * The ids of the shown texts that say why the card's controls are locked:
   * the sign-in line's, or the install's progress while it shows; none
   * otherwise (a removal in flight has no line of its own). They are the
   * texts inside the two live lines, since WebKitGTK describes nothing by an
   * element whose role is status. Call once the gate line is drawn.
   */
  function hpLockReason() {
    if (!hp.loggedIn) return present(['hp-gate-why']);
    return hp.busy > 0 ? present(['hp-busy']) : [];
  }

  /**
   * One host row, the `n`-th of the list: choice box, body lines, and the
   * removal controls. The ids the page makes for the row come from its
   * place, so two host keys that differ only in other characters keep
   * theirs apart.
   */
  function hpRow(h, n) {
    const name = hostName(h.host);
    const can = selectable(h) && hp.loggedIn && hp.busy === 0;
    const key = textOf(h.host);
    // A locked box still shows whether its host is chosen: the install
    // button counts it.
    const box = el('button', {
      type: 'button',
      class: 'hp-check',
      role: 'checkbox',
      'data-key': 'pick:' + key,
      'aria-label': '选择 ' + name,
      'aria-checked': hpChosen(h) ? 'true' : 'false'
    });
    box.disabled = !can;
    const bodyId = 'hp-body-' + n;
    const nameId = 'hp-name-' + n;
    // A locked choice is described by the line that says why: the card's
    // lock, else the row's own state (installed, not detected, ...).
    const lock = hpLockReason();
    describeBy(box, can ? [] : (lock.length > 0 ? lock : [bodyId]));
    box.addEventListener('click', () => {
      hp.picked.set(h.host, hp.picked.get(h.host) !== true);
      renderHostRows();
    });

    const lines = [el('p', { class: 'hp-name' }, [el('strong', { id: nameId, text: name }), ' ', hostBadge(h)])];
    if (h.state === 'not-detected') {
      lines.push(el('p', { class: 'help', text: '本机未找到 ' + name + '。请按官方方式安装后回到这里。' }));
    }
    if (h.state === 'update-available') {
      lines.push(el('p', {
        class: 'help',
        text: '已装 ' + (textOf(h.installedVersion) || '?') + '，安装包内是 ' + textOf(h.bundledVersion) + '。'
      }));
    }
    // Told before the plugin is installed too, so the user knows it up front.
    if (h.limitation === 'CODEX_WRITE_TOOLS_UNAVAILABLE' || (h.host === 'codex' && h.detected === true)) {
      lines.push(el('p', { class: 'help', text: 'Codex 下写证据类工具暂不可用（读类可用）。' }));
    }
    const reason = textOf(h.reason);
    if (reason !== '') {
      lines.push(el('p', { class: 'meta reason' }, [el('code', { text: reason }), ' ' + (rowOf(HP_REASONS, reason) || HP_RETRY)]));
    }

    const kids = [box, el('div', { class: 'hp-body', id: bodyId }, lines)];
    if (h.state === 'installed' || h.state === 'update-available') {
      kids.push(el('div', { class: 'row hp-actions' }, hpActions(h, nameId)));
    }
    // The row takes the focus when the control that had it is gone.
    return el('li', { class: 'hp-row', 'data-key': 'host:' + key, tabindex: '-1' }, kids);
  }

  /**
   * Removal controls of an installed host: one button, or confirm and
   * cancel, each described by the host's name (`nameId`), since every row
   * offers the same labels.
   */
  function hpActions(h, nameId) {
    const key = textOf(h.host);
    const removeKey = 'remove:' + key;
    if (hp.confirming !== null && hp.confirming === h.host) {
      // Not disabled while busy: a removal already awaiting confirmation may go.
      const confirm = el('button', {
        type: 'button', class: 'btn danger-ghost', 'data-key': 'confirm:' + key, 'data-focus-after': removeKey,
        'aria-describedby': nameId, text: '确认移除'
      });
      confirm.addEventListener('click', () => {
        hp.confirming = null;
        hpUninstall(h.host);
      });
      const cancel = el('button', {
        type: 'button', class: 'btn ghost', 'data-key': 'cancel:' + key, 'data-focus-after': removeKey,
        'aria-describedby': nameId, text: '取消'
      });
      cancel.addEventListener('click', () => {
        hp.confirming = null;
        renderHostRows();
      });
      return [confirm, cancel];
    }
    const remove = el('button', {
      type: 'button', class: 'btn ghost', 'data-key': removeKey, 'aria-describedby': nameId, text: '从此宿主移除'
    });
    remove.disabled = hp.busy > 0;
    remove.addEventListener('click', () => {
      hp.confirming = h.host;
      renderHostRows();
      const card = document.getElementById('hostplug');
      const target = card && card.querySelector('.btn.danger-ghost');
      if (target) target.focus();
    });
    return [remove];
  }

  /** Arms the single re-read timer while any host is installing or removing. */
  function hpPoll() {
    if (hp.timer !== null) {
      clearTimeout(hp.timer);
      hp.timer = null;
    }
    if (hp.hosts.some((h) => HP_MOVING.includes(h.state))) {
      hp.timer = setTimeout(() => {
        hp.timer = null;
        renderHosts();
      }, HP_REREAD_MS);
    }
  }

  /** Click on `hp-install`: installs into the chosen hosts, no confirmation. */
  function hpInstall() {
    const keys = hp.hosts.filter(hpChosen).map((h) => h.host);
    if (keys.length === 0 || !hp.loggedIn || hp.busy > 0) return Promise.resolve();
    hp.busy += 1;
    // The progress text first: the locked controls point at it.
    fill(slot('hp-result'), [el('span', { id: 'hp-busy', text: '正在通过宿主自己的插件命令安装…' })]);
    renderHostRows();
    return invoke('plugin.install', { hosts: keys }).then((reply) => {
      hp.busy -= 1;
      let line;
      if (succeeded(reply)) {
        const results = recordOf(reply.result).results;
        line = (Array.isArray(results) ? results : []).filter(isRecord).map((r) => hostName(r.host) + '：' +
          (r.ok === true ? '已安装 ' + textOf(r.installedVersion) : '失败 ' + textOf(r.reason))).join('；');
      } else {
        line = notReadyText(reply.reasonCode);
      }
      fill(slot('hp-result'), [line]);
      return renderHosts();
    });
  }

  /** Removes the plugin from one host; called from "确认移除". */
  function hpUninstall(host) {
    hp.busy += 1;
    renderHostRows();
    return invoke('plugin.uninstall', { host: host }).then((reply) => {
      hp.busy -= 1;
      const res = succeeded(reply) ? recordOf(reply.result) : { ok: false, reason: reply.reasonCode };
      fill(slot('hp-result'), [hostName(host) + '：' + (res.ok === true ? '已移除' : '移除失败 ' + textOf(res.reason))]);
      return renderHosts();
    });
  }

  // -------------------------------------------------------------- device pairing

  /** Next-step text for a reason code or a redeem/pairing state word. */
  const PAIR_NEXT = Object.freeze({
    PAIRING_CODE_INVALID: '配对码无效：请到「我的后台」重新取一个。',
    PAIRING_CODE_EXPIRED: '配对码已过期：请到「我的后台」重新取一个。',
    PAIRING_CODE_LOCKED: '配对码已锁定（尝试过多）：请到「我的后台」重新取一个。',
    PAIRING_THROTTLED: '兑换太频繁：请稍候再试。',
    PAIRING_LIMIT_REACHED: '已配对设备达到上限：请先在「我的后台」吊销一台设备。',
    KEY_ALREADY_BOUND: '这把 key 已绑定到其它账号：请到「我的后台」处理 key 绑定。',
    KEY_PLAINTEXT_REJECTED: '客户端请求不合规，已拒绝：请重新安装客户端；仍出现请联系我们。',
    CREDENTIAL_NOT_REPLAYABLE: '设备凭据无法恢复：请到「我的后台」重新绑定。',
    DEVICE_CREDENTIAL_INVALID: '这台设备已被吊销或凭据过期：请重新取码配对。',
    KEY_NOT_BOUND: '当前 key 尚未绑定：请重新取码配对。',
    ACCOUNT_PURGE_PENDING: '账号正在删除中：暂时无法配对，请到「我的后台」查看。',
    PAIRING_RESPONSE_INVALID: '云端应答无法识别：请稍后再试；仍出现请重新安装客户端。',
    IN_DOUBT: '结果未确认（网络中断）：稍后再点一次「兑换并配对」，会安全地按同一请求重试。',
    UNAVAILABLE: '本产品云端暂时不可用：请稍后再试。',
    READ_ONLY_OBSERVER: '另一个客户端窗口正在同步：请在那个窗口里操作，或关掉它后重试。',
    NOT_LOGGED_IN: '需先完成上方 key 校验，再兑换配对码。',
    TRANSPORT_PENDING_GATE: '记忆同步通道尚未开放：这一版客户端暂不能配对，请等待更新。'
  });
  const PAIR_UNKNOWN = '未识别的原因：请截图联系我们，并到「我的后台」重新取码再试。';

  /** Next step: the code's text, else the state's, else the unrecognised text. */
  function pairNext(code, state) {
    return rowOf(PAIR_NEXT, code) || rowOf(PAIR_NEXT, state) || PAIR_UNKNOWN;
  }

  /** Reads the memory and sign-in states together; redraws state line, button, gate text. */
  function renderPairing() {
    return drawLatest(renderPairing, ['memory.status', 'login.status'], (memory, login) => {
      const loggedIn = isLoggedIn(login);
      let state = '';
      let reason = '';
      if (succeeded(memory)) {
        const pairing = recordOf(memory.result).pairing;
        if (isRecord(pairing)) {
          state = textOf(pairing.state);
          reason = textOf(pairing.reason) || textOf(pairing.reasonCode);
        }
      } else {
        reason = textOf(memory.reasonCode);
      }
      const paired = state === 'PAIRED';
      fill(slot('pair-state'), paired
        ? [badgeOf(BADGES.AVAILABLE, '已配对')]
        : [badgeOf(BADGES.UNVERIFIED, '未配对' + (reason ? ' \u00B7 ' + reason : '')),
          reason ? el('span', { class: 'muted', text: ' ' + pairNext(reason, state) }) : '']);

      const submit = document.querySelector('#pair-form [type="submit"]');
      if (submit) {
        lock(submit, !loggedIn);
        // The result line's sign-in text says why, while it shows.
        describeBy(submit, !loggedIn && !paired ? ['pair-gate-why'] : []);
      }

      const result = slot('pair-result');
      if (!loggedIn && !paired) {
        fill(result, [el('span', { id: 'pair-gate-why', text: PAIR_NEXT.NOT_LOGGED_IN })]);
      } else if (result && result.textContent === PAIR_NEXT.NOT_LOGGED_IN) {
        // Only the gate text goes; a redemption's own result line stays.
        fill(result, []);
      }
    });
  }

  /**
   * The pairing card before its first replies: its state line says that it
   * is being read, and the submit button is locked and described by that
   * line, so no one-time code is spent before the sign-in state is known.
   */
  function initPairing() {
    fill(slot('pair-state'), [el('span', { class: 'reading', id: 'pair-reading', text: '读取中…' })]);
    const submit = document.querySelector('#pair-form [type="submit"]');
    if (submit) {
      lock(submit, true);
      describeBy(submit, ['pair-reading']);
    }
  }

  /** Submit of `pair-form`: the code lives only from here to the request. */
  function onPairSubmit() {
    const input = document.getElementById('pair-input');
    const code = input ? input.value.trim() : '';
    if (input) input.value = '';
    if (code === '') return Promise.resolve();
    const result = slot('pair-result');
    fill(result, ['正在兑换…']);
    return invoke('memory.redeemPairing', { pairingCode: code }).then((reply) => {
      const res = resultOf(reply, { state: 'FAILED' });
      const line = res.state === 'PAIRED'
        ? '已配对：这台电脑会同步你的云端记忆。'
        : '未配对：' + (textOf(res.reasonCode) || textOf(res.state)) + ' — ' + pairNext(res.reasonCode, res.state);
      fill(result, [line]);
      return refresh();
    });
  }

  // -------------------------------------------------------------- install and update

  /** Text of a runtime value, or "未知" when it is missing or empty. */
  function orUnknown(value) {
    return textOf(value) || '未知';
  }

  /** Fills the update card once both `app.info` and `update.status` have answered. */
  function renderUpdate() {
    return drawLatest(renderUpdate, ['app.info', 'update.status'], (app, update) => {
      const info = succeeded(app) ? recordOf(app.result) : {};
      const upd = succeeded(update) ? recordOf(update.result) : { state: 'UNAVAILABLE' };
      const signature = info.signatureState === 'UNSIGNED' ? 'UNSIGNED' : 'UNVERIFIED';
      fill(slot('update'), [
        kvRow('当前版本', [orUnknown(info.version) + ' · 渠道 ' + orUnknown(info.channel) + ' ', badge(signature)]),
        kvRow('自动更新', upd.state === 'DISABLED' ? badge('DISABLED', '签名密钥未发布') : badge(upd.state))
      ]);
      // Plain text only: the page has no way to open an outside address.
      fill(slot('download-page'), [textOf(upd.downloadPage)]);
    });
  }

  /** Click on `copy-download`: copies the shown address; silent either way. */
  function onCopy() {
    const page = slot('download-page');
    const address = page ? page.textContent : '';
    const clipboard = navigator.clipboard;
    if (!address || !clipboard || typeof clipboard.writeText !== 'function') return Promise.resolve();
    try {
      return clipboard.writeText(address).then(() => undefined, () => undefined);
    } catch (err) {
      return Promise.resolve();
    }
  }

  // -------------------------------------------------------------- refresh, routing, start-up, poll

  const POLL_MS = 5000;

  /**
   * Runs one renderer or handler so that a synchronous throw becomes a
   * rejected promise instead of stopping the ones that follow it. Rejections
   * are left unhandled on purpose: a fault in a view still shows as an
   * error in the page, it just does not stop the other views.
   */
  function run(fn) {
    try {
      return Promise.resolve(fn());
    } catch (err) {
      return Promise.reject(err);
    }
  }

  /**
   * All nine renderers, started together in this order; settles when all
   * have settled (rejected with the first fault, if a renderer failed).
   * Nothing is shared between renderers.
   */
  function refresh() {
    const renderers = [renderApp, renderSources, renderLogin, renderHosts, renderPairing,
      renderProgress, renderGates, renderMemory, renderUpdate];
    return Promise.allSettled(renderers.map(run)).then((results) => {
      for (const r of results) {
        if (r.status === 'rejected') throw r.reason;
      }
      return undefined;
    });
  }

  /** The view named by the fragment; anything else (no fragment, "#main", "#key-form") is `key`, as in the style sheet. */
  function currentView() {
    const name = window.location.hash.replace(/^#/, '');
    return VIEWS.includes(name) ? name : 'key';
  }

  /**
   * --bar-bottom: the source bar's lower edge in the viewport, whole CSS
   * pixels, never negative. The drawer's top and the views' scroll margin
   * hang on it.
   */
  function syncBar() {
    const bar = document.getElementById('sourcebar');
    if (!bar) return;
    const bottom = Math.max(0, Math.floor(bar.getBoundingClientRect().bottom + 0.5));
    document.documentElement.style.setProperty('--bar-bottom', bottom + 'px');
  }

  /** Scrolls to the top one frame later, after the browser's own scroll to the fragment. */
  function scrollHome() {
    window.requestAnimationFrame(() => {
      window.scrollTo(0, 0);
      syncBar();
    });
  }

  /** The drawer heading takes the focus without scrolling the page. */
  function focusDrawer() {
    const heading = document.getElementById('gates-h');
    if (heading) focusHeading(heading);
  }

  /** The view that syncView last brought in line; null before the first time. */
  let shownView = null;
  /**
   * Where closing the drawer goes back to, noted when a link opens it: the
   * link, the keys and the place under which a redraw's replacement is
   * found (see regainFocus), and the scroll position of the view behind.
   * Null when the drawer opened otherwise (a first load with "#gates").
   */
  let drawerReturn = null;

  /**
   * Brings navigation, focus, scroll position and --bar-bottom in line with
   * the fragment. The style sheet alone shows and hides the views. Closing
   * the drawer onto the status view returns to where the user left it.
   */
  function syncView() {
    const view = currentView();
    const back = shownView === 'gates' && view !== 'gates' ? drawerReturn : null;
    if (view !== 'gates') drawerReturn = null;
    shownView = view;
    for (const link of document.querySelectorAll('nav.seg a[data-view]')) {
      if (link.getAttribute('data-view') === view) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
    syncBar();
    if (view === 'gates') focusDrawer();
    else if (back !== null && view === 'status') returnFromDrawer(back);
    else scrollHome();
    syncBar();
  }

  /**
   * Notes where the drawer was opened from. Taken at the click, because the
   * browser moves the focus off the link and may scroll before the
   * fragment's change is reported.
   */
  function noteDrawerOpener(event) {
    const link = event.target instanceof Element ? event.target.closest('a[href="#gates"]') : null;
    if (!link || currentView() === 'gates') return;
    drawerReturn = {
      node: link,
      keys: focusTrail(link, null),
      place: link.closest('[data-slot]') || link.parentElement,
      scrollY: window.scrollY
    };
  }

  /**
   * Puts the status view back where it stood when the drawer opened and
   * gives the focus back to the opener or, when a redraw took the opener
   * away, to what took its place (see regainFocus). A browser that scrolls
   * to the fragment's target, or moves the focus there, while it renders the
   * next frames would undo this: each of the next two frames checks and
   * does it again.
   */
  function returnFromDrawer(back) {
    const give = () => {
      window.scrollTo(0, back.scrollY);
      if (back.node.isConnected) back.node.focus({ preventScroll: true });
      else regainFocus(document, back.keys, back.place, false);
      syncBar();
      return window.scrollY;
    };
    let settled = give();
    const check = (frames) => window.requestAnimationFrame(() => {
      if (document.activeElement === document.body || window.scrollY !== settled) settled = give();
      if (frames > 1) check(frames - 1);
    });
    check(2);
  }

  /**
   * The skip link moves the focus to the current view's heading without
   * changing the fragment, which would route to another view.
   */
  function onSkip(event) {
    event.preventDefault();
    const view = currentView();
    const section = document.getElementById(view);
    const heading = section ? document.getElementById(section.getAttribute('aria-labelledby') || '') : null;
    if (heading) focusHeading(heading);
  }

  /** Wires a form's submit to `handler`; the form is never sent as a navigation. */
  function onSubmit(id, handler) {
    const form = document.getElementById(id);
    if (!form) return;
    form.addEventListener('submit', (ev) => {
      // A sent form would put the typed text into the address.
      ev.preventDefault();
      handler(ev);
    });
  }

  /** Wires a click on the element `id` to `handler`. */
  function onClick(id, handler) {
    const node = document.getElementById(id);
    if (node) node.addEventListener('click', (ev) => handler(ev));
  }

  /** One poll tick: the source bar, plus the current view's own data. */
  function pollTick() {
    run(renderSources);
    const view = currentView();
    if (view === 'status') run(renderProgress);
    else if (view === 'gates') run(renderGates);
  }

  /**
   * The core, frozen, as the browser tests call it. Handed over only when
   * a test harness defined its receiver on the window before this script ran;
   * see README.md ("The test seam").
   */
  const CORE = Object.freeze({ VIEWS, invoke, el, slot, fill, badge });

  /** Hands the core to a receiver function defined as the window's own data property, if any. */
  function offerCore() {
    const seam = Object.getOwnPropertyDescriptor(window, '__brindleTestSeam');
    if (seam && typeof seam.value === 'function') seam.value(CORE);
  }

  function start() {
    offerCore();
    run(initOnboarding);

    onSubmit('key-form', onKeySubmit);
    onClick('key-delete', onKeyDelete);
    onClick('hp-install', hpInstall);
    onSubmit('pair-form', onPairSubmit);
    onSubmit('chat-form', onChatSubmit);
    onClick('copy-download', onCopy);
    // Locked until their replies say otherwise.
    run(renderHostRows);
    run(initPairing);
    const skip = document.querySelector('a.skip');
    if (skip) skip.addEventListener('click', onSkip);
    document.addEventListener('click', noteDrawerOpener);
    // Capturing, so a locked button's click stops before its own handler.
    document.addEventListener('click', refuseLocked, true);
    for (const type of ['pointermove', 'pointerdown']) {
      document.addEventListener(type, notePointer, { capture: true, passive: true });
    }
    for (const type of ['keydown', 'pointerdown']) {
      document.addEventListener(type, noteInput, { capture: true, passive: true });
    }

    document.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape' && currentView() === 'gates') window.location.hash = '#status';
    });

    window.addEventListener('hashchange', syncView);
    window.addEventListener('resize', syncBar);
    window.addEventListener('scroll', syncBar, { passive: true });
    window.addEventListener('load', () => {
      // On a first load the fragment's target is only matched once the
      // document has loaded, so the drawer can take the focus only now.
      syncBar();
      if (currentView() === 'gates') focusDrawer();
      else scrollHome();
    });
    // The bar also changes height without a scroll or resize: fonts arrive,
    // a long reason code wraps inside a badge.
    const bar = document.getElementById('sourcebar');
    if (bar && typeof ResizeObserver === 'function') new ResizeObserver(syncBar).observe(bar);

    syncView();
    // The console is ready once the first refresh has drawn every slot: a
    // mark in the page's own timeline, after the frame that shows it, for
    // the start-up benchmark to read. It costs the page nothing else.
    refresh().finally(() => window.requestAnimationFrame(() => {
      window.setTimeout(() => performance.mark('console-ready'), 0);
    }));

    // Runs for the life of the page; a tick never waits for the last one.
    window.setInterval(pollTick, POLL_MS);
  }

  // The script element is deferred, so the document is parsed by now; the
  // check keeps the page whole if it is ever loaded without `defer`.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
}());
