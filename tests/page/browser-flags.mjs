// The Chromium the page tests drive and its switches, shared by harness.mjs
// and browser-server.mjs: BRINDLE_CHROMIUM when set, else Debian's headless
// shell (package chromium-headless-shell: Blink without the browser's own
// user interface, the build browser automation runs headless pages with; a
// page costs it under half the processor time of the full browser), else
// Debian's full browser.
import { existsSync } from 'node:fs';

const HEADLESS_SHELL = '/usr/lib/chromium/chromium-headless-shell';
export const CHROMIUM = process.env.BRINDLE_CHROMIUM
  || (existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium');
// The pages under test are all of one site (the harness's own server), so
// the per-site process split only starts renderers that do nothing: about
// one in two of those the full browser started, each costing a core for a
// while.
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-site-isolation-trials',
];
