// Operator console: device pairing, its code and what to do next.

/** Next-step text for a reason code or a redeem/pairing state word. */
const PAIR_NEXT = Object.freeze({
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
});
const PAIR_UNKNOWN = '未识别的原因：请截图联系我们，并到「我的后台」重新取码再试。';

/** Next step: the code's text, else the state's, else the unrecognised text. */
function pairNext(code, state) {
  return rowOf(PAIR_NEXT, code) || rowOf(PAIR_NEXT, state) || PAIR_UNKNOWN;
}

/** Reads the memory and sign-in states together; redraws state line, button, gate text. */
function renderPairing() {
  return drawLatest(renderPairing, ['memory.status', 'login.status'], (memory, login) => {
    const loggedIn = isLoggedIn(login);
    let state = '';
    let reason = '';
    if (succeeded(memory)) {
      const pairing = recordOf(memory.result).pairing;
      if (isRecord(pairing)) {
        state = textOf(pairing.state);
        reason = textOf(pairing.reason) || textOf(pairing.reasonCode);
      }
    } else {
      reason = textOf(memory.reasonCode);
    }
    const paired = state === 'PAIRED';
    fill(slot('pair-state'), paired
      ? [badgeOf(BADGES.AVAILABLE, '已配对')]
      : [badgeOf(BADGES.UNVERIFIED, '未配对' + (reason ? ' \u00B7 ' + reason : '')),
        reason ? el('span', { class: 'muted', text: ' ' + pairNext(reason, state) }) : '']);

    const submit = document.querySelector('#pair-form [type="submit"]');
    if (submit) {
      lock(submit, !loggedIn);
      // The result line's sign-in text says why, while it shows.
      describeBy(submit, !loggedIn && !paired ? ['pair-gate-why'] : []);
    }

    const result = slot('pair-result');
    if (!loggedIn && !paired) {
      fill(result, [el('span', { id: 'pair-gate-why', text: PAIR_NEXT.NOT_LOGGED_IN })]);
    } else if (result && result.textContent === PAIR_NEXT.NOT_LOGGED_IN) {
      // Only the gate text goes; a redemption's own result line stays.
      fill(result, []);
    }
  });
}

/**
 * The pairing card before its first replies: its state line says that it
 * is being read, and the submit button is locked and described by that
 * line, so no one-time code is spent before the sign-in state is known.
 */
function initPairing() {
  fill(slot('pair-state'), [el('span', { class: 'reading', id: 'pair-reading', text: '读取中…' })]);
  const submit = document.querySelector('#pair-form [type="submit"]');
  if (submit) {
    lock(submit, true);
    describeBy(submit, ['pair-reading']);
  }
}

/** Submit of `pair-form`: the code lives only from here to the request. */
function onPairSubmit() {
  const input = document.getElementById('pair-input');
  const code = input ? input.value.trim() : '';
  if (input) input.value = '';
  if (code === '') return Promise.resolve();
  const result = slot('pair-result');
  fill(result, ['正在兑换…']);
  return invoke('memory.redeemPairing', { pairingCode: code }).then((reply) => {
    const res = resultOf(reply, { state: 'FAILED' });
    const line = res.state === 'PAIRED'
      ? '已配对：这台电脑会同步你的云端记忆。'
      : '未配对：' + (textOf(res.reasonCode) || textOf(res.state)) + ' — ' + pairNext(res.reasonCode, res.state);
    fill(result, [line]);
    return refresh();
  });
}
