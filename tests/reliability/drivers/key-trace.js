// After a key is submitted through the key form of the real console, the
// key is nowhere in the page: not in the DOM (mark-up or form values), not in
// local or session storage.
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const key = `tv-trace${Math.random().toString(36).slice(2)}${Date.now()}`;
  try {
    location.hash = '#key';
    for (let i = 0; i < 100 && document.querySelector('[data-ob]') === null; i += 1) await sleep(50);
    document.querySelectorAll('[data-ob]').forEach((button) => {
      if (button.getAttribute('aria-pressed') !== 'true') button.click();
    });
    const input = document.getElementById('k-input');
    for (let i = 0; i < 100 && input.disabled; i += 1) await sleep(50);
    input.value = key;
    document.getElementById('key-form').requestSubmit();
    const result = document.querySelector('[data-slot="key-result"]');
    for (let i = 0; i < 200 && result.textContent === ''; i += 1) await sleep(50);
    await sleep(500);  // let the refresh that follows the submit land
    const places = [];
    if (document.documentElement.outerHTML.includes(key)) places.push('markup');
    document.querySelectorAll('input, textarea').forEach((field) => {
      if (field.value.includes(key)) places.push(`field ${field.id}`);
    });
    for (const [name, store] of [['localStorage', localStorage], ['sessionStorage', sessionStorage]]) {
      for (let i = 0; i < store.length; i += 1) {
        const item = store.key(i);
        if (item.includes(key) || (store.getItem(item) || '').includes(key)) places.push(`${name} ${item}`);
      }
    }
    const answered = result.textContent !== '';
    await report({ verdict: answered && places.length === 0 ? 'pass' : 'fail', answered, result: result.textContent, places });
  } catch (error) {
    await report({ verdict: 'fail', why: String(error) });
  }
  await host.invoke('test.quit');
})();
