// Keyboard journey through the real shell and the stand-in runtime
// (scenario fresh): every step is a real key press sent to the window
// (run-journey.sh's "keys" and "type"); the driver only watches. The skip
// link, the checklist, the key, a host's choice box and the install, the
// status view with the prompt block, the gates drawer opened from a stage
// card, an approval, Escape back to the card's link (and, once the poll has
// drawn the stage running, its card), and the other views by their
// navigation links. Every stop on the way must carry a name. Each key waits
// for the page's own key event and a drawn frame, never for a fixed time.

// The focused element as a screen reader would name it: role and name
// from aria-label, its label element, or its text.
const describe = (node) => {
  if (!node || node === document.body) return 'body';
  const role = node.getAttribute('role') || node.tagName.toLowerCase();
  const label = node.getAttribute('aria-label')
    || (node.labels && node.labels.length ? node.labels[0].textContent : '')
    || node.textContent;
  return `${role} "${label.replace(/\s+/g, ' ').trim()}"`;
};
const stops = [];
let presses = 0;
// Frames are drawn only while the window is shown: the first one also
// says that the window is mapped and can take keys.
// The page's KeyboardEvent.key for the xdotool names used here.
const KEY_NAMES = { Tab: 'Tab', Return: 'Enter', space: ' ', Escape: 'Escape' };
// Resolves at the first `type` event on the window for which `done(event)`
// holds; fails when none comes within 30 s (a bound for a loaded machine,
// not a wait).
const pageEvent = (type, done, what) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => {
    window.removeEventListener(type, seen, true);
    reject(new Error(`the page never saw ${what}`));
  }, 30000);
  function seen(event) {
    if (!done(event)) return;
    window.removeEventListener(type, seen, true);
    clearTimeout(timer);
    resolve();
  }
  window.addEventListener(type, seen, true);
});
const released = (key) => pageEvent('keyup', (event) => event.key === key, `${key} released`);
// Real key presses; once the page has seen the last one released and drawn
// a frame, the focus is noted and the window photographed.
const press = async (keys, name) => {
  presses += 1;
  const last = keys.split(' ').at(-1).replace(/^shift\+/, '');
  const seen = released(KEY_NAMES[last] || last);
  await report({ screenshot: '-', keys });
  await seen;
  await frame();
  await frame();
  stops.push(describe(document.activeElement));
  if (name) await report({ screenshot: name });
};
// Typed text: done when the focused field holds all of it (xdotool may
// remap a scratch key for a character, so the last keyup's name is not
// to be relied on).
const type = async (text) => {
  const seen = pageEvent('input', (event) => event.target.value.endsWith(text), `"${text}" typed`);
  await report({ screenshot: '-', type: text });
  await seen;
};
const tabTo = async (what, test, back = false) => {
  for (let i = 0; i < 40; i += 1) {
    await press(back ? 'shift+Tab' : 'Tab');
    if (test(document.activeElement)) return document.activeElement;
  }
  throw new Error(`${what}: not reached; last stops ${stops.slice(-5).join(' | ')}`);
};
const named = (pattern) => (node) => pattern.test(describe(node));

