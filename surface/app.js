// Operator console: the page's only script. One strict-mode function, no
// global names; every datum comes from the runtime through `invoke`.
(function () {
  'use strict';

  // ===== core: invoke, el, slot, fill, badge (owner: page core) =====
  // ===== end core helpers =====

  // ===== views: sources and connections (renderApp, renderSources) =====
  // ===== end views: sources =====

  // ===== views: key and sign-in (readOb, renderOnboarding, initOnboarding, key form, renderLogin) =====
  // ===== end views: key =====

  // ===== views: project progress and chat (renderProgress, stageCard, renderMemory, chat form) =====
  // ===== end views: progress =====

  // ===== views: human gates (renderGates, gateCard) =====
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
  // ===== end core wiring =====
}());
