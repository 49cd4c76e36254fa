// The main loop's longest stall while the page sends large messages: eight
// `bridge` calls of 16 MiB each, one after the other, whose replies are
// small (the runtime echoes `args`, which is empty; the bulk rides in a
// member beside it), so that the figure is the request's way in, not the
// reply's way back. Reports one JSON line, then ends the shell.
(async () => {
  const host = window.__brindle;
  const result = {};
  try {
    // Let the page's own start-up refresh finish first.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const size = 16 << 20;
    const count = 8;
    const pad = 'x'.repeat(size);
    await host.invoke('test.stall', {});  // start a new reading
    for (let i = 0; i < count; ++i) {
      const text = JSON.stringify({ id: 'big-' + i, op: 'bench.echo', args: {}, pad });
      const reply = JSON.parse(await host.invoke('bridge', { request: text }));
      if (!reply.ok) throw new Error('large call failed: ' + reply.reasonCode);
    }
    result.worstStallMs = Number(await host.invoke('test.stall', {}));
  } catch (error) {
    result.error = String(error);
  }
  await host.invoke('test.report', { text: JSON.stringify(result) });
  await host.invoke('test.quit');
})();
