// Journey through the real shell and the stand-in runtime (scenario fresh):
// tick the three onboarding steps, enter a key, see the sign-in state with
// its fingerprint, open the status view, open the gates drawer, approve a
// gate and see the conductor's command id. Screenshots of each view; the
// verdict says which step failed.

// Opens a view through its navigation link and waits until the page has
// taken the fragment in (the link marked current) and drawn two frames.
const open = async (view) => {
  $(`nav a[data-view="${view}"]`).click();
  await waitFor(`${view} link current`, () => $(`nav a[data-view="${view}"]`).getAttribute('aria-current') === 'page');
  await frame();
  await frame();
};

journey(async () => {
  step = 'first render';
  await waitFor('build tag', () => /^\S+ · \S+ · /.test(textOf('[data-slot="build"]')));
  await waitFor('sign-in state', () => textOf('[data-slot="login-state"]').includes('未输入'));
  expect('key input locked before the checklist', $('#k-input').disabled);

  step = 'onboarding';
  for (const name of ['topped-up', 'registered', 'key-issued']) $(`[data-ob="${name}"]`).click();
  expect(`progress line: ${textOf('#ob-progress')}`, textOf('#ob-progress') === '已完成 3 / 3');
  expect('key input unlocked', !$('#k-input').disabled);
  expect('stored ticks', JSON.parse(localStorage.getItem('brindle-onboarding'))['key-issued'] === true);
  await report({ screenshot: 'key-onboarded' });

  step = 'key';
  const key = 'tv-journeyOneKey0123456789';
  // The stand-in runtime's fingerprint: the first 8 hex digits of the key's SHA-256.
  const fingerprint = '0da114cd';
  $('#k-input').value = key;
  $('#key-form [type="submit"]').click();
  expect('input emptied at submission', $('#k-input').value === '');
  await waitFor('key result', () => textOf('[data-slot="key-result"]') === '已登录');
  const state = await waitFor('fingerprint', () => {
    const t = textOf('[data-slot="login-state"]');
    return t.includes('已登录') && t.endsWith(`指纹 ${fingerprint}`) ? t : null;
  });
  expect('the key is gone from the page', !document.documentElement.outerHTML.includes(key)
    && !document.body.textContent.includes(key) && !JSON.stringify(localStorage).includes(key));
  // The key form and the sign-in card sit below the checklist.
  $('#key-form').scrollIntoView({ block: 'center' });
  await frame();
  await frame();
  await report({ screenshot: 'key-signed-in' });

  step = 'status view';
  await open('status');
  await waitFor('progress note', () => textOf('[data-slot="progress-note"]').startsWith('数据来自本机主协调 · 只读'));
  await waitFor('stage cards', () => document.querySelectorAll('[data-slot="stages"] li.fcard').length > 1);
  expect('one link to the gates drawer per PENDING_HUMAN stage',
    document.querySelectorAll('[data-slot="stages"] a[href="#gates"]').length
      === [...document.querySelectorAll('[data-slot="stages"] .badge')].filter((b) => b.textContent.includes('PENDING_HUMAN')).length);
  await report({ screenshot: 'status-view' });

  step = 'gates drawer';
  await open('gates');
  const before = await waitFor('gate cards', () => {
    const n = document.querySelectorAll('[data-slot="gates"] article.gcard').length;
    return n > 0 ? n : null;
  });
  expect(`count ${textOf('[data-slot="gate-count"]')} for ${before} cards`, textOf('[data-slot="gate-count"]') === String(before));
  expect('focus on the drawer heading', document.activeElement === $('#gates-h'));
  const card = $('[data-slot="gates"] article.gcard');
  const gateId = card.querySelector('dd code').textContent;
  const whyId = `why-${gateId.replace(/[^A-Za-z0-9_-]/gu, '_')}`;
  expect(`why line id ${card.querySelector('p.why').id}`, card.querySelector('p.why').id === whyId);
  await report({ screenshot: 'gates-drawer' });

  step = 'approve';
  // The result text lives only until the drawer is read again: watch for it.
  let commandText = null;
  const seen = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const why = document.getElementById(whyId);
      if (why && /^已提交给本机主协调（commandId cmd-\d+）$/.test(why.textContent)) {
        commandText = why.textContent;
        observer.disconnect();
        resolve();
      }
    });
    observer.observe($('[data-slot="gates"]'), { subtree: true, childList: true, characterData: true });
  });
  const approve = [...card.querySelectorAll('button')].find((b) => b.textContent === '批准');
  approve.click();
  expect('approve button off while waiting', approve.disabled);
  await Promise.race([seen, waitFor('command id', () => commandText, 20000)]);
  await report({ screenshot: 'gates-approved' });
  await waitFor('the decided gate leaves the list', () => {
    const codes = [...document.querySelectorAll('[data-slot="gates"] article.gcard dd code')].map((c) => c.textContent);
    return !codes.includes(gateId) && textOf('[data-slot="gate-count"]') === String(before - 1);
  });
  return { signIn: state, gate: gateId, result: commandText };
});
