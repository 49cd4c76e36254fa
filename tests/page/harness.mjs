// Browser harness for the console page.
//
// Serves the page as the shell's build made it (the build folder's surface/,
// which BRINDLE_PAGE_DIR names: its script joined from surface/js) from a
// small static server on 127.0.0.1 with the shell's content-security
// policy, opens it in headless Chromium (browser-flags.mjs says which,
// driven by playwright-core; the suite's shared browser when
// BRINDLE_PAGE_BROWSER names the file browser-server.mjs wrote, else one of
// this file's own), and puts a fake host object
// `window.__brindle` into the page before the page's own script runs. The
// fake answers the `bridge` command from a table of scripted replies per
// operation and records every request text.
//
// Any test that opens a console FAILS when, during that test, the page
// reports a policy violation (securitypolicyviolation event or console
// message), a console error, or an uncaught page error. The check runs in an
// afterEach hook that this module registers; tests do nothing for it.
//
// API
//
//   const c = await openConsole({
//     replies,        // { 'op.name': spec, ... }   see "Reply specs" below
//     hash,           // '#status' etc.; '' or omitted: no fragment
//     viewport,       // { width, height }; default 1280 x 800
//     colorScheme,    // 'light' (default) | 'dark'
//     reducedMotion,  // 'no-preference' (default) | 'reduce'
//     host,           // 'fake' (default) | 'absent' (no window.__brindle)
//                     //   | 'no-invoke' (the object without its invoke function)
//     clock,          // true: the browser clock, installed and paused before
//                     //   load (c.page.clock.runFor(ms) drives timers and frames)
//     storage,        // { key: value } put into localStorage before load
//                     //   (otherwise it starts empty)
//     allowErrors,    // true: problems are collected but do not fail the test
//     noScript,       // true: app.js is served empty (the page as mark-up and
//                     //   style only, before any script has run)
//   });
//   c.views       the page's own view list (its core's VIEWS), in navigation
//                 order; undefined for a page served without its script
//   c.page        the playwright Page. A page without a clock goes on to a
//                 later test afterwards (parked on a blank page, local
//                 storage and permissions cleared); so install clocks and
//                 routes through the options, never on c.page directly.
//   c.requests    array of { command, text, id, op, args } in arrival order;
//                 `text` is exactly what the page passed as `request`
//   c.reply(op, spec)       change the scripted reply of one operation
//   c.hold(op)              hold every later request of `op` unanswered; returns
//                           { release() } which answers the held ones from the
//                           table as it stands then, and stops holding
//   c.ops()                 the ops of all requests so far, in order
//   c.waitForRequests(n)    resolves once at least n requests have arrived
//   c.settle()              resolves once every request that is not held has
//                           been answered and the page has handled the answers
//                           (also when later requests arrive meanwhile)
//   c.problems              the collected problems (strings)
//
// Reply specs (per operation; a request for an operation without one gets the
// shell's not-ready reply {ok:false, reasonCode:'RUNTIME_NOT_READY'}):
//   { ok: true, result }           answered as JSON text with the request's id
//   { ok: false, reasonCode }      same
//   raw('text')                    answered with exactly this text
//   rejectWith('message')          the host call is rejected
//   (args, request) => spec        computed per request; may return a promise
//                                  (settle() waits for it: to keep a reply
//                                  back, use c.hold(op) instead)
//   [spec1, spec2, ...]            one per request in turn, the last repeating
//
// Other exports: raw, rejectWith, loadCore (the page's core callable from
// page.evaluate), shot (screenshot into the artifacts folder), audit
// (axe-core), policy (the header text served), SURFACE (the built page's folder).
import { after, afterEach } from 'node:test';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve, sep, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS } from './browser-flags.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const SURFACE = resolve(process.env.BRINDLE_PAGE_DIR || resolve(here, '../../build/surface'));
export const ARTIFACTS = join(process.env.BRINDLE_ARTIFACTS || resolve(here, '../../build/artifacts'), 'page');

// ---------------------------------------------------------------- policy

