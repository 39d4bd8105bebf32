// The main shell's top bar in the real window, measured box by box at both window sizes, in both
// languages, with the side menu open and collapsed: every text of the bar (the connection's pill,
// the send queue's counter, the clock and printer badges, the member, the lock) reads whole on one
// line inside its own box, no two boxes overlap, and a tap at the middle of each button lands on
// it. Once in the plainest state (on line, one printer ready) and once in the longest one the bar
// meets (no contact for minutes with an operation waiting and one refused, the computer's clock
// off, two printers failing, a long name).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, outboxOp, serverDown } from './helpers.js';
import { startCloud } from './cloud.js';
import { screenOf, SIZES } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const PIN2 = '582046';
const LONG_NAME = 'Жансая Абдрахманова-Кенжебаева';

// The bar as laid out now: each of its boxes (the visible ones; the strip's invisible measuring
// copies and the texts kept for screen readers left out) with its name, the lines its visible text
// takes, whether that text stands inside the box, and, for a button, what a tap at its middle
// would reach.
const BAR = `
  const header = document.querySelector('[data-slot=app-shell] header');
  const bar = header.getBoundingClientRect();
  const seen = (e) => e.getClientRects().length > 0 && !e.closest('[inert], .sr-only') && getComputedStyle(e).visibility !== 'hidden';
  const parts = [
    ...header.querySelectorAll('[data-org-name], [data-slot=status-strip] :is([data-slot=connection-indicator], [data-testid=queue-counter], [data-slot=badge])'),
    ...header.querySelectorAll('[data-testid=person], [data-testid=person-menu], [data-testid=lock], button[aria-label=Свернуть], button[aria-label=Жию], [data-slot=toast]'),
  ].filter(seen);
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  return parts.map((e) => {
    const r = e.getBoundingClientRect();
    // The visible text's line boxes: one line is one run of boxes sharing a middle.
    const rects = [];
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim() || !seen(n.parentElement)) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      rects.push(...[...range.getClientRects()].filter((q) => q.width > 0));
    }
    const middles = [];
    for (const q of rects) {
      const m = (q.top + q.bottom) / 2;
      if (!middles.some((x) => Math.abs(x - m) < q.height / 2)) middles.push(m);
    }
    const inside = rects.every((q) => q.left >= r.left - 1 && q.right <= r.right + 1 && q.top >= r.top - 1 && q.bottom <= r.bottom + 1);
    // Text cut at the box's end (an ellipsis) counts as not inside.
    const cut = [e, ...e.querySelectorAll('*')].some((x) => seen(x) && x.scrollWidth > x.clientWidth + 1 && getComputedStyle(x).overflowX !== 'visible');
    const name = e.matches('[aria-label=Свернуть], [aria-label=Жию]') ? 'minimize' : e.hasAttribute('data-org-name') ? 'org-name' : (e.dataset.testid ?? e.dataset.slot);
    const button = e.matches('button') ? e : null;
    let hit = null;
    if (button) {
      const at = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      hit = at !== null && (at === button || button.contains(at));
    }
    return { name, text: e.innerText.replace(/\\s+/g, ' ').trim(), label: e.getAttribute('aria-label'), box: box(r), lines: middles.length, inside: inside && !cut, hit, bar: box(bar) };
  });`;

