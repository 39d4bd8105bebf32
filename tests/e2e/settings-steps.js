// Steps on the settings screen for end-to-end tests: the screen is found by its texts and
// accessible names, as a person finds it (a section by its title, a switch by its name, a button
// by its label), and the settings file is read where the till keeps it.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { waitFor } from './helpers.js';

// The panel titled `title` (a region named by its heading), or null.
const PANEL = `
  const want = arguments[0];
  return [...document.querySelectorAll('section[aria-labelledby]')].find(
    (s) => document.getElementById(s.getAttribute('aria-labelledby'))?.textContent.trim() === want) ?? null;`;

/** The settings steps over the window of `getApp()` and its screen steps (screen.js). */
export function settingsSteps(getApp, screen) {
  const js = (script, ...args) => getApp().driver.executeScript(script, ...args);

  /** Clicks the navigation entry that reads `label` (a link of the side bar). */
  const openScreen = async (label) => {
    const link = await waitFor(`the "${label}" entry`, () =>
      js(`return [...document.querySelectorAll('nav a')].find((a) => a.textContent.trim() === arguments[0]) ?? null;`, label),
    );
    await link.click();
  };

  // The sections above the till's buttons grow once their reads arrive (the web view row, the
  // passes): a press made before that can land on a button that has moved away under it.
  const openSettings = async () => {
    await openScreen('Настройки');
    await screen.shows('Язык интерфейса');
    await panelShows('Связь', 'Встроенный браузер');
    await waitFor('the passes read', async () => /Готовы к работе без связи\s*\n\s*\S/.test(await panelText('Работа без связи')));
  };

  /** The titles of the panels shown, in order. */
  const panels = () =>
    js(`return [...document.querySelectorAll('section[aria-labelledby]')].map(
      (s) => document.getElementById(s.getAttribute('aria-labelledby'))?.textContent.trim());`);

  /** The visible text of the panel titled `title` ('' when it is not shown). */
  const panelText = async (title) =>
    ((await js(`const p = (() => { ${PANEL} })(); return p ? p.innerText : '';`, title)) ?? '').replace(/[\u00a0\u202f]/g, ' ');

  /** Waits until the panel titled `title` reads `wanted`. */
  const panelShows = (title, wanted, timeoutMs = 15_000) =>
    waitFor(`"${wanted}" in "${title}"`, async () => (await panelText(title)).includes(wanted), { timeoutMs }).catch(async (e) => {
      throw new Error(`${e.message}; the panel reads: ${(await panelText(title)).slice(0, 600)}`);
    });

  /** An element inside the panel titled `title`, found by a script given the panel as `p`. */
  const within = (title, what, find, ...args) =>
    waitFor(`${what} in "${title}"`, () => js(`const p = (() => { ${PANEL} })(); if (!p) return null; ${find}`, title, ...args));

  /** Presses the button that reads `label` in the panel titled `title`, once it stands still in
   * view (rows above it that arrive as the queue moves would shift it under the press). A row
   * that arrives between the last still frame and the press still moves the button away, and the
   * press lands beside it: the page records where each press lands, and a press that missed the
   * button is made again, as a person taps again on a button that moved. A press that reached the
   * button is never repeated, so a press the page drops still fails the case. */
  const tapIn = async (title, label) => {
    const landings = [];
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const button = await findIn(title, label);
      await settle(button);
      // Where the press landed is judged as it lands: the press may remove the button (a list it
      // clears), and a removed button can no longer be asked about afterwards.
      await js(`const b = arguments[0];
        window.__tapLanded = null;
        document.addEventListener('click', (e) => {
          window.__tapLanded = { onButton: b.contains(e.target), where: (e.target.outerHTML || String(e.target)).slice(0, 160) };
        }, { capture: true, once: true });`, button);
      await button.click();
      const landed = await waitFor(`the press on "${label}" to land`, () => js('return window.__tapLanded;'));
      if (landed.onButton) return;
      landings.push(landed.where);
    }
    throw new Error(`three presses on "${label}" in "${title}" landed beside it: ${landings.join(' | ')}`);
  };

  const findIn = (title, label) =>
    within(
      title,
      `a "${label}" button`,
      `return [...p.querySelectorAll('button')].find((b) => b.textContent.replace(/\\s+/g, ' ').trim() === arguments[1] && !b.disabled) ?? null;`,
      label,
    );

  /** Scrolls `button` to the middle of the view and waits until it stands still there. */
  const settle = (button) =>
    getApp().driver.executeAsyncScript(
      `const [b, done] = arguments;
       b.scrollIntoView({ block: 'center' });
       let last = null, still = 0, frames = 0;
       const step = () => {
         const top = b.getBoundingClientRect().top;
         still = top === last ? still + 1 : 0;
         last = top;
         if (still >= 3 || ++frames > 120) done(); else requestAnimationFrame(step);
       };
       requestAnimationFrame(step);`,
      button,
    );

  /** The switch named `name` in the panel titled `title`: {checked, disabled}. */
  const switchState = (title, name) =>
    within(
      title,
      `the "${name}" switch`,
      `const s = [...p.querySelectorAll('[role=switch]')].find((e) => e.getAttribute('aria-label') === arguments[1]
         || (e.id && p.querySelector('label[for="' + e.id + '"]')?.textContent.trim() === arguments[1]) || (!arguments[1]));
       return s ? { checked: s.getAttribute('aria-checked') === 'true', disabled: s.disabled } : null;`,
      name,
    );

  /** Waits until the switch named `name` in the panel `title` shows `wanted` ({checked, disabled}):
   * the switch follows a saved choice or a native answer a moment after it arrives. */
  const switchShows = (title, name, wanted) =>
    waitFor(`the "${name}" switch to show ${JSON.stringify(wanted)}`, async () => {
      const state = await switchState(title, name);
      if (state?.checked === wanted.checked && state?.disabled === wanted.disabled) return state;
      // Thrown, not answered: the time-out then tells what the switch showed last.
      throw new Error(`it shows ${JSON.stringify(state)}`);
    });

  /** Turns the switch named `name` (any switch of the panel when null) in the panel `title`. */
  const flip = async (title, name = null) =>
    (
      await within(
        title,
        `the "${name}" switch`,
        `return [...p.querySelectorAll('[role=switch]')].find((e) => !arguments[1] || e.getAttribute('aria-label') === arguments[1]
           || (e.id && p.querySelector('label[for="' + e.id + '"]')?.textContent.trim() === arguments[1])) ?? null;`,
        name,
      )
    ).click();

  /** Picks the card (radio) whose title is `label` in the panel `title`. */
  const pick = async (title, label) =>
    (
      await within(
        title,
        `the "${label}" choice`,
        `return [...p.querySelectorAll('[role=radio]')].find((r) => r.querySelector('span span')?.textContent.trim() === arguments[1]) ?? null;`,
        label,
      )
    ).click();

  /** Whether the card `label` of the panel `title` is the chosen one. */
  const picked = async (title, label) =>
    js(
      `const p = (() => { ${PANEL} })(); const r = [...p.querySelectorAll('[role=radio]')].find((r) => r.querySelector('span span')?.textContent.trim() === arguments[1]);
       return r?.getAttribute('aria-checked') === 'true';`,
      title,
      label,
    );

  /** Chooses `option` in the drop-down labelled `field` (in the panel or dialog on top). */
  const choose = async (field, option) => {
    const trigger = await waitFor(`the "${field}" list`, () =>
      js(`const l = [...document.querySelectorAll('label')].findLast((l) => l.textContent.trim() === arguments[0]);
          return l ? document.getElementById(l.htmlFor) : null;`, field),
    );
    await trigger.click();
    const item = await waitFor(`the "${option}" option`, () =>
      js(`return [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.trim() === arguments[0]) ?? null;`, option),
    );
    await item.click();
    await screen.gone('[role=listbox]');
  };

  /** The options of the drop-down labelled `field`, read by opening it and closing it again. */
  const options = async (field) => {
    const trigger = await waitFor(`the "${field}" list`, () =>
      js(`const l = [...document.querySelectorAll('label')].findLast((l) => l.textContent.trim() === arguments[0]);
          return l ? document.getElementById(l.htmlFor) : null;`, field),
    );
    await trigger.click();
    await screen.appears('[role=listbox]');
    const list = await js(`return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent.trim());`);
    await screen.press('\uE00C');
    await screen.gone('[role=listbox]');
    return list;
  };

  /** Types `value` into the text field labelled `label` (in the dialog on top, else the page). */
  const fill = async (label, value) => {
    const field = await waitFor(`the "${label}" field`, () =>
      js(`const l = [...document.querySelectorAll('label')].findLast((l) => l.textContent.trim() === arguments[0]);
          return l ? document.getElementById(l.htmlFor) : null;`, label),
    );
    // Selects what the field holds and types over it, as a person would (a React field does not
    // hear a WebDriver clear).
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys(Key.BACK_SPACE);
    if (value !== '') await field.sendKeys(value);
  };

  /** The value of the text field labelled `label`. */
  const fieldValue = (label) =>
    js(`const l = [...document.querySelectorAll('label')].findLast((l) => l.textContent.trim() === arguments[0]);
        return l ? document.getElementById(l.htmlFor)?.value : null;`, label);

  /** Scrolls the panel titled `title` to the top of the screen. */
  const scrollTo = (title) =>
    js(`const p = (() => { ${PANEL} })(); p?.scrollIntoView({ block: 'start' });`, title);

  /** Screenshots of `name` at both sizes with the panel `title` scrolled into view. */
  const panelShots = (name, title, o = {}) => screen.shots(name, { ...o, before: () => scrollTo(title) });

  /** The settings file as the till keeps it, or null before it exists. */
  const readConfig = () => {
    const file = path.join(getApp().dataFolder, 'config.json');
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
  };

  /** Waits until the settings file satisfies `check`; answers it. */
  const configHas = (what, check, timeoutMs = 10_000) =>
    waitFor(`the settings file with ${what}`, () => {
      const c = readConfig();
      return c && check(c) ? c : null;
    }, { timeoutMs });

  /** The texts of the toasts shown now. */
  const toasts = async () =>
    ((await js('return [...document.querySelectorAll("[data-slot=toast]")].map((t) => t.innerText)')) ?? []).map((t) => t.replace(/[\u00a0\u202f]/g, ' ').replace(/\s+/g, ' ').trim());

  /** Waits for a toast that reads `wanted`; answers its whole text. */
  const toastShows = (wanted, timeoutMs = 15_000) =>
    waitFor(`a toast "${wanted}"`, async () => (await toasts()).find((t) => t.includes(wanted)) ?? null, { timeoutMs });

  return {
    openScreen,
    openSettings,
    panels,
    panelText,
    panelShows,
    tapIn,
    switchState,
    switchShows,
    flip,
    pick,
    picked,
    choose,
    options,
    fill,
    fieldValue,
    scrollTo,
    panelShots,
    readConfig,
    configHas,
    toasts,
    toastShows,
  };
}

