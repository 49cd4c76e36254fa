// Driver of the desktop window test (wayland.sh), in the page. Once the
// console has drawn the ready scenario (version, the three source badges, the
// sign-in badge, the host rows, the gate count) and two frames have passed,
// it reports {"settled": true, "width", "height"} (the page's viewport):
// the test photographs the window then. The first key that reaches the page
// afterwards ticks the checklist and puts the focus into the key field
// ({"ready": true}); from then on every change of the field reports
// {"typed": value}.
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const $ = (selector) => document.querySelector(selector);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const drawn = () => $('[data-slot="build"]').textContent.includes('0.3.1')
    && document.querySelectorAll('[data-source] .badge').length === 3
    && $('[data-slot="login-state"] .badge') !== null
    && document.querySelectorAll('[data-slot="hp-rows"] .hp-row').length > 0
    && !$('[data-slot="gate-count"]').hidden;
  const started = Date.now();
  while (!drawn()) {
    if (Date.now() - started > 30000) {
      await report({ settled: false, why: 'the console did not draw within 30 s' });
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await document.fonts.ready;
  await frame();
  await frame();

  const input = $('#k-input');
  input.addEventListener('input', () => report({ typed: input.value }));
  document.addEventListener('keydown', () => {
    for (const name of ['registered', 'key-issued', 'topped-up']) $(`[data-ob="${name}"]`).click();
    input.focus();
    report({ ready: document.activeElement === input && !input.disabled });
  }, { once: true });
  await report({ settled: true, width: window.innerWidth, height: window.innerHeight });
})();
