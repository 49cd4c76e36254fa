// Keyboard focus against the sticky source bar, for the focus-scroll window
// case, which types the keys. Waits for the first render, ticks the
// onboarding steps (so the key input takes the focus), shows the key view and
// reports {"ready":true}. Then reports every focus once the web view has
// scrolled to it: where the control stands and whether it is fully visible,
// focus ring (3px, 2px outside) included, between the source bar's lower edge
// and the window's lower edge. F2 turns to the status view ({"view":"status"}).
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const $ = (selector) => document.querySelector(selector);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const started = Date.now();
  while (!($('[data-slot="login-state"]')?.textContent.includes('已登录'))) {
    if (Date.now() - started > 20000) {
      await report({ verdict: 'fail', why: 'no sign-in state within 20 s' });
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  for (const name of ['registered', 'key-issued', 'topped-up']) $(`[data-ob="${name}"]`).click();
  location.hash = '#key';
  const reset = async () => {
    await frame();
    await frame();
    document.activeElement?.blur();
  };
  await reset();

  let count = 0;
  document.addEventListener('focusin', () => {
    const n = ++count;
    setTimeout(async () => {
      await frame();
      await frame();
      const node = document.activeElement;
      // A Tab past the last control takes the focus out of the page, and a
      // redraw meanwhile may report a focus that has already moved on:
      // with no control focused there is nothing to be hidden.
      if (!node || node === document.body) {
        report({ focus: n, what: 'none', ok: true });
        return;
      }
      const r = node.getBoundingClientRect();
      const bar = document.getElementById('sourcebar').getBoundingClientRect().bottom;
      // The skip link floats above everything at the top of the page.
      const top = node.classList.contains('skip') ? 0 : bar;
      report({
        focus: n,
        what: `${node.tagName.toLowerCase()}.${node.className}${node.id ? '#' + node.id : ''}`,
        top: Math.round(r.top), bottom: Math.round(r.bottom), bar: Math.round(bar), height: innerHeight,
        ok: r.top - 5 >= top - 0.5 && r.bottom + 5 <= innerHeight + 0.5,
      });
    }, 150);
  });
  document.addEventListener('keydown', async (event) => {
    if (event.key !== 'F2') return;
    location.hash = '#status';
    await reset();
    report({ view: 'status' });
  });
  report({ ready: true });
})();
