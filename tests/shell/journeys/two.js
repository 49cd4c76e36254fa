// Second console journey through the real shell and the stand-in runtime
// (scenario fresh): sign in, install the plugin into the detected hosts and
// watch the rows go from installing to installed, remove it from one host
// with confirmation, redeem a pairing code (one that leaves the result in
// doubt, then a good one) and see the paired badge, then open the install
// view. Screenshots of each stage; the verdict names the step that failed.

// Brings a card into the window before it is photographed.
const show = (id) => document.getElementById(id).scrollIntoView({ block: 'center' });
// Host rows by display name: badge text, box state, lines, action buttons.
const rows = () => Object.fromEntries([...document.querySelectorAll('#hostplug li.hp-row')].map((li) => {
  const box = li.querySelector('.hp-check');
  return [li.querySelector('.hp-name strong').textContent, {
    li,
    badge: li.querySelector('.hp-name .badge').textContent,
    checked: box.getAttribute('aria-checked'),
    disabled: box.disabled,
    text: li.textContent,
    buttons: [...li.querySelectorAll('.hp-actions button')],
  }];
}));

journey(async () => {
  step = 'sign in';
  await waitFor('host rows', () => rows()['Claude Code']);
  expect(`gate line before the key check: ${textOf('[data-slot="hp-gate"]')}`,
    textOf('[data-slot="hp-gate"]').startsWith('需先完成 key 校验'));
  expect('install button locked before the key check', $('#hp-install').disabled);
  expect(`pairing gate text: ${textOf('[data-slot="pair-result"]')}`,
    textOf('[data-slot="pair-result"]') === '需先完成上方 key 校验，再兑换配对码。');
  for (const name of ['registered', 'key-issued', 'topped-up']) $(`[data-ob="${name}"]`).click();
  $('#k-input').value = 'tv-journeyTwoKey0123456789';
  $('#key-form [type="submit"]').click();
  await waitFor('signed in', () => textOf('[data-slot="login-state"]').includes('已登录'));
  await waitFor('host gate line gone', () => textOf('[data-slot="hp-gate"]') === '');
  await waitFor('pairing gate text gone', () => textOf('[data-slot="pair-result"]') === '');

  step = 'choose hosts';
  const chosen = await waitFor('install button with a count', () => {
    const m = /^安装到所选宿主（(\d+)）$/.exec($('#hp-install').textContent);
    return m && !$('#hp-install').disabled ? Number(m[1]) : null;
  });
  const r0 = rows();
  const detected = Object.entries(r0).filter(([, r]) => !r.disabled).map(([name]) => name);
  expect(`every detected host chosen: ${detected}`, detected.length === chosen && detected.every((n) => r0[n].checked === 'true'));
  expect('Claude Code and Codex among them', detected.includes('Claude Code') && detected.includes('Codex'));
  const undetected = Object.entries(r0).filter(([, r]) => r.badge.includes('未检测到'));
  expect('an undetected host is locked and told to install', undetected.length > 0
    && undetected.every(([name, r]) => r.disabled && r.checked === 'false' && r.text.includes(`本机未找到 ${name}。`)));
  expect('Codex limitation told before install', r0.Codex.text.includes('Codex 下写证据类工具暂不可用（读类可用）。'));
  show('hostplug');
  await report({ screenshot: 'hosts-chosen' });

  step = 'install';
  $('#hp-install').click();
  expect(`result line while installing: ${textOf('[data-slot="hp-result"]')}`,
    textOf('[data-slot="hp-result"]') === '正在通过宿主自己的插件命令安装…');
  expect('boxes locked while busy, the chosen still ticked', Object.entries(rows())
    .every(([name, r]) => r.disabled && r.checked === (detected.includes(name) ? 'true' : 'false')));
  const result = await waitFor('install results', () => {
    const t = textOf('[data-slot="hp-result"]');
    return t.includes('Claude Code：已安装 ') ? t : null;
  });
  await waitFor('rows installing', () => rows()['Claude Code'].badge === '●安装中');
  show('hostplug');
  await report({ screenshot: 'hosts-installing' });
  await waitFor('rows installed', () => {
    const r = rows();
    return r['Claude Code'].badge.startsWith('✓已安装') && r.Codex.badge.startsWith('✓已安装');
  });
  show('hostplug');
  await report({ screenshot: 'hosts-installed' });

  step = 'remove with confirmation';
  const remove = rows()['Claude Code'].buttons;
  expect(`one remove button: ${remove.map((b) => b.textContent)}`, remove.length === 1 && remove[0].textContent === '从此宿主移除');
  remove[0].click();
  const confirm = rows()['Claude Code'].buttons;
  expect(`confirm and cancel: ${confirm.map((b) => b.textContent)}`,
    confirm.map((b) => b.textContent).join('|') === '确认移除|取消');
  expect('focus on the confirmation', document.activeElement === confirm[0]);
  show('hostplug');
  await report({ screenshot: 'remove-confirm' });
  confirm[0].click();
  await waitFor('removal result', () => textOf('[data-slot="hp-result"]') === 'Claude Code：已移除');
  await waitFor('row back to not installed', () => rows()['Claude Code'].badge === '○未安装');
  expect('Codex still installed', rows().Codex.badge.startsWith('✓已安装'));
  show('hostplug');
  await report({ screenshot: 'host-removed' });

  step = 'pairing';
  expect('redeem button open once signed in', !$('#pair-form [type="submit"]').disabled);
  $('#pair-input').value = ' IN-DOUBT ';
  $('#pair-form [type="submit"]').click();
  expect('code emptied at submission', $('#pair-input').value === '');
  const doubt = await waitFor('in-doubt result', () => {
    const t = textOf('[data-slot="pair-result"]');
    return t.startsWith('未配对：') ? t : null;
  });
  expect(`in-doubt text: ${doubt}`, doubt.endsWith(' — 结果未确认（网络中断）：稍后再点一次「兑换并配对」，会安全地按同一请求重试。'));
  $('#pair-input').value = '  JRNY-2026  ';
  $('#pair-form [type="submit"]').click();
  await waitFor('paired result', () => textOf('[data-slot="pair-result"]') === '已配对：这台电脑会同步你的云端记忆。');
  await waitFor('paired badge', () => textOf('[data-slot="pair-state"]') === '✓已配对');
  show('pairing');
  await report({ screenshot: 'paired' });

  step = 'install view';
  $('nav a[data-view="install"]').click();
  await waitFor('install view current', () => $('nav a[data-view="install"]').getAttribute('aria-current') === 'page');
  const version = await waitFor('version row', () => {
    const dd = $('[data-slot="update"] div:first-child dd');
    return dd && dd.textContent.includes(' · 渠道 ') ? dd.textContent : null;
  });
  expect(`unsigned badge: ${version}`, version.endsWith('▲未签名构建'));
  const update = textOf('[data-slot="update"] div:nth-child(2) dd');
  expect(`update row: ${update}`, update === '○未启用 · 签名密钥未发布');
  const address = textOf('[data-slot="download-page"]');
  expect(`address as text: ${address}`, /^https?:\/\//.test(address) && $('[data-slot="download-page"]').children.length === 0
    && document.querySelectorAll('#install a').length === 0);
  await report({ screenshot: 'install-view' });
  return { install: result, version, address };
});