journey(async () => {
  step = 'first render';
  await frame();
  await waitFor('build tag', () => /^\S+ · \S+ · /.test(textOf('[data-slot="build"]')));
  await waitFor('sign-in state', () => textOf('[data-slot="login-state"]').includes('未输入'));

  step = 'skip link';
  await press('Tab');
  expect(`first stop ${stops.at(-1)}`, document.activeElement === $('a.skip'));
  await press('Return', 'keys-skip');
  expect(`focus after the skip link: ${describe(document.activeElement)}`, document.activeElement === $('#key-h'));
  expect('the skip link does not route', location.hash === '');

  step = 'checklist';
  for (const n of ['①', '②', '③']) {
    await tabTo(`toggle ${n}`, named(new RegExp(`标记：.*${n}`)));
    await press('space');
  }
  expect(`progress line: ${textOf('#ob-progress')}`, textOf('#ob-progress') === '已完成 3 / 3');

  step = 'key';
  await tabTo('key input', (node) => node === $('#k-input'));
  await type('tv-keyboardJourney0123456');
  await press('Return', 'keys-key-sent');
  await waitFor('key result', () => textOf('[data-slot="key-result"]') === '已登录');
  expect('input emptied', $('#k-input').value === '');

  step = 'host plugin';
  await waitFor('host rows unlocked', () => $('#hostplug .hp-check:not(:disabled)'));
  const box = await tabTo('a host choice box', named(/^checkbox "选择 Claude Code"/));
  const before = box.getAttribute('aria-checked');
  await press('space');
  expect(`choice box kept the focus: ${describe(document.activeElement)}`, describe(document.activeElement) === 'checkbox "选择 Claude Code"');
  expect('choice box flipped', document.activeElement.getAttribute('aria-checked') !== before);
  await press('space');
  await tabTo('install button', (node) => node === $('#hp-install'));
  await press('Return', 'keys-installing');
  await waitFor('install result', () => /Claude Code：已安装/.test(textOf('[data-slot="hp-result"]')));

  step = 'status view';
  await tabTo('navigation link 项目进度', (node) => node === $('nav a[data-view="status"]'), true);
  await press('Return');
  await waitFor('status view', () => location.hash === '#status');
  await waitFor('stage cards', () => $('[data-slot="stages"] a[href="#gates"]'));
  await tabTo('prompt block', (node) => node.tagName === 'SUMMARY');
  await press('Return', 'keys-prompt-open');
  expect('prompt open', $('details.prompt').open);

  step = 'gates drawer';
  const link = await tabTo('stage link to the drawer', (node) => node.matches('[data-slot="stages"] a[href="#gates"]'));
  const linkKey = link.dataset.key;
  const stageName = link.closest('li').querySelector('.fid').textContent;
  const scrolled = window.scrollY;
  await press('Return');
  await waitFor('drawer heading focused', () => document.activeElement === $('#gates-h'));
  const cards = () => document.querySelectorAll('[data-slot="gates"] article.gcard').length;
  const gates = await waitFor('gate cards', cards);
  await tabTo('approve button', named(/^button "批准"/));
  await press('Return', 'keys-approved');
  await waitFor('the decided gate leaves the list', () => cards() === gates - 1);
  expect(`focus stays in the drawer: ${describe(document.activeElement)}`, $('#gates').contains(document.activeElement));
  await press('Escape', 'keys-drawer-closed');
  expect('drawer closed', location.hash === '#status');
  // Back on the link, or already on its stage's card when the poll drew
  // the stage running meanwhile; then, once it has, on the card: never on
  // the body.
  const onCard = () => {
    const node = document.activeElement;
    return node.matches('[data-slot="stages"] > li') && node.querySelector('.fid').textContent === stageName;
  };
  expect(`focus after Escape: ${describe(document.activeElement)}`, document.activeElement.dataset.key === linkKey || onCard());
  expect(`the view stands where it was: ${window.scrollY} against ${scrolled}`, Math.abs(window.scrollY - scrolled) <= 1);
  const bar = document.getElementById('sourcebar').getBoundingClientRect().bottom;
  const top = document.activeElement.getBoundingClientRect().top;
  expect(`the focus stands clear of the source bar: ${top} against ${bar}`, top >= bar);
  await waitFor('the stage drawn running, without its link', () => !document.querySelector(`[data-slot="stages"] [data-key="${linkKey}"]`));
  await frame();
  expect(`focus after the link went: ${describe(document.activeElement)}`, onCard());

  step = 'other views';
  for (const view of ['offline', 'install', 'key']) {
    await tabTo(`navigation link ${view}`, (node) => node === $(`nav a[data-view="${view}"]`), true);
    await press('Return', `keys-${view}`);
    await waitFor(`${view} view`, () => $(`nav a[data-view="${view}"]`).getAttribute('aria-current') === 'page');
  }

  step = 'names';
  const unnamed = stops.filter((s) => s !== 'body' && /""$/.test(s));
  expect(`stops without a name: ${unnamed.join(', ')}`, unnamed.length === 0);
  return { presses, stops: stops.length };
}, () => ({ last: stops.slice(-6) }));
