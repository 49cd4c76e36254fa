// Onboarding checklist, key form, sign-in state and key deletion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsole } from './harness.mjs';
import { openWith, ok, fail, text, refresh, ONBOARDED, healthyReplies } from './fixtures.mjs';

const LOCKED_LEDE = '先完成上面三步，再填 key。key 只存在这台电脑。';
const OPEN_LEDE = '下面填入你在 Tolvane 拿到的 key。模型调用固定经 Tolvane 网关，不能改为其它地址。';

/** What the checklist and the key form show now. */
function checklist(page) {
  return page.evaluate(() => ({
    pressed: [...document.querySelectorAll('[data-ob]')].map((b) => b.getAttribute('aria-pressed')),
    done: [...document.querySelectorAll('[data-ob]')].map((b) => b.closest('li').classList.contains('done')),
    progress: document.getElementById('ob-progress').textContent,
    lede: document.getElementById('key-lede').textContent,
    inputDisabled: document.getElementById('k-input').disabled,
    submitDisabled: document.querySelector('#key-form [type="submit"]').matches(':disabled, [aria-disabled="true"]'),
    deleteDisabled: document.getElementById('key-delete').disabled,
    stored: localStorage.getItem('brindle-onboarding'),
  }));
}

test('onboarding: a first start is locked; ticks in any order count up, unlock at three, untick locks again', async () => {
  const orders = [
    ['registered', 'key-issued', 'topped-up'],
    ['topped-up', 'registered', 'key-issued'],
    ['key-issued', 'topped-up', 'registered'],
  ];
  const c = await openWith();
  let seen = await checklist(c.page);
  assert.deepEqual(
    [seen.pressed, seen.progress, seen.lede, seen.inputDisabled, seen.submitDisabled, seen.deleteDisabled],
    [['false', 'false', 'false'], '已完成 0 / 3', LOCKED_LEDE, true, true, false]);
  for (const order of orders) {
    // Untick whatever the previous order left ticked.
    for (const b of await c.page.$$('[data-ob][aria-pressed="true"]')) await b.click();
    assert.equal((await checklist(c.page)).progress, '已完成 0 / 3');
    for (const [i, step] of order.entries()) {
      await c.page.click(`[data-ob="${step}"]`);
      seen = await checklist(c.page);
      assert.equal(seen.progress, `已完成 ${i + 1} / 3`, `${order} after ${step}`);
      assert.equal(seen.inputDisabled, i < 2, `${order} after ${step}`);
      assert.equal(seen.submitDisabled, i < 2, `${order} after ${step}`);
      assert.equal(seen.lede, i < 2 ? LOCKED_LEDE : OPEN_LEDE);
    }
    assert.deepEqual(seen.pressed, ['true', 'true', 'true']);
    assert.deepEqual(seen.done, [true, true, true]);
    assert.deepEqual(JSON.parse(seen.stored), { registered: true, 'key-issued': true, 'topped-up': true });

    await c.page.click(`[data-ob="${order[1]}"]`);
    seen = await checklist(c.page);
    assert.equal(seen.progress, '已完成 2 / 3');
    assert.equal(seen.lede, LOCKED_LEDE);
    assert.equal(seen.inputDisabled, true);
    assert.equal(seen.done.filter(Boolean).length, 2);
    assert.equal(JSON.parse(seen.stored)[order[1]], false);
  }
  // The ticks survive a restart of the page.
  await c.page.reload({ waitUntil: 'load' });
  await c.settle();
  const after = await checklist(c.page);
  assert.deepEqual(after.pressed, seen.pressed);
  assert.equal(after.progress, '已完成 2 / 3');
});

