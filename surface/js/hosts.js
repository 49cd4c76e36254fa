// Operator console: the host plugins, their rows, install and removal.

/** Display names of the known host keys; any other key is shown as received. */
const HOST_NAMES = Object.freeze({ 'claude-code': 'Claude Code', codex: 'Codex' });

/**
 * Host state -> badge look and text. `version` names the field whose text
 * follows the word; a state without a row shows itself, neutral.
 */
const HOST_BADGES = Object.freeze({
  'not-detected': Object.freeze({ cls: 'neutral', glyph: '\u25CB', word: '未检测到' }),
  'not-installed': Object.freeze({ cls: 'neutral', glyph: '\u25CB', word: '未安装' }),
  installing: Object.freeze({ cls: 'run', glyph: '\u25CF', word: '安装中' }),
  removing: Object.freeze({ cls: 'run', glyph: '\u25CF', word: '移除中' }),
  installed: Object.freeze({ cls: 'ok', glyph: '\u2713', word: '已安装 ', version: 'installedVersion' }),
  'update-available': Object.freeze({ cls: 'warn', glyph: '\u25B2', word: '可更新到 ', version: 'bundledVersion' }),
  failed: Object.freeze({ cls: 'bad', glyph: '\u25A0', word: '失败' })
});

/** Next-step text after a host's reason code; unknown codes get HOST_RETRY. */
const HOST_REASONS = Object.freeze({
  KEY_NOT_VALIDATED: '先完成上方 key 校验，再安装。',
  HOST_NOT_FOUND: '本机未找到该宿主，请按官方方式安装后重试。',
  INSTALL_LAYOUT_MISMATCH: '安装包不完整或被改动，请重新下载安装本客户端。',
  HOST_COMMAND_FAILED: '宿主命令执行失败，可重试；反复出现请在宿主里检查插件设置。',
  HOST_COMMAND_TIMEOUT: '宿主命令超时，可重试。',
  HOST_OUTPUT_INVALID: '无法读取宿主插件列表，可能是宿主版本过旧。',
  HOST_BUSY: '该宿主正有操作在进行，请稍候。',
  HOST_PATH_UNSAFE: '数据目录路径含 & | < > ^ % ! ( ) 等特殊字符，无法安全调用该宿主（.cmd 形态）。'
});
const HOST_RETRY = '可重试。';

/** Host states whose host can take an install. */
const HOST_SELECTABLE = Object.freeze(['not-installed', 'update-available', 'failed']);
/** Host states during which the list is re-read every HOST_REREAD_MS. */
const HOST_MOVING = Object.freeze(['installing', 'removing']);
const HOST_REREAD_MS = 2000;

/**
 * The host plugin card's state, alive as long as the page. `picked` is a Map
 * because its keys come from the runtime (a key such as "__proto__" must stay
 * an ordinary key). `busy` counts the installs and removals in flight: the
 * card is busy until the last of them has its reply. `signInRead`: a
 * `login.status` reply has come; until then the card does not say that a
 * key check is missing, and its controls are locked all the same.
 */
const hostPlugins = {
  hosts: [],
  picked: new Map(),
  confirming: null,
  busy: 0,
  loggedIn: false,
  signInRead: false,
  timer: null
};

/** Display name of a host key: the table's own rows, else the key as received. */
function hostName(key) {
  return rowOf(HOST_NAMES, key) || textOf(key);
}

/** Host state badge: the look of its row, never with an extra text. */
function hostBadge(h) {
  const row = rowOf(HOST_BADGES, h.state);
  if (!row) return badgeOf(NEUTRAL, textOf(h.state) || '未知');
  return badgeOf(row, row.version ? row.word + textOf(h[row.version]) : row.word);
}

/** A host is selectable when it was detected and can take an install. */
function selectable(h) {
  return h.detected === true && HOST_SELECTABLE.includes(h.state);
}

/** Chosen: picked by the user and selectable now. */
function isChosen(h) {
  return hostPlugins.picked.get(h.host) === true && selectable(h);
}

/** Reads the host list and the sign-in state together and redraws the card. */
function renderHosts() {
  return drawLatest(renderHosts, ['plugin.hosts', 'login.status'], (hosts, login) => {
    hostPlugins.loggedIn = isLoggedIn(login);
    hostPlugins.signInRead = true;
    if (!succeeded(hosts)) {
      // Emptying the list makes the next good read choose the selectable hosts anew.
      hostPlugins.hosts = [];
      drawGateLine();
      fill(slot('hp-rows'), [el('li', null, [badge('UNAVAILABLE', hosts.reasonCode)])]);
      drawInstallButton();
      return;
    }
    const first = hostPlugins.hosts.length === 0;
    const list = recordOf(hosts.result).hosts;
    hostPlugins.hosts = Array.isArray(list) ? list.filter(isRecord) : [];
    if (first) {
      for (const h of hostPlugins.hosts) hostPlugins.picked.set(h.host, selectable(h));
    }
    renderHostRows();
    pollMovingHosts();
  });
}

