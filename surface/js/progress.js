// Operator console: the status view's project progress, memory and chat.

/**
 * Progress note, mainline card and stage cards from `conductor.overview`
 * and `conductor.stages`, both asked at once and rendered once both are in.
 */
function renderProgress() {
  return drawChanges(renderProgress, ['conductor.overview', 'conductor.stages'], (overview, stages) => {
    const overviewRecord = resultOf(overview, { state: 'UNAVAILABLE' });
    const updated = textOf(firstSet(overviewRecord, ['lastUpdatedAt']));
    fill(slot('progress-note'), ['数据来自本机主协调 · 只读' + (updated !== '' ? ' · 最后更新 ' + updated : '')]);

    const content = [el('p', { class: 'state-line' }, [
      badge(overviewRecord.state, overviewRecord.reasonCode),
      overviewRecord.stale === true ? el('span', { class: 'muted', text: '主协调未运行时显示的是上次数据，不代表正在运行' }) : null
    ])];
    if (isRecord(overviewRecord.overview)) {
      content.push(...mainlineDetail(overviewRecord.overview, openPrompt()));
    } else if (overviewRecord.state !== 'RUNNING') {
      content.push(el('p', { class: 'muted', text: '本机主协调未提供进度；离线期间不显示“运行中”，也不显示为空项目。' }));
    }
    fill(slot('progress'), content);

    const stagesRecord = succeeded(stages) ? recordOf(stages.result) : { state: 'UNAVAILABLE' };
    fill(slot('stages'), Array.isArray(stagesRecord.stages) ? stagesRecord.stages.map(stageCard)
      : [el('li', { class: 'fcard' }, [badge(stagesRecord.state, stagesRecord.reasonCode)])]);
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
function termRow(term, value) {
  return el('div', null, [el('dt', { text: term }), el('dd', null, [value])]);
}

/** Memory card: pairing, sync, knowledge freshness and quota from `memory.status`. */
function renderMemory() {
  return drawLatest(renderMemory, ['memory.status'], (reply) => {
    const target = slot('memory');
    if (!succeeded(reply)) {
      fill(target, [termRow('状态', badge('UNAVAILABLE', reply.reasonCode))]);
      return;
    }
    const result = recordOf(reply.result);
    const pairing = result.pairing;
    const sync = result.sync;
    const freshness = textOf(firstSet(recordOf(result.freshness), ['freshness', 'state']));
    fill(target, [
      termRow('配对', !isRecord(pairing) ? badge('UNAVAILABLE')
        : pairing.state === 'PAIRED' ? badge('AVAILABLE', pairing.state) : badge('UNAVAILABLE', pairing.state)),
      termRow('同步', isRecord(sync) ? badge(sync.state, sync.reason) : badge('')),
      termRow('知识新鲜度', freshness === '' ? '不可用' : freshness),
      termRow('配额', quotaValue(result.quota))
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
