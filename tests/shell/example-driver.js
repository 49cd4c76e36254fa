// A journey driver: runs in the console page once it has loaded, with the
// DOM and window.__brindle at hand. It reports through `test.report` and ends
// the shell with `test.quit`.
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  // Resolves with the element's text once `test` accepts it, or rejects.
  const waitFor = (selector, test, ms = 10000) => new Promise((resolve, reject) => {
    const started = Date.now();
    const look = () => {
      const node = document.querySelector(selector);
      const text = node ? node.textContent : null;
      if (text !== null && test(text)) return resolve(text);
      if (Date.now() - started > ms) return reject(new Error(`${selector} never matched: ${text}`));
      setTimeout(look, 50);
    };
    look();
  });
  try {
    const build = await waitFor('[data-slot="build"]', (text) => text.includes('0.3.1'));
    document.querySelector('a[data-view="status"]').click();
    await waitFor('[data-slot="progress-note"]', (text) => text !== '');
    await report({ screenshot: 'status-view' });
    await report({ verdict: 'pass', build, view: location.hash });
  } catch (error) {
    await report({ verdict: 'fail', why: String(error) });
  }
  await host.invoke('test.quit');
})();
