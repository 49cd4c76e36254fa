// The console as a Windows user gets it: served, scripted and answered by the
// WebView2 engine's own code through the shell's `bridge` command to the
// stand-in runtime, rendered by Chromium (see windows-console.mjs).
//
// Every test FAILS when its page reports a policy violation, a console error,
// a page error or a request for another address that it did not cause on
// purpose and check itself.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { audit, shot } from '../harness.mjs';
import { ORIGIN, openWindows } from './windows-console.mjs';

let windows;
before(async () => { windows = await openWindows(); });
after(async () => {
  assert.equal(await windows.close(), 0, 'the program ends with status 0 when its window closes');
});
afterEach(() => {
  const problems = windows.takeProblems();
  if (problems.length) throw new Error(`the page reported problems:\n  ${problems.join('\n  ')}`);
});

// A test that waits for something that never comes fails on its own,
// long before the suite's time limit.
const LIMIT = { timeout: 180_000 };

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const go = async (page, hash) => {
  await page.evaluate((h) => { location.hash = h; }, hash);
  await frames(page);
};

// What each view shows of the runtime's data, read from its slots.
function readViews(page) {
  return page.evaluate(() => {
    const slot = (name) => document.querySelector(`[data-slot="${name}"]`);
    const text = (node) => node.textContent.replace(/\s+/g, ' ').trim();
    const count = slot('gate-count');
    const cards = [...slot('gates').querySelectorAll('.gcard')];
    return {
      build: text(slot('build')),
      sources: ['gateway', 'cloud', 'conductor'].map((name) => text(document.querySelector(`[data-source="${name}"]`))),
      login: text(slot('login-state').querySelector('.badge')),
      pairing: text(slot('pair-state')),
      hosts: [...slot('hp-rows').children].map((row) => text(row.querySelector('.badge'))),
      gateCount: count.hidden ? null : text(count),
      gates: cards.length
        ? cards.map((card) => `${text(card.querySelector('code'))}${[...card.querySelectorAll('button')].every((b) => b.disabled) ? ' (disabled)' : ''}`)
        : text(slot('gates').querySelector('.badge')),
      progress: text(slot('progress').querySelector('.badge')),
      stages: slot('stages').children.length,
      connections: [...slot('srcrows').children].map((row) => text(row.querySelector('.badge'))),
      update: text(slot('update')).startsWith('当前版本0.3.1'),
    };
  });
}

const GATES = ['review/console-views.v2', 'release/0.3.1-rc.1', 'merge/bridge.core'];
const HOSTS_READY = ['✓已安装 0.3.1', '▲可更新到 0.3.1', '○未检测到', '○未安装'];

// The stand-in runtime's scenarios (runtime-sim/README.md) as the views
// must show them.
const SCENARIOS = {
  ready: {
    sources: ['✓可达', '✓可达', '●运行中'], login: '✓已登录', pairing: '✓已配对', hosts: HOSTS_READY,
    gateCount: '3', gates: GATES, progress: '●运行中', stages: 7,
    connections: ['✓可达', '✓可达', '●运行中'],
  },
  fresh: {
    sources: ['○未输入', '○未启用 · DEVICE_NOT_PAIRED', '●运行中'], login: '○未输入', pairing: '▲未配对',
    hosts: ['○未安装', '○未安装', '○未检测到', '○未安装'],
    gateCount: '3', gates: GATES, progress: '●运行中', stages: 7,
    connections: ['○未输入', '○未启用', '●运行中'],
  },
  degraded: {
    sources: ['■不可用 · GATEWAY_UNREACHABLE', '■不可用 · CLOUD_HTTP_503', '■未运行 · 显示的是上次数据'],
    login: '▲无法校验 · GATEWAY_UNREACHABLE', pairing: '✓已配对',
    hosts: ['✓已安装 0.3.1', '▲可更新到 0.3.1', '○未检测到', '■失败'],
    gateCount: '3', gates: GATES.map((id) => `${id} (disabled)`), progress: '■未运行', stages: 7,
    connections: ['■不可用', '■不可用', '■未运行'],
  },
  'conductor-down': {
    sources: ['✓可达', '✓可达', '■未运行 · CONDUCTOR_NOT_RUNNING'], login: '✓已登录', pairing: '✓已配对',
    hosts: HOSTS_READY, gateCount: null, gates: '■未运行 · CONDUCTOR_NOT_RUNNING',
    progress: '■未运行 · CONDUCTOR_NOT_RUNNING', stages: 1,
    connections: ['✓可达', '✓可达', '■未运行'],
  },
};

test('every view shows the stand-in runtime\'s data, scenario by scenario', LIMIT, async (t) => {
  for (const [scenario, expected] of Object.entries(SCENARIOS)) {
    await t.test(scenario, async () => {
      const c = await windows.load({ scenario });
      await c.settle();
      assert.deepEqual(c.program.shown, ['main'], 'the set-up hook showed the window');
      assert.deepEqual(await readViews(c.page), { build: '0.3.1 · preview · 未签名构建', update: true, ...expected });
    });
  }
});

