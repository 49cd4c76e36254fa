// Two calls of `bridge`: one well formed (answered by the shell itself when
// the runtime is missing), one whose request is not a string (refused by the
// host before the command runs). Reports both outcomes and ends the shell.
(async () => {
  const host = window.__brindle;
  const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ refused: String(error.message) }));
  const wellFormed = await outcome(host.invoke('bridge', { request: '{"id":"w-1","op":"app.info","args":{}}' }));
  const notJson = await outcome(host.invoke('bridge', { request: '[]' }));
  const notText = await outcome(host.invoke('bridge', { request: 7 }));
  const missing = await outcome(host.invoke('bridge', {}));
  const unknown = await outcome(host.invoke('plugin:fs|read_file', { path: '/etc/passwd' }));
  await host.invoke('test.report', {
    text: JSON.stringify({
      reply: wellFormed.value,
      notJson: notJson.refused,
      notText: 'refused' in notText,
      missing: 'refused' in missing,
      unknown: 'refused' in unknown,
    }),
  });
  await host.invoke('test.quit');
})();
