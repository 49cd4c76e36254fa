// What Chromium hands a screen reader for the key view, the status view and
// the gates drawer, with the stand-in runtime answering as on a new machine
// (scenario "fresh", empty storage): decision buttons described by their
// gate, disabled controls described by the reason the page shows, live
// regions named, the prompt block a disclosure with its state.
//
// The named and interactive nodes of each view are also written, reduced to
// a vocabulary both engines share, to artifacts/page/a11y-tree-chromium.json:
// the real shell's AT-SPI test (tests/desktop) compares WebKitGTK's tree
// with it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openConsole, raw, ARTIFACTS } from './harness.mjs';
import { healthyReplies, ok } from './fixtures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const RUNTIME = process.env.BRINDLE_RUNTIME || resolve(here, '../../build/bin/runtime/brindle-runtime');

/** Every operation the page sends. */
const OPS = ['app.info', 'sources.status', 'login.status', 'login.setKey', 'login.deleteKey', 'plugin.hosts',
  'plugin.install', 'plugin.uninstall', 'memory.status', 'memory.redeemPairing', 'conductor.overview',
  'conductor.stages', 'conductor.gates', 'conductor.decide', 'chat.send', 'update.status'];

/**
 * Replies from a running stand-in runtime (its default scenario, "fresh"):
 * each request's text goes to the runtime as a line, its reply line comes
 * back unchanged, as the shell relays them.
 */
function runtimeReplies() {
  const child = spawn(RUNTIME, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  after(() => child.kill());
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const id = JSON.parse(line).id;
    const resolveReply = waiting.get(id);
    waiting.delete(id);
    if (resolveReply) resolveReply(raw(line));
  });
  const relay = (args, request) => new Promise((resolveReply) => {
    waiting.set(request.id, resolveReply);
    child.stdin.write(`${request.text}\n`);
  });
  return Object.fromEntries(OPS.map((op) => [op, relay]));
}

/** Chromium role -> the shared vocabulary; roles not listed are left out. */
const ROLES = {
  link: 'link', button: 'button', checkbox: 'checkbox', textbox: 'textbox', heading: 'heading',
  region: 'region', banner: 'banner', navigation: 'navigation', main: 'main', dialog: 'dialog',
  status: 'status', DisclosureTriangle: 'disclosure', list: 'list', listitem: 'listitem', article: 'article',
  group: 'group',
};

const UNNAMED = new Set(['listitem', 'article']);
const prop = (node, name) => (node.properties || []).find((p) => p.name === name)?.value.value;
const clean = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

/**
 * The view's named and interactive nodes in document order, as
 * {role, name, description, disabled, checked, pressed, expanded}; a button
 * with a pressed state is a "toggle".
 */
async function reducedTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const out = [];
    const visit = (node) => {
      const role = ROLES[node.role?.value];
      if (!node.ignored && role) {
        const pressed = prop(node, 'pressed');
        out.push({
          role: role === 'button' && pressed !== undefined ? 'toggle' : role,
          // Named from their content by WebKitGTK only: not compared.
          name: UNNAMED.has(role) ? '' : clean(node.name?.value),
          description: clean(node.description?.value),
          disabled: prop(node, 'disabled') === true,
          checked: prop(node, 'checked') === 'true',
          pressed: pressed === 'true',
          expanded: prop(node, 'expanded') === true,
        });
      }
      for (const id of node.childIds || []) if (byId.has(id)) visit(byId.get(id));
    };
    visit(nodes[0]);
    return out;
  } finally {
    await cdp.detach();
  }
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
/** The drawer's part of a tree: from the dialog on (the status view behind it comes first). */
const drawer = (tree) => tree.slice(tree.findIndex((n) => n.role === 'dialog'));
const find = (tree, role, name) => tree.find((n) => n.role === role && n.name === name);
const textOf = (page, selector) => page.$eval(selector, (n) => n.textContent.replace(/\s+/g, ' ').trim());

