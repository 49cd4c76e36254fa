// Status view: progress note, mainline card, stage cards, memory card, chat.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWith, ok, fail, text, texts, refresh } from './fixtures.mjs';

/** The mainline card as a list of "tag.class: text" lines, one per child. */
function mainline(page) {
  return page.evaluate(() => [...document.querySelector('[data-slot="progress"]').children].map((n) => {
    if (n.tagName === 'DETAILS') {
      return `DETAILS.${n.className}${n.open ? '(open)' : ''}: ${n.querySelector('summary').textContent} | ${n.querySelector('pre').textContent}`;
    }
    if (n.classList.contains('coord')) return `P.coord: ${n.querySelector('.k').textContent} | ${n.querySelector('code').textContent}`;
    const extra = [...n.querySelectorAll('span.muted')].map((m) => ` [${m.textContent}]`).join('');
    const b = n.querySelector('.badge');
    return `${n.tagName}.${n.className}: ${b ? b.textContent : n.textContent}${extra}`;
  }));
}

const NO_PROGRESS = 'P.muted: 本机主协调未提供进度；离线期间不显示“运行中”，也不显示为空项目。';
const STALE = ' [主协调未运行时显示的是上次数据，不代表正在运行]';

test('mainline card and note: detail, fall-backs, stale and failed overviews', async () => {
  const cases = [
    {
      name: 'running with full detail',
      reply: ok({
        state: 'RUNNING', lastUpdatedAt: '2026-12-16 10:04',
        overview: { nextExactPrompt: 'Run\n  the tests', recovery: { stage: 's2', at: [1, 2] }, branchState: 'ahead 2', unverifiedReasons: ['no CI run', 'dirty tree'] },
      }),
      note: '数据来自本机主协调 · 只读 · 最后更新 2026-12-16 10:04',
      card: [
        'P.state-line: ●运行中',
        'DETAILS.prompt: 当前 exact prompt | Run\n  the tests',
        'P.coord: 恢复坐标 | {"stage":"s2","at":[1,2]}',
        'P.coord: 分支 | ahead 2',
        'P.meta reason: UNVERIFIED 原因：no CI run, dirty tree',
      ],
    },
    {
      name: 'overview without prompt, recovery or reasons; branch not text',
      reply: ok({ state: 'UNVERIFIED', reasonCode: 'NO_EVIDENCE', overview: { branchState: { ahead: 0 }, unverifiedReasons: [] } }),
      note: '数据来自本机主协调 · 只读',
      card: ['P.state-line: ▲UNVERIFIED · NO_EVIDENCE', 'DETAILS.prompt: 当前 exact prompt | （无）', 'P.coord: 恢复坐标 | {}', 'P.coord: 分支 | {"ahead":0}'],
    },
    {
      name: 'stale and not running, no overview',
      reply: ok({ state: 'NOT_RUNNING', stale: true, lastUpdatedAt: '' }),
      note: '数据来自本机主协调 · 只读',
      card: [`P.state-line: ■未运行${STALE}`, NO_PROGRESS],
    },
    {
      name: 'running without overview: the state line alone',
      reply: ok({ state: 'RUNNING', lastUpdatedAt: 'yesterday' }),
      note: '数据来自本机主协调 · 只读 · 最后更新 yesterday',
      card: ['P.state-line: ●运行中'],
    },
    {
      name: 'call failed',
      reply: fail('RUNTIME_NOT_READY'),
      note: '数据来自本机主协调 · 只读',
      card: ['P.state-line: ■不可用 · RUNTIME_NOT_READY', NO_PROGRESS],
    },
  ];
  const c = await openWith({}, { clock: true });
  for (const k of cases) {
    c.reply('conductor.overview', k.reply);
    await refresh(c);
    assert.equal(await text(c.page, '[data-slot="progress-note"]'), k.note, k.name);
    assert.deepEqual(await mainline(c.page), k.card, k.name);
  }
});

