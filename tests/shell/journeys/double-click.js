// A double click on "驳回" in the real shell, with the stand-in runtime
// (scenario ready: three gates, every decision accepted at once and its
// gate taken off the list). The double click is a real one (XTEST,
// two presses 150 ms apart at one place, run-journey.sh's "click"); the
// accepted reply redraws the list between the two, so the next gate's
// button stands under the second press. Only the pressed card's gate may be
// decided. The driver checks that the second press did reach the next
// card's button, so the journey cannot pass without meeting the fault.

const titles = () => [...document.querySelectorAll('#gates .gcard h2')].map((h) => h.textContent);
// Every click the page sees: its click count and the card it landed on.
const clicks = [];
document.addEventListener('click', (event) => {
  const card = event.target instanceof Element ? event.target.closest('.gcard') : null;
  clicks.push({ detail: event.detail, card: card ? card.querySelector('h2').textContent : null, label: event.target.textContent });
}, true);

journey(async () => {
  step = 'open the drawer';
  await waitFor('three gates counted', () => $('[data-slot="gate-count"]').textContent === '3');
  $('nav a[data-view="gates"]').click();
  const start = await waitFor('three cards', () => (titles().length === 3 ? titles() : null));
  // The panel slides in only once the window is shown and draws frames:
  // the place is taken once its animation has finished and two more
  // frames left it where it was.
  const panel = $('#gates .drawer-panel');
  for (let still = false; !still;) {
    await frame();
    await Promise.all(panel.getAnimations().map((a) => a.finished));
    const x = panel.getBoundingClientRect().left;
    await frame();
    await frame();
    still = panel.getBoundingClientRect().left === x && x + panel.offsetWidth <= window.innerWidth + 1;
  }

  // The first two cards are drawn alike, so the second card's button moves
  // to where the first card's stood (the page tests in Chromium take every
  // decision button this way).
  for (const [n, label] of [[0, '驳回']]) {
    step = `double click on ${label}`;
    const before = titles();
    const button = [...document.querySelectorAll('#gates .gcard')][0].querySelector(`.row button:nth-child(${label === '驳回' ? 3 : 2})`);
    expect(`the button ${label}`, button.textContent === label);
    const r = button.getBoundingClientRect();
    const seen = clicks.length;
    await report({ screenshot: '-', click: `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)} 2` });
    await waitFor('both presses seen', () => clicks.length >= seen + 2);
    const pair = clicks.slice(seen);
    expect(`the first press on the first card: ${JSON.stringify(pair)}`, pair[0].card === before[0] && pair[0].label === label);
    expect(`the second press, a double click's, on the next card: ${JSON.stringify(pair)}`,
      pair[1].detail === 2 && pair[1].card === before[1] && pair[1].label === label);
    // The list after the decision: only the pressed gate left it. A second
    // decision would be answered at once, so a read after it would show it.
    await waitFor('a decision', () => titles().length < before.length);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await waitFor('a later read of the list', () => $('[data-slot="gate-count"]').textContent !== '');
    expect(`only ${before[0]} decided, list now ${JSON.stringify(titles())}`,
      JSON.stringify(titles()) === JSON.stringify(before.slice(1)));
    await report({ screenshot: `double-click-${n + 1}` });
  }
  return { gates: start, left: titles() };
}, () => ({ clicks }));
