// Start to a ready console: waits for the page's own mark that its start-up
// refresh has drawn every slot ("console-ready"), reports when the page
// made it, in ms since the epoch (the page's time origin plus the mark's
// time, so the wait here adds nothing to it), then ends the shell.
(() => {
  const host = window.__brindle;
  const look = () => {
    const mark = performance.getEntriesByName('console-ready', 'mark')[0];
    if (mark === undefined) {
      window.setTimeout(look, 20);
      return;
    }
    host.invoke('test.report', { text: JSON.stringify({ readyEpochMs: performance.timeOrigin + mark.startTime }) })
      .then(() => host.invoke('test.quit'));
  };
  look();
})();