test('onboarding: stored records that are corrupt, odd or carry other members', async () => {
  const cases = [
    { name: 'not JSON', stored: '{"registered":tru', pressed: ['false', 'false', 'false'] },
    { name: 'JSON but a list', stored: '[true,true,true]', pressed: ['false', 'false', 'false'] },
    { name: 'JSON null', stored: 'null', pressed: ['false', 'false', 'false'] },
    { name: 'values other than true', stored: '{"registered":"yes","key-issued":1,"topped-up":true}', pressed: ['false', 'false', 'true'] },
    { name: 'other members', stored: '{"registered":true,"theme":"dark","key-issued":true,"topped-up":true}', pressed: ['true', 'true', 'true'] },
  ];
  const c = await openConsole();
  for (const k of cases) {
    // The record as a previous run left it, read by a fresh start of the page.
    await c.page.evaluate((v) => localStorage.setItem('brindle-onboarding', v), k.stored);
    await c.page.reload({ waitUntil: 'load' });
    await c.settle();
    const seen = await checklist(c.page);
    assert.deepEqual(seen.pressed, k.pressed, k.name);
    const ticked = k.pressed.filter((p) => p === 'true').length;
    assert.equal(seen.progress, `已完成 ${ticked} / 3`, k.name);
    assert.equal(seen.inputDisabled, ticked !== 3, k.name);

    // A click writes the whole record back as valid JSON; other members survive.
    await c.page.click('[data-ob="registered"]');
    const written = JSON.parse((await checklist(c.page)).stored);
    const before = (() => { try { return JSON.parse(k.stored); } catch { return null; } })();
    assert.equal(written.registered, k.pressed[0] !== 'true', k.name);
    if (before && typeof before === 'object' && !Array.isArray(before)) {
      for (const [member, value] of Object.entries(before)) {
        if (member !== 'registered') assert.deepEqual(written[member], value, `${k.name}: ${member}`);
      }
    }
  }
});

/** Sends a key through the form, holding the reply back until `check` has looked. */
async function submitKey(c, key, check) {
  const held = c.hold('login.setKey');
  const from = c.requests.length;
  await c.page.fill('#k-input', key);
  await c.page.click('#key-form [type="submit"]');
  while (!c.requests.slice(from).some((r) => r.op === 'login.setKey')) await c.waitForRequests(c.requests.length + 1);
  if (check) await check();
  held.release();
  await c.settle();
  return c.requests.slice(from);
}

test('key form: the input is empty before the reply; the three result texts; a refresh follows', async () => {
  const cases = [
    ['accepted', ok({ state: 'LOGGED_IN' }), '已登录'],
    ['refused with reason', ok({ state: 'NOT_LOGGED_IN', reasonCode: 'KEY_REJECTED' }), '未登录：KEY_REJECTED'],
    ['refused without reason', ok({ state: 'NOT_LOGGED_IN' }), '未登录：NOT_LOGGED_IN'],
    ['gateway unreachable', ok({ state: 'UNVERIFIABLE', reasonCode: 'GATEWAY_UNREACHABLE' }), '未登录：GATEWAY_UNREACHABLE'],
    ['runtime failed', fail('RUNTIME_NOT_READY'), '运行时未就绪（RUNTIME_NOT_READY）'],
  ];
  // The browser clock holds the poll back so the refresh's requests can be counted.
  const c = await openWith({}, { storage: ONBOARDED, clock: true });
  for (const [name, reply, expected] of cases) {
    c.reply('login.setKey', reply);
    const key = `  tv-Ab3 9x ${name}  `;
    const sent = await submitKey(c, key, async () => {
      assert.equal(await c.page.inputValue('#k-input'), '', `${name}: input cleared before the reply`);
    });
    assert.deepEqual(sent[0].args, { key }, `${name}: the key goes out exactly as typed`);
    assert.equal(await text(c.page, '[data-slot="key-result"]'), expected, name);
    // The reply is followed by a whole refresh.
    const ops = sent.map((r) => r.op);
    assert.equal(ops[0], 'login.setKey');
    assert.equal(ops.length, 14, `${name}: ${ops}`);
  }
});

test('key form: after submission the key is nowhere in the page or its storage', async () => {
  const key = 'tv-SECRET-a1b2c3d4e5f6';
  const c = await openWith({
    'login.setKey': ok({ state: 'LOGGED_IN' }),
    'login.status': ok({ state: 'LOGGED_IN', keyFingerprint: 'fp-77aa' }),
  }, { storage: ONBOARDED });
  await submitKey(c, key);
  const found = await c.page.evaluate((secret) => {
    const where = [];
    if (document.documentElement.outerHTML.includes(secret)) where.push('mark-up');
    if (document.body.innerText.includes(secret) || document.body.textContent.includes(secret)) where.push('text');
    for (const n of document.querySelectorAll('input, textarea')) if (n.value.includes(secret)) where.push(`value of #${n.id}`);
    for (const store of [localStorage, sessionStorage]) {
      for (let i = 0; i < store.length; i += 1) {
        const k = store.key(i);
        if (k.includes(secret) || store.getItem(k).includes(secret)) where.push(`storage ${k}`);
      }
    }
    return where;
  }, key);
  assert.deepEqual(found, []);
  assert.equal(await text(c.page, '[data-slot="login-state"] .muted'), '指纹 fp-77aa');
});

