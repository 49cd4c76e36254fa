// Page round trips in brindlecrew-test with the stand-in runtime in echo
// mode: small `bridge` calls against the same page's handler relaying to
// the same echo runtime from the main thread (`benchRelay`, the baseline),
// WebKit's own handler in the same page (the floor) and the host's own path
// (`test.echo`) (medians of block means and of each set of blocks' ratio;
// 30 sets, their order turned from set to set), and 1 MiB / 16 MiB calls
// through `bridge` and through `test.echo` (the same host, no runtime),
// taken in turn, median of each. Reports one JSON line, then ends the shell.
(async () => {
  const host = window.__brindle;
  const median = (values) => { values.sort((a, b) => a - b); return values[values.length >> 1]; };
  const request = (id, size) => JSON.stringify({ id, op: 'bench.echo', args: { pad: 'x'.repeat(size) } });
  const result = {};
  try {
    // Let the page's own start-up refresh finish first.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    // Small calls, in blocks taken in turn with blocks of the same request
    // through `benchRelay` (a handler that writes it to an echo runtime of
    // its own and answers with the line read back by a GLib watch on the
    // main thread), of calls to WebKit's own message handler in the same
    // page (the floor: it answers on the main thread at once) and of
    // `test.echo` (the host's path through a worker, without the runtime),
    // so that a slow spell of the machine hits all alike. A block lasts
    // many clock ticks: the page's clock is coarse.
    const blocks = 30;
    const perBlock = 100;
    const floor = window.webkit.messageHandlers.benchEcho;
    const relay = window.webkit.messageHandlers.benchRelay;
    const bridgeTimes = [];
    const relayTimes = [];
    const handlerRatios = [];
    const handlerTimes = [];
    const hostTimes = [];
    const ratios = [];
    let call = 0;
    // One call of each kind, checking its reply.
    const calls = {
      bridge: async () => {
        const reply = JSON.parse(await host.invoke('bridge', { request: request('s-' + call++, 8) }));
        if (!reply.ok) throw new Error('small call failed: ' + reply.reasonCode);
      },
      relay: async () => {
        const reply = JSON.parse(await relay.postMessage(request('r-' + call++, 8)));
        if (!reply.ok) throw new Error('relayed call failed');
      },
      handler: async () => {
        if ((await floor.postMessage('xxxxxxxxxxxxxxxx')).length !== 16) throw new Error('handler reply');
      },
      host: async () => {
        if ((await host.invoke('test.echo', { text: 'xxxxxxxxxxxxxxxx' })).length !== 16) throw new Error('echo reply');
      },
    };
    // The mean ms of one block of perBlock calls of one kind.
    const timeBlock = async (kind) => {
      const start = performance.now();
      for (let i = 0; i < perBlock; ++i) await calls[kind]();
      return (performance.now() - start) / perBlock;
    };
    // The order turns from block to block (bridge and relay each go first
    // in half of them), so that neither always follows the same kind nor
    // always meets the machine's slow spells in the same place.
    const orders = [
      ['bridge', 'relay', 'handler', 'host'],
      ['relay', 'bridge', 'host', 'handler'],
      ['handler', 'bridge', 'relay', 'host'],
      ['host', 'relay', 'bridge', 'handler'],
    ];
    for (let b = -2; b < blocks; ++b) {
      const ms = {};
      for (const kind of orders[(b + 4) % 4]) ms[kind] = await timeBlock(kind);
      if (b < 0) continue;  // warming up
      bridgeTimes.push(ms.bridge);
      relayTimes.push(ms.relay);
      handlerTimes.push(ms.handler);
      hostTimes.push(ms.host);
      ratios.push(ms.bridge / ms.relay);
      handlerRatios.push(ms.bridge / ms.handler);
    }
    result.small_ms = median(bridgeTimes);
    result.relay_small_ms = median(relayTimes);
    result.handler_small_ratio = median(handlerRatios);
    result.handler_small_ms = median(handlerTimes);
    result.host_small_ms = median(hostTimes);
    result.small_ratio = median(ratios);
    // Large calls taken in turn, call by call, each kind first in half of
    // the pairs, so that a slow spell of the machine hits both alike.
    const large = {
      bridge: (text) => host.invoke('bridge', { request: text }),
      native: (text) => host.invoke('test.echo', { text }),
    };
    for (const [size, runs] of [[1048576, 15], [16777216, 5]]) {
      const times = { bridge: [], native: [] };
      for (let i = 0; i < runs; ++i) {
        for (const name of i % 2 === 0 ? ['bridge', 'native'] : ['native', 'bridge']) {
          const text = request('l-' + name + '-' + i, size);
          const start = performance.now();
          const reply = await large[name](text);
          times[name].push(performance.now() - start);
          if (reply.length < size) throw new Error(name + ' reply of ' + reply.length);
        }
      }
      for (const name of ['bridge', 'native']) result[name + '_' + size + '_ms'] = median(times[name]);
    }
  } catch (error) {
    result.error = String(error);
  }
  await host.invoke('test.report', { text: JSON.stringify(result) });
  await host.invoke('test.quit');
})();
