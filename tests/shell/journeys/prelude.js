// What every console journey starts with: journey.sh puts this file before
// the journey's own steps, both inside one function, and runs the whole in
// the page of the real shell (run-journey.sh). It holds the host's test
// calls, the page readers and waits, and `journey`, which runs the steps
// and reports the verdict. A journey sets `step` as it goes, so that a
// failure names the step where it stopped.
const host = window.__brindle;
// One report line for run-journey.sh, which acts on it (a photograph, key
// presses, clicks) before the call returns.
const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
const $ = (selector) => document.querySelector(selector);
const textOf = (selector) => ($(selector) ? $(selector).textContent : null);
let step = 'start';
// The first truthy value of `test`, polled every 50 ms; fails after `ms`.
const waitFor = (what, test, ms = 20000) => new Promise((resolve, reject) => {
  const started = Date.now();
  const look = () => {
    let value;
    try { value = test(); } catch (e) { value = undefined; }
    if (value) return resolve(value);
    if (Date.now() - started > ms) return reject(new Error(`${what}: not seen within ${ms} ms`));
    setTimeout(look, 50);
  };
  look();
});
const expect = (what, ok) => { if (!ok) throw new Error(what); };
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Runs `steps`: reports a pass with what they return, or a failure with
// the step, the reason and `details()`; then ends the shell.
const journey = async (steps, details = () => ({})) => {
  try {
    await report({ verdict: 'pass', ...await steps() });
  } catch (error) {
    await report({ verdict: 'fail', step, why: String(error && error.message || error), ...details() });
  }
  await host.invoke('test.quit');
};
