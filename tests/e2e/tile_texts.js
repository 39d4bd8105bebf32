// What a person reads on the floor's tiles, measured in the window: every text a tile draws lies
// whole inside the tile's shape (inside its border and its rounded corners, so that a round
// table's text is measured against its circle, not against its square box) and is not cut by
// its own box (a name or a badge ending in "…").

// Runs in the page: arguments[0] is the CSS selector of the tiles to measure. Answers one entry
// per fault, "<the tile's first label part>: <text> <what is wrong>".
const SCRIPT = `
  const out = [];
  for (const tile of document.querySelectorAll(arguments[0])) {
    const who = (tile.getAttribute('aria-label') || '').split(',')[0];
    const b = tile.getBoundingClientRect();
    if (b.width === 0 || b.height === 0) continue;
    const s = getComputedStyle(tile);
    const top = parseFloat(s.borderTopWidth) || 0, left = parseFloat(s.borderLeftWidth) || 0;
    const right = parseFloat(s.borderRightWidth) || 0, bottom = parseFloat(s.borderBottomWidth) || 0;
    const box = { left: b.left + left, top: b.top + top, right: b.right - right, bottom: b.bottom - bottom };
    // A radius larger than half a side is drawn as half that side; inside the border the curve's
    // radius is the border's less its width.
    const outer = Math.min(parseFloat(s.borderTopLeftRadius) || 0, b.width / 2, b.height / 2);
    const r = Math.max(0, outer - Math.max(top, left));
    const inside = (x, y) => {
      if (x < box.left - 0.5 || x > box.right + 0.5 || y < box.top - 0.5 || y > box.bottom + 0.5) return false;
      const cx = Math.min(Math.max(x, box.left + r), box.right - r);
      const cy = Math.min(Math.max(y, box.top + r), box.bottom - r);
      return Math.hypot(x - cx, y - cy) <= r + 0.5;
    };
    // The table's name (the tile's first text) and the waiter's badge are never left out.
    const drawn = (e) => e && getComputedStyle(e).visibility !== 'hidden' && e.getClientRects().length > 0;
    const first = document.createTreeWalker(tile, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP) }).nextNode();
    if (!first || !drawn(first.parentElement)) out.push(who + ': the name not drawn');
    const waiter = tile.querySelector('[data-slot=table-waiter]');
    if (waiter && !drawn(waiter)) out.push(who + ': the waiter badge not drawn');
    const walker = document.createTreeWalker(tile, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const el = node.parentElement;
      if (!text || !el || el.closest('.sr-only') || getComputedStyle(el).visibility === 'hidden') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((q) => q.width > 0 && q.height > 0);
      const outside = rects.some((q) => ![[q.left, q.top], [q.right, q.top], [q.left, q.bottom], [q.right, q.bottom]].every(([x, y]) => inside(x, y)));
      if (outside) out.push(who + ': "' + text + '" outside the tile');
      // Cut by a box of its own on the way to the tile: a part of it beyond a box that clips, or
      // its end drawn as "…".
      for (let e = el; e && e !== tile; e = e.parentElement) {
        const style = getComputedStyle(e);
        const ellipsis = style.textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth + 1;
        let beyond = false;
        if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
          const c = e.getBoundingClientRect();
          const x0 = c.left + e.clientLeft, y0 = c.top + e.clientTop, x1 = x0 + e.clientWidth, y1 = y0 + e.clientHeight;
          beyond = rects.some((q) => q.left < x0 - 0.5 || q.right > x1 + 0.5 || q.top < y0 - 0.5 || q.bottom > y1 + 0.5);
        }
        if (ellipsis || beyond) {
          out.push(who + ': "' + text + '" cut by its box');
          break;
        }
      }
    }
  }
  return out;`;

// Runs in the page: waits (up to 5 s) until the tiles arguments[0] finds have been drawn the
// same in three frames running: a new window size reaches a tile in steps (the plan's cells,
// then the tile, then the lines and pieces it holds), each a frame or more after the other.
const SETTLED = `
  const [selector, done] = [arguments[0], arguments[arguments.length - 1]];
  const until = performance.now() + 5000;
  const look = () =>
    [...document.querySelectorAll(selector + ', ' + selector + ' *')]
      .map((e) => {
        const r = e.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height, getComputedStyle(e).visibility].join();
      })
      .join(';');
  let last = '';
  let same = 0;
  const frame = () => {
    const now = look();
    same = now === last ? same + 1 : 0;
    last = now;
    if (same >= 2 || performance.now() > until) return done();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

/** The faults of the texts of the tiles `selector` finds in `driver`'s window, once they stand
 * still ([] when every text is whole inside its tile). */
export async function tileTextsCut(driver, selector) {
  await driver.executeAsyncScript(SETTLED, selector);
  return driver.executeScript(SCRIPT, selector);
}
