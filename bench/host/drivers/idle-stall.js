// Baseline of the stall benchmark: the console left alone for as long as the
// runtime-faults journey takes, then the main loop's longest stall.
(async () => {
  const host = window.__brindle;
  await host.invoke('test.stall', {});  // start-up is no stall of the running loop
  await new Promise((resolve) => setTimeout(resolve, 6000));
  const worstStallMs = Number(await host.invoke('test.stall', {}));
  await host.invoke('test.report', { text: JSON.stringify({ worstStallMs }) });
  await host.invoke('test.quit');
})();
