// The document's fixed structure and the style sheet: smallest window,
// drawer geometry, click areas, colour scheme, reduced motion, tokens only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openConsole, SURFACE } from './harness.mjs';
import { demoReplies, ONBOARDED } from './demo.mjs';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const go = async (page, hash) => {
  await page.evaluate((h) => { location.hash = h; }, hash);
  await frames(page);
};

test('the document: no inline script or style, no image, no outside link, addresses as code', async () => {
  const c = await openConsole({ noScript: true });
  const d = await c.page.evaluate(() => ({
    scripts: [...document.scripts].map((s) => ({ src: s.getAttribute('src'), defer: s.defer, inline: s.text.trim() !== '' })),
    sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
    styled: document.querySelectorAll('[style], style, img, picture, svg, iframe, object, embed').length,
    hrefs: [...document.querySelectorAll('[href]')].map((a) => a.getAttribute('href')).filter((h) => h !== 'app.css'),
    codes: [...document.querySelectorAll('code')].map((n) => ({ text: n.textContent, inLink: !!n.closest('a') })),
    h1PerView: [...document.querySelectorAll('.view')].map((v) => v.querySelectorAll('h1').length),
    slots: [...document.querySelectorAll('[data-slot]')].map((n) => n.dataset.slot),
    lang: document.documentElement.lang,
    title: document.title,
    srHeading: (() => {
      const h = document.getElementById('sourcebar-h');
      const r = h.getBoundingClientRect();
      return { text: h.textContent, w: r.width, h: r.height };
    })(),
  }));
  assert.deepEqual(d.scripts, [{ src: 'app.js', defer: true, inline: false }]);
  assert.deepEqual(d.sheets, ['app.css']);
  assert.equal(d.styled, 0);
  for (const h of d.hrefs) assert.match(h, /^#[a-z-]+$/, `link ${h} stays in the page`);
  assert.ok(d.codes.length >= 4);
  for (const code of d.codes) assert.equal(code.inLink, false, `${code.text} is not clickable`);
  assert.deepEqual(d.h1PerView, [1, 1, 1, 1, 1]);
  assert.equal(new Set(d.slots).size, d.slots.length, 'no slot name twice');
  assert.deepEqual([...d.slots].sort(), ['build', 'chat-reply', 'download-page', 'gate-count', 'gates',
    'hp-gate', 'hp-result', 'hp-rows', 'key-result', 'login-state', 'memory', 'pair-result', 'pair-state',
    'progress', 'progress-note', 'srcrows', 'stages', 'update']);
  assert.equal(d.lang, 'zh-CN');
  assert.equal(d.title, 'Brindlecrew');
  assert.equal(d.srHeading.text, '三个来源的连接状态');
  assert.ok(d.srHeading.w <= 1 && d.srHeading.h <= 1, 'the bar heading is for assistive technology only');
});

test('the skip link is off-screen until focused and leads to main', async () => {
  const c = await openConsole({ noScript: true });
  const rect = () => c.page.evaluate(() => {
    const r = document.querySelector('.skip').getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  });
  assert.ok((await rect()).bottom <= 0);
  await c.page.keyboard.press('Tab');
  assert.equal(await c.page.evaluate(() => document.activeElement.className), 'skip');
  assert.ok((await rect()).top >= 0);
  await c.page.keyboard.press('Enter');
  assert.equal(await c.page.evaluate(() => location.hash), '#main');
  // "#main" names no view: the key view stays.
  assert.equal(await c.page.evaluate(() => getComputedStyle(document.getElementById('key')).display), 'block');
});

test('at 900 x 600: no sideways scroll, three sources side by side, five equal segments', async () => {
  const long = 'GATEWAY_TLS_HANDSHAKE_FAILED_AFTER_THREE_ATTEMPTS_WITH_CERTIFICATE_CHAIN_INCOMPLETE';
  const replies = demoReplies();
  replies['sources.status'] = { ok: true, result: {
    gateway: { state: 'UNAVAILABLE', reasonCode: long },
    cloud: { state: 'AVAILABLE' },
    conductor: { state: 'NOT_RUNNING', stale: true },
  } };
  // Reduced motion: the drawer is measured in place, not while sliding in.
  const c = await openConsole({ replies, storage: ONBOARDED, viewport: { width: 900, height: 600 }, reducedMotion: 'reduce' });
  await c.settle();
  for (const view of c.views) {
    await go(c.page, `#${view}`);
    const m = await c.page.evaluate((current) => {
      const box = (n) => n.getBoundingClientRect();
      const sources = [...document.querySelectorAll('.source')].map((s) => {
        const name = box(s.querySelector('.source-name'));
        const badge = box(s.querySelector('[data-source]'));
        return { top: box(s).top, left: box(s).left, right: box(s).right, nameBottom: name.bottom, badgeTop: badge.top };
      });
      const segs = [...document.querySelectorAll('nav.seg a')].map((a) => ({ w: box(a).width, top: box(a).top }));
      // Anything wider than the window, outside the deliberately hidden bits.
      const wide = [...document.querySelectorAll('body *')]
        .filter((n) => n.getClientRects().length && !n.closest('.sr-only, .skip'))
        .filter((n) => box(n).right > window.innerWidth + 0.5).map((n) => n.tagName + '.' + n.className);
      return {
        scrollWidth: document.documentElement.scrollWidth,
        width: window.innerWidth,
        sources, segs, wide,
        headingBelowBar: box(document.getElementById(current).querySelector('h1')).top >=
          box(document.getElementById('sourcebar')).bottom - 0.5,
      };
    }, view);
    assert.ok(m.scrollWidth <= m.width, `${view}: no sideways scroll (${m.scrollWidth} > ${m.width})`);
    assert.deepEqual(m.wide, [], `${view}: nothing sticks out`);
    assert.equal(m.sources.length, 3);
    assert.ok(m.sources.every((s) => Math.abs(s.top - m.sources[0].top) < 1), `${view}: sources on one line`);
    assert.ok(m.sources[0].right <= m.sources[1].left && m.sources[1].right <= m.sources[2].left);
    for (const s of m.sources) assert.ok(s.badgeTop >= s.nameBottom - 0.5, 'each badge on its own line');
    assert.equal(m.segs.length, 5);
    assert.ok(m.segs.every((s) => Math.abs(s.w - m.segs[0].w) < 1 && Math.abs(s.top - m.segs[0].top) < 1),
      `${view}: five equal segments on one line`);
    if (view !== 'gates') assert.ok(m.headingBelowBar, `${view}: heading not under the source bar`);
  }
});

test('drawer: width per window width, starts at the source bar, bar stays uncovered', async (t) => {
  for (const [width, expected] of [[1280, 520], [1100, 520], [1099, 480], [900, 480], [700, 420]]) {
    await t.test(`${width}px`, async () => {
      const c = await openConsole({ hash: '#gates', viewport: { width, height: 700 }, reducedMotion: 'reduce' });
      await frames(c.page);
      const m = await c.page.evaluate(() => {
        const panel = document.querySelector('.drawer-panel');
        const bar = document.getElementById('sourcebar').getBoundingClientRect();
        const layer = document.getElementById('gates').getBoundingClientRect();
        const hit = document.elementFromPoint(Math.floor(bar.left + 5), Math.floor(bar.top + bar.height / 2));
        return {
          width: panel.offsetWidth,
          right: panel.getBoundingClientRect().right,
          layerTop: layer.top,
          barBottom: Math.floor(bar.bottom + 0.5),
          barUncovered: !!hit && !!hit.closest('#sourcebar'),
          statusShown: getComputedStyle(document.getElementById('status')).display,
          vw: window.innerWidth,
        };
      });
      assert.equal(m.width, expected);
      assert.equal(Math.round(m.right), m.vw, 'panel at the right edge');
      assert.equal(m.layerTop, m.barBottom);
      assert.equal(m.barUncovered, true);
      assert.equal(m.statusShown, 'block');
    });
  }
});

test('every button, link-button, segment, check control and disclosure offers at least 44px', async () => {
  const c = await openConsole({ replies: demoReplies(), storage: ONBOARDED, viewport: { width: 900, height: 600 } });
  await c.settle();
  const seen = new Set();
  for (const view of c.views) {
    await go(c.page, `#${view}`);
    const small = await c.page.evaluate(() => [...document.querySelectorAll('button, a.btn, .seg a, .ob-check, [role="checkbox"], summary')]
        .filter((n) => n.getClientRects().length && getComputedStyle(n).visibility !== 'hidden')
        .map((n) => ({ what: `${n.tagName.toLowerCase()}.${n.className} "${n.textContent.trim()}"`, h: n.getBoundingClientRect().height })));
    for (const s of small) {
      seen.add(s.what);
      assert.ok(s.h >= 44 - 0.01, `${view}: ${s.what} is ${s.h}px high`);
    }
  }
  // The check covered the controls that views create, not only the fixed ones.
  assert.ok([...seen].some((w) => w.includes('hp-check')), 'host choice boxes were measured');
  assert.ok([...seen].some((w) => w.includes('ob-check')), 'onboarding toggles were measured');
  assert.ok([...seen].some((w) => w.startsWith('summary')), 'the prompt disclosure was measured');
});

test('a pre block is framed on every side, inside the prompt block only divided from its summary', async () => {
  const c = await openConsole({ replies: demoReplies(), hash: '#status' });
  await c.settle();
  const borders = await c.page.evaluate(() => {
    const widths = (n) => { const s = getComputedStyle(n); return [s.borderTopWidth, s.borderRightWidth, s.borderBottomWidth, s.borderLeftWidth].join(' '); };
    const pre = document.createElement('pre');
    pre.textContent = 'x';
    document.querySelector('.card').appendChild(pre);
    return { card: widths(pre), prompt: widths(document.querySelector('.prompt pre')) };
  });
  assert.deepEqual(borders, { card: '1px 1px 1px 1px', prompt: '1px 0px 0px 0px' });
});

// In the page: the contrast ratio (WCAG 2) of two computed colours, and the
// colour an element is seen on (its own background, else its nearest
// ancestor's that is not transparent).
function colourReaders() {
  const channels = (css) => css.match(/[\d.]+/g).map(Number);
  const lum = (css) => {
    const lin = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    const [r, g, b] = channels(css);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  window.__lum = lum;
  window.__contrast = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  };
  window.__seenOn = (node) => {
    for (let n = node; n; n = n.parentElement) {
      const bg = getComputedStyle(n).backgroundColor;
      if ((channels(bg)[3] ?? 1) > 0) return bg;
    }
    return 'rgb(255, 255, 255)';
  };
}

// Texts the page shows, one of each kind, with the style they get: every one
// must reach 4.5:1 against what it is seen on, in both schemes.
const TEXTS = [
  ['heading on the canvas', '#key-h'],
  ['lead text (muted) on the canvas', '#key-lede'],
  ['help text (muted) in a card', '#onboarding > .help'],
  ['help text of a ticked step', '.ob-steps li.done .help'],
  ['build tag (warning) in the header', '.build-tag'],
  ['source role (muted) in the source bar', '.source-role'],
  ['navigation segment', 'nav.seg a[data-view="status"]'],
  ['current navigation segment', 'nav.seg a[data-view="key"]'],
  ['gate count', '.count'],
  ['primary button', '#key-form .btn.primary'],
  ['destructive button', '#key-delete'],
  ['ghost button', '#sample .btn.ghost'],
  ['disabled button', '#sample .btn[disabled]'],
  ['link', '#sample a'],
  ['reason line (warning) in a card', '#sample .meta.reason'],
  ['badge ok', '.states .badge.ok'],
  ['badge bad', '.states .badge.bad'],
  ['badge warn', '.states .badge.warn'],
  ['badge neutral', '.states .badge.neutral'],
  ['badge run', '#sample .badge.run'],
];

test('colours: every text and the focus ring stand out from what they are on, in both schemes', async (t) => {
  for (const scheme of ['light', 'dark']) {
    await t.test(scheme, async () => {
      const c = await openConsole({ colorScheme: scheme, noScript: true });
      await c.page.evaluate(colourReaders);
      await c.page.evaluate(() => {
        document.querySelector('.ob-steps li').classList.add('done');
        const count = document.querySelector('.count');
        count.textContent = '3';
        count.hidden = false;
        const sample = document.createElement('div');
        sample.id = 'sample';
        sample.className = 'card';
        sample.innerHTML = '<a href="#status">link</a> <button class="btn ghost">ghost</button> '
          + '<button class="btn primary" disabled>disabled</button> <p class="meta reason">REASON</p> '
          + '<span class="badge run"><span class="ico">●</span>运行中</span>';
        document.getElementById('key').append(sample);
      });
      const m = await c.page.evaluate((texts) => {
        const body = getComputedStyle(document.body);
        const low = texts.map(([what, selector]) => {
          const n = document.querySelector(selector);
          return [what, window.__contrast(getComputedStyle(n).color, window.__seenOn(n))];
        }).filter(([, ratio]) => !(ratio >= 4.5));
        const legend = [...document.querySelectorAll('.states .badge')].map((b) => b.textContent);
        return { darkCanvas: window.__lum(body.backgroundColor) < window.__lum(body.color), low, legend };
      }, TEXTS);
      assert.deepEqual(m, { darkCanvas: scheme === 'dark', low: [], legend: ['○未输入', '✓已登录', '■未登录', '▲无法校验'] });

      // The focus ring, drawn around a control on the canvas, a card and the source bar: 3:1 at least.
      await c.page.keyboard.press('Tab');
      const ring = await c.page.evaluate(() => {
        const colour = getComputedStyle(document.activeElement).outlineColor;
        const on = ['#key', '#onboarding', '#sourcebar'].map((s) => window.__seenOn(document.querySelector(s)));
        return { focused: document.activeElement.className, low: on.map((bg) => window.__contrast(colour, bg)).filter((r) => !(r >= 3)) };
      });
      assert.deepEqual(ring, { focused: 'skip', low: [] });
    });
  }
});

test('the drawer slides in, and does not under reduced motion', async (t) => {
  for (const [motion, animation] of [['no-preference', 'drawer-in'], ['reduce', 'none']]) {
    await t.test(motion, async () => {
      const c = await openConsole({ hash: '#gates', reducedMotion: motion, noScript: true });
      const m = await c.page.evaluate(() => {
        const s = getComputedStyle(document.querySelector('.drawer-panel'));
        return { name: s.animationName, duration: s.animationDuration };
      });
      assert.equal(m.name, animation);
      if (animation !== 'none') assert.equal(m.duration, '0.22s');
    });
  }
});

test('the gate count: hidden takes no room, shown is a pill after the word', async () => {
  const c = await openConsole({ noScript: true });
  const m = await c.page.evaluate(() => {
    const count = document.querySelector('.count');
    const hidden = { display: getComputedStyle(count).display, w: count.getBoundingClientRect().width };
    count.textContent = '3';
    count.hidden = false;
    const s = getComputedStyle(count);
    const word = document.querySelector('nav.seg a[data-view="gates"]').firstChild;
    const range = document.createRange();
    range.selectNodeContents(word);
    return {
      hidden,
      // Its own background, unlike the segment it sits in (its text's contrast is the colour test's).
      shown: { pill: s.backgroundColor !== getComputedStyle(count.parentElement).backgroundColor },
      after: count.getBoundingClientRect().left >= range.getBoundingClientRect().right,
      w: count.getBoundingClientRect().width,
    };
  });
  assert.deepEqual(m.hidden, { display: 'none', w: 0 });
  assert.equal(m.shown.pill, true, 'a background of its own');
  assert.ok(m.after && m.w >= 20);
});

test('a disabled primary button looks like any disabled button, dimmed but readable', async (t) => {
  for (const scheme of ['light', 'dark']) {
    await t.test(scheme, async () => {
      const c = await openConsole({ colorScheme: scheme, noScript: true });
      await c.page.evaluate(colourReaders);
      const m = await c.page.evaluate(() => {
        const card = document.querySelector('#key .card');
        const look = (cls, how) => {
          const b = document.createElement('button');
          b.className = cls;
          if (how === 'disabled') b.disabled = true;
          // A locked button that keeps the focus is marked so instead (app.js).
          if (how === 'locked') b.setAttribute('aria-disabled', 'true');
          card.appendChild(b);
          const s = getComputedStyle(b);
          return { bg: s.backgroundColor, fg: s.color, border: s.borderColor, cursor: s.cursor, contrast: window.__contrast(s.color, s.backgroundColor) };
        };
        const classes = ['btn primary', 'btn ghost', 'btn danger-ghost'];
        return {
          enabled: classes.map((cls) => look(cls)),
          disabled: classes.map((cls) => look(cls, 'disabled')),
          locked: classes.map((cls) => look(cls, 'locked')),
        };
      });
      const [first] = m.disabled;
      for (const other of [...m.disabled, ...m.locked]) assert.deepEqual(other, first);
      assert.equal(first.cursor, 'not-allowed');
      assert.notEqual(first.bg, m.enabled[0].bg, 'not painted like a primary button');
      for (const e of m.enabled) assert.ok(first.contrast < e.contrast, `dimmer than an enabled button (${first.contrast} < ${e.contrast})`);
      assert.ok(first.contrast >= 4.5, `still readable (${first.contrast})`);
    });
  }
});

test('the style sheet uses no colour outside its tokens', () => {
  const css = readFileSync(join(SURFACE, 'app.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  // Token declarations are the only place for literal colours.
  const rest = css.replace(/--color-[a-z-]+\s*:\s*#[0-9a-f]{3,8}\s*;/gi, '');
  assert.deepEqual(rest.match(/#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color-mix)\(/gi) ?? [], []);
  const named = /(?:^|[\s:,(])(?:white|black|red|green|blue|gray|grey|silver|orange|yellow|navy|teal)(?=[\s;,)!])/gi;
  assert.deepEqual(css.match(named) ?? [], []);
  // Every colour property reads a token, transparent or currentColor.
  const colourDecl = /(?:^|[;{\s])((?:background(?:-color)?|color|border(?:-(?:top|right|bottom|left))?(?:-color)?|outline|box-shadow)\s*:\s*([^;}]+))/g;
  for (const [, decl, value] of css.matchAll(colourDecl)) {
    if (/^(?:0|none|auto|inherit)$/.test(value.trim())) continue;
    if (/^-?\d/.test(value.trim()) && !/var\(|currentColor|transparent/.test(value)) continue; // widths only
    assert.match(value, /var\(--color-|currentColor|transparent/, decl);
  }
});
