// The runtime's environment, as the stand-in received it from the real
// shell: only whitelisted names, and every whitelisted one that this run
// sets (see the test's environment), with its value unchanged.
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const allowed = ['USERPROFILE', 'SystemRoot', 'PATH', 'PATHEXT', 'TEMP', 'TMP', 'ProgramFiles', 'SystemDrive',
    'APPDATA', 'LOCALAPPDATA', 'HOME', 'TMPDIR', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'LANG'];
  const expected = { TMPDIR: '/tmp', LANG: 'C.UTF-8', XDG_CONFIG_HOME: '/tmp/brindle-env-config' };
  try {
    const reply = JSON.parse(await host.invoke('bridge', { request: '{"id":"env-1","op":"sim.env","args":{}}' }));
    const env = reply.result || {};
    const names = Object.keys(env);
    const foreign = names.filter((name) => !allowed.includes(name));
    const wrong = Object.entries(expected).filter(([name, value]) => env[name] !== value).map(([name]) => name);
    const pass = reply.ok === true && foreign.length === 0 && wrong.length === 0 && 'PATH' in env && 'HOME' in env;
    await report({ verdict: pass ? 'pass' : 'fail', names, foreign, wrong });
  } catch (error) {
    await report({ verdict: 'fail', why: String(error) });
  }
  await host.invoke('test.quit');
})();