function steps(getTill) {
  const screen = screenOf(getTill, 'top-bar');
  const inPage = pageRunner(getTill);
  const js = (script, ...args) => getTill().driver.executeScript(script, ...args);

  /** The page in `lang`, painted. */
  const language = async (lang) => {
    await inPage('await app.setLanguage(args[0]);', lang);
    await waitFor(`the page in ${lang}`, async () => (await js('return document.documentElement.lang')) === lang);
  };

  /** The side menu open or collapsed, by its own toggle, and laid out still. */
  const sideMenu = async (collapsed) => {
    const now = async () => (await js('return document.querySelector("[data-slot=app-shell]").hasAttribute("data-collapsed")'));
    if ((await now()) !== collapsed) await screen.click('[data-slot=app-shell] aside > button:last-child');
    await waitFor(`the side menu ${collapsed ? 'collapsed' : 'open'}`, async () => (await now()) === collapsed);
    // The column's width moves smoothly: measured once it stands still.
    await waitFor('the side menu still', async () => {
      const a = await js('return document.querySelector("[data-slot=app-shell] aside").getBoundingClientRect().width');
      await new Promise((r) => setTimeout(r, 100));
      return a === (await js('return document.querySelector("[data-slot=app-shell] aside").getBoundingClientRect().width'));
    });
  };

  /** Checks the bar at every size, language and side menu, and photographs it. Per language,
   * `aloud` are texts the bar holds everywhere (shown, or read aloud when shortened) and `shown`
   * are texts it shows whole at 1280x800 with the menu collapsed. */
  const checkBar = async (shot, { shown: wanted, aloud }) => {
    for (const lang of ['ru', 'kk']) {
      await language(lang);
      for (const collapsed of [false, true]) {
        await sideMenu(collapsed);
        for (const [width, height] of SIZES) {
          await screen.resize(width, height);
          const at = `${shot} in ${lang} with the menu ${collapsed ? 'collapsed' : 'open'} at ${width}x${height}`;
          // The strip settles on its form after the resize: read until two reads agree.
          let parts = null;
          await waitFor(`the bar settled ${at}`, async () => {
            const before = JSON.stringify(await js(BAR));
            await getTill().driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
            const again = JSON.stringify(await js(BAR));
            parts = JSON.parse(again);
            return before === again;
          });
          const names = parts.map((p) => p.name);
          for (const must of ['connection-indicator', 'lock', 'minimize']) assert.ok(names.includes(must), `${must} missing ${at}: ${names}`);
          assert.ok(names.includes('person') || names.includes('person-menu'), `the member missing ${at}`);
          for (const p of parts) {
            const where = `${p.name} "${p.text}" ${at}`;
            assert.ok(p.lines <= 1, `${where} takes ${p.lines} lines`);
            assert.ok(p.inside, `${where} spills out of its box ${JSON.stringify(p.box)}`);
            assert.ok(p.box.left >= p.bar.left - 1 && p.box.right <= p.bar.right + 1 && p.box.top >= p.bar.top - 1 && p.box.bottom <= p.bar.bottom + 1, `${where} outside the bar`);
            assert.ok(p.box.right <= width + 1, `${where} outside the window`);
            if (p.hit !== null) assert.ok(p.hit, `a tap at the middle of ${where} lands elsewhere`);
            // A part that shows no text (an icon, a count) carries its name for screen readers.
            if (p.name === 'minimize') assert.ok(p.label, `${where} has no name`);
          }
          for (let i = 0; i < parts.length; i += 1) {
            for (let j = i + 1; j < parts.length; j += 1) {
              const [a, b] = [parts[i].box, parts[j].box];
              const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
              const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
              assert.ok(w <= 0.5 || h <= 0.5, `${parts[i].name} and ${parts[j].name} overlap ${at}`);
            }
          }
          const read = await js(
            'const h = document.querySelector("[data-slot=app-shell] header"); return h.textContent + [...h.querySelectorAll("[aria-label]")].map((e) => e.getAttribute("aria-label")).join(" ")',
          );
          for (const text of aloud[lang]) assert.ok(read.includes(text), `"${text}" neither shown nor read aloud ${at}`);
          if (collapsed && width === 1280) {
            const shown = parts.map((p) => p.text).join(' | ');
            for (const text of wanted[lang]) assert.ok(shown.includes(text), `"${text}" not shown whole ${at}: ${shown}`);
          }
          await getTill().screenshot(`top-bar-${shot}-${lang}${collapsed ? '-collapsed' : ''}-${width}x${height}`);
        }
      }
    }
    await language('ru');
    await sideMenu(false);
    await screen.resize(1280, 800);
  };

  return { ...screen, inPage, checkBar };
}

