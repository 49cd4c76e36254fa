// Runs in the console page (BRINDLE_TEST_DRIVER): reports the colour scheme
// the page was given, and the system settings that come with it, once the
// page has drawn and again after every change of the scheme.
(() => {
  const host = window.__brindle;
  const dark = matchMedia('(prefers-color-scheme: dark)');
  const afterFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  // The font a form control takes from the system when the page sets none.
  const systemFont = () => {
    const probe = document.createElement('button');
    probe.hidden = true;
    document.body.append(probe);
    const family = getComputedStyle(probe).fontFamily;
    probe.remove();
    return family;
  };
  const report = async (why) => {
    await afterFrames();
    await host.invoke('test.report', {
      text: JSON.stringify({
        scheme: why,
        dark: dark.matches,
        reducedMotion: matchMedia('(prefers-reduced-motion: reduce)').matches,
        background: getComputedStyle(document.body).backgroundColor,
        font: systemFont(),
      }),
    });
  };
  dark.addEventListener('change', () => report('changed'));
  report('loaded');
})();