test('a gate is decided from the drawer end to end; a post from another script decides nothing', LIMIT, async () => {
  const c = await windows.load({ scenario: 'ready', hash: '#gates' });
  await c.settle();

  // A script of the page posting on the channel without the bridge script's
  // token is answered with a refusal and reaches no runtime; a value that is
  // no string is not even read.
  const forged = await c.page.evaluate(() => new Promise((resolve) => {
    const call = '0123456789abcdef.1';
    const view = window.chrome.webview;
    view.addEventListener('message', (event) => { if (event.data.brindleCall === call) resolve(event.data); });
    const request = JSON.stringify({ id: 'forged', op: 'conductor.decide', args: { gateId: 'merge/bridge.core', decision: 'approve' } });
    view.postMessage({ token: 'none', command: 'bridge', args: { request } });
    view.postMessage(`${call}:${JSON.stringify({ token: 'none', command: 'bridge', args: { request } })}`);
  }));
  assert.deepEqual(forged, { brindleCall: '0123456789abcdef.1', ok: false, error: "call from outside the page's bridge" });
  await c.settle();
  assert.equal(c.deliveries.filter((d) => d.json.includes('0123456789abcdef')).length, 1, 'one answer, to the string');

  // The decision's answer is read before the drawer is read again.
  const reread = c.holdPosts((json) => json.includes('\\"gates\\":'));
  await c.page.click('[data-key="decide:review/console-views.v2:approve"]');
  const why = await c.page.waitForFunction(() => {
    const line = document.getElementById('why-review_console-views_v2');
    return line && line.textContent;
  });
  assert.equal(await why.jsonValue(), '已提交给本机主协调（commandId cmd-0001）');
  reread.release();
  await c.settle();
  let views = await readViews(c.page);
  assert.deepEqual([views.gateCount, views.gates], ['2', GATES.slice(1)]);

  // The runtime keeps the decision: a new document reads it back, the
  // gate's stage moved on and the forged decision never happened.
  await c.page.reload({ waitUntil: 'load' });
  await c.settle();
  views = await readViews(c.page);
  assert.deepEqual([views.gateCount, views.gates], ['2', GATES.slice(1)]);
  const stage = await c.page.evaluate(() => [...document.querySelectorAll('[data-slot="stages"] > *')]
    .find((card) => card.textContent.includes('console-views')).querySelector('.badge').textContent);
  assert.equal(stage, '●运行中');
});

test('the served policy refuses connections, the own origin included, and inline scripts', LIMIT, async () => {
  const c = await windows.load({ scenario: 'ready' });
  await c.settle();
  const served = c.program.requests.length;
  const consoleSeen = Promise.all(['Connecting to \'http://brindle.localhost/app.js\'', 'Connecting to \'http://127.0.0.1:9/\'',
    'Executing inline script'].map((start) =>
    c.page.waitForEvent('console', (msg) => msg.text().startsWith(start) && msg.text().includes('The action has been blocked'))));
  consoleSeen.catch(() => {}); // awaited below, once the outcome is known
  await c.page.evaluate(() => {
    const seen = [];
    window.refusals = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => {
      seen.push(`${e.effectiveDirective} ${e.blockedURI}`);
      if (seen.length === 3) resolve(seen);
    }));
  });
  const outcome = await c.page.evaluate(async () => {
    const tried = {};
    for (const [name, url] of [['own', '/app.js'], ['other', 'http://127.0.0.1:9/']]) {
      try { await fetch(url); tried[name] = 'fetched'; } catch (error) { tried[name] = error.name; }
    }
    const script = document.createElement('script');
    script.textContent = 'window.inlineScriptRan = true;';
    document.body.append(script);
    tried.inline = window.inlineScriptRan === true ? 'ran' : 'did not run';
    return tried;
  });
  assert.deepEqual(outcome, { own: 'TypeError', other: 'TypeError', inline: 'did not run' });
  assert.deepEqual(await c.page.evaluate(() => window.refusals),
    ['connect-src http://brindle.localhost/app.js', 'connect-src http://127.0.0.1:9/', 'script-src-elem inline']);
  await consoleSeen;
  assert.equal(c.program.requests.length, served, 'nothing more was asked of the program');
  // What the page and Chromium's console reported is exactly these refusals.
  const problems = windows.takeProblems();
  assert.ok(problems.length >= 6 && problems.every((p) => /connect-src|Refused to connect|inline script|script-src-elem/.test(p)),
    problems.join('\n'));
});

