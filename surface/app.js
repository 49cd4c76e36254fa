// Operator console: the page's only script. One strict-mode function, no
// global names; every datum comes from the runtime through `invoke`.
(function () {
  'use strict';

  // ===== core: invoke, el, slot, fill, badge (owner: page core) =====
  // Names the view regions share: VIEWS, BADGES, invoke, el, slot, fill, badge.

  // The five views, in navigation order; a fragment naming none of them shows `key`.
  const VIEWS = Object.freeze(['key', 'status', 'gates', 'offline', 'install']);

  // State word -> colour class, glyph, visible word. Glyph, word and colour
  // always travel together so no state is told by colour alone.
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

  // Advanced by one for each request actually handed to the host.
  let requestCounter = 0;

  function failed(reasonCode) {
    return { ok: false, reasonCode: reasonCode };
  }

  // The reply text of one call. Anything that is not a JSON object (bad
  // text, "null", a number, an array) is unusable to the views, which read
  // `ok`, and counts as an unparseable reply.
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

  // The one way to the runtime: sends a request through the host's `bridge`
  // command. Always fulfils with a reply object ({ok, result} or
  // {ok: false, reasonCode}); never rejects. No time-out, retry or queue:
  // calls overlap freely and each reply settles its own promise.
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
    return pending.then(parseReply, function () { return failed('RUNTIME_NOT_READY'); });
  }

  // Appends children in order: missing (null/undefined) or empty ('') ones
  // are skipped, nodes are appended as they are, anything else becomes a
  // text node (never mark-up). Nested lists are appended in order.
  function append(node, kids) {
    if (kids == null) return;
    for (const kid of kids) {
      if (kid == null || kid === '') continue;
      if (Array.isArray(kid)) append(node, kid);
      else if (kid instanceof Node) node.appendChild(kid);
      else node.appendChild(document.createTextNode(String(kid)));
    }
  }

  // el('p', {class: 'help', text: '...', role: 'status'}, [child, 'text']).
  // `text` sets the text content, `class` the whole class string; any other
  // member is set as an attribute of that name, except a null/undefined
  // value, which sets nothing (so optional attributes can be written inline).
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

  // The first element whose data-slot equals `name`, or null.
  function slot(name) {
    for (const node of document.querySelectorAll('[data-slot]')) {
      if (node.getAttribute('data-slot') === name) return node;
    }
    return null;
  }

  // Replaces the whole content of `node` (nothing when it is missing).
  function fill(node, kids) {
    if (!node) return;
    node.replaceChildren();
    append(node, kids);
  }

  // A state badge: <span class="badge CLS"><span class="ico" aria-hidden="true">G</span>WORD</span>,
  // with " · " and the extra text after the word when `extra` is not empty.
  // Unknown states show themselves as a neutral word; a missing one shows "未知".
  function badge(state, extra) {
    let row;
    if (state == null || state === '') {
      row = { cls: 'neutral', glyph: '\u25CB', word: '未知' };
    } else if (Object.prototype.hasOwnProperty.call(BADGES, state)) {
      row = BADGES[state];
    } else {
      row = { cls: 'neutral', glyph: '\u25CB', word: String(state) };
    }
    const hasExtra = extra != null && extra !== '';
    return el('span', { class: 'badge ' + row.cls }, [
      el('span', { class: 'ico', 'aria-hidden': 'true', text: row.glyph }),
      hasExtra ? row.word + ' \u00B7 ' + String(extra) : row.word
    ]);
  }
  // ===== end core helpers =====

  // ===== views: sources and connections (renderApp, renderSources) =====

  /**
   * The product cloud's domain: the web console's host name shown in the
   * source bar (index.html) without its first label.
   */
  const CLOUD_DOMAIN = 'brindlecrew.example';

  /** The three sources, always in this order, with their connections-view texts. */
  const SOURCES = [
    { key: 'gateway', name: 'Tolvane 网关', impact: '模型对话与登录校验' },
    { key: 'cloud', name: '本产品云端 ' + CLOUD_DOMAIN, impact: '记忆上行与知识同步' },
    { key: 'conductor', name: '本机主协调', impact: '项目进度与人工门' }
  ];

  /** A reply's result (or any value) as an object to read fields from; {} for anything else. */
  function recordOf(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  }

  /** True when a field counts as set: present, and not empty, zero or false. */
  function isSet(value) {
    return value !== undefined && value !== null && value !== '' && value !== 0 && value !== false;
  }

  /** The first of the named fields of `rec` that is set, or undefined. */
  function firstSet(rec, names) {
    for (let i = 0; i < names.length; i++) {
      if (Object.prototype.hasOwnProperty.call(rec, names[i]) && isSet(rec[names[i]])) return rec[names[i]];
    }
    return undefined;
  }

  /** A runtime value as display text: texts as they came, other values as their JSON text. */
  function textOf(value) {
    if (value === undefined) return '';
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  /** The text of a failed call, shared by the build tag and the key form. */
  function notReadyText(reasonCode) {
    return '运行时未就绪（' + textOf(reasonCode) + '）';
  }

  /** Header build tag from `app.info`: version · channel · signature word. */
  function renderApp() {
    return invoke('app.info').then(function (reply) {
      const target = slot('build');
      if (!reply.ok) {
        fill(target, [notReadyText(reply.reasonCode)]);
        return;
      }
      const info = recordOf(reply.result);
      const signature = info.signatureState === 'UNSIGNED' ? '未签名构建'
        : info.signatureState === 'VERIFIED' ? '已校验签名' : '签名状态未校验';
      const piece = function (value) { return value === null ? '' : textOf(value); };
      fill(target, [[piece(info.version), piece(info.channel), signature].join(' · ')]);
    });
  }

  /**
   * Source bar badges and connections rows, both from one `sources.status`
   * reply. A failed call makes every source UNAVAILABLE with its reason code;
   * a missing source object makes that source UNAVAILABLE without one.
   */
  function renderSources() {
    return invoke('sources.status').then(function (reply) {
      const result = recordOf(reply.result);
      const rows = SOURCES.map(function (source) {
        let s = reply.ok ? result[source.key] : { state: 'UNAVAILABLE', reasonCode: reply.reasonCode };
        if (s === null || typeof s !== 'object' || Array.isArray(s)) s = { state: 'UNAVAILABLE' };
        const reason = s.reasonCode !== undefined && s.reasonCode !== null && s.reasonCode !== ''
          ? textOf(s.reasonCode) : '';
        // A reason code takes the place of the stale note.
        const extra = reason || (s.stale === true ? '显示的是上次数据' : '');
        fill(document.querySelector('[data-source="' + source.key + '"]'), [badge(s.state, extra)]);
        return el('li', { class: 'srcrow' }, [
          el('h2', { text: source.name }),
          el('p', null, [badge(s.state)]),
          el('p', { class: 'why-line', text: '原因：' + (reason || '无') }),
          el('p', { class: 'impact', text: '相关功能：' + source.impact })
        ]);
      });
      fill(slot('srcrows'), rows);
    });
  }
  // ===== end views: sources =====

  // ===== views: key and sign-in (readOb, renderOnboarding, initOnboarding, key form, renderLogin) =====

  /** Onboarding steps, equal to the `data-ob` values of the toggles, in order. */
  const OB_STEPS = ['registered', 'key-issued', 'topped-up'];
  /** Local-storage key of the onboarding record; the page's only stored state. */
  const OB_KEY = 'brindle-onboarding';
  /** The record as last read at start-up and changed by clicks; written back whole. */
  let obRecord = {};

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

  /**
   * Draws the checklist, the progress line, the lead text and the key form's
   * lock from the stored record. Returns whether every step is ticked.
   */
  function renderOnboarding() {
    return drawOnboarding(readOb());
  }

  /** Draws the checklist and the key form's lock from `record`; whether every step is ticked. */
  function drawOnboarding(record) {
    let ticked = 0;
    document.querySelectorAll('[data-ob]').forEach(function (button) {
      const on = record[button.getAttribute('data-ob')] === true;
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
      const item = button.closest('li');
      if (item) item.classList.toggle('done', on);
      if (on) ticked += 1;
    });
    const complete = ticked === OB_STEPS.length;
    const progress = document.getElementById('ob-progress');
    if (progress) progress.textContent = '已完成 ' + ticked + ' / ' + OB_STEPS.length;
    const lede = document.getElementById('key-lede');
    if (lede) {
      lede.textContent = complete
        ? '下面填入你在 Tolvane 拿到的 key。模型调用固定经 Tolvane 网关，不能改为其它地址。'
        : '先完成上面三步，再填 key。key 只存在这台电脑。';
    }
    const input = document.getElementById('k-input');
    if (input) input.disabled = !complete;
    const submit = document.querySelector('#key-form [type="submit"]');
    if (submit) submit.disabled = !complete;
    return complete;
  }

  /** Wires the three toggles; each click flips its step and writes the whole record. */
  function initOnboarding() {
    obRecord = readOb();
    document.querySelectorAll('[data-ob]').forEach(function (button) {
      button.addEventListener('click', function () {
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
    });
    renderOnboarding();
  }

  /**
   * Key form submit: the typed key goes to the runtime unchanged and leaves
   * the input before the call, so the page never holds it past this handler.
   */
  function onKeySubmit(event) {
    event.preventDefault();
    const input = document.getElementById('k-input');
    const key = input.value;
    input.value = '';
    return invoke('login.setKey', { key: key }).then(function (reply) {
      let text;
      if (!reply.ok) {
        text = notReadyText(reply.reasonCode);
      } else {
        const result = recordOf(reply.result);
        text = result.state === 'LOGGED_IN' ? '已登录'
          : '未登录：' + textOf(isSet(result.reasonCode) ? result.reasonCode : result.state);
      }
      fill(slot('key-result'), [text]);
      return refresh();
    });
  }

  /** Key deletion: no confirmation, no message; the refresh shows the new state. */
  function onKeyDelete() {
    return invoke('login.deleteKey').then(function () {
      return refresh();
    });
  }

  /** Sign-in state badge with its reason code, then the key's fingerprint when known. */
  function renderLogin() {
    return invoke('login.status').then(function (reply) {
      const target = slot('login-state');
      if (!reply.ok) {
        fill(target, [badge('UNAVAILABLE', reply.reasonCode)]);
        return;
      }
      const result = recordOf(reply.result);
      const fingerprint = result.keyFingerprint;
      fill(target, [
        badge(result.state, result.reasonCode),
        fingerprint !== undefined && fingerprint !== null && fingerprint !== ''
          ? el('span', { class: 'muted', text: '指纹 ' + textOf(fingerprint) }) : null
      ]);
    });
  }
  // ===== end views: key =====

  // ===== views: project progress and chat (renderProgress, stageCard, renderMemory, chat form) =====

  /**
   * Progress note, mainline card and stage cards from `conductor.overview`
   * and `conductor.stages`, both asked at once and rendered once both are in.
   */
  function renderProgress() {
    return Promise.all([invoke('conductor.overview'), invoke('conductor.stages')]).then(function (replies) {
      const ov = replies[0].ok ? recordOf(replies[0].result)
        : { state: 'UNAVAILABLE', reasonCode: replies[0].reasonCode };
      fill(slot('progress-note'), ['数据来自本机主协调 · 只读'
        + (isSet(ov.lastUpdatedAt) ? ' · 最后更新 ' + textOf(ov.lastUpdatedAt) : '')]);

      const content = [el('p', { class: 'state-line' }, [
        badge(ov.state, ov.reasonCode),
        ov.stale === true ? el('span', { class: 'muted', text: '主协调未运行时显示的是上次数据，不代表正在运行' }) : null
      ])];
      const detail = ov.overview;
      if (detail !== null && typeof detail === 'object' && !Array.isArray(detail)) {
        content.push(el('details', { class: 'prompt' }, [
          el('summary', { text: '当前 exact prompt' }),
          el('pre', { text: isSet(detail.nextExactPrompt) ? textOf(detail.nextExactPrompt) : '（无）' })
        ]));
        content.push(el('p', { class: 'coord' }, [
          el('span', { class: 'k', text: '恢复坐标' }),
          el('code', { text: detail.recovery === undefined ? '{}' : JSON.stringify(detail.recovery) })
        ]));
        content.push(el('p', { class: 'coord' }, [
          el('span', { class: 'k', text: '分支' }),
          el('code', { text: detail.branchState === undefined ? '（无）' : textOf(detail.branchState) })
        ]));
        if (Array.isArray(detail.unverifiedReasons) && detail.unverifiedReasons.length > 0) {
          content.push(el('p', { class: 'meta reason', text: 'UNVERIFIED 原因：' + joinTexts(detail.unverifiedReasons) }));
        }
      } else if (ov.state !== 'RUNNING') {
        content.push(el('p', { class: 'muted', text: '本机主协调未提供进度；离线期间不显示“运行中”，也不显示为空项目。' }));
      }
      fill(slot('progress'), content);

      const st = replies[1].ok ? recordOf(replies[1].result) : { state: 'UNAVAILABLE' };
      if (Array.isArray(st.stages)) {
        fill(slot('stages'), st.stages.map(stageCard));
      } else {
        fill(slot('stages'), [el('li', { class: 'fcard' }, [badge(st.state, st.reasonCode)])]);
      }
    });
  }

  /** A list of runtime texts joined with ", ". */
  function joinTexts(list) {
    return list.map(textOf).join(', ');
  }

  /** The card of one stage item, read with the name, state and reason fall-backs. */
  function stageCard(item) {
    const stage = recordOf(item);
    const name = firstSet(stage, ['stage', 'stageId', 'id', 'name']);
    let state = firstSet(stage, ['status', 'state']);
    if (state === undefined) state = 'UNVERIFIED';
    let reason = firstSet(stage, ['reasonCode', 'reason']);
    if (reason === undefined && Array.isArray(stage.unverifiedReasons) && stage.unverifiedReasons.length > 0) {
      reason = joinTexts(stage.unverifiedReasons);
    }
    return el('li', { class: 'fcard' }, [
      el('p', { class: 'fcard-top' }, [
        el('span', { class: 'fid', text: name === undefined ? '未命名阶段' : textOf(name) }),
        badge(state)
      ]),
      reason !== undefined ? el('p', { class: 'meta reason', text: '原因 ' + textOf(reason) }) : null,
      state === 'PENDING_HUMAN' ? el('a', { class: 'btn ghost', href: '#gates', text: '去人工门处理' }) : null
    ]);
  }

  /** One term/value row of a description list. */
  function kvRow(term, value) {
    return el('div', null, [el('dt', { text: term }), el('dd', null, [value])]);
  }

  /** Memory card: pairing, sync, knowledge freshness and quota from `memory.status`. */
  function renderMemory() {
    return invoke('memory.status').then(function (reply) {
      const target = slot('memory');
      if (!reply.ok) {
        fill(target, [kvRow('状态', badge('UNAVAILABLE', reply.reasonCode))]);
        return;
      }
      const result = recordOf(reply.result);
      const has = function (name) {
        return result[name] !== null && typeof result[name] === 'object' && !Array.isArray(result[name]);
      };
      const pairing = recordOf(result.pairing);
      const sync = recordOf(result.sync);
      const freshness = firstSet(recordOf(result.freshness), ['freshness', 'state']);
      const quota = recordOf(result.quota);
      let quotaValue;
      if (has('quota') && quota.state === 'UNAVAILABLE') {
        quotaValue = badge('UNAVAILABLE', quota.reason);
      } else if (has('quota') && quota.used !== undefined && quota.limit !== undefined) {
        quotaValue = textOf(quota.used) + ' / ' + textOf(quota.limit);
      } else if (has('quota') && isSet(quota.state)) {
        // Without both numbers the quota shows the state the runtime gave.
        quotaValue = badge(quota.state, quota.reason);
      } else {
        quotaValue = '不可用';
      }
      fill(target, [
        kvRow('配对', !has('pairing') ? badge('UNAVAILABLE')
          : pairing.state === 'PAIRED' ? badge('AVAILABLE', pairing.state) : badge('UNAVAILABLE', pairing.state)),
        kvRow('同步', has('sync') ? badge(sync.state, sync.reason) : badge('')),
        kvRow('知识新鲜度', freshness === undefined ? '不可用' : textOf(freshness)),
        kvRow('配额', quotaValue)
      ]);
    });
  }

  /** Chat form submit: one user message, sent as typed unless it is blank. */
  function onChatSubmit(event) {
    event.preventDefault();
    const content = document.getElementById('chat-input').value;
    if (content.trim() === '') return Promise.resolve();
    return invoke('chat.send', { messages: [{ role: 'user', content: content }] }).then(function (reply) {
      const result = reply.ok ? recordOf(reply.result) : { state: 'UNAVAILABLE', reasonCode: reply.reasonCode };
      fill(slot('chat-reply'), [result.state === 'OK' ? textOf(result.reply)
        : '未发送：' + textOf(isSet(result.reasonCode) ? result.reasonCode : result.state)]);
    });
  }
  // ===== end views: progress =====

  // ===== views: human gates (renderGates, gateCard) =====

  /** The three decisions a gate card offers, in order. */
  const DECISIONS = [
    { decision: 'approve', label: '批准', classes: 'btn primary' },
    { decision: 'request-changes', label: '需要修改', classes: 'btn ghost' },
    { decision: 'reject', label: '驳回', classes: 'btn danger-ghost' }
  ];

  /** Why-line id of a gate: "why-" and the id with every other character than [A-Za-z0-9_-] as "_". */
  function whyLineId(gateId) {
    return 'why-' + gateId.replace(/[^A-Za-z0-9_-]/gu, '_');
  }

  /**
   * Pending gates from `conductor.gates`: the navigation count and one card
   * per gate. Without a `gates` list the drawer shows why, and no card.
   */
  function renderGates() {
    return invoke('conductor.gates').then(function (reply) {
      const rec = reply.ok ? recordOf(reply.result) : { state: 'UNAVAILABLE', reasonCode: reply.reasonCode };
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
        fill(target, gates.map(function (g) { return gateCard(g, rec.decisionRoute); }));
      }
    });
  }

  /**
   * The card of one gate record. With `route` UNAVAILABLE every decision
   * button is disabled and described by the why line, which says so.
   */
  function gateCard(g, route) {
    const gate = recordOf(g);
    const idField = firstSet(gate, ['gateId', 'id']);
    const id = idField === undefined ? '' : textOf(idField);
    const whyId = whyLineId(id);
    const disabled = route === 'UNAVAILABLE';
    let title = firstSet(gate, ['title', 'kind']);
    title = title === undefined ? '人工门' : textOf(title);
    if (isSet(gate.feature)) title += ' · ' + textOf(gate.feature);
    const state = firstSet(gate, ['state']);

    const rows = [kvRow('门', el('code', { text: id })), kvRow('状态', badge(state === undefined ? 'PENDING' : state))];
    if (Object.prototype.hasOwnProperty.call(gate, 'generation')) {
      rows.push(kvRow('generation', el('code', { text: textOf(gate.generation) })));
    }
    const buttons = DECISIONS.map(function (d) {
      const button = el('button', { type: 'button', class: d.classes, text: d.label });
      if (disabled) {
        button.disabled = true;
        button.setAttribute('aria-describedby', whyId);
      }
      button.addEventListener('click', function () {
        decideGate(button, id, d.decision, disabled);
      });
      return button;
    });
    return el('article', { class: 'gcard' }, [
      el('h2', { text: title }),
      el('dl', { class: 'kv compact' }, rows),
      el('div', { class: 'row' }, buttons),
      el('p', {
        id: whyId, class: 'why', role: 'status',
        text: disabled ? '▲ 决定路由不可用：本机主协调未提供提交入口，本窗口不暂存决定。' : ''
      })
    ]);
  }

  /**
   * Hands one decision to the conductor. The clicked button stays disabled
   * until its reply; the result goes into whichever why line carries the
   * gate's id when the reply arrives, then the drawer is read again.
   */
  function decideGate(button, gateId, decision, cardDisabled) {
    button.disabled = true;
    return invoke('conductor.decide', { gateId: gateId, decision: decision }).then(function (reply) {
      const result = reply.ok ? recordOf(reply.result) : { accepted: false, reasonCode: reply.reasonCode };
      fill(document.getElementById(whyLineId(gateId)), [result.accepted === true
        ? '已提交给本机主协调（commandId ' + textOf(result.commandId) + '）'
        : '未提交：' + textOf(result.reasonCode)]);
      button.disabled = cardDisabled;
      return renderGates();
    });
  }
  // ===== end views: gates =====

  // ===== views: host plugins (hp, HOST_NAMES, hpBadge, HP_REASONS, renderHosts, hpPoll, hpInstall, hpUninstall) =====
  /** Text of a runtime value that may be missing: nothing for null/undefined. */
  function hpText(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  /** Display names of the known host keys; any other key is shown as received. */
  const HOST_NAMES = { 'claude-code': 'Claude Code', codex: 'Codex' };

  /** Next-step text after a host's reason code; unknown codes get HP_RETRY. */
  const HP_REASONS = {
    KEY_NOT_VALIDATED: '先完成上方 key 校验，再安装。',
    HOST_NOT_FOUND: '本机未找到该宿主，请按官方方式安装后重试。',
    INSTALL_LAYOUT_MISMATCH: '安装包不完整或被改动，请重新下载安装本客户端。',
    HOST_COMMAND_FAILED: '宿主命令执行失败，可重试；反复出现请在宿主里检查插件设置。',
    HOST_COMMAND_TIMEOUT: '宿主命令超时，可重试。',
    HOST_OUTPUT_INVALID: '无法读取宿主插件列表，可能是宿主版本过旧。',
    HOST_BUSY: '该宿主正有操作在进行，请稍候。',
    HOST_PATH_UNSAFE: '数据目录路径含 & | < > ^ % ! ( ) 等特殊字符，无法安全调用该宿主（.cmd 形态）。'
  };
  const HP_RETRY = '可重试。';

  /** Host states whose host can take an install. */
  const HP_SELECTABLE = ['not-installed', 'update-available', 'failed'];
  /** Host states during which the list is re-read every HP_REREAD_MS. */
  const HP_MOVING = ['installing', 'removing'];
  const HP_REREAD_MS = 2000;

  /**
   * The host plugin card's state, alive as long as the page. `picked` is a Map
   * because its keys come from the runtime (a key such as "__proto__" must stay
   * an ordinary key).
   */
  const hp = {
    hosts: [],
    picked: new Map(),
    confirming: null,
    busy: false,
    loggedIn: false,
    timer: null
  };

  /** Display name of a host key: the table's own rows, else the key as received. */
  function hpName(key) {
    return typeof key === 'string' && Object.hasOwn(HOST_NAMES, key) ? HOST_NAMES[key] : hpText(key);
  }

  /** Host state badge: same mark-up as `badge`, never with an extra text. */
  function hpBadge(h) {
    let cls = 'neutral';
    let glyph = '○';
    let text;
    switch (h.state) {
      case 'not-detected': text = '未检测到'; break;
      case 'not-installed': text = '未安装'; break;
      case 'installing': cls = 'run'; glyph = '●'; text = '安装中'; break;
      case 'removing': cls = 'run'; glyph = '●'; text = '移除中'; break;
      case 'installed': cls = 'ok'; glyph = '✓'; text = '已安装 ' + hpText(h.installedVersion); break;
      case 'update-available': cls = 'warn'; glyph = '▲'; text = '可更新到 ' + hpText(h.bundledVersion); break;
      case 'failed': cls = 'bad'; glyph = '■'; text = '失败'; break;
      default: text = hpText(h.state) || '未知';
    }
    return el('span', { class: 'badge ' + cls }, [el('span', { class: 'ico', 'aria-hidden': 'true', text: glyph }), text]);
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
    return Promise.all([invoke('plugin.hosts'), invoke('login.status')]).then(([hosts, login]) => {
      hp.loggedIn = Boolean(login && login.ok === true && login.result && login.result.state === 'LOGGED_IN');
      if (!hosts || hosts.ok !== true) {
        // Emptying the list makes the next good read choose the selectable hosts anew.
        hp.hosts = [];
        fill(slot('hp-rows'), [el('li', {}, [badge('UNAVAILABLE', hosts ? hosts.reasonCode : '')])]);
        return;
      }
      const first = hp.hosts.length === 0;
      const list = hosts.result && Array.isArray(hosts.result.hosts) ? hosts.result.hosts : [];
      hp.hosts = list.filter((h) => h !== null && typeof h === 'object');
      if (first) {
        for (const h of hp.hosts) hp.picked.set(h.host, selectable(h));
      }
      renderHostRows();
      hpPoll();
    });
  }

  /** Redraws rows, gate line and install button from `hp` alone. */
  function renderHostRows() {
    fill(slot('hp-rows'), hp.hosts.length > 0
      ? hp.hosts.map(hpRow)
      : [el('li', { class: 'help', text: '正在读取本机宿主…' })]);
    fill(slot('hp-gate'), hp.loggedIn ? [] : [
      el('span', { text: '需先完成 key 校验（插件运行时在本机读取它）。 ' }),
      el('a', { class: 'btn link', href: '#key-form', text: '去填写 key' })
    ]);
    const chosen = hp.hosts.filter(hpChosen);
    const button = document.getElementById('hp-install');
    if (!button) return;
    if (chosen.length > 0 && chosen.every((h) => h.state === 'update-available')) {
      button.textContent = '更新到 ' + hpText(chosen[0].bundledVersion);
    } else {
      button.textContent = '安装到所选宿主' + (chosen.length > 0 ? '（' + chosen.length + '）' : '');
    }
    button.disabled = !hp.loggedIn || hp.busy || chosen.length === 0;
  }

  /** One host row: choice box, body lines, and the removal controls. */
  function hpRow(h) {
    const name = hpName(h.host);
    const can = selectable(h) && hp.loggedIn && !hp.busy;
    const box = el('button', {
      type: 'button',
      class: 'hp-check',
      role: 'checkbox',
      'aria-label': '选择 ' + name,
      'aria-checked': can && hp.picked.get(h.host) === true ? 'true' : 'false'
    });
    box.disabled = !can;
    box.addEventListener('click', () => {
      hp.picked.set(h.host, hp.picked.get(h.host) !== true);
      renderHostRows();
    });

    const lines = [el('p', { class: 'hp-name' }, [el('strong', { text: name }), ' ', hpBadge(h)])];
    if (h.state === 'not-detected') {
      lines.push(el('p', { class: 'help', text: '本机未找到 ' + name + '。请按官方方式安装后回到这里。' }));
    }
    if (h.state === 'update-available') {
      lines.push(el('p', {
        class: 'help',
        text: '已装 ' + (hpText(h.installedVersion) || '?') + '，安装包内是 ' + hpText(h.bundledVersion) + '。'
      }));
    }
    // Told before the plugin is installed too, so the user knows it up front.
    if (h.limitation === 'CODEX_WRITE_TOOLS_UNAVAILABLE' || (h.host === 'codex' && h.detected === true)) {
      lines.push(el('p', { class: 'help', text: 'Codex 下写证据类工具暂不可用（读类可用）。' }));
    }
    const reason = hpText(h.reason);
    if (reason) {
      const next = Object.hasOwn(HP_REASONS, reason) ? HP_REASONS[reason] : HP_RETRY;
      lines.push(el('p', { class: 'meta reason' }, [el('code', { text: reason }), ' ' + next]));
    }

    const kids = [box, el('div', { class: 'hp-body' }, lines)];
    if (h.state === 'installed' || h.state === 'update-available') {
      kids.push(el('div', { class: 'row hp-actions' }, hpActions(h)));
    }
    return el('li', { class: 'hp-row' }, kids);
  }

  /** Removal controls of an installed host: one button, or confirm and cancel. */
  function hpActions(h) {
    if (hp.confirming !== null && hp.confirming === h.host) {
      // Not disabled while busy: a removal already awaiting confirmation may go.
      const confirm = el('button', { type: 'button', class: 'btn danger-ghost', text: '确认移除' });
      confirm.addEventListener('click', () => {
        hp.confirming = null;
        hpUninstall(h.host);
      });
      const cancel = el('button', { type: 'button', class: 'btn ghost', text: '取消' });
      cancel.addEventListener('click', () => {
        hp.confirming = null;
        renderHostRows();
      });
      return [confirm, cancel];
    }
    const remove = el('button', { type: 'button', class: 'btn ghost', text: '从此宿主移除' });
    remove.disabled = hp.busy;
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
    if (keys.length === 0) return Promise.resolve();
    hp.busy = true;
    renderHostRows();
    fill(slot('hp-result'), ['正在通过宿主自己的插件命令安装…']);
    return invoke('plugin.install', { hosts: keys }).then((reply) => {
      hp.busy = false;
      let line;
      if (reply && reply.ok === true) {
        const results = reply.result && Array.isArray(reply.result.results) ? reply.result.results : [];
        line = results.filter((r) => r !== null && typeof r === 'object').map((r) => hpName(r.host) + '：' +
          (r.ok === true ? '已安装 ' + hpText(r.installedVersion) : '失败 ' + hpText(r.reason))).join('；');
      } else {
        line = '运行时未就绪（' + hpText(reply && reply.reasonCode) + '）';
      }
      fill(slot('hp-result'), [line]);
      return renderHosts();
    });
  }

  /** Removes the plugin from one host; called from "确认移除". */
  function hpUninstall(host) {
    hp.busy = true;
    renderHostRows();
    return invoke('plugin.uninstall', { host }).then((reply) => {
      hp.busy = false;
      const ok = reply && reply.ok === true;
      const res = ok ? (reply.result || {}) : { ok: false, reason: reply && reply.reasonCode };
      fill(slot('hp-result'), [hpName(host) + '：' + (res.ok === true ? '已移除' : '移除失败 ' + hpText(res.reason))]);
      return renderHosts();
    });
  }
  // ===== end views: hosts =====

  // ===== views: device pairing (PAIR_NEXT, pairNext, pairLoggedIn, renderPairing, pairing form) =====
  /** Next-step text for a reason code or a redeem/pairing state word. */
  const PAIR_NEXT = {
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
  };
  const PAIR_UNKNOWN = '未识别的原因：请截图联系我们，并到「我的后台」重新取码再试。';

  /** The latest `login.status` said LOGGED_IN; gates the redeem button. */
  let pairLoggedIn = false;

  /** Text of a runtime value that may be missing: nothing for null/undefined. */
  function pairText(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  /** Next step: the code's text, else the state's, else the unrecognised text. */
  function pairNext(code, state) {
    if (typeof code === 'string' && Object.hasOwn(PAIR_NEXT, code)) return PAIR_NEXT[code];
    if (typeof state === 'string' && Object.hasOwn(PAIR_NEXT, state)) return PAIR_NEXT[state];
    return PAIR_UNKNOWN;
  }

  /** Pairing badge: same mark-up as `badge`, with the card's own words. */
  function pairBadge(cls, glyph, text) {
    return el('span', { class: 'badge ' + cls }, [el('span', { class: 'ico', 'aria-hidden': 'true', text: glyph }), text]);
  }

  /** Reads the memory and sign-in states together; redraws state line, button, gate text. */
  function renderPairing() {
    return Promise.all([invoke('memory.status'), invoke('login.status')]).then(([memory, login]) => {
      pairLoggedIn = Boolean(login && login.ok === true && login.result && login.result.state === 'LOGGED_IN');
      let state = '';
      let reason = '';
      if (memory && memory.ok === true) {
        const pairing = memory.result && memory.result.pairing;
        if (pairing !== null && typeof pairing === 'object') {
          state = pairText(pairing.state);
          reason = pairText(pairing.reason) || pairText(pairing.reasonCode);
        }
      } else {
        reason = pairText(memory && memory.reasonCode);
      }
      const paired = state === 'PAIRED';
      fill(slot('pair-state'), paired
        ? [pairBadge('ok', '✓', '已配对')]
        : [pairBadge('warn', '▲', '未配对' + (reason ? ' · ' + reason : '')),
          reason ? el('span', { class: 'muted', text: ' ' + pairNext(reason, state) }) : '']);

      const submit = document.querySelector('#pair-form [type="submit"]');
      if (submit) submit.disabled = !pairLoggedIn;

      const result = slot('pair-result');
      if (!result) return;
      if (!pairLoggedIn && !paired) {
        result.textContent = PAIR_NEXT.NOT_LOGGED_IN;
      } else if (result.textContent === PAIR_NEXT.NOT_LOGGED_IN) {
        // Only the gate text goes; a redemption's own result line stays.
        result.textContent = '';
      }
    });
  }

  /** Submit of `pair-form`: the code lives only from here to the request. */
  function onPairSubmit(event) {
    if (event) event.preventDefault();
    const input = document.getElementById('pair-input');
    const code = input ? input.value.trim() : '';
    if (input) input.value = '';
    if (code === '') return Promise.resolve();
    const result = slot('pair-result');
    if (result) result.textContent = '正在兑换…';
    return invoke('memory.redeemPairing', { pairingCode: code }).then((reply) => {
      const res = reply && reply.ok === true
        ? (reply.result !== null && typeof reply.result === 'object' ? reply.result : {})
        : { state: 'FAILED', reasonCode: reply && reply.reasonCode };
      const line = res.state === 'PAIRED'
        ? '已配对：这台电脑会同步你的云端记忆。'
        : '未配对：' + (pairText(res.reasonCode) || pairText(res.state)) + ' — ' + pairNext(res.reasonCode, res.state);
      if (result) result.textContent = line;
      return refresh();
    });
  }
  // ===== end views: pairing =====

  // ===== views: install and update (renderUpdate, copy button) =====
  /** Text of a runtime value, or "未知" when it is missing or empty. */
  function updText(v) {
    return v === undefined || v === null || v === '' ? '未知' : String(v);
  }

  /** Fills the update card once both `app.info` and `update.status` have answered. */
  function renderUpdate() {
    return Promise.all([invoke('app.info'), invoke('update.status')]).then(([app, update]) => {
      const info = app && app.ok === true && app.result !== null && typeof app.result === 'object' ? app.result : {};
      const upd = update && update.ok === true && update.result !== null && typeof update.result === 'object'
        ? update.result
        : { state: 'UNAVAILABLE', downloadPage: '' };
      const signature = info.signatureState === 'UNSIGNED' ? 'UNSIGNED' : 'UNVERIFIED';
      fill(slot('update'), [
        el('div', {}, [
          el('dt', { text: '当前版本' }),
          el('dd', {}, [updText(info.version) + ' · 渠道 ' + updText(info.channel) + ' ', badge(signature)])
        ]),
        el('div', {}, [
          el('dt', { text: '自动更新' }),
          el('dd', {}, [upd.state === 'DISABLED' ? badge('DISABLED', '签名密钥未发布') : badge(upd.state)])
        ])
      ]);
      const page = slot('download-page');
      if (page) {
        const address = upd.downloadPage;
        // Plain text only: the page has no way to open an outside address.
        page.textContent = address === undefined || address === null ? '' : String(address);
      }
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
    } catch (_) {
      return Promise.resolve();
    }
  }
  // ===== end views: update =====

  // ===== core: refresh, routing, start-up wiring, poll (owner: page core) =====
  // Handlers the view regions define and the start-up below wires, by name:
  //   initOnboarding()   onboarding checklist, run first at start-up
  //   onKeySubmit(ev)    submit of #key-form
  //   onKeyDelete(ev)    click on #key-delete
  //   hpInstall(ev)      click on #hp-install
  //   onPairSubmit(ev)   submit of #pair-form
  //   onChatSubmit(ev)   submit of #chat-form
  //   onCopy(ev)         click on #copy-download
  // Renderers (no arguments, each issues all of its calls at once and
  // returns a promise): renderApp, renderSources, renderLogin, renderHosts,
  // renderPairing, renderProgress, renderGates, renderMemory, renderUpdate.
  // Handlers and renderers are referenced only when called, so each view
  // region stands on its own.

  const POLL_MS = 5000;

  // Runs one renderer or handler so that a synchronous throw becomes a
  // rejected promise instead of stopping the ones that follow it. Rejections
  // are left unhandled on purpose: a fault in a view still shows as an
  // error in the page, it just does not stop the other views.
  function run(fn) {
    try {
      return Promise.resolve(fn());
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // All nine renderers, started together in this order; settles when all
  // have settled (rejected with the first fault, if a renderer failed).
  // Nothing is shared between renderers.
  function refresh() {
    return Promise.allSettled([
      run(function () { return renderApp(); }),
      run(function () { return renderSources(); }),
      run(function () { return renderLogin(); }),
      run(function () { return renderHosts(); }),
      run(function () { return renderPairing(); }),
      run(function () { return renderProgress(); }),
      run(function () { return renderGates(); }),
      run(function () { return renderMemory(); }),
      run(function () { return renderUpdate(); })
    ]).then(function (results) {
      for (const r of results) {
        if (r.status === 'rejected') throw r.reason;
      }
      return undefined;
    });
  }

  // The view named by the fragment; anything else (no fragment, "#main",
  // "#key-form") falls back to `key`, as the style sheet does.
  function currentView() {
    const name = window.location.hash.replace(/^#/, '');
    return VIEWS.indexOf(name) >= 0 ? name : 'key';
  }

  // --bar-bottom: the source bar's lower edge in the viewport, whole CSS
  // pixels, never negative. The drawer's top and the views' scroll margin
  // hang on it.
  function syncBar() {
    const bar = document.getElementById('sourcebar');
    if (!bar) return;
    const bottom = Math.max(0, Math.floor(bar.getBoundingClientRect().bottom + 0.5));
    document.documentElement.style.setProperty('--bar-bottom', bottom + 'px');
  }

  function scrollHome() {
    window.requestAnimationFrame(function () {
      window.scrollTo(0, 0);
      syncBar();
    });
  }

  // The drawer heading takes the focus without scrolling the page.
  function focusDrawer() {
    const heading = document.getElementById('gates-h');
    if (!heading) return;
    heading.setAttribute('tabindex', '-1');
    heading.focus({ preventScroll: true });
  }

  // Brings navigation, focus, scroll position and --bar-bottom in line with
  // the fragment. The style sheet alone shows and hides the views.
  function syncView() {
    const view = currentView();
    for (const link of document.querySelectorAll('nav.seg a[data-view]')) {
      if (link.getAttribute('data-view') === view) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
    syncBar();
    if (view === 'gates') {
      focusDrawer();
    } else {
      // The browser scrolls to the fragment's target after hashchange; going
      // home one frame later makes ours the last scroll.
      scrollHome();
    }
    syncBar();
  }

  function onSubmit(id, handler) {
    const form = document.getElementById(id);
    if (!form) return;
    form.addEventListener('submit', function (ev) {
      // A form must never be sent as a navigation (it would put the typed
      // text into the address); its handler does the work.
      ev.preventDefault();
      handler(ev);
    });
  }

  function onClick(id, handler) {
    const node = document.getElementById(id);
    if (node) node.addEventListener('click', function (ev) { handler(ev); });
  }

  function pollTick() {
    run(function () { return renderSources(); });
    const view = currentView();
    if (view === 'status') run(function () { return renderProgress(); });
    else if (view === 'gates') run(function () { return renderGates(); });
  }

  function start() {
    run(function () { return initOnboarding(); });

    onSubmit('key-form', function (ev) { return onKeySubmit(ev); });
    onClick('key-delete', function (ev) { return onKeyDelete(ev); });
    onClick('hp-install', function (ev) { return hpInstall(ev); });
    onSubmit('pair-form', function (ev) { return onPairSubmit(ev); });
    onSubmit('chat-form', function (ev) { return onChatSubmit(ev); });
    onClick('copy-download', function (ev) { return onCopy(ev); });

    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape' && currentView() === 'gates') window.location.hash = '#status';
    });

    window.addEventListener('hashchange', syncView);
    window.addEventListener('resize', syncBar);
    window.addEventListener('scroll', syncBar, { passive: true });
    window.addEventListener('load', function () {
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
    refresh();

    // Runs for the life of the page; a tick never waits for the last one.
    window.setInterval(pollTick, POLL_MS);
  }

  // The script element is deferred, so the document is parsed by now; the
  // check keeps the page whole if it is ever loaded without `defer`.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
  // ===== end core wiring =====
}());
