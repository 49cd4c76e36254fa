// Operator console: refresh, routing between the views, start-up and the
// poll; the script's last part, which starts the page.

const POLL_MS = 5000;

/**
 * Runs one renderer or handler so that a synchronous throw becomes a
 * rejected promise instead of stopping the ones that follow it. Rejections
 * are left unhandled on purpose: a fault in a view still shows as an
 * error in the page, it just does not stop the other views.
 */
function run(fn) {
  try {
    return Promise.resolve(fn());
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * All nine renderers, started together in this order; settles when all
 * have settled (rejected with the first fault, if a renderer failed).
 * Nothing is shared between renderers.
 */
function refresh() {
  const renderers = [renderApp, renderSources, renderLogin, renderHosts, renderPairing,
    renderProgress, renderGates, renderMemory, renderUpdate];
  return Promise.allSettled(renderers.map(run)).then((results) => {
    for (const r of results) {
      if (r.status === 'rejected') throw r.reason;
    }
    return undefined;
  });
}

/** The view named by the fragment; anything else (no fragment, "#main", "#key-form") is `key`, as in the style sheet. */
function currentView() {
  const name = window.location.hash.replace(/^#/, '');
  return VIEWS.includes(name) ? name : 'key';
}

/**
 * --bar-bottom: the source bar's lower edge in the viewport, whole CSS
 * pixels, never negative. The drawer's top and the views' scroll margin
 * hang on it.
 */
function syncBar() {
  const bar = document.getElementById('sourcebar');
  if (!bar) return;
  const bottom = Math.max(0, Math.floor(bar.getBoundingClientRect().bottom + 0.5));
  document.documentElement.style.setProperty('--bar-bottom', bottom + 'px');
}

/** Scrolls to the top one frame later, after the browser's own scroll to the fragment. */
function scrollHome() {
  window.requestAnimationFrame(() => {
    window.scrollTo(0, 0);
    syncBar();
  });
}

/** The drawer heading takes the focus without scrolling the page. */
function focusDrawer() {
  const heading = document.getElementById('gates-h');
  if (heading) focusHeading(heading);
}

/** The view that syncView last brought in line; null before the first time. */
let shownView = null;
/**
 * Where closing the drawer goes back to, noted when a link opens it: the
 * link, the keys and the place under which a redraw's replacement is
 * found (see regainFocus), and the scroll position of the view behind.
 * Null when the drawer opened otherwise (a first load with "#gates").
 */
let drawerReturn = null;

/**
 * Brings navigation, focus, scroll position and --bar-bottom in line with
 * the fragment. The style sheet alone shows and hides the views. Closing
 * the drawer onto the status view returns to where the user left it.
 */
function syncView() {
  const view = currentView();
  const back = shownView === 'gates' && view !== 'gates' ? drawerReturn : null;
  if (view !== 'gates') drawerReturn = null;
  shownView = view;
  for (const link of document.querySelectorAll('nav.seg a[data-view]')) {
    if (link.getAttribute('data-view') === view) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  syncBar();
  if (view === 'gates') focusDrawer();
  else if (back !== null && view === 'status') returnFromDrawer(back);
  else scrollHome();
  syncBar();
}

/**
 * Notes where the drawer was opened from. Taken at the click, because the
 * browser moves the focus off the link and may scroll before the
 * fragment's change is reported.
 */
function noteDrawerOpener(event) {
  const link = event.target instanceof Element ? event.target.closest('a[href="#gates"]') : null;
  if (!link || currentView() === 'gates') return;
  drawerReturn = {
    node: link,
    keys: focusTrail(link, null),
    place: link.closest('[data-slot]') || link.parentElement,
    scrollY: window.scrollY
  };
}

/**
 * Puts the status view back where it stood when the drawer opened and
 * gives the focus back to the opener or, when a redraw took the opener
 * away, to what took its place (see regainFocus). A browser that scrolls
 * to the fragment's target, or moves the focus there, while it renders the
 * next frames would undo this: each of the next two frames checks and
 * does it again.
 */
function returnFromDrawer(back) {
  const give = () => {
    window.scrollTo(0, back.scrollY);
    if (back.node.isConnected) back.node.focus({ preventScroll: true });
    else regainFocus(document, back.keys, back.place, false);
    syncBar();
    return window.scrollY;
  };
  let settled = give();
  const check = (frames) => window.requestAnimationFrame(() => {
    if (document.activeElement === document.body || window.scrollY !== settled) settled = give();
    if (frames > 1) check(frames - 1);
  });
  check(2);
}

/**
 * The skip link moves the focus to the current view's heading without
 * changing the fragment, which would route to another view.
 */
function onSkip(event) {
  event.preventDefault();
  const view = currentView();
  const section = document.getElementById(view);
  const heading = section ? document.getElementById(section.getAttribute('aria-labelledby') || '') : null;
  if (heading) focusHeading(heading);
}

/** Wires a form's submit to `handler`; the form is never sent as a navigation. */
function onSubmit(id, handler) {
  const form = document.getElementById(id);
  if (!form) return;
  form.addEventListener('submit', (ev) => {
    // A sent form would put the typed text into the address.
    ev.preventDefault();
    handler(ev);
  });
}

/** Wires a click on the element `id` to `handler`. */
function onClick(id, handler) {
  const node = document.getElementById(id);
  if (node) node.addEventListener('click', (ev) => handler(ev));
}

/** One poll tick: the source bar, plus the current view's own data. */
function pollTick() {
  run(renderSources);
  const view = currentView();
  if (view === 'status') run(renderProgress);
  else if (view === 'gates') run(renderGates);
}

/**
 * The core, frozen, as the browser tests call it. Handed over only when
 * a test harness defined its receiver on the window before this script ran;
 * see README.md ("The test seam").
 */
const CORE = Object.freeze({ VIEWS, invoke, el, slot, fill, badge });

/** Hands the core to a receiver function defined as the window's own data property, if any. */
function offerCore() {
  const seam = Object.getOwnPropertyDescriptor(window, '__brindleTestSeam');
  if (seam && typeof seam.value === 'function') seam.value(CORE);
}

function start() {
  offerCore();
  run(initOnboarding);

  onSubmit('key-form', onKeySubmit);
  onClick('key-delete', onKeyDelete);
  onClick('hp-install', installChosenHosts);
  onSubmit('pair-form', onPairSubmit);
  onSubmit('chat-form', onChatSubmit);
  onClick('copy-download', onCopy);
  // Locked until their replies say otherwise.
  run(renderHostRows);
  run(initPairing);
  const skip = document.querySelector('a.skip');
  if (skip) skip.addEventListener('click', onSkip);
  document.addEventListener('click', noteDrawerOpener);
  // Capturing, so a locked button's click stops before its own handler.
  document.addEventListener('click', refuseLocked, true);
  for (const type of ['pointermove', 'pointerdown']) {
    document.addEventListener(type, notePointer, { capture: true, passive: true });
  }
  for (const type of ['keydown', 'pointerdown']) {
    document.addEventListener(type, noteInput, { capture: true, passive: true });
  }

  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && currentView() === 'gates') window.location.hash = '#status';
  });

  window.addEventListener('hashchange', syncView);
  window.addEventListener('resize', syncBar);
  window.addEventListener('scroll', syncBar, { passive: true });
  window.addEventListener('load', () => {
    // On a first load the fragment's target is only matched once the
    // document has loaded, so the drawer can take the focus only now.
    syncBar();
    if (currentView() === 'gates') focusDrawer();
    else scrollHome();
  });
  // The bar also changes height without a scroll or resize: fonts arrive,
  // a long reason code wraps inside a badge.
  const bar = document.getElementById('sourcebar');
  if (bar && typeof ResizeObserver === 'function') new ResizeObserver(syncBar).observe(bar);

  syncView();
  // The console is ready once the first refresh has drawn every slot: a
  // mark in the page's own timeline, after the frame that shows it, for
  // the start-up benchmark to read. It costs the page nothing else.
  refresh().finally(() => window.requestAnimationFrame(() => {
    window.setTimeout(() => performance.mark('console-ready'), 0);
  }));

  // Runs for the life of the page; a tick never waits for the last one.
  window.setInterval(pollTick, POLL_MS);
}

// The script element is deferred, so the document is parsed by now; the
// check keeps the page whole if it is ever loaded without `defer`.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