describe('top bar in the window', { skip }, () => {
  let cloud;
  let till;
  const { inPage, click, press, appears, shows, checkBar } = steps(() => till);

  // Staff on the tiles: m1 with a short name; m2, with a long one, may move to a phone (so the name
  // stands in a menu button). Both land on the orders feed of an open shift.
  const loginAs = async (member) => {
    await inPage('if (app.phase === "main") app.endSession();');
    await appears(`tile-${member}`, 20_000);
    await click(`tile-${member}`);
    await press(member === 'm1' ? PIN : PIN2);
    await appears('[data-screen-area=orders]', 20_000);
  };

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.view': 'all' } });
    await cloud.control('/__fake/staff', {
      membershipId: 'm2',
      name: LONG_NAME,
      pin: PIN2,
      grants: { 'orders.view': 'all', 'orders.create': 'all', 'waiter.phone': 'all' },
    });
    till = await startApp({ cloud });
    await till.ready('__tillApp');
    await pairAndLogin(till, cloud, { code: 'TOPB-AR01', inPage });
    // The longest state takes over a minute without contact to reach, and the checks as long on a
    // slow machine: the till must not lock itself for idleness meanwhile.
    const config = await till.configure((c) => ({ ...c, lock: { ...c.lock, autoLockSeconds: 0 } }));
    await inPage('await app.updateConfig(() => args[0]);', config);
  });
  after(async () => {
    await till?.stop();
    await cloud?.stop();
  });

  it('on line with one printer ready: "На связи" and "Принтер готов" whole, the buttons free to tap', async () => {
    const printer = await till.stubPrinter();
    const config = await till.configure((c) => ({ ...c, printers: [printer('receipt')] }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await loginAs('m1');
    await shows('Принтер готов');
    await shows('На связи');
    await checkBar('online', {
      shown: { ru: ['Кафе Велмор', 'На связи', 'Принтер готов', 'Айгуль', 'Заблокировать'], kk: ['Кафе Велмор', 'Байланыс бар', 'Принтер дайын', 'Айгуль', 'Құлыптау'] },
      aloud: { ru: ['Кафе Велмор', 'На связи', 'Принтер готов', 'Айгуль'], kk: ['Кафе Велмор', 'Байланыс бар', 'Принтер дайын', 'Айгуль'] },
    });
  });
  it('long texts: no contact for minutes, an operation waiting and one refused, the clock off, two printers failing, a long name', async () => {
    await cloud.control('/__fake/server-time', { offsetMs: 125 * 60_000 });
    const config = await till.configure((c) => ({
      ...c,
      printers: ['Горячий цех', 'Бар у окна'].map((name, i) => ({
        id: `missing-${i}`, name, connection: 'system', host: '', systemName: `till_missing_${i}`, port: 9100,
        codepage: 'cp866', codepageTable: null, width: 48, cut: true, stations: [], kitchenDefault: false, checkPaper: false,
      })),
    }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await cloud.control('/__fake/op-outcome', { kind: 'note', result: { status: 'rejected', rejection: { code: 'invalid', message: 'Нельзя' } } });
    assert.equal((await till.invoke('outbox_enqueue', { op: outboxOp('refused') })).ok, true);
    await till.fire('sync_wake');
    await waitFor('the operation refused', async () => (await till.invoke('outbox_counts')).value?.errors === 1, { timeoutMs: 30_000 });
    await loginAs('m2');
    await serverDown(cloud, inPage);
    assert.equal((await till.invoke('outbox_enqueue', { op: outboxOp('waiting') })).ok, true);
    const strip = () => till.driver.executeScript('return document.querySelector("[data-slot=status-strip]").textContent');
    await waitFor('a minute without contact, the queue and the clock on the strip', async () => {
      const t = await strip();
      return /Нет связи \d+ мин/.test(t) && t.includes('ждёт отправки') && t.includes('ошибок') && t.includes('Часы компьютера отстают на 125 мин') && t.includes('Ошибка печати: Горячий цех, Бар у окна');
    }, { timeoutMs: 120_000 });
    await checkBar('longest', {
      shown: { ru: [LONG_NAME, 'ждёт 1', 'Заблокировать'], kk: [LONG_NAME, 'кезекте 1', 'Құлыптау'] },
      aloud: {
        ru: ['Кафе Велмор', 'Нет связи ', 'ждёт отправки', 'ошибок', 'Часы компьютера отстают на 125 мин', 'Ошибка печати: Горячий цех, Бар у окна', LONG_NAME],
        kk: ['Кафе Велмор', 'Байланыс жоқ · ', 'жіберуді күтуде', 'қате', 'Компьютер сағаты 125 мин артта', 'Басып шығару қатесі: Горячий цех, Бар у окна', LONG_NAME],
      },
    });
  });
});
