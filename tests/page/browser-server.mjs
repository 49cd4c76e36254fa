// One headless Chromium for the whole page suite: the test files connect to
// it (harness.mjs) instead of each starting its own, which costs a browser
// start and stop per file. Every file still gets its own connection, whose
// contexts no other file sees and which close when it disconnects.
//
//   node browser-server.mjs start FILE   starts the browser in the
//       background and returns once FILE holds { wsEndpoint, pid }
//   node browser-server.mjs stop FILE    ends that browser and removes FILE
//
// The background process also ends by itself when FILE goes away or after
// MAX_LIFE, so an interrupted run leaves no browser behind for long.
import { spawn } from 'node:child_process';
import { existsSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS } from './browser-flags.mjs';

const MAX_LIFE_MS = 2 * 60 * 60 * 1000;
const START_LIMIT_MS = 120 * 1000;
const [, , command, file] = process.argv;

function fail(message) {
  console.error(`browser-server: ${message}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

async function serve() {
  const server = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  writeFileSync(`${file}.part`, JSON.stringify({ wsEndpoint: server.wsEndpoint(), pid: process.pid }));
  renameSync(`${file}.part`, file);
  let ending = false;
  const end = async () => {
    if (ending) return;
    ending = true;
    await server.close().catch(() => {});
    process.exit(0);
  };
  process.on('SIGTERM', end);
  process.on('SIGINT', end);
  server.process().on('exit', () => { if (!ending) fail('the browser ended by itself'); });
  const started = Date.now();
  while (!ending) {
    await sleep(1000);
    if (!existsSync(file) || Date.now() - started > MAX_LIFE_MS) await end();
  }
}

async function start() {
  rmSync(file, { force: true });
  const log = openSync(`${file}.log`, 'w');
  // Not detached: the browser stays in the run's session, where the
  // scheduler weighs it with the tests' other processes.
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), 'serve', file], {
    stdio: ['ignore', log, log],
  });
  let exited = null;
  child.on('exit', (code, signal) => { exited = signal ?? code; });
  child.unref();
  const until = Date.now() + START_LIMIT_MS;
  while (!existsSync(file)) {
    if (exited !== null) fail(`the browser did not start (${exited}); see ${file}.log`);
    if (Date.now() > until) {
      process.kill(child.pid, 'SIGTERM');
      fail(`the browser did not start within ${START_LIMIT_MS / 1000} s; see ${file}.log`);
    }
    await sleep(100);
  }
  console.log(`browser ready: ${file}`);
  process.exit(0);
}

async function stop() {
  if (!existsSync(file)) {
    console.log('no browser to stop');
    return;
  }
  const { pid } = JSON.parse(readFileSync(file, 'utf8'));
  rmSync(file, { force: true });
  // Only the process this script started: a pid that has gone may have been
  // given to another program since.
  const ours = () => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(fileURLToPath(import.meta.url));
    } catch {
      return false;
    }
  };
  if (!ours()) {
    console.log(`browser process ${pid} had already ended`);
    return;
  }
  process.kill(pid, 'SIGTERM');
  const until = Date.now() + 30 * 1000;
  while (ours()) {
    if (Date.now() > until) {
      process.kill(pid, 'SIGKILL');
      fail(`browser process ${pid} did not end within 30 s`);
    }
    await sleep(100);
  }
  console.log('browser stopped');
}

if (!file) fail('usage: browser-server.mjs start|stop FILE');
if (command === 'start') await start();
else if (command === 'serve') await serve();
else if (command === 'stop') await stop();
else fail(`unknown command ${command}`);