function scriptDigest(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// The policy the shell sends with HTML documents: the file the shell's build
// wrote (BRINDLE_CSP_FILE names it) when it exists, else the same five
// directives computed here; the page under test opens no connection, so its
// connect-src is 'none' here.
export function policy() {
  const file = process.env.BRINDLE_CSP_FILE;
  if (file && existsSync(file)) return readFileSync(file, 'utf8').trim();
  const digest = scriptDigest(readFileSync(join(SURFACE, 'app.js')));
  return [
    "default-src 'self'",
    "connect-src 'none'",
    "img-src 'self' data:",
    "style-src 'self'",
    `script-src 'self' ${digest}`,
  ].join('; ');
}

// ---------------------------------------------------------------- server

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

async function readSurface(name) {
  const full = normalize(join(SURFACE, name));
  if (full !== SURFACE && !full.startsWith(SURFACE + sep)) return null;
  try {
    return { name: full, bytes: await readFile(full) };
  } catch {
    return null;
  }
}

// Same fall-backs as the shell: name, name + ".html", name + "/index.html",
// then index.html. Files are read per request so edits show at once.
async function lookup(path) {
  const name = decodeURIComponent(path.replace(/^\/+/, ''));
  const tries = name === '' ? ['index.html'] : [name, `${name}.html`, `${name}/index.html`, 'index.html'];
  for (const t of tries) {
    const found = await readSurface(t);
    if (found) return found;
  }
  return null;
}

let serverPromise = null;
function server() {
  serverPromise ??= new Promise((resolveServer, rejectServer) => {
    const srv = createServer(async (req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === `/${BLANK}`) {
        // An empty document of the same origin where pages wait between tests.
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': policy() })
          .end('<!DOCTYPE html><title>blank</title>');
        return;
      }
      const found = await lookup(url.pathname);
      if (!found) {
        res.writeHead(404).end();
        return;
      }
      const type = TYPES[extname(found.name)] || 'application/octet-stream';
      const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy();
      res.writeHead(200, headers).end(found.bytes);
    });
    srv.on('error', rejectServer);
    srv.listen(0, '127.0.0.1', () => resolveServer(srv));
  });
  return serverPromise;
}

export async function baseUrl() {
  const srv = await server();
  return `http://127.0.0.1:${srv.address().port}/`;
}

// ---------------------------------------------------------------- browser

// A connection of this file's own to the suite's browser (its contexts are
// this file's alone and close with it), or a browser of its own.
let browserPromise = null;
function browser() {
  const shared = process.env.BRINDLE_PAGE_BROWSER;
  browserPromise ??= shared
    ? chromium.connect(JSON.parse(readFileSync(shared, 'utf8')).wsEndpoint)
    : chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  return browserPromise;
}

after(async () => {
  if (browserPromise) await (await browserPromise).close();
  if (serverPromise) {
    const srv = await serverPromise;
    srv.closeAllConnections?.();
    await new Promise((r) => srv.close(r));
  }
});

// ---------------------------------------------------------------- replies

const RAW = Symbol('raw');
const REJECT = Symbol('reject');
export const raw = (text) => ({ [RAW]: String(text) });
export const rejectWith = (message = 'refused') => ({ [REJECT]: String(message) });

const NOT_READY = { ok: false, reasonCode: 'RUNTIME_NOT_READY' };

// Turns one reply spec into what the fake host hands the page:
// { text } for a fulfilled call, { reject } for a refused one.
async function answer(spec, request, counters) {
  if (Array.isArray(spec)) {
    const n = counters.get(spec) ?? 0;
    counters.set(spec, n + 1);
    spec = spec[Math.min(n, spec.length - 1)];
  }
  if (typeof spec === 'function') spec = await spec(request.args, request);
  if (spec === undefined) spec = NOT_READY;
  if (spec && spec[REJECT] !== undefined) return { reject: spec[REJECT] };
  if (spec && spec[RAW] !== undefined) return { text: spec[RAW] };
  return { text: JSON.stringify({ id: request.id, ...spec }) };
}

// ---------------------------------------------------------------- pages

