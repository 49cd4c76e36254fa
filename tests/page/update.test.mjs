// Install view: the version and update rows, the download address as plain
// text, and the copy button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { refresh } from './fixtures.mjs';

function updateCard() {
  const rows = [...document.querySelectorAll('[data-slot="update"] > div')];
  const address = document.querySelector('[data-slot="download-page"]');
  return {
    rows: rows.map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent]),
    badges: rows.map((d) => d.querySelector('dd .badge')?.className),
    address: address.textContent,
    addressElements: address.children.length,
    links: document.querySelectorAll('#install a').length,
  };
}
const read = (c) => c.page.evaluate(updateCard);

async function openUpdate(replies) {
  const c = await openConsole({ replies, hash: '#install', clock: true });
  await c.settle();
  return c;
}

// Replaces the clipboard with a recorder; `fail` makes every write reject.
function recordClipboard(fail) {
  window.__copied = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText(text) {
        window.__copied.push(text);
        return fail ? Promise.reject(new Error('denied')) : Promise.resolve();
      },
    },
  });
}

const ADDRESS = 'https://downloads.example.test/brindlecrew/?channel=stable&arch=x64#latest';

test('version and update rows per reply', async () => {
  const info = (result) => ({ ok: true, result });
  const cases = [
    { name: 'unsigned build, updates disabled',
      app: info({ version: '0.3.1', channel: 'stable', signatureState: 'UNSIGNED' }),
      update: { ok: true, result: { state: 'DISABLED', downloadPage: ADDRESS } },
      rows: [['当前版本', '0.3.1 · 渠道 stable ▲未签名构建'], ['自动更新', '○未启用 · 签名密钥未发布']],
      badges: ['badge warn', 'badge neutral'], address: ADDRESS },
    { name: 'verified signature still shows UNVERIFIED',
      app: info({ version: '0.3.1', channel: 'beta', signatureState: 'VERIFIED' }),
      update: { ok: true, result: { state: 'AVAILABLE', downloadPage: ADDRESS } },
      rows: [['当前版本', '0.3.1 · 渠道 beta ▲UNVERIFIED'], ['自动更新', '✓可达']],
      badges: ['badge warn', 'badge ok'], address: ADDRESS },
    { name: 'only the exact word selects the unsigned badge',
      app: info({ version: '0.3.1', channel: 'stable', signatureState: 'unsigned' }),
      update: { ok: true, result: { state: 'ROLLING_OUT' } },
      rows: [['当前版本', '0.3.1 · 渠道 stable ▲UNVERIFIED'], ['自动更新', '○ROLLING_OUT']],
      badges: ['badge warn', 'badge neutral'], address: '' },
    { name: 'empty fields read as unknown',
      app: info({ version: '', signatureState: 'UNSIGNED' }),
      update: { ok: true, result: { downloadPage: '' } },
      rows: [['当前版本', '未知 · 渠道 未知 ▲未签名构建'], ['自动更新', '○未知']],
      badges: ['badge warn', 'badge neutral'], address: '' },
    { name: 'both calls fail',
      app: { ok: false, reasonCode: 'RUNTIME_NOT_READY' },
      update: { ok: false, reasonCode: 'RUNTIME_NOT_READY' },
      rows: [['当前版本', '未知 · 渠道 未知 ▲UNVERIFIED'], ['自动更新', '■不可用']],
      badges: ['badge warn', 'badge bad'], address: '' },
  ];
  const c = await openUpdate({});
  for (const k of cases) {
    c.reply('app.info', k.app);
    c.reply('update.status', k.update);
    await refresh(c);
    const s = await read(c);
    assert.deepEqual(s.rows, k.rows, k.name);
    assert.deepEqual(s.badges, k.badges, k.name);
    assert.equal(s.address, k.address, k.name);
    assert.equal(s.addressElements, 0, `${k.name}: the address is text, not a link`);
    assert.equal(s.links, 0, k.name);
  }
});

test('the card waits for both replies before it changes', async () => {
  const c = await openConsole({ replies: {
    'app.info': { ok: true, result: { version: '0.3.1', channel: 'stable', signatureState: 'UNSIGNED' } },
    'update.status': { ok: true, result: { state: 'DISABLED', downloadPage: ADDRESS } },
  }, hash: '#install', clock: true });
  await c.settle();
  const held = c.hold('update.status');
  c.reply('app.info', { ok: true, result: { version: '0.4.0', channel: 'beta', signatureState: 'UNSIGNED' } });
  c.reply('update.status', { ok: true, result: { state: 'AVAILABLE', downloadPage: `${ADDRESS}-next` } });
  await refresh(c);
  let s = await read(c);
  assert.deepEqual(s.rows[0], ['当前版本', '0.3.1 · 渠道 stable ▲未签名构建'], 'the new app.info alone changes nothing');
  assert.equal(s.address, ADDRESS);
  held.release();
  await c.settle();
  s = await read(c);
  assert.deepEqual(s.rows, [['当前版本', '0.4.0 · 渠道 beta ▲未签名构建'], ['自动更新', '✓可达']]);
  assert.equal(s.address, `${ADDRESS}-next`);
});

test('copy writes the shown address each time, silently; an empty address or a refused write does nothing visible', async () => {
  const cases = [
    { name: 'address shown', address: ADDRESS, fail: false, copied: [ADDRESS, ADDRESS] },
    { name: 'clipboard refuses', address: ADDRESS, fail: true, copied: [ADDRESS, ADDRESS] },
    { name: 'empty address', address: '', fail: false, copied: [] },
    { name: 'update read failed', address: null, fail: false, copied: [] },
  ];
  const c = await openUpdate({});
  for (const k of cases) {
    c.reply('update.status', k.address === null
      ? { ok: false, reasonCode: 'RUNTIME_NOT_READY' }
      : { ok: true, result: { state: 'DISABLED', downloadPage: k.address } });
    await refresh(c);
    await c.page.evaluate(recordClipboard, k.fail);
    const before = await c.page.evaluate(() => document.getElementById('install').textContent);
    const requests = c.requests.length;
    await c.page.click('#copy-download');
    await c.page.click('#copy-download');
    await c.settle();
    assert.deepEqual(await c.page.evaluate(() => window.__copied), k.copied, k.name);
    assert.equal(await c.page.evaluate(() => document.getElementById('install').textContent), before, `${k.name}: nothing shown`);
    assert.equal(c.requests.length, requests, `${k.name}: no request`);
  }
});

test('copy reaches the real clipboard', async () => {
  const c = await openUpdate({ 'update.status': { ok: true, result: { state: 'DISABLED', downloadPage: ADDRESS } } });
  await c.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await c.page.click('#copy-download');
  assert.equal(await c.page.evaluate(() => navigator.clipboard.readText()), ADDRESS);
});