/**
 * Redraws rows, gate line and install button from `hostPlugins` alone. Drawn at
 * start-up too, before any reply: the rows say that the hosts are being
 * read, and the install button is locked and described by that line.
 */
function renderHostRows() {
  drawGateLine();
  fill(slot('hp-rows'), hostPlugins.hosts.length > 0
    ? hostPlugins.hosts.map((h, i) => hostRow(h, i + 1))
    : [el('li', { class: 'help', id: 'hp-reading', text: '正在读取本机宿主…' })]);
  drawInstallButton();
}

/** The gate line: the key check it asks for, once a sign-in state has come that is not LOGGED_IN. */
function drawGateLine() {
  fill(slot('hp-gate'), hostPlugins.loggedIn || !hostPlugins.signInRead ? [] : [
    el('span', { id: 'hp-gate-why', text: '需先完成 key 校验（插件运行时在本机读取它）。 ' }),
    el('a', { class: 'btn link', href: '#key-form', 'data-key': 'key-form-link', text: '去填写 key' })
  ]);
}

/**
 * The install button from `hostPlugins`: disabled until the sign-in state is
 * LOGGED_IN, while anything is in flight and while no host is chosen,
 * also after a failed read of the list.
 */
function drawInstallButton() {
  const chosen = hostPlugins.hosts.filter(isChosen);
  const button = document.getElementById('hp-install');
  if (!button) return;
  const reasons = cardLockReasons();
  describeBy(button, reasons.length > 0 ? reasons : present(['hp-reading']));
  fill(button, [chosen.length > 0 && chosen.every((h) => h.state === 'update-available')
    ? '更新到 ' + textOf(chosen[0].bundledVersion)
    : '安装到所选宿主' + (chosen.length > 0 ? '（' + chosen.length + '）' : '')]);
  lock(button, !hostPlugins.loggedIn || hostPlugins.busy > 0 || chosen.length === 0);
}

/** The ids of `ids` whose elements are in the document. */
function present(ids) {
  return ids.filter((id) => document.getElementById(id) !== null);
}

/**
 * The ids of the shown texts that say why the card's controls are locked:
 * the sign-in line's, or the install's progress while it shows; none
 * otherwise (a removal in flight has no line of its own). They are the
 * texts inside the two live lines, since WebKitGTK describes nothing by an
 * element whose role is status. Call once the gate line is drawn.
 */
function cardLockReasons() {
  if (!hostPlugins.loggedIn) return present(['hp-gate-why']);
  return hostPlugins.busy > 0 ? present(['hp-busy']) : [];
}

/**
 * One host row, the `n`-th of the list: choice box, body lines, and the
 * removal controls. The ids the page makes for the row come from its
 * place, so two host keys that differ only in other characters keep
 * theirs apart.
 */
function hostRow(h, n) {
  const name = hostName(h.host);
  const can = selectable(h) && hostPlugins.loggedIn && hostPlugins.busy === 0;
  const key = textOf(h.host);
  // A locked box still shows whether its host is chosen: the install
  // button counts it.
  const box = el('button', {
    type: 'button',
    class: 'hp-check',
    role: 'checkbox',
    'data-key': 'pick:' + key,
    'aria-label': '选择 ' + name,
    'aria-checked': isChosen(h) ? 'true' : 'false'
  });
  box.disabled = !can;
  const bodyId = 'hp-body-' + n;
  const nameId = 'hp-name-' + n;
  // A locked choice is described by the line that says why: the card's
  // lock, else the row's own state (installed, not detected, ...).
  const cardLock = cardLockReasons();
  describeBy(box, can ? [] : (cardLock.length > 0 ? cardLock : [bodyId]));
  box.addEventListener('click', () => {
    hostPlugins.picked.set(h.host, hostPlugins.picked.get(h.host) !== true);
    renderHostRows();
  });

  const lines = [el('p', { class: 'hp-name' }, [el('strong', { id: nameId, text: name }), ' ', hostBadge(h)])];
  if (h.state === 'not-detected') {
    lines.push(el('p', { class: 'help', text: '本机未找到 ' + name + '。请按官方方式安装后回到这里。' }));
  }
  if (h.state === 'update-available') {
    lines.push(el('p', {
      class: 'help',
      text: '已装 ' + (textOf(h.installedVersion) || '?') + '，安装包内是 ' + textOf(h.bundledVersion) + '。'
    }));
  }
  // Told before the plugin is installed too, so the user knows it up front.
  if (h.limitation === 'CODEX_WRITE_TOOLS_UNAVAILABLE' || (h.host === 'codex' && h.detected === true)) {
    lines.push(el('p', { class: 'help', text: 'Codex 下写证据类工具暂不可用（读类可用）。' }));
  }
  const reason = textOf(h.reason);
  if (reason !== '') {
    lines.push(el('p', { class: 'meta reason' }, [el('code', { text: reason }), ' ' + (rowOf(HOST_REASONS, reason) || HOST_RETRY)]));
  }

  const kids = [box, el('div', { class: 'hp-body', id: bodyId }, lines)];
  if (h.state === 'installed' || h.state === 'update-available') {
    kids.push(el('div', { class: 'row hp-actions' }, hostActions(h, nameId)));
  }
  // The row takes the focus when the control that had it is gone.
  return el('li', { class: 'hp-row', 'data-key': 'host:' + key, tabindex: '-1' }, kids);
}