test('the onboarding record in local storage survives a reload under the Windows origin', LIMIT, async () => {
  const c = await windows.load({ scenario: 'fresh' });
  await c.settle();
  const read = () => c.page.evaluate(() => ({
    origin: location.origin,
    pressed: [...document.querySelectorAll('[data-ob]')].map((b) => b.getAttribute('aria-pressed')),
    progress: document.getElementById('ob-progress').textContent,
    stored: JSON.parse(localStorage.getItem('brindle-onboarding')),
  }));
  assert.deepEqual((await read()).pressed, ['false', 'false', 'false']);
  await c.page.click('[data-ob="registered"]');
  await c.page.click('[data-ob="topped-up"]');
  const ticked = await read();
  assert.deepEqual(ticked.pressed, ['true', 'false', 'true']);
  assert.equal(ticked.origin, ORIGIN);
  await c.page.reload({ waitUntil: 'load' });
  await c.settle();
  assert.equal(c.documents.length, 2, 'a new document');
  assert.deepEqual(await read(), ticked);
});

// In each document, before the page's own script, one call through the
// bridge script: the first call of its document.
function firstCall() {
  if (window !== window.top || !window.__brindle) return;
  const id = `probe-${Array.from(crypto.getRandomValues(new Uint32Array(2)), (w) => w.toString(16)).join('')}`;
  const probe = { id, state: 'waiting' };
  Object.defineProperty(window, '__probe', { value: probe });
  window.__brindle.invoke('bridge', { request: JSON.stringify({ id, op: 'app.info', args: {} }) }).then(
    (text) => Object.assign(probe, { state: 'fulfilled', answer: JSON.parse(text).id }),
    (error) => Object.assign(probe, { state: 'rejected', answer: String(error) }));
}

test('an answer for a document that was reloaded settles no call of the new one', LIMIT, async () => {
  // The runtime answers each document's first call late: the old
  // document's answer is posted once the new document is shown, while the
  // new document's own first call still waits.
  const c = await windows.load({ scenario: 'ready', initScript: firstCall, hold: (json) => json.includes('probe-') });
  await c.hold.holding(1);
  const old = await c.page.evaluate(() => window.__probe.id);
  await c.page.reload({ waitUntil: 'load' });
  await c.hold.holding(2);
  const probe = () => c.page.evaluate(() => ({ ...window.__probe }));
  const fresh = (await probe()).id;

  c.hold.release(1);
  await c.settle();
  assert.deepEqual(c.deliveries.filter((d) => d.json.includes(old)).map((d) => d.document), [c.documents[1]],
    'the old answer reached the new document');
  assert.deepEqual(await probe(), { id: fresh, state: 'waiting' });

  c.hold.release();
  await c.settle();
  assert.deepEqual(await probe(), { id: fresh, state: 'fulfilled', answer: fresh });
});

test('axe finds nothing on any view in either scheme; key and gates are photographed', LIMIT, async () => {
  const c = await windows.load({ scenario: 'ready' });
  await c.settle();
  for (const scheme of ['light', 'dark']) {
    await c.page.emulateMedia({ colorScheme: scheme });
    // The views as the page's own navigation names them.
    const views = await c.page.$$eval('nav a[data-view]', (links) => links.map((link) => link.dataset.view));
    assert.ok(views.length >= 5, `views: ${views}`);
    for (const view of views) {
      await go(c.page, `#${view}`);
      assert.deepEqual(await audit(c.page, ['minor', 'moderate', 'serious', 'critical']), [], `${scheme} #${view}`);
      if (view === 'key' || view === 'gates') await shot(c.page, `windows-${view}-${scheme}`);
    }
  }
});

test('a frame of the console gets no bridge: its own posts reach no command', LIMIT, async () => {
  // WebView2 runs the document-created script in every frame, each with a
  // window.chrome.webview of its own; the bridge belongs to the top
  // document alone. A frame of the own origin (any path serves the console
  // itself, so its script runs there and calls for its data).
  const c = await windows.load({
    scenario: 'ready',
    initScript: () => {
      if (window !== window.top) return;
      document.addEventListener('DOMContentLoaded', () => {
        const frame = document.createElement('iframe');
        frame.src = '/console-frame';
        document.body.append(frame);
      });
    },
  });
  const frame = await (async () => {
    for (;;) {
      const found = c.page.frames().find((f) => f !== c.page.mainFrame() && f.url().endsWith('/console-frame'));
      if (found) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  await frame.waitForLoadState('load');
  await frames(c.page);
  await c.settle();
  // The frame has WebView2's channel, but no bridge; the top document has both.
  assert.equal(await frame.evaluate(() => typeof window.chrome?.webview?.postMessage), 'function');
  assert.equal(await frame.evaluate(() => typeof window.__brindle), 'undefined');
  assert.equal(await c.page.evaluate(() => typeof window.__brindle?.invoke), 'function');
  // The frame's console asked for its data and posted nothing: no call token
  // ever went into a frame.
  assert.deepEqual(c.framePosts, []);
  assert.ok(c.program.requests.some((uri) => uri.endsWith('/console-frame')), 'the frame was served');
});
