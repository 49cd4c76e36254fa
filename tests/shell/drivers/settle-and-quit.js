// Lets the page start and refresh, reports one call's reply, then ends the
// shell.
(async () => {
  const host = window.__brindle;
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const reply = JSON.parse(await host.invoke('bridge', { request: '{"id":"w-2","op":"app.info","args":{}}' }));
  await host.invoke('test.report', { text: JSON.stringify({ ok: reply.ok, id: reply.id }) });
  await host.invoke('test.quit');
})();