/**
 * Removal controls of an installed host: one button, or confirm and
 * cancel, each described by the host's name (`nameId`), since every row
 * offers the same labels.
 */
function hostActions(h, nameId) {
  const key = textOf(h.host);
  const removeKey = 'remove:' + key;
  if (hostPlugins.confirming !== null && hostPlugins.confirming === h.host) {
    // Not disabled while busy: a removal already awaiting confirmation may go.
    const confirm = el('button', {
      type: 'button', class: 'btn danger-ghost', 'data-key': 'confirm:' + key, 'data-focus-after': removeKey,
      'aria-describedby': nameId, text: '确认移除'
    });
    confirm.addEventListener('click', () => {
      hostPlugins.confirming = null;
      uninstallHost(h.host);
    });
    const cancel = el('button', {
      type: 'button', class: 'btn ghost', 'data-key': 'cancel:' + key, 'data-focus-after': removeKey,
      'aria-describedby': nameId, text: '取消'
    });
    cancel.addEventListener('click', () => {
      hostPlugins.confirming = null;
      renderHostRows();
    });
    return [confirm, cancel];
  }
  const remove = el('button', {
    type: 'button', class: 'btn ghost', 'data-key': removeKey, 'aria-describedby': nameId, text: '从此宿主移除'
  });
  remove.disabled = hostPlugins.busy > 0;
  remove.addEventListener('click', () => {
    hostPlugins.confirming = h.host;
    renderHostRows();
    const card = document.getElementById('hostplug');
    const target = card && card.querySelector('.btn.danger-ghost');
    if (target) target.focus();
  });
  return [remove];
}

/** Arms the single re-read timer while any host is installing or removing. */
function pollMovingHosts() {
  if (hostPlugins.timer !== null) {
    clearTimeout(hostPlugins.timer);
    hostPlugins.timer = null;
  }
  if (hostPlugins.hosts.some((h) => HOST_MOVING.includes(h.state))) {
    hostPlugins.timer = setTimeout(() => {
      hostPlugins.timer = null;
      renderHosts();
    }, HOST_REREAD_MS);
  }
}

/** Click on `hp-install`: installs into the chosen hosts, no confirmation. */
function installChosenHosts() {
  const keys = hostPlugins.hosts.filter(isChosen).map((h) => h.host);
  if (keys.length === 0 || !hostPlugins.loggedIn || hostPlugins.busy > 0) return Promise.resolve();
  hostPlugins.busy += 1;
  // The progress text first: the locked controls point at it.
  fill(slot('hp-result'), [el('span', { id: 'hp-busy', text: '正在通过宿主自己的插件命令安装…' })]);
  renderHostRows();
  return invoke('plugin.install', { hosts: keys }).then((reply) => {
    hostPlugins.busy -= 1;
    let line;
    if (succeeded(reply)) {
      const results = recordOf(reply.result).results;
      line = (Array.isArray(results) ? results : []).filter(isRecord).map((r) => hostName(r.host) + '：' +
        (r.ok === true ? '已安装 ' + textOf(r.installedVersion) : '失败 ' + textOf(r.reason))).join('；');
    } else {
      line = notReadyText(reply.reasonCode);
    }
    fill(slot('hp-result'), [line]);
    return renderHosts();
  });
}

/** Removes the plugin from one host; called from "确认移除". */
function uninstallHost(host) {
  hostPlugins.busy += 1;
  renderHostRows();
  return invoke('plugin.uninstall', { host: host }).then((reply) => {
    hostPlugins.busy -= 1;
    const res = succeeded(reply) ? recordOf(reply.result) : { ok: false, reason: reply.reasonCode };
    fill(slot('hp-result'), [hostName(host) + '：' + (res.ok === true ? '已移除' : '移除失败 ' + textOf(res.reason))]);
    return renderHosts();
  });
}