test('the real runtime\'s console in Chromium: descriptions, names and states; the tree saved for the shell\'s test', async () => {
  const c = await openConsole({ replies: runtimeReplies(), reducedMotion: 'reduce' });
  await c.settle();
  const trees = {};

  // Key view: the checklist is not ticked, so the key field and its submit
  // button are locked; nobody is signed in, so are the host choices, the
  // install button and pairing.
  trees.key = await reducedTree(c.page);
  const lede = await textOf(c.page, '#key-lede');
  const help = await textOf(c.page, '#k-help');
  const keyField = find(trees.key, 'textbox', 'key（以 tv- 开头，输入后遮蔽显示）');
  assert.deepEqual([keyField.disabled, keyField.description], [true, `${lede} ${help}`]);
  assert.deepEqual(find(trees.key, 'button', '保存并校验'), {
    role: 'button', name: '保存并校验', description: lede, disabled: true, checked: false, pressed: false, expanded: false,
  });
  const gateLine = await textOf(c.page, '[data-slot="hp-gate"] span');
  const boxes = trees.key.filter((n) => n.role === 'checkbox');
  assert.equal(boxes.length, 4);
  for (const box of boxes) assert.deepEqual([box.name, box.disabled, box.description], [box.name, true, gateLine]);
  // Locked before sign-in, each box still tells whether its host is chosen:
  // the detected hosts that can take the plugin are.
  assert.deepEqual(boxes.map((b) => [b.name, b.checked]),
    [['选择 Claude Code', true], ['选择 Codex', true], ['选择 quill-agent', false], ['选择 loom-cli', true]]);
  assert.equal(trees.key.find((n) => n.name.startsWith('安装到所选宿主')).description, gateLine);
  assert.equal(find(trees.key, 'button', '兑换并配对').description, await textOf(c.page, '[data-slot="pair-result"]'));
  assert.deepEqual(trees.key.filter((n) => n.role === 'status').map((n) => n.name), [
    '开始之前 · 三步', 'Tolvane key', '② 下一步：把插件装进 Claude Code / Codex',
    '② 下一步：把插件装进 Claude Code / Codex', '③ 把这台电脑接到你的云端记忆',
  ]);

  // Status view: the prompt block is a button that says whether it is open.
  await c.page.evaluate(() => { window.location.hash = '#status'; });
  await frames(c.page);
  await c.settle();
  trees.status = await reducedTree(c.page);
  assert.deepEqual(find(trees.status, 'button', '当前 exact prompt').expanded, false);
  assert.deepEqual(find(trees.status, 'status', '模型对话').role, 'status');
  await c.page.click('details.prompt summary');
  assert.equal(find(await reducedTree(c.page), 'button', '当前 exact prompt').expanded, true);
  await c.page.click('details.prompt summary');
  assert.equal(find(await reducedTree(c.page), 'button', '当前 exact prompt').expanded, false);

  // The drawer: three gates, each decision described by its gate's title;
  // each why line named by it.
  await c.page.evaluate(() => { window.location.hash = '#gates'; });
  await frames(c.page);
  await c.settle();
  trees.gates = await reducedTree(c.page);
  const gates = drawer(trees.gates);
  assert.equal(gates[0].name, '人工门');
  const titles = gates.filter((n) => n.role === 'heading' && n.name !== '人工门').map((n) => n.name);
  assert.deepEqual(titles, ['视图评审 · console-views', '发布候选', '合并 bridge 核心']);
  for (const label of ['批准', '需要修改', '驳回']) {
    assert.deepEqual(gates.filter((n) => n.name === label).map((n) => [n.description, n.disabled]),
      titles.map((title) => [title, false]), label);
  }
  assert.deepEqual(gates.filter((n) => n.role === 'status').map((n) => n.name), titles);

  mkdirSync(join(ARTIFACTS), { recursive: true });
  writeFileSync(join(ARTIFACTS, 'a11y-tree-chromium.json'), `${JSON.stringify(trees, null, 1)}\n`);
});

test('a closed decision route: each button is described by its gate and by the route line', async () => {
  const c = await openConsole({
    hash: '#gates',
    replies: {
      ...healthyReplies(),
      'conductor.gates': ok({ gates: [{ gateId: 'g/1', title: 'Merge the window' }, { gateId: 'g/2', kind: 'Release' }], decisionRoute: 'UNAVAILABLE' }),
    },
  });
  await c.settle();
  const tree = drawer(await reducedTree(c.page));
  const route = '▲ 决定路由不可用：本机主协调未提供提交入口，本窗口不暂存决定。';
  assert.deepEqual(tree.filter((n) => n.name === '批准').map((n) => [n.description, n.disabled]),
    [[`Merge the window ${route}`, true], [`Release ${route}`, true]]);
  assert.deepEqual(tree.filter((n) => n.role === 'status').map((n) => n.name), ['Merge the window', 'Release']);
});

test('each decision and removal button is described by its own gate or host, whatever the runtime\'s ids', async () => {
  const c = await openConsole({
    hash: '#gates',
    replies: {
      ...healthyReplies(),
      'conductor.gates': ok({ gates: [{ gateId: 'a/b', title: 'Slash' }, { gateId: 'a.b', title: 'Dot' }] }),
      'plugin.hosts': ok({ hosts: [{ host: 'a/b', detected: true, state: 'installed' }, { host: 'a.b', detected: true, state: 'installed' }] }),
    },
  });
  await c.settle();
  const tree = await reducedTree(c.page);
  const gates = drawer(tree);
  assert.deepEqual(gates.filter((n) => n.name === '批准').map((n) => n.description), ['Slash', 'Dot']);
  assert.deepEqual(gates.filter((n) => n.role === 'status').map((n) => n.name), ['Slash', 'Dot']);
  await c.page.evaluate(() => { window.location.hash = '#key'; });
  await frames(c.page);
  const key = await reducedTree(c.page);
  assert.deepEqual(key.filter((n) => n.name === '从此宿主移除').map((n) => n.description), ['a/b', 'a.b']);
});
