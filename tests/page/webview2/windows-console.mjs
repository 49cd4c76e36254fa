// The console as the Windows program gives it, in headless Chromium.
//
// The program is brindle_webview2_relay (webview2_relay.cpp beside this file): the
// shell's own start-up and `bridge` command with the stand-in runtime, and
// the WebView2 engine's own decisions, speaking JSON lines where the engine
// calls WebView2. Here Chromium plays WebView2 around it:
//   - every request for the engine's origin (http://brindle.localhost) is
//     routed to the program and fulfilled with exactly its status, headers
//     and body; a request for any other address is a problem of the test;
//   - the script the program registers runs in every document, before the
//     page's own, after a double of `window.chrome.webview`;
//   - the double behaves as Microsoft documents WebView2's (below), never as
//     our own code happens to use it.
//
// API
//   const w = await openWindows();   one Chromium and one page for a test file
//   const c = await w.load({
//     scenario,      // the stand-in runtime's scenario (runtime-sim/README.md)
//     hash,          // the fragment to open ('#status'...); default none
//     colorScheme,   // 'light' (default) | 'dark'
//     initScript,    // a function run in each document after the program's script
//     hold,          // a predicate: c.hold = c.holdPosts(hold) from the start
//   });              starts a program (ending the previous one) and opens the
//                    console from it, local storage empty
//   c.page           the Playwright page
//   c.program        { script, requests (every URI asked of it), shown }
//   c.problems       policy violations, console errors, page errors, requests
//                    for other addresses
//   c.settle()       resolves once every string the page posted has been
//                    answered and the answers delivered and handled
//   c.holdPosts(predicate)  keeps back each later answer whose JSON text
//                    matches, as if the program posted it later; returns
//                    { held, holding(n), release(n) }: holding(n) resolves
//                    once n are held, release(n) posts the first n now
//   c.deliveries     [{ document, json }] every answer a document received
//   c.documents      the documents' names in the order they were created
//   c.framePosts     [{ url, text }] what documents in frames posted (to
//                    their frame's own event, which reaches no engine)
//   w.takeProblems() the problems of the latest load, emptied
//   await w.close()  ends the program (its status) and Chromium
//
// Microsoft's documentation of the web view's message channel (WebView2
// reference: CoreWebView2.WebMessageReceived, PostWebMessageAsJson,
// ICoreWebView2WebMessageReceivedEventArgs, AddScriptToExecuteOnDocumentCreated),
// in short, as this double follows it:
//   - window.chrome.webview.postMessage(value) takes any value that converts
//     to JSON and hands it to the host asynchronously; posts of one page
//     arrive in order. Only the top-level document's posts raise the web
//     view's WebMessageReceived (a frame's go to that frame's own event, which
//     the engine does not subscribe to). The event carries the sending
//     document's URI (Source); TryGetWebMessageAsString yields the text when
//     the value was a string and fails for any other value.
//   - PostWebMessageAsJson(json) posts to the view's top-level document as it
//     is when posted: the document runs the `message` event of its
//     window.chrome.webview, a MessageEvent whose `data` is the JSON parsed
//     into a value and whose `source` is window.chrome.webview. Sent
//     asynchronously: when a navigation comes first, the message is not sent.
//   - Scripts added with AddScriptToExecuteOnDocumentCreated run in every new
//     document (top level and frames) after its global object exists and
//     before any script of its own.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmod, copyFile, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS } from '../browser-flags.mjs';

export const ORIGIN = 'http://brindle.localhost';
const PROGRAM = process.env.BRINDLE_WEBVIEW2_RELAY;
const RUNTIME = process.env.BRINDLE_RUNTIME;