// Runs in the page before its own script. Reports policy violations and
// installs the fake host object, which forwards `invoke` to the test.
function pageSetup({ host }) {
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__brindleTestProblem(`policy violation: ${e.violatedDirective} blocked ${e.blockedURI || '(inline)'}`);
  });
  // The page's test seam: a receiver function, the window's own data
  // property, that the page's script hands its frozen core to at start-up.
  const seam = (core) => { seam.core = core; };
  Object.defineProperty(window, '__brindleTestSeam', { value: seam, configurable: true });
  if (host === 'absent') return;
  const fake = {};
  if (host !== 'no-invoke') {
    fake.invoke = (command, args) => window.__brindleTestBridge(command, args).then((r) => {
      if (r && 'reject' in r) throw new Error(r.reject);
      return r.text;
    });
  }
  Object.defineProperty(window, '__brindle', { value: fake, configurable: true });
}

// One test's view of a page: its reply table, requests and problems. A page
// (with its context) may serve several tests in turn; its bindings and
// listeners always talk to the session of the test that holds it now.
function newSession(replies, allowErrors) {
  const s = {
    table: { ...replies }, counters: new Map(), requests: [], problems: [], waiters: [],
    holds: new Map(), // op -> resolvers of held requests
    busy: 0, // requests neither answered nor held
    idle: [], allowErrors,
  };
  s.done = () => {
    s.busy -= 1;
    if (s.busy === 0) for (const w of s.idle.splice(0)) w();
  };
  s.bridge = async (command, args) => {
    const text = args && args.request;
    let parsed = {};
    try { parsed = JSON.parse(text); } catch { /* recorded as sent */ }
    const request = { command, text, id: parsed.id, op: parsed.op, args: parsed.args };
    s.requests.push(request);
    s.busy += 1;
    for (const w of s.waiters.splice(0)) w();
    try {
      if (command !== 'bridge') return { reject: `unknown command ${command}` };
      const held = s.holds.get(request.op);
      if (held) {
        s.done();
        await new Promise((r) => held.push(r));
        s.busy += 1;
      }
      return await answer(s.table[request.op], request, s.counters);
    } finally {
      s.done();
    }
  };
  return s;
}

// Pages without a clock are kept and handed to a later test that asks for
// the same kind of page (same host object, script served or not): a new
// page costs a renderer process. Pages with a clock are closed.
const spare = new Map(); // kind (host object, script or not) -> parked holders
const kindOf = ({ host, noScript }) => `${host}|${noScript ? 'no-script' : 'script'}`;
const inUse = [];
const BLANK = '__harness/blank';

