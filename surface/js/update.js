// Operator console: the install view, the runtime's version and its update.

/** Text of a runtime value, or "未知" when it is missing or empty. */
function orUnknown(value) {
  return textOf(value) || '未知';
}

/** Fills the update card once both `app.info` and `update.status` have answered. */
function renderUpdate() {
  return drawLatest(renderUpdate, ['app.info', 'update.status'], (app, update) => {
    const info = succeeded(app) ? recordOf(app.result) : {};
    const updateRecord = succeeded(update) ? recordOf(update.result) : { state: 'UNAVAILABLE' };
    const signature = info.signatureState === 'UNSIGNED' ? 'UNSIGNED' : 'UNVERIFIED';
    fill(slot('update'), [
      termRow('当前版本', [orUnknown(info.version) + ' · 渠道 ' + orUnknown(info.channel) + ' ', badge(signature)]),
      termRow('自动更新', updateRecord.state === 'DISABLED' ? badge('DISABLED', '签名密钥未发布') : badge(updateRecord.state))
    ]);
    // Plain text only: the page has no way to open an outside address.
    fill(slot('download-page'), [textOf(updateRecord.downloadPage)]);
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
  } catch (err) {
    return Promise.resolve();
  }
}