// The page suite's browser (see ../harness.mjs): a connection of this file's
// own to the shared one when BRINDLE_PAGE_BROWSER names it, else its own.
function launchBrowser() {
  const shared = process.env.BRINDLE_PAGE_BROWSER;
  if (shared) return chromium.connect(JSON.parse(readFileSync(shared, 'utf8')).wsEndpoint);
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// ------------------------------------------------------------- the program

// Starts the program in a folder of its own, laid out as the shell expects
// its resource folder: the runtime in runtime/ with its settings beside it.
async function startProgram({ scenario }) {
  if (!PROGRAM || !RUNTIME) throw new Error('BRINDLE_WEBVIEW2_RELAY and BRINDLE_RUNTIME name the programs');
  const folder = await mkdtemp(join(tmpdir(), 'brindle-webview2-'));
  const program = join(folder, basename(PROGRAM));
  await copyFile(PROGRAM, program);
  await chmod(program, 0o755);
  await mkdir(join(folder, 'runtime'));
  await symlink(RUNTIME, join(folder, 'runtime', 'brindle-runtime'));
  await writeFile(join(folder, 'runtime', 'brindle-runtime.settings'),
    `scenario=${scenario}\n`);

  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const p = {
    child, folder, script: null, shown: [], requests: [],
    responses: new Map(), // n -> resolve
    onPost: () => {},
    send(event) { child.stdin.write(`${JSON.stringify(event)}\n`); },
  };
  const exited = once(child, 'exit');
  let scriptSeen;
  const script = new Promise((resolve) => { scriptSeen = resolve; });
  // The program writes its texts in base64.
  const text = (base64) => Buffer.from(base64, 'base64').toString('utf8');
  createInterface({ input: child.stdout }).on('line', (line) => {
    const event = JSON.parse(line);
    if ('script' in event) scriptSeen(text(event.script));
    else if ('shown' in event) p.shown.push(text(event.shown));
    else if ('response' in event) {
      p.responses.get(event.response)({
        status: event.status, reason: text(event.reason), headers: text(event.headers),
        body: Buffer.from(event.body, 'base64'),
      });
      p.responses.delete(event.response);
    } else if ('post' in event) p.onPost(text(event.post));
  });
  p.script = await Promise.race([script, exited.then(([code]) => {
    throw new Error(`the program ended with status ${code} before registering its script`);
  })]);
  p.request = (uri) => new Promise((resolve) => {
    const n = p.requests.push(uri);
    p.responses.set(n, resolve);
    p.send({ request: uri, n });
  });
  p.close = async () => {
    child.stdin.end();
    const [code] = child.exitCode === null ? await exited : [child.exitCode];
    await rm(folder, { recursive: true, force: true });
    return code;
  };
  return p;
}

// The header block as WebView2 reads it: one "Name: value" per line.
function headerObject(block) {
  const headers = {};
  for (const line of block.split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
  }
  return headers;
}

// -------------------------------------------------------------- the page

// The double of window.chrome.webview: the first script of every document.
function installWebView({ binding, deliverKey }) {
  const send = window[binding];
  delete window[binding];
  if (typeof send !== 'function') return;
  const words = crypto.getRandomValues(new Uint32Array(2));
  const name = Array.from(words, (w) => w.toString(16).padStart(8, '0')).join('');
  class WebView extends EventTarget {
    postMessage(value) {
      const json = JSON.stringify(value);
      if (json === undefined) throw new TypeError('the message has no JSON form');
      send({ document: name, text: typeof value === 'string' ? value : null });
    }
  }
  const webview = new WebView();
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  // Answers posted to this document, in order; those posted to an earlier
  // document are not sent. Tells which ones were delivered.
  Object.defineProperty(window, Symbol.for(deliverKey), {
    value: (posts) => posts.map(({ document, json }) => {
      if (document !== name) return false;
      const event = new MessageEvent('message', { data: JSON.parse(json) });
      Object.defineProperty(event, 'source', { value: webview });
      webview.dispatchEvent(event);
      return true;
    }),
  });
  send({ created: name });
}

// Reports what the page's policy refused, as the document sees it.
function watchPolicy({ binding }) {
  const report = window[binding];
  delete window[binding];
  document.addEventListener('securitypolicyviolation', (e) => {
    report(`policy violation: ${e.effectiveDirective} blocked ${e.blockedURI || '(inline)'}`);
  });
}

const ours = (url) => url.origin === ORIGIN;
const DELIVER = 'brindle.webview2.deliver';

export async function openWindows() {
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const devtools = await context.newCDPSession(page);
  let session = null; // the latest load's state
  let removals = []; // its program's scripts, removed before the next load
  const waiters = [];
  const wake = () => { for (const w of waiters.splice(0)) w(); };
  const until = async (condition) => {
    while (!condition()) await new Promise((r) => waiters.push(r));
  };

  // Answers reach the top-level document that is shown when they are posted.
  const pump = async (s) => {
    if (s.pumping) return;
    s.pumping = true;
    while (s.queue.length) {
      const batch = s.queue.splice(0);
      // A navigation meanwhile leaves no document to run the evaluation in:
      // then nothing is delivered.
      const delivered = await page.evaluate(([key, posts]) => window[Symbol.for(key)]?.(posts) ?? [],
        [DELIVER, batch]).catch(() => []);
      batch.forEach((post, i) => { if (delivered[i]) s.deliveries.push(post); });
    }
    s.pumping = false;
    wake();
  };
  const post = (s, json) => {
    s.queue.push({ document: s.current, json });
    pump(s);
  };

  await context.exposeBinding('__brindleWebView2', ({ frame }, event) => {
    const s = session;
    if (!s) return;
    if (frame !== page.mainFrame()) {
      // A frame's post raises its CoreWebView2Frame's WebMessageReceived,
      // not the view's: recorded, never sent to the program.
      if (!event.created) s.framePosts.push({ url: frame.url(), text: event.text });
      return;
    }
    if (event.created) {
      s.current = event.created;
      s.documents.push(event.created);
      return;
    }
    // Only strings can be answered: the engine drops other values unread.
    if (typeof event.text === 'string') s.messages += 1;
    wake();
    s.program.send({ message: event.text, source: frame.url() });
  });
  await context.exposeBinding('__brindlePolicy', (_source, text) => session?.problems.push(text));
  page.on('console', (msg) => {
    if (msg.type() === 'error') session?.problems.push(`console error: ${msg.text()}`);
    else if (/Content.Security.Policy/i.test(msg.text())) session?.problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => session?.problems.push(`page error: ${err.message}`));
  await context.route(ours, async (route) => {
    if (!session) return route.abort();
    const answer = await session.program.request(route.request().url());
    return route.fulfill({
      status: answer.status, headers: headerObject(answer.headers), body: answer.body,
    }).catch(() => {}); // the page went away meanwhile
  });
  await context.route((url) => !ours(url), (route) => {
    session?.problems.push(`request for another address: ${route.request().url()}`);
    return route.abort();
  });
  await context.addInitScript(installWebView, { binding: '__brindleWebView2', deliverKey: DELIVER });
  await context.addInitScript(watchPolicy, { binding: '__brindlePolicy' });

  // Ends the latest load: its documents and its program.
  const unload = async () => {
    if (!session) return null;
    await page.goto('about:blank');
    for (const removal of removals.splice(0)) await removal.dispose();
    const code = await session.program.close();
    session = null;
    return code;
  };

  return {
    page,
    async load(options) {
      const { hash = '', colorScheme = 'light', initScript, hold } = options;
      await unload();
      const program = await startProgram(options);
      const s = {
        program, current: null, messages: 0, posts: 0, queue: [], pumping: false, holds: [],
        problems: [], deliveries: [], documents: [], framePosts: [],
      };
      program.onPost = (json) => {
        s.posts += 1;
        const hold = s.holds.find((h) => h.active && h.predicate(json));
        if (hold) hold.held.push(json);
        else post(s, json);
        wake();
      };
      removals.push(await context.addInitScript(program.script));
      if (initScript) removals.push(await context.addInitScript(initScript));
      await devtools.send('Storage.clearDataForOrigin', { origin: ORIGIN, storageTypes: 'local_storage' });
      await page.emulateMedia({ colorScheme });
      session = s;
      const c = {
        page, program, problems: s.problems, deliveries: s.deliveries, documents: s.documents,
        framePosts: s.framePosts,
        async settle() {
          for (;;) {
            await until(() => s.posts >= s.messages && !s.pumping && s.queue.length === 0);
            const seen = s.messages;
            // Round trips through the page: the answers' promise chains have run.
            await page.evaluate(() => 0);
            await page.evaluate(() => 0);
            if (s.messages === seen && s.posts >= seen && !s.pumping) return;
          }
        },
        holdPosts(predicate) {
          const hold = { predicate, held: [], active: true };
          s.holds.push(hold);
          return {
            held: hold.held,
            // Resolves once `n` answers are held.
            async holding(n) { await until(() => hold.held.length >= n); },
            // Posts the first `n` held answers (all by default); the rest
            // stay held.
            release(n = hold.held.length) {
              for (const json of hold.held.splice(0, n)) post(s, json);
              if (hold.held.length === 0) hold.active = false;
            },
          };
        },
      };
      if (hold) c.hold = c.holdPosts(hold);
      await page.goto(`${ORIGIN}/${hash}`, { waitUntil: 'load' });
      return c;
    },
    takeProblems() { return session ? session.problems.splice(0) : []; },
    async close() {
      const code = await unload();
      await browser.close();
      return code;
    },
  };
}