/** The staff of the settings tests: a cashier without devices.manage and a manager with it. */
export const CASHIER = {
  membershipId: 'm1',
  name: 'Айгуль',
  pin: '735194',
  grants: { 'orders.create': 'all', 'orders.pay': 'all', 'orders.view': 'all' },
};
export const MANAGER = {
  membershipId: 'm2',
  name: 'Ержан',
  pin: '482913',
  grants: { 'devices.manage': 'all', 'orders.create': 'all', 'orders.pay': 'all', 'orders.view': 'all' },
};

/** Logs `member` in online (ending the session there was) and waits for the main shell and the
 * member's sealed pass. `inPage` is a `pageRunner` whose globals include `app`. */
export async function loginAs(app, inPage, member) {
  await inPage('if (app.phase === "main") app.endSession();');
  await waitFor('the login screen', async () => (await inPage('return app.phase;')).v === 'staff');
  const login = await inPage('await app.loginOnline(args[0], args[1]);', member.membershipId, member.pin);
  if (!login.ok) throw new Error(`login of ${member.name}: ${JSON.stringify(login)}`);
  await waitFor('the main shell', async () => (await inPage('return app.phase;')).v === 'main');
  await waitFor(`the sealed pass of ${member.name}`, async () =>
    ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === member.membershipId), { timeoutMs: 20_000 });
}

/** Names `folder` as the Downloads folder of the till's user (read at each save). */
export function downloadsAt(app, folder) {
  mkdirSync(app.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(path.join(app.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${folder}"\n`);
  return folder;
}