/** The stage grid: per card its name, badge, reason line and link. */
function stages(page) {
  return page.evaluate(() => [...document.querySelector('[data-slot="stages"]').children].map((li) => ({
    tag: `${li.tagName}.${li.className}`,
    name: li.querySelector('.fcard-top .fid')?.textContent ?? null,
    badge: li.querySelector('.badge')?.textContent ?? null,
    reason: li.querySelector('p.meta.reason')?.textContent ?? null,
    link: li.querySelector('a') ? `${li.querySelector('a').className} ${li.querySelector('a').getAttribute('href')} ${li.querySelector('a').textContent}` : null,
  })));
}

const card = (name, badge, reason = null, link = null) => ({ tag: 'LI.fcard', name, badge, reason, link });
const GATES_LINK = 'btn ghost #gates 去人工门处理';

test('stage cards: name, state and reason fall-backs; the drawer link only for PENDING_HUMAN; failures', async () => {
  const cases = [
    {
      name: 'fall-backs',
      reply: ok({
        stages: [
          { stage: 'bridge', stageId: 's1', status: 'COMPLETE', state: 'BLOCKED' },
          {},
          { stageId: 's3', state: 'PENDING_HUMAN', reason: 'needs review' },
          { stage: '', stageId: 0, id: false, name: 'n4', status: '', state: 'BLOCKED', unverifiedReasons: ['a', 'b'] },
          { id: 'i5', status: 'UNVERIFIED', reasonCode: '', reason: '', unverifiedReasons: [] },
          { name: 'n6', status: 'pending_human', reasonCode: 'R6', unverifiedReasons: ['ignored'] },
        ],
      }),
      grid: [
        card('bridge', '✓COMPLETE'),
        card('未命名阶段', '▲UNVERIFIED'),
        card('s3', '◆PENDING_HUMAN', '原因 needs review', GATES_LINK),
        card('n4', '■BLOCKED', '原因 a, b'),
        card('i5', '▲UNVERIFIED'),
        card('n6', '○pending_human', '原因 R6'),
      ],
    },
    { name: 'empty list: no placeholder', reply: ok({ stages: [] }), grid: [] },
    {
      name: 'no list: the runtime says why',
      reply: ok({ state: 'NOT_RUNNING', reasonCode: 'CONDUCTOR_OFFLINE' }),
      grid: [{ tag: 'LI.fcard', name: null, badge: '■未运行 · CONDUCTOR_OFFLINE', reason: null, link: null }],
    },
    {
      name: 'call failed: UNAVAILABLE without the code',
      reply: fail('RUNTIME_NOT_READY'),
      grid: [{ tag: 'LI.fcard', name: null, badge: '■不可用', reason: null, link: null }],
    },
  ];
  const c = await openWith({}, { hash: '#status', clock: true });
  const reading = () => c.page.evaluate(() => getComputedStyle(document.querySelector('[data-slot="stages"]'), '::before').content);
  for (const k of cases) {
    c.reply('conductor.stages', k.reply);
    await refresh(c);
    assert.deepEqual(await stages(c.page), k.grid, k.name);
    // Read, so no longer reading, even with nothing to show.
    assert.equal(await reading(), 'none', k.name);
  }
});

test('stage card link opens the gates drawer', async () => {
  const c = await openWith({}, { hash: '#status', clock: true });
  await c.page.click('[data-slot="stages"] a[href="#gates"]');
  assert.equal(await c.page.evaluate(() => window.location.hash), '#gates');
});

/** The memory card as [term, value text] pairs, badges marked with their class. */
function memory(page) {
  return page.evaluate(() => [...document.querySelector('[data-slot="memory"]').children].map((row) => {
    const dd = row.querySelector('dd');
    const b = dd.querySelector('.badge');
    return [`${row.tagName}>${row.querySelector('dt').textContent}`, b ? `${b.className}: ${b.textContent}` : dd.textContent];
  }));
}

