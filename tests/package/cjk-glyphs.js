// Measures whether the console's Chinese texts have glyphs on this machine's
// fonts. Once the runtime's data have arrived, every Han, CJK punctuation and
// full-width character in the document (all views, the drawer and the texts
// the script wrote) is drawn on a canvas in the font of the element that
// holds it, and compared with the drawing of a code point that no font
// covers (U+10FFFD). A character counts as missing when it draws nothing, or
// the same pixels as that code point: the fallback a text without a font
// gets, whether the engine draws a box or an empty space.
// Takes a screenshot (console.png), reports {"glyphs": {"chars": N,
// "missing": M, "sample": "..."}} and a verdict, then ends the shell.
(async () => {
  const host = window.__brindle;
  const report = (value) => host.invoke('test.report', { text: JSON.stringify(value) });
  const waitFor = (test, what, ms = 15000) => new Promise((resolve, reject) => {
    const started = Date.now();
    const look = () => {
      if (test()) return resolve();
      if (Date.now() - started > ms) return reject(new Error(`${what} never happened`));
      setTimeout(look, 50);
    };
    look();
  });
  const CJK = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/u;
  const SIZE = 40;
  const canvas = document.createElement('canvas');
  canvas.width = SIZE * 2;
  canvas.height = SIZE * 2;
  const context = canvas.getContext('2d', { willReadFrequently: true });

  // The pixels of one character drawn in `font`, as a string; '' when blank.
  function drawing(font, character) {
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.font = font;
    context.fillStyle = '#000';
    context.textBaseline = 'middle';
    context.fillText(character, SIZE / 2, SIZE);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let inked = 0;
    const rows = [];
    for (let i = 0; i < pixels.length; i += 4) {
      const dark = pixels[i] < 128 ? 1 : 0;
      inked += dark;
      rows.push(dark);
    }
    return inked === 0 ? '' : rows.join('');
  }

  // font -> the set of CJK characters shown in it.
  function charactersByFont() {
    const byFont = new Map();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!CJK.test(node.data)) continue;
      const style = getComputedStyle(node.parentElement);
      const font = `${style.fontStyle} ${style.fontWeight} ${SIZE}px ${style.fontFamily}`;
      if (!byFont.has(font)) byFont.set(font, new Set());
      for (const character of node.data) {
        if (CJK.test(character) && character.trim() !== '') byFont.get(font).add(character);
      }
    }
    return byFont;
  }

  try {
    // The build tag and the three source badges come from the runtime.
    await waitFor(() => (document.querySelector('[data-slot="build"]') || {}).textContent.includes('0.3.1'), 'the build tag');
    await waitFor(() => [...document.querySelectorAll('[data-source]')].every((node) => node.textContent !== ''), 'the source badges');
    let chars = 0;
    let fonts = 0;
    const missing = [];
    for (const [font, characters] of charactersByFont()) {
      fonts += 1;
      const fallback = drawing(font, '\u{10FFFD}');
      for (const character of characters) {
        chars += 1;
        const drawn = drawing(font, character);
        if (drawn === '' || drawn === fallback) missing.push(character);
      }
    }
    // The window shows a change a frame or two after the document has it.
    await new Promise((resolve) => setTimeout(resolve, 500));
    await report({ screenshot: 'console' });
    const glyphs = { chars, fonts, missing: missing.length, sample: [...new Set(missing)].slice(0, 20).join('') };
    await report({ glyphs });
    await report({ verdict: 'pass', glyphs });
  } catch (error) {
    await report({ verdict: 'fail', why: String(error) });
  }
  await host.invoke('test.quit');
})();
