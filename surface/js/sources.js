// Operator console: the build line in the header, the source bar and the
// connections view, what each source of data answers.

/**
 * The product cloud's domain: the web console's host name that the source
 * bar of index.html shows, without its first label. Read from the
 * document, so the page settings stay in one place.
 */
function cloudDomain() {
  const code = document.querySelector('[data-cloud-host]');
  const host = code ? code.textContent.trim() : '';
  return host.slice(host.indexOf('.') + 1);
}

/** The three sources, always in this order, with their connections-view texts. */
const SOURCES = Object.freeze([
  { key: 'gateway', name: 'Tolvane 网关', impact: '模型对话与登录校验' },
  { key: 'cloud', name: '本产品云端 ', domain: true, impact: '记忆上行与知识同步' },
  { key: 'conductor', name: '本机主协调', impact: '项目进度与人工门' }
]);

/** Header build tag from `app.info`: version · channel · signature word. */
function renderApp() {
  return drawLatest(renderApp, ['app.info'], (reply) => {
    const target = slot('build');
    if (!succeeded(reply)) {
      fill(target, [notReadyText(reply.reasonCode)]);
      return;
    }
    const info = recordOf(reply.result);
    const signature = info.signatureState === 'UNSIGNED' ? '未签名构建'
      : info.signatureState === 'VERIFIED' ? '已校验签名' : '签名状态未校验';
    fill(target, [[textOf(info.version), textOf(info.channel), signature].join(' · ')]);
  });
}

/**
 * Source bar badges and connections rows, both from one `sources.status`
 * reply. A failed call makes every source UNAVAILABLE with its reason code;
 * a missing source object makes that source UNAVAILABLE without one.
 */
function renderSources() {
  return drawChanges(renderSources, ['sources.status'], (reply) => {
    const result = recordOf(reply.result);
    const rows = SOURCES.map((source) => {
      let s = succeeded(reply) ? result[source.key] : { state: 'UNAVAILABLE', reasonCode: reply.reasonCode };
      if (!isRecord(s)) s = { state: 'UNAVAILABLE' };
      const reason = textOf(s.reasonCode);
      // A reason code takes the place of the stale note.
      const extra = reason || (s.stale === true ? '显示的是上次数据' : '');
      // The bar shows a long reason cut short (see app.css); the whole
      // text stays in the badge for a screen reader and in its title for
      // a pointer.
      const shown = badge(s.state, extra);
      shown.title = shown.lastChild.textContent;
      fill(document.querySelector('[data-source="' + source.key + '"]'), [shown]);
      return el('li', { class: 'srcrow' }, [
        el('h2', { text: source.name + (source.domain ? cloudDomain() : '') }),
        el('p', null, [badge(s.state)]),
        el('p', { class: 'why-line', text: '原因：' + (reason || '无') }),
        el('p', { class: 'impact', text: '相关功能：' + source.impact })
      ]);
    });
    fill(slot('srcrows'), rows);
  });
}