test('memory card: four rows with their fall-backs; one row on failure', async () => {
  const cases = [
    {
      name: 'paired and fresh',
      reply: ok({ pairing: { state: 'PAIRED' }, sync: { state: 'RUNNING', reason: 'UPLOADING' }, freshness: { freshness: 'FRESH', state: 'X' }, quota: { state: 'AVAILABLE', used: 3, limit: 100 } }),
      rows: [['配对', 'badge ok: ✓可达 · PAIRED'], ['同步', 'badge run: ●运行中 · UPLOADING'], ['知识新鲜度', 'FRESH'], ['配额', '3 / 100']],
    },
    {
      name: 'not paired, quota unavailable',
      reply: ok({ pairing: { state: 'NOT_PAIRED' }, sync: { state: 'DISABLED' }, freshness: { state: 'STALE' }, quota: { state: 'UNAVAILABLE', reason: 'NOT_PAIRED', used: 1, limit: 2 } }),
      rows: [['配对', 'badge bad: ■不可用 · NOT_PAIRED'], ['同步', 'badge neutral: ○未启用'], ['知识新鲜度', 'STALE'], ['配额', 'badge bad: ■不可用 · NOT_PAIRED']],
    },
    {
      name: 'all four absent',
      reply: ok({}),
      rows: [['配对', 'badge bad: ■不可用'], ['同步', 'badge neutral: ○未知'], ['知识新鲜度', '不可用'], ['配额', '不可用']],
    },
    {
      name: 'zero quota and a quota without numbers',
      reply: ok({ pairing: {}, sync: { reason: 'R' }, freshness: {}, quota: { used: 0, limit: 0 } }),
      rows: [['配对', 'badge bad: ■不可用'], ['同步', 'badge neutral: ○未知 · R'], ['知识新鲜度', '不可用'], ['配额', '0 / 0']],
    },
    {
      name: 'quota state without numbers',
      reply: ok({ quota: { state: 'AVAILABLE', used: 5 } }),
      rows: [['配对', 'badge bad: ■不可用'], ['同步', 'badge neutral: ○未知'], ['知识新鲜度', '不可用'], ['配额', 'badge ok: ✓可达']],
    },
    { name: 'call failed', reply: fail('RUNTIME_NOT_READY'), rows: [['状态', 'badge bad: ■不可用 · RUNTIME_NOT_READY']] },
  ];
  const c = await openWith({}, { clock: true });
  for (const k of cases) {
    c.reply('memory.status', k.reply);
    await refresh(c);
    assert.deepEqual(await memory(c.page), k.rows.map(([t, v]) => [`DIV>${t}`, v]), k.name);
  }
});

test('chat: blank messages send nothing; others go untrimmed; reply texts and failures', async () => {
  const c = await openWith({}, { hash: '#status', clock: true });
  const send = async (message) => {
    const from = c.requests.length;
    await c.page.fill('#chat-input', message);
    await c.page.click('#chat-form [type="submit"]');
    await c.settle();
    assert.equal(await c.page.inputValue('#chat-input'), message, 'the text area keeps its text');
    return c.requests.slice(from);
  };
  for (const blank of ['', '   ', '\n\t \n']) {
    c.reply('chat.send', ok({ state: 'OK', reply: 'should not show' }));
    assert.deepEqual(await send(blank), [], JSON.stringify(blank));
    assert.equal(await text(c.page, '[data-slot="chat-reply"]'), '');
  }
  const cases = [
    ['  hello  ', ok({ state: 'OK', reply: 'line one\nline two' }), 'line one\nline two'],
    ['again', ok({ state: 'NO_QUOTA', reasonCode: 'QUOTA_EXHAUSTED', reply: 'ignored' }), '未发送：QUOTA_EXHAUSTED'],
    ['again', ok({ state: 'NO_KEY' }), '未发送：NO_KEY'],
    ['again', fail('RUNTIME_NOT_READY'), '未发送：RUNTIME_NOT_READY'],
  ];
  for (const [message, reply, expected] of cases) {
    c.reply('chat.send', reply);
    const sent = await send(message);
    assert.deepEqual(sent.map((r) => [r.op, r.args]), [['chat.send', { messages: [{ role: 'user', content: message }] }]]);
    assert.equal(await text(c.page, '[data-slot="chat-reply"]'), expected, message);
  }
  // Every submit sends its own request, with nothing disabled in between.
  const held = c.hold('chat.send');
  const from = c.requests.length;
  await c.page.click('#chat-form [type="submit"]');
  await c.page.click('#chat-form [type="submit"]');
  await c.waitForRequests(from + 2);
  assert.deepEqual(c.ops().slice(from), ['chat.send', 'chat.send']);
  held.release();
  await c.settle();
});
