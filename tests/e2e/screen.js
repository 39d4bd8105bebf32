// Screen steps for end-to-end tests: what a person sees in the till's window and does there (reads
// a text, taps a button, types a PIN, closes a toast) and the screenshots at both window sizes
// (and, with a dialog open, in both languages).
// Each step returns once the window shows its result; waits are events with generous limits.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { pageRunner, sleep, waitFor } from './helpers.js';

/** The window sizes every screen is checked and photographed at. */
export const SIZES = [
  [1280, 800],
  [1024, 680],
];

/** Page-script lines that measure what the cashier sees, for scripts that check a layout box by
 * box. `name(e)` names an element in a message. `seen(e)` answers null when the box lies inside
 * the window and inside every part of the screen that clips it and nothing is drawn over it (the
 * topmost element at its centre and just inside each edge is the box or inside it), else why
 * not. `lineParts(li)` gives an order line's name, amount, stepper and remove button.
 * `scrollerOf(e)` is the nearest part that scrolls `e`. */
export const SEEN_SCRIPT = `
  const name = (e) => !e ? 'nothing' : e.dataset?.testid ?? e.dataset?.slot ?? (e.tagName.toLowerCase() + ' "' + (e.textContent ?? '').trim().slice(0, 30) + '"');
  const seen = (e) => {
    const r = e.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return 'no box';
    const box = JSON.stringify([Math.round(r.top), Math.round(r.bottom)]);
    if (r.top < -1 || r.left < -1 || r.bottom > innerHeight + 1 || r.right > innerWidth + 1) return 'outside the window ' + box;
    for (let p = e.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      if (r.top < b.top - 1 || r.bottom > b.bottom + 1 || r.left < b.left - 1 || r.right > b.right + 1) return 'cut by ' + name(p) + ' ' + box + ' in ' + JSON.stringify([Math.round(b.top), Math.round(b.bottom)]);
    }
    const [cx, cy] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
    for (const [x, y] of [[cx, cy], [cx, r.top + 2], [cx, r.bottom - 2], [r.left + 2, cy], [r.right - 2, cy]]) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === e || e.contains(hit))) return 'under ' + name(hit) + ' ' + box;
    }
    return null;
  };
  const lineParts = (li) => ({
    name: li.querySelector('p'),
    amount: li.querySelector('[data-slot=money]'),
    stepper: li.querySelector('[data-slot=quantity-stepper]'),
    remove: [...li.querySelectorAll('button')].find((b) => !b.closest('[data-slot=quantity-stepper]')),
  });
  const scrollerOf = (e) => {
    let p = e;
    while (p && !['auto', 'scroll'].includes(getComputedStyle(p).overflowY)) p = p.parentElement;
    return p;
  };
`;

// A bare test id (letters, digits, '-' and '_') or a CSS selector, as a CSS selector.
const selectorOf = (what) => (/^[\w-]+$/.test(what) ? `[data-testid="${what}"]` : what);

