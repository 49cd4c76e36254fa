// Page round trips in brindlecrew-test with the stand-in runtime in echo
// mode: small `bridge` calls (batch average), and 1 MiB / 16 MiB calls
// through `bridge` and through `test.echo` (the same host, no runtime),
// median of each. Reports one JSON line, then ends the shell.
(async () => {
  const host = window.__brindle;
  const median = (values) => { values.sort((a, b) => a - b); return values[values.length >> 1]; };
  const request = (id, size) => JSON.stringify({ id, op: 'bench.echo', args: { pad: 'x'.repeat(size) } });
  const result = {};
  try {
    // Let the page's own start-up refresh finish first.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const small = 300;
    const started = performance.now();
    for (let i = 0; i < small; ++i) {
      const reply = JSON.parse(await host.invoke('bridge', { request: request('s-' + i, 8) }));
      if (!reply.ok) throw new Error('small call failed: ' + reply.reasonCode);
    }
    result.small_ms = (performance.now() - started) / small;
    for (const [size, runs] of [[1048576, 9], [16777216, 5]]) {
      for (const [name, call] of [
        ['bridge', (text) => host.invoke('bridge', { request: text })],
        ['native', (text) => host.invoke('test.echo', { text })],
      ]) {
        const times = [];
        for (let i = 0; i < runs; ++i) {
          const text = request('l-' + name + '-' + i, size);
          const start = performance.now();
          const reply = await call(text);
          times.push(performance.now() - start);
          if (reply.length < size) throw new Error(name + ' reply of ' + reply.length);
        }
        result[name + '_' + size + '_ms'] = median(times);
      }
    }
  } catch (error) {
    result.error = String(error);
  }
  await host.invoke('test.report', { text: JSON.stringify(result) });
  await host.invoke('test.quit');
})();
