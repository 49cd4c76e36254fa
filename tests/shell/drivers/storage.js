// Writes __VALUE__ into local storage when the key is empty, reports what
// was there before, then ends the shell. Run twice with the same storage
// folders, the second run reports the first run's value.
(async () => {
  const host = window.__brindle;
  const key = 'brindle-window-test';
  const before = localStorage.getItem(key);
  if (before === null) localStorage.setItem(key, '__VALUE__');
  await host.invoke('test.report', { text: JSON.stringify({ before }) });
  await host.invoke('test.quit');
})();
