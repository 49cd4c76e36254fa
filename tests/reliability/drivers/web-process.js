// Runs on every load of the console: sends a round of bridge calls and
// reports how they settled, then that the page is up. The script kills the
// web process after the first report and expects a second one.
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const calls = 50;
  const settled = new Array(calls).fill(0);
  let delivered = 0;
  await Promise.all(Array.from({ length: calls }, async (_, i) => {
    const id = `wp-${Date.now()}-${i}`;
    try {
      const reply = JSON.parse(await host.invoke('bridge', { request: JSON.stringify({ id, op: 'app.info', args: {} }) }));
      if (reply.id === id && reply.ok) delivered += 1;
    } finally {
      settled[i] += 1;
    }
  }));
  await report({ phase: 'loaded', calls, once: settled.every((n) => n === 1), delivered });
})();