async function newHolder({ host, clock, noScript, viewport, colorScheme, reducedMotion }) {
  const context = await (await browser()).newContext({ viewport, colorScheme, reducedMotion });
  const page = await context.newPage();
  const holder = { context, page, session: null, reusable: !clock, kind: kindOf({ host, noScript }) };
  const record = (p) => holder.session?.problems.push(p);
  await page.exposeFunction('__brindleTestProblem', record);
  await page.exposeFunction('__brindleTestBridge', (command, args) =>
    (holder.session ? holder.session.bridge(command, args) : new Promise(() => {})));
  page.on('console', (msg) => {
    if (msg.type() === 'error') record(`console error: ${msg.text()}`);
    else if (/Content.Security.Policy/i.test(msg.text())) record(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => record(`page error: ${err.message}`));
  await page.addInitScript(pageSetup, { host });
  if (clock) {
    // Paused from the start: timers and animation frames run only when the
    // test advances the clock (page.clock.runFor), never by real time.
    const t0 = Date.now();
    await page.clock.install({ time: t0 });
    // Measured from now, not from t0: installing can take longer than a
    // second on a loaded machine, and pausing in the page's past fails.
    await page.clock.pauseAt(Date.now() + 1000);
  }
  if (noScript) {
    await page.route('**/app.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  }
  return holder;
}

export async function openConsole(options = {}) {
  const {
    replies = {}, hash = '', viewport = { width: 1280, height: 800 },
    colorScheme = 'light', reducedMotion = 'no-preference', host = 'fake',
    clock = false, storage = null, allowErrors = false, noScript = false,
  } = options;
  const base = await baseUrl();
  let holder = clock ? undefined : spare.get(kindOf({ host, noScript }))?.pop();
  const reused = holder !== undefined;
  if (reused) {
    await holder.page.setViewportSize(viewport);
    await holder.page.emulateMedia({ colorScheme, reducedMotion });
  } else {
    holder = await newHolder({ host, clock, noScript, viewport, colorScheme, reducedMotion });
  }
  const session = newSession(replies, allowErrors);
  holder.session = session;
  inUse.push(holder);
  const { page } = holder;

  // Local storage starts empty (or with `storage`), also on a reused page,
  // which waits on the blank page of the origin where it was parked.
  if (storage || reused) {
    if (!reused) await page.goto(base + BLANK);
    await page.evaluate((entries) => {
      localStorage.clear();
      sessionStorage.clear();
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage || {});
  }
  await page.goto(base + hash, { waitUntil: 'load' });
  // The page hands its core over when its script starts, before `load`.
  const views = await page.evaluate(() => window.__brindleTestSeam.core?.VIEWS.slice());

  const { requests, problems, table, holds } = session;
  const c = {
    page, requests, problems, views,
    reply(op, spec) { table[op] = spec; },
    ops() { return requests.map((r) => r.op); },
    async waitForRequests(n) {
      while (requests.length < n) await new Promise((r) => session.waiters.push(r));
    },
    hold(op) {
      const held = [];
      holds.set(op, held);
      return {
        release() {
          if (holds.get(op) === held) holds.delete(op);
          for (const r of held.splice(0)) r();
        },
      };
    },
    async settle() {
      for (;;) {
        if (session.busy > 0) await new Promise((r) => session.idle.push(r));
        const seen = requests.length;
        // Round trips through the page: answers already sent are delivered
        // and their promise chains run before these come back.
        await page.evaluate(() => 0);
        await page.evaluate(() => 0);
        if (session.busy === 0 && requests.length === seen) return;
      }
    },
  };
  return c;
}

// After each test: collect its pages' problems, then park reusable pages on
// a blank page of the origin (its timers and storage gone) or close them.
afterEach(async () => {
  const holders = inUse.splice(0);
  const found = [];
  const base = holders.length ? await baseUrl() : '';
  for (const holder of holders) {
    const { session } = holder;
    let parked = false;
    if (holder.reusable && !holder.page.isClosed()) {
      try {
        await holder.page.goto(base + BLANK);
        await holder.page.evaluate(() => { localStorage.clear(); sessionStorage.clear(); });
        await holder.context.clearPermissions();
        parked = true;
      } catch { /* closed below */ }
    }
    holder.session = null;
    if (parked) {
      if (!spare.has(holder.kind)) spare.set(holder.kind, []);
      spare.get(holder.kind).push(holder);
    }
    else await holder.context.close().catch(() => {});
    if (!session.allowErrors) found.push(...session.problems);
  }
  if (found.length) throw new Error(`page reported problems:\n  ${found.join('\n  ')}`);
});

// ---------------------------------------------------------------- extras

// Saves a screenshot as `${ARTIFACTS}/<name>.png`: the whole page, or only
// the viewport while the gates drawer (a fixed layer) is open.
export async function shot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  const drawer = await page.evaluate(() => window.location.hash === '#gates');
  await page.screenshot({ path, fullPage: !drawer, animations: 'disabled' });
  return path;
}

// Exposes the page's own core as `window.__core` (VIEWS, invoke, el, slot,
// fill, badge), the frozen object that the page handed to the receiver this
// harness defines before the page's script runs. The core shares the page's
// request counter; it reads `window.__brindle` per call like the page.
export async function loadCore(page) {
  // The page hands its core over when its script starts, before `load`,
  // which openConsole waits for.
  const found = await page.evaluate(() => {
    window.__core = window.__brindleTestSeam && window.__brindleTestSeam.core;
    return Boolean(window.__core);
  });
  if (!found) throw new Error('the page did not hand its core to the test seam');
}

const requireHere = createRequire(import.meta.url);
let axeSource = null;

// Runs axe-core in the page (injected through the debugging channel, so the
// page's policy stays as served) and returns its violations, optionally
// limited to the given impacts.
export async function audit(page, impacts = ['serious', 'critical']) {
  // Once per document: views reached by their fragment share it.
  if (!await page.evaluate(() => Boolean(window.axe))) {
    axeSource ??= readFileSync(requireHere.resolve('axe-core/axe.min.js'), 'utf8');
    await page.evaluate(axeSource);
  }
  const violations = await page.evaluate(async () => {
    const res = await window.axe.run(document, { resultTypes: ['violations'] });
    return res.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      targets: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
  return violations.filter((v) => impacts.includes(v.impact));
}
