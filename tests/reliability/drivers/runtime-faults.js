// Runtime faults seen from the page of the real shell (bridge limit 2 s in
// this run): the runtime stops reading for 3 s while 64 KiB calls keep
// coming, then prints a log line in a legacy code page (GBK) before an
// answer, then crashes with calls waiting while a program it started holds
// its pipes. Every call must settle exactly once within the limit plus one
// second, the answer after the GBK line must arrive, calls after the crash
// must end at once (the runtime is seen gone though its pipes stay open),
// and the shell must keep answering
// the page meanwhile: a test.echo round trip every 10 ms measures that. A
// main loop held by the stopped runtime would go seconds without answering;
// the gate of one second catches that and leaves room for a busy machine
// (the stall goal itself is measured by the host benchmark).
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const limit = 2000;
  const results = [];
  const call = (op, args) => {
    const id = `rf-${results.length}`;
    const entry = { id, settled: 0, ms: 0, notReady: false, answered: false };
    results.push(entry);
    const started = performance.now();
    return host.invoke('bridge', { request: JSON.stringify({ id, op, args }) }).then((text) => {
      entry.settled += 1;
      entry.ms = performance.now() - started;
      const reply = JSON.parse(text);
      entry.notReady = reply.reasonCode === 'RUNTIME_NOT_READY';
      entry.answered = reply.id === id && !entry.notReady;
    }, () => { entry.settled += 1; entry.ms = performance.now() - started; });
  };
  let echoWorst = 0;
  let echoing = true;
  const echoes = (async () => {
    while (echoing) {
      const t = performance.now();
      await host.invoke('test.echo', { text: 'beat' });
      echoWorst = Math.max(echoWorst, performance.now() - t);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  })();
  const pad = 'p'.repeat(64 * 1024);
  await host.invoke('test.stall', {});  // start-up's probe wait is no stall of the running loop
  try {
    const first = [];
    for (let i = 0; i < 50; i += 1) first.push(call('app.info', {}));
    first.push(call('sim.stopReading', { ms: 3000 }));
    for (let i = 0; i < 100; i += 1) first.push(call('app.info', { pad }));
    await Promise.all(first);
    await call('sim.codePage', {});
    const afterCodePage = results[results.length - 1];
    const second = [];
    for (let i = 0; i < 30; i += 1) second.push(call('sim.late', { ms: 5000 }));
    second.push(call('sim.orphan', { ms: 20000 }));
    await Promise.all(second);
    const afterStart = performance.now();
    const after = [];
    for (let i = 0; i < 30; i += 1) after.push(call('app.info', {}));
    await Promise.all(after);
    const afterMs = performance.now() - afterStart;
    echoing = false;
    await echoes;
    const worstStallMs = Number(await host.invoke('test.stall', {}));
    const once = results.every((r) => r.settled === 1);
    const worst = Math.max(...results.map((r) => r.ms));
    const figures = {
      calls: results.length,
      answered: results.filter((r) => r.answered).length,
      notReady: results.filter((r) => r.notReady).length,
      worstCallMs: Math.round(worst),
      worstEchoMs: Math.round(echoWorst),
      worstStallMs,
      codePageAnswered: afterCodePage.answered,
      afterCrashMs: Math.round(afterMs),
    };
    const pass = once && worst <= limit + 1000 && figures.answered + figures.notReady === results.length &&
      echoWorst < 1000 && worstStallMs < 1000 && afterCodePage.answered && afterMs < 500;
    await report({ verdict: pass ? 'pass' : 'fail', once, ...figures });
  } catch (error) {
    await report({ verdict: 'fail', why: String(error) });
  }
  await host.invoke('test.quit');
})();
