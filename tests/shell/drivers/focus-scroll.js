// Keyboard focus against the sticky source bar, for the focus-scroll window
// case, which types the keys. Waits for the first render, ticks the
// onboarding steps (so the key input takes the focus), shows the key view and
// reports {"ready":true}. Then reports every focus on a control once the web
// view has scrolled to it (no scroll in two frames running): where the
// control stands and whether it is fully visible, focus ring (3px, 2px
// outside) included, between the source bar's lower edge and the window's
// lower edge. A focus that ends on no control (a Tab out of the page, a
// redraw that dropped it) is reported as {"nofocus":n}, which the window
// case does not count as a stop. F2 turns to the status view
// ({"view":"status"}).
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

  // Resolves once the page has drawn two frames running at the same scroll
  // position (the web view's scroll to a focused control may be animated).
  const scrollSettled = async () => {
    let last = null;
    for (let i = 0; i < 120; i += 1) {
      await frame();
      const now = `${window.scrollX},${window.scrollY}`;
      if (now === last) return;
      last = now;
    }
  };
  let count = 0;
  document.addEventListener('focusin', () => {
    const n = ++count;
    (async () => {
      await scrollSettled();
      const node = document.activeElement;
      if (!node || node === document.body) {
        report({ nofocus: n });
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
    })();
  });
  document.addEventListener('keydown', async (event) => {
    if (event.key !== 'F2') return;
    location.hash = '#status';
    await reset();
    report({ view: 'status' });
  });
  report({ ready: true });
})();