/** The steps over the window of `getApp()`; its screenshots are named `${prefix}-${name}-${w}x${h}`. */
export function screenOf(getApp, prefix) {
  const driver = () => getApp().driver;
  const js = (script, ...args) => driver().executeScript(script, ...args);
  const inPage = pageRunner(getApp);

  /** The page's visible text, with the no-break spaces of money as plain spaces. */
  const text = async () => (await js('return document.body.innerText')).replace(/[\u00a0\u202f]/g, ' ');

  /** Waits until `wanted` is on screen; a miss quotes what the screen reads. */
  const shows = (wanted, timeoutMs = 15_000) =>
    waitFor(`"${wanted}" on screen`, async () => (await text()).includes(wanted), { timeoutMs }).catch(async (e) => {
      throw new Error(`${e.message}; the screen reads: ${(await text()).slice(0, 800)}`);
    });

  /** Like `shows`, with every run of white space (line breaks between a label and its value
   * included) read as one space. */
  const says = (wanted, timeoutMs = 15_000) =>
    waitFor(`"${wanted}" on screen`, async () => (await text()).replace(/\s+/g, ' ').includes(wanted), { timeoutMs }).catch(async (e) => {
      throw new Error(`${e.message}; the screen reads: ${(await text()).replace(/\s+/g, ' ').slice(0, 800)}`);
    });

  /** An attribute of the first element a CSS selector finds, or null. */
  const attr = (selector, name) => js('return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null', selector, name);

  /** The main shell's navigation entries, in their order (the ids after "nav-"). */
  const navIds = () => js('return [...document.querySelectorAll("[data-testid^=nav-]")].map((e) => e.dataset.testid.slice(4))');

  /** Waits until the main shell reads the shift as `status` ("open", "closed", …). */
  const shiftIs = (status) => waitFor(`shift ${status}`, async () => (await attr('[data-screen=main]', 'data-shift')) === status, { timeoutMs: 20_000 });

  /** Waits until the main shell's work area shows the screen `id`. */
  const areaIs = (id) => waitFor(`screen area ${id}`, async () => (await attr('[data-screen-area]', 'data-screen-area')) === id, { timeoutMs: 15_000 });

  /** Whether `what` (a test id or a CSS selector) is on the page now. */
  const present = (what) => js('return !!document.querySelector(arguments[0])', selectorOf(what));

  /** Waits until `what` (a test id or a CSS selector) is on the page. */
  const appears = (what, timeoutMs = 15_000) => waitFor(`${what} on screen`, () => present(what), { timeoutMs });

  /** Waits until `what` (a test id or a CSS selector) has left the page. */
  const gone = (what, timeoutMs = 15_000) =>
    waitFor(`${what} gone`, async () => !(await present(what)), { timeoutMs });

  // Waits (up to 5 s) until an element's box has stayed the same over three reads 20 ms apart. A
  // click goes to the point where the element was when it was measured: on a button that still
  // slides (the side bar narrowing as the payment screen opens) it would land beside the button.
  const STILL = `const [el, done] = [arguments[0], arguments[arguments.length - 1]];
    const until = performance.now() + 5000;
    let last = '';
    let same = 0;
    const read = () => {
      if (!el.isConnected) return done();
      const r = el.getBoundingClientRect();
      const box = [r.x, r.y, r.width, r.height].join();
      same = box === last ? same + 1 : 0;
      last = box;
      if (same >= 2 || performance.now() > until) return done();
      setTimeout(read, 20);
    };
    read();`;

  /** Clicks `what` (a test id or a CSS selector) once it is on the page and stands still, as a
   * person taps a button. An element that is not there yet, or that a render replaced between
   * finding and clicking, got no click: it is looked for again until `timeoutMs`; any other error
   * ends the step. */
  const click = async (what, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const element = await driver().findElement(By.css(selectorOf(what)));
        await driver().executeAsyncScript(STILL, element);
        return await element.click();
      } catch (e) {
        const missed = e.name === 'NoSuchElementError' || e.name === 'StaleElementReferenceError';
        if (!missed || Date.now() > deadline) throw e;
      }
      await sleep(100);
    }
  };

  /** Clicks the button that reads `label`: the last one, the topmost when dialogs stack. */
  const tap = async (label) => {
    const button = await waitFor(`a "${label}" button`, () =>
      js(
        `const want = arguments[0];
         const all = [...document.querySelectorAll('button')].filter((b) => b.textContent.replace(/\\s+/g, ' ').trim() === want);
         return all.at(-1) ?? null;`,
        label,
      ),
    );
    await button.click();
  };

  /** Replaces what the field `what` (a test id or a CSS selector) holds with `value`, typed. */
  const type = async (what, value) => {
    const field = await driver().findElement(By.css(selectorOf(what)));
    await field.clear();
    await field.sendKeys(value);
  };

  /** Presses keys on the keyboard, into the page (a PIN, Key.ENTER, Key.ESCAPE). */
  const press = async (keys) => (await driver().findElement(By.css('body'))).sendKeys(keys);

  /** Taps `digits` on the on-screen keypad. */
  const keypad = async (digits) => {
    for (const d of digits) await click(`[data-slot=numpad] [data-key="${d}"]`);
  };

  /** Closes the toasts that can be closed and waits until no toast covers the screen. */
  const closeToasts = async () => {
    await js('for (const b of document.querySelectorAll("[data-slot=toast] button[aria-label]")) b.click();');
    await gone('[data-slot=toast]');
  };

  /** Sets the window to `width` x `height` and waits until the page is laid out at that size. */
  const resize = async (width, height) => {
    await driver().manage().window().setRect({ width, height });
    await waitFor(`the page at ${width}x${height}`, async () => {
      const [w, h] = await js('return [innerWidth, innerHeight]');
      return w === width && h === height;
    });
    // Two animation frames: what the size changed is painted.
    await driver().executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  };

  /** The topmost open dialog as laid out now, or null: how far the dialog itself and its body
   * scroll, whether it holds a keypad, and which of its title, action buttons, close button and
   * keypad submit key lie outside the window or outside the dialog's box. */
  const dialogLayout = () =>
    js(`
      const open = document.querySelectorAll('[role=dialog][data-state=open], [role=alertdialog][data-state=open]');
      const d = open[open.length - 1];
      if (!d) return null;
      const box = d.getBoundingClientRect();
      const shown = (e) => {
        const r = e.getBoundingClientRect();
        return r.top >= Math.max(0, box.top) - 1 && r.bottom <= Math.min(innerHeight, box.bottom) + 1 && r.left >= -1 && r.right <= innerWidth + 1;
      };
      const body = d.querySelector(':scope > [data-slot=dialog-body]');
      const keys = '[data-slot=dialog-title], [data-slot=dialog-footer] button, [data-slot=dialog-close], [data-slot=numpad] [data-key=submit]';
      return {
        scrolls: d.scrollHeight - d.clientHeight,
        bodyScrolls: body ? body.scrollHeight - body.clientHeight : 0,
        keypad: !!d.querySelector('[data-slot=numpad]'),
        out: [...d.querySelectorAll(keys)].filter((e) => !shown(e)).map((e) => (e.textContent || e.getAttribute('aria-label') || e.dataset.slot).trim()),
      };`);

  /** An open dialog never scrolls as a whole and keeps its title and buttons in the window; a
   * dialog with a keypad fits without scrolling at all. */
  const checkDialog = async (at) => {
    const d = await dialogLayout();
    if (!d) return false;
    assert.ok(d.scrolls <= 0, `the dialog in ${at} scrolls as a whole (${d.scrolls} px)`);
    assert.deepEqual(d.out, [], `the dialog's title and buttons out of view in ${at}`);
    if (d.keypad) assert.ok(d.bodyScrolls <= 0, `the keypad dialog in ${at} scrolls (${d.bodyScrolls} px more than fits)`);
    return true;
  };

  /** Switches the page's language (the till's setting, or the gallery's) and waits until it is
   * painted in it. */
  const language = async (lang) => {
    const r = await inPage(
      `if (app) return void (await app.setLanguage(args[0]));
       if (!window.__kit) throw new Error('no language switch on the page');
       window.__kit.applyLanguage(args[0]);`,
      lang,
    );
    assert.equal(r.ok, true, JSON.stringify(r));
    await waitFor(`the page in ${lang}`, async () => (await js('return document.documentElement.lang')) === lang);
    await driver().executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  };

  /** Screenshots `name` at both sizes, each checked first: no sideways scroll; with `fits` nothing
   * scrolls up and down either; every `inView` selector inside the window; no `noSpill` element's
   * content wider than its box; an open dialog as `checkDialog` wants it. With a dialog open the
   * same is done in the other language too (shots named `${name}-kk` or `${name}-ru`) before the
   * page's language is set back. `before` runs at each size before the checks (to scroll a part
   * of a long screen into view). Leaves the window at 1280x800. */
  const shots = async (name, { fits = false, inView = [], noSpill = null, before = null } = {}) => {
    const sizes = async (shot) => {
      let dialog = false;
      for (const [width, height] of SIZES) {
        await resize(width, height);
        if (before) await before(width, height);
        const at = `${shot} at ${width}x${height}`;
        const [scrollW, clientW] = await js('return [document.documentElement.scrollWidth, document.documentElement.clientWidth]');
        assert.ok(scrollW <= clientW, `${at} scrolls sideways (${scrollW} > ${clientW})`);
        if (fits) {
          const over = await js(`
            let worst = document.documentElement.scrollHeight - document.documentElement.clientHeight;
            for (const el of document.querySelectorAll('main, [data-screen] *')) {
              const style = getComputedStyle(el);
              if (style.overflowY === 'auto' || style.overflowY === 'scroll') worst = Math.max(worst, el.scrollHeight - el.clientHeight);
            }
            return worst;`);
          assert.ok(over <= 0, `${at} scrolls up and down (${over} px more than fits)`);
        }
        for (const css of inView) {
          const fitsIn = await js(
            `const e = document.querySelector(arguments[0]); if (!e) return 'missing';
             const r = e.getBoundingClientRect(); return r.bottom <= window.innerHeight + 1 && r.right <= window.innerWidth + 1 ? 'ok' : JSON.stringify(r);`,
            css,
          );
          assert.equal(fitsIn, 'ok', `${css} out of view in ${at}`);
        }
        if (noSpill) {
          const spilled = await js(
            'return [...document.querySelectorAll(arguments[0])].filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent)',
            noSpill,
          );
          assert.deepEqual(spilled, [], at);
        }
        dialog = (await checkDialog(at)) || dialog;
        await getApp().screenshot(`${prefix}-${shot}-${width}x${height}`);
      }
      return dialog;
    };
    if (await sizes(name)) {
      const was = await js('return document.documentElement.lang');
      const other = was === 'kk' ? 'ru' : 'kk';
      await language(other);
      try {
        await sizes(`${name}-${other}`);
      } finally {
        await language(was);
      }
    }
    await resize(1280, 800);
  };

  /** A colleague confirms in the approval dialog: chosen from the list when several are offered,
   * then the colleague's PIN; `shot` photographs the dialog before the PIN. */
  const approveAs = async (colleague, shot = null) => {
    // The colleague's own keypad, named after them: the dialog under the approval (a cash movement,
    // a payment) may have a keypad too, which is in the page from the start but not focusable
    // behind the approval dialog.
    const pad = `[role=dialog] [data-slot=numpad][aria-label="PIN-код: ${colleague.name}"]`;
    const choice = By.xpath(`//div[@role='list']//button[contains(normalize-space(), '${colleague.name}')]`);
    // Several colleagues are offered as a list to choose from; one alone goes straight to the PIN.
    await waitFor(`${colleague.name} offered`, async () => (await driver().findElements(choice)).length > 0 || (await present(pad)));
    if ((await driver().findElements(choice)).length) {
      if (shot) await shots(`${shot}-who`);
      // The dialog may still be growing in: the tap waits until the button stands still, or it
      // lands beside it.
      const button = await driver().findElement(choice);
      await driver().executeAsyncScript(STILL, button);
      await button.click();
    }
    await appears(pad);
    if (shot) await shots(shot);
    await driver().findElement(By.css(pad)).sendKeys(colleague.pin);
    await tap('Подтвердить');
  };

  return { text, shows, says, attr, navIds, shiftIs, areaIs, present, appears, gone, click, tap, type, press, keypad, closeToasts, resize, shots, approveAs };
}
