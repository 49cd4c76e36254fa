// The product's own wait limits, exercised once: every other test injects
// short ones. brindle_webview2_relay is the shell's start-up and `bridge`
// command with the product's limits compiled in (see webview2_relay.cpp),
// here with a stand-in runtime that answers nothing, not even the probe:
//   - the window is shown once the probe has waited its 15 s;
//   - a call of the page then ends with the not-ready reply after 30 s.
// About 45 s of waiting and almost no work, so it runs beside the rest of
// the test run instead of holding a test slot:
//
//   node real-limits.mjs start FILE   starts the run in the background and
//                                     returns at once
//   node real-limits.mjs check FILE   waits for the run's result in FILE
//                                     (at most CHECK_LIMIT_MS), prints it,
//                                     and fails unless both limits held
//
// The background run ends by itself after RUN_LIMIT_MS, whatever happens.
import { spawn } from 'node:child_process';
import { chmod, copyFile, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { existsSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const PROBE_LIMIT_MS = 15000;
const BRIDGE_LIMIT_MS = 30000;
// How far past each limit the outcome may come on a busy machine, and how
// much earlier it must not.
const LATE_MS = 3000;
const EARLY_MS = 50;
const RUN_LIMIT_MS = 120 * 1000;
const CHECK_LIMIT_MS = 150 * 1000;
const ORIGIN = 'http://brindle.localhost';

const [, , command, file] = process.argv;
const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

function fail(message) {
  console.error(`real-limits: ${message}`);
  process.exit(1);
}

// Runs the relay against a silent runtime; the figures and a verdict.
async function measure() {
  const program = process.env.BRINDLE_WEBVIEW2_RELAY;
  const runtime = process.env.BRINDLE_RUNTIME;
  if (!program || !runtime) return { pass: false, why: 'BRINDLE_WEBVIEW2_RELAY and BRINDLE_RUNTIME name the programs' };
  const folder = await mkdtemp(join(tmpdir(), 'brindle-limits-'));
  const copy = join(folder, basename(program));
  await copyFile(program, copy);
  await chmod(copy, 0o755);
  await mkdir(join(folder, 'runtime'));
  await symlink(runtime, join(folder, 'runtime', 'brindle-runtime'));
  await writeFile(join(folder, 'runtime', 'brindle-runtime.settings'), 'probe=silent\nnever=1\n');

  const started = performance.now();
  const child = spawn(copy, [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const text = (base64) => Buffer.from(base64, 'base64').toString('utf8');
  let token = null;
  let shownMs = null;
  let calledAt = null;
  let answer = null;
  const done = new Promise((resolve) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const event = JSON.parse(line);
      if ('script' in event) {
        token = /const token = '([0-9a-f]+)'/.exec(text(event.script))?.[1] ?? null;
      } else if ('shown' in event && shownMs === null) {
        shownMs = performance.now() - started;
        // The page's first call, as its bridge script posts it.
        const request = JSON.stringify({ id: 'limits-1', op: 'login.status', args: {} });
        const message = JSON.stringify({ token, command: 'bridge', args: { request } });
        calledAt = performance.now();
        child.stdin.write(`${JSON.stringify({ message: `0123456789abcdef.1:${message}`, source: `${ORIGIN}/` })}\n`);
      } else if ('post' in event) {
        answer = { ms: performance.now() - calledAt, json: text(event.post) };
        resolve();
      }
    });
    child.on('exit', resolve);
  });
  await Promise.race([done, sleep(RUN_LIMIT_MS - 10000)]);
  child.stdin.end();
  child.kill();
  await rm(folder, { recursive: true, force: true });

  const notReady = JSON.stringify({ id: 'limits-1', ok: false, reasonCode: 'RUNTIME_NOT_READY' });
  const expected = JSON.stringify({ brindleCall: '0123456789abcdef.1', ok: true, value: notReady });
  const within = (ms, limit) => ms !== null && ms >= limit - EARLY_MS && ms <= limit + LATE_MS;
  const figures = {
    shownMs: shownMs === null ? null : Math.round(shownMs),
    callMs: answer === null ? null : Math.round(answer.ms),
    answer: answer?.json ?? null,
  };
  const pass = token !== null && within(shownMs, PROBE_LIMIT_MS) && answer !== null &&
    within(answer.ms, BRIDGE_LIMIT_MS) && answer.json === expected;
  return { pass, ...figures, expected };
}

if (command === 'start') {
  if (!file) fail('usage: real-limits.mjs start|check FILE');
  rmSync(file, { force: true });
  const log = openSync(`${file}.log`, 'w');
  const run = spawn(process.execPath, [fileURLToPath(import.meta.url), 'run', file], {
    detached: true, stdio: ['ignore', log, log],
  });
  run.unref();
  console.log(`real-limits: measuring in the background (${run.pid}), result in ${file}`);
} else if (command === 'run') {
  setTimeout(() => process.exit(1), RUN_LIMIT_MS).unref();
  const result = await measure().catch((error) => ({ pass: false, why: String(error) }));
  writeFileSync(`${file}.part`, JSON.stringify(result));
  renameSync(`${file}.part`, file);
  process.exit(0);
} else if (command === 'check') {
  if (!file) fail('usage: real-limits.mjs start|check FILE');
  const until = performance.now() + CHECK_LIMIT_MS;
  while (!existsSync(file) && performance.now() < until) await sleep(200);
  if (!existsSync(file)) fail(`no result in ${file} (the background run's output: ${file}.log)`);
  const result = JSON.parse(readFileSync(file, 'utf8'));
  console.log(`real-limits: ${JSON.stringify(result)}`);
  if (!result.pass) fail(`the product's limits did not hold (probe ${PROBE_LIMIT_MS} ms, call ${BRIDGE_LIMIT_MS} ms)`);
} else {
  fail('usage: real-limits.mjs start|check FILE');
}
