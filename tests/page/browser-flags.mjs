// The Chromium the page tests drive (Debian's, unless BRINDLE_CHROMIUM names
// another) and its switches, shared by harness.mjs and browser-server.mjs.
// The pages under test are all of one site (the harness's own server), so
// the per-site process split only starts renderers that do nothing: about
// one in two of those a run started, each costing a core for a while.
export const CHROMIUM = process.env.BRINDLE_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-site-isolation-trials',
];
