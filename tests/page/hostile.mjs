// Strings that would turn into elements, scripts or misleading text if a
// view ever wrote runtime data as mark-up. Views' tests feed them through
// every runtime field they show and check that each arrives as plain text.

export const HOSTILE = [
  { name: 'image with handler', text: '<img src=x onerror="window.__hostile=1">' },
  { name: 'closing tag then script', text: '</code><script>window.__hostile=2</script>' },
  { name: 'script address', text: 'javascript:window.__hostile=3' },
  { name: 'link to script address', text: '<a href="javascript:window.__hostile=4">x</a>' },
  { name: 'svg with onload', text: '<svg onload="window.__hostile=5"></svg>' },
  { name: 'attribute break-out', text: '"><b id="hostile-b">x</b><"' },
  { name: 'style element', text: '<style>body{display:none}</style>' },
  { name: 'entity text', text: '&lt;i&gt;&amp;' },
  { name: 'bidi override', text: '\u202Eexe.txt\u202C' },
  { name: 'bidi isolates and marks', text: '\u2067abc\u2069\u200F\u061C' },
];

/**
 * Runs in the page: the elements and effects that only mark-up parsing of a
 * hostile string could have produced. Empty when every string stayed text.
 * Pass to page.evaluate().
 */
export function hostileTraces() {
  const found = [];
  const selectors = ['img', 'svg', 'style', 'iframe', 'b#hostile-b', '[onerror]', '[onload]',
    'a[href^="javascript:" i]', 'script:not([src])'];
  for (const sel of selectors) {
    const n = document.querySelectorAll(sel).length;
    if (n > 0) found.push(`${sel} x${n}`);
  }
  if (window.__hostile !== undefined) found.push(`script ran: ${window.__hostile}`);
  return found;
}
