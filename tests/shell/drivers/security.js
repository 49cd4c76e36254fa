// What the page may not do, tried in the real web view. __PORT__ is a
// loopback listener's port, filled in by the test.
(async () => {
  const host = window.__brindle;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
  const blocked = (promise) => promise.then(() => false, () => true);
  const result = {};

  const inline = document.createElement('script');
  inline.textContent = 'document.documentElement.dataset.inlineRan = "yes";';
  document.head.append(inline);
  const handler = document.createElement('img');
  // The image's own load or error event comes after its inline handlers
  // would have run (they were set first).
  const loaded = new Promise((resolve) => {
    handler.addEventListener('load', resolve);
    handler.addEventListener('error', resolve);
  });
  handler.setAttribute('src', 'data:image/gif;base64,R0lGODlhAQABAAAAACw=');
  handler.setAttribute('onerror', 'document.documentElement.dataset.handlerRan = "yes";');
  handler.setAttribute('onload', 'document.documentElement.dataset.handlerRan = "yes";');
  document.body.append(handler);
  await loaded;
  result.inlineScriptRan = document.documentElement.dataset.inlineRan === 'yes';
  result.inlineHandlerRan = document.documentElement.dataset.handlerRan === 'yes';
  result.evalRan = (() => { try { return eval('1 + 1') === 2; } catch (error) { return false; } })();

  result.fetchOwnOriginBlocked = await blocked(fetch('/app.js'));
  result.fetchLoopbackBlocked = await blocked(fetch('http://127.0.0.1:__PORT__/'));
  result.socketBlocked = await new Promise((resolve) => {
    try {
      const socket = new WebSocket('ws://127.0.0.1:__PORT__/');
      socket.onopen = () => resolve(false);
      socket.onerror = () => resolve(true);
    } catch (error) {
      resolve(true);
    }
  });
  try { navigator.sendBeacon('http://127.0.0.1:__PORT__/', 'x'); } catch (error) { /* refused at once */ }
  result.openOtherOrigin = window.open('https://example.invalid/') !== null;
  result.openOwnOrigin = window.open('/index.html') !== null;
  result.bridgeWritable = (() => {
    try { window.__brindle = { invoke: () => 1 }; } catch (error) { /* strict mode only */ }
    return window.__brindle !== host;
  })();
  result.bridgeFrozen = Object.isFrozen(host);
  const frame = document.createElement('iframe');
  frame.setAttribute('src', 'http://127.0.0.1:__PORT__/frame');
  document.body.append(frame);
  const before = location.href;
  const form = document.createElement('form');
  form.setAttribute('method', 'post');
  form.setAttribute('action', 'http://127.0.0.1:__PORT__/form');
  form.append(Object.assign(document.createElement('input'), { name: 'key', value: 'x' }));
  document.body.append(form);
  form.submit();
  // A refused navigation tells the page nothing: these two waits bound how
  // long an allowed one would take to leave the page (the listener's count,
  // checked by the test, shows any connection it made).
  await sleep(1000);
  result.stayedAfterFormPost = location.href === before;
  location.href = 'https://example.invalid/elsewhere';
  await sleep(1000);
  result.stayedOnPage = location.href === before;
  result.violations = [...new Set(violations)].sort();
  await host.invoke('test.report', { text: JSON.stringify(result) });
  await host.invoke('test.quit');
})();