test('sign-in state: badge with reason code, fingerprint only when given, failure record', async () => {
  const cases = [
    ['logged in with fingerprint', ok({ state: 'LOGGED_IN', keyFingerprint: 'sha256:9f2c' }), 'badge ok', '✓已登录', '指纹 sha256:9f2c'],
    ['refused with reason', ok({ state: 'NOT_LOGGED_IN', reasonCode: 'KEY_REVOKED', keyFingerprint: 'sha256:9f2c' }), 'badge bad', '■未登录 · KEY_REVOKED', '指纹 sha256:9f2c'],
    ['no key, no fingerprint', ok({ state: 'NO_KEY' }), 'badge neutral', '○未输入', null],
    ['empty fingerprint', ok({ state: 'UNVERIFIABLE', reasonCode: 'GATEWAY_UNREACHABLE', keyFingerprint: '' }), 'badge warn', '▲无法校验 · GATEWAY_UNREACHABLE', null],
    ['call failed', fail('RUNTIME_NOT_READY'), 'badge bad', '■不可用 · RUNTIME_NOT_READY', null],
  ];
  const c = await openWith();
  for (const [name, reply, cls, badgeText, fingerprint] of cases) {
    c.reply('login.status', reply);
    await refresh(c);
    const seen = await c.page.evaluate(() => {
      const s = document.querySelector('[data-slot="login-state"]');
      return { kids: [...s.children].map((n) => `${n.tagName}.${n.className}`), badge: s.querySelector('.badge'), };
    });
    assert.deepEqual(seen.kids, fingerprint ? ['SPAN.' + cls, 'SPAN.muted'] : ['SPAN.' + cls], name);
    assert.equal(await text(c.page, '[data-slot="login-state"] .badge'), badgeText, name);
    assert.equal(await text(c.page, '[data-slot="login-state"] .muted'), fingerprint, name);
  }
});

test('key deletion: no confirmation, sent with the checklist open and no key saved, then a refresh', async () => {
  let deleted = false;
  const c = await openWith({
    'login.deleteKey': () => { deleted = true; return fail('NO_KEY_SAVED'); },
    'login.status': () => (deleted ? ok({ state: 'NO_KEY' }) : ok({ state: 'LOGGED_IN', keyFingerprint: 'fp-1' })),
  }, { clock: true });
  assert.equal(await text(c.page, '[data-slot="login-state"]'), '✓已登录指纹 fp-1');
  const before = c.requests.length;
  await c.page.click('#key-delete');
  await c.settle();
  const ops = c.ops().slice(before);
  assert.equal(ops[0], 'login.deleteKey');
  assert.deepEqual(c.requests[before].args, {});
  assert.equal(ops.length, 14, `one deletion and one whole refresh: ${ops}`);
  assert.equal(await text(c.page, '[data-slot="login-state"]'), '○未输入');
  assert.equal(await text(c.page, '[data-slot="key-result"]'), '');
});

test('onboarding: a storage that refuses writes still lets the ticks show and unlock the key form', async () => {
  const c = await openWith();
  await c.page.evaluate(() => {
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
  });
  for (const step of ['registered', 'key-issued', 'topped-up']) await c.page.click(`[data-ob="${step}"]`);
  let seen = await checklist(c.page);
  assert.deepEqual([seen.pressed, seen.progress, seen.inputDisabled, seen.stored], [['true', 'true', 'true'], '已完成 3 / 3', false, null]);
  await c.page.click('[data-ob="key-issued"]');
  seen = await checklist(c.page);
  assert.deepEqual([seen.pressed, seen.progress, seen.inputDisabled], [['true', 'false', 'true'], '已完成 2 / 3', true]);
});
