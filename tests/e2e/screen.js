// Screen steps for end-to-end tests: what a person sees in the till's window and does there (reads
// a text, taps a button, types a PIN, closes a toast) and the screenshots at both window sizes.
// Each step returns once the window shows its result; waits are events with generous limits.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { sleep, waitFor } from './helpers.js';

/** The window sizes every screen is checked and photographed at. */
export const SIZES = [
  [1280, 800],
  [1024, 680],
];

// A bare test id (letters, digits, '-' and '_') or a CSS selector, as a CSS selector.
const selectorOf = (what) => (/^[\w-]+$/.test(what) ? `[data-testid="${what}"]` : what);

/** The steps over the window of `getApp()`; its screenshots are named `${prefix}-${name}-${w}x${h}`. */
export function screenOf(getApp, prefix) {
  const driver = () => getApp().driver;
  const js = (script, ...args) => driver().executeScript(script, ...args);

  /** The page's visible text, with the no-break spaces of money as plain spaces. */
  const text = async () => (await js('return document.body.innerText')).replace(/[\u00a0\u202f]/g, ' ');

  /** Waits until `wanted` is on screen; a miss quotes what the screen reads. */
  const shows = (wanted, timeoutMs = 15_000) =>
    waitFor(`"${wanted}" on screen`, async () => (await text()).includes(wanted), { timeoutMs }).catch(async (e) => {
      throw new Error(`${e.message}; the screen reads: ${(await text()).slice(0, 800)}`);
    });

  /** Whether `what` (a test id or a CSS selector) is on the page now. */
  const present = (what) => js('return !!document.querySelector(arguments[0])', selectorOf(what));

  /** Waits until `what` (a test id or a CSS selector) is on the page. */
  const appears = (what, timeoutMs = 15_000) => waitFor(`${what} on screen`, () => present(what), { timeoutMs });

  /** Waits until `what` (a test id or a CSS selector) has left the page. */
  const gone = (what, timeoutMs = 15_000) =>
    waitFor(`${what} gone`, async () => !(await present(what)), { timeoutMs });

  /** Clicks `what` (a test id or a CSS selector) once it is on the page. An element that is not
   * there yet, or that a render replaced between finding and clicking, got no click: it is looked
   * for again until `timeoutMs`; any other error ends the step. */
  const click = async (what, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        return await (await driver().findElement(By.css(selectorOf(what)))).click();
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

  /** Screenshots `name` at both sizes, each checked first: no sideways scroll; with `fits` nothing
   * scrolls up and down either; every `inView` selector inside the window; no `noSpill` element's
   * content wider than its box. Leaves the window at 1280x800. */
  const shots = async (name, { fits = false, inView = [], noSpill = null } = {}) => {
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const at = `${name} at ${width}x${height}`;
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
      await getApp().screenshot(`${prefix}-${name}-${width}x${height}`);
    }
    await resize(1280, 800);
  };

  /** A colleague confirms in the approval dialog: chosen from the list when several are offered,
   * then the colleague's PIN; `shot` photographs the dialog before the PIN. */
  const approveAs = async (colleague, shot = null) => {
    await shows(colleague.name);
    const choices = await driver().findElements(By.xpath(`//div[@role='list']//button[contains(normalize-space(), '${colleague.name}')]`));
    if (choices.length) await choices[0].click();
    await appears('[role=dialog] [data-slot=numpad]');
    if (shot) await shots(shot);
    // The approval dialog is the topmost one: its keypad is the last in the page.
    await (await driver().findElements(By.css('[role=dialog] [data-slot=numpad]'))).at(-1).sendKeys(colleague.pin);
    await tap('Подтвердить');
  };

  return { text, shows, present, appears, gone, click, tap, type, press, keypad, closeToasts, resize, shots, approveAs };
}
