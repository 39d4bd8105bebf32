// The menu in the real window against the fake-cloud program over TLS: the loader reads the
// location's menu through the read layer and the till's cache, follows a catalog refresh, keeps
// the last good menu when a bad one comes (which is never cached); the panel and item dialog in
// the gallery show tabs, search, stop badges, "с выбором", photos downloaded by the till through
// the photo scheme, the dialog's legends and rules, and screenshots at both window sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { repoRoot, skipReason, sleep, startApp, waitFor, pageRunner, pairAndLogin, PAGE_APP, PAGE_MENU } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const LOC = '00000000-0000-4000-8000-00000000a001';
const ID = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const CAT = { hot: ID(801), drinks: ID(802) };
const ITEM = { plov: ID(101), lagman: ID(102), latte: ID(103), tea: ID(104), samsa: ID(105) };
const MOD = { cow: ID(301), oat: ID(302), caramel: ID(311), vanilla: ID(312), nut: ID(313), mint: ID(314) };

const item = (id, name, over = {}) => ({
  id, categoryId: CAT.hot, name, description: null, imageUrl: null, images: null, basePrice: 1, attributes: [], modifierGroupIds: [], ...over,
});
const li = (itemId, price, over = {}) => ({ itemId, price, isAvailable: true, stopped: false, stopUntil: null, ...over });

// The menu a test serves: two categories, a stop until 14:30 Almaty time, one item not sold, a
// latte with a required milk and up to two syrups (nut on the stop list), photos at the cloud.
function menu(photoBase, over = {}) {
  return {
    organization: { id: ID(1), name: 'Кафе', slug: 'cafe', currency: 'KZT', timezone: 'Asia/Almaty' },
    locations: [{
      id: LOC, name: 'Центр', country: 'KZ', city: 'Алматы', address: 'Абая, 1', timezone: 'Asia/Almaty',
      items: over.items ?? [
        li(ITEM.plov, 250000),
        li(ITEM.lagman, 230000, { isAvailable: false, stopped: true, stopUntil: '2026-12-14T09:30:00Z' }),
        li(ITEM.latte, 120000),
        li(ITEM.tea, 50000, { isAvailable: false }),
        li(ITEM.samsa, 60000, { isAvailable: false, stopped: true }),
      ],
      stoppedModifierIds: [MOD.nut],
    }],
    categories: [{ id: CAT.drinks, name: 'Напитки', sort: 2 }, { id: CAT.hot, name: 'Горячее', sort: 1 }],
    items: [
      item(ITEM.plov, 'Плов', { imageUrl: `${photoBase}/media/plov.jpg` }),
      item(ITEM.lagman, 'Лагман'),
      item(ITEM.latte, 'Латте', {
        categoryId: CAT.drinks, modifierGroupIds: [ID(201), ID(202)],
        images: { small: `${photoBase}/media/latte-s.jpg`, medium: `${photoBase}/media/latte.jpg`, large: `${photoBase}/media/latte-l.jpg`, width: 1000, height: 750 },
      }),
      item(ITEM.tea, 'Чай чёрный', { categoryId: CAT.drinks }),
      item(ITEM.samsa, 'Самса'),
    ],
    modifierGroups: [
      { id: ID(201), name: 'Молоко', minSelect: 1, maxSelect: 1, modifiers: [{ id: MOD.cow, name: 'Коровье', priceDelta: 0 }, { id: MOD.oat, name: 'Овсяное', priceDelta: 30000 }] },
      { id: ID(202), name: 'Сироп', minSelect: 0, maxSelect: 2, modifiers: [
        { id: MOD.caramel, name: 'Карамель', priceDelta: 15000 }, { id: MOD.vanilla, name: 'Ваниль', priceDelta: 15000 },
        { id: MOD.nut, name: 'Орех', priceDelta: -5000 }, { id: MOD.mint, name: 'Мята', priceDelta: 0 },
      ] },
    ],
  };
}

describe('menu loader online', { skip }, () => {
  let cloud;
  let app;
  // Runs a script over the menu hook (`m`), the application context (`app`) and `args`.
  const inPage = pageRunner(() => app, { m: PAGE_MENU, app: PAGE_APP });

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.pay': 'all' } });
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp', '__tillMenu');
    await pairAndLogin(app, cloud, { code: 'MENU-1', membershipId: 'm1', pin: PIN, inPage });
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  const badMenu = () => {
    const bad = menu(cloud.url);
    bad.locations[0].items[0].price = -100;
    return bad;
  };

  it('a first menu with a negative price fails with its text and is not cached', async () => {
    await cloud.control('/__fake/menu', { menu: badMenu() });
    const opened = await inPage('return m.open(args[0]);', LOC);
    assert.equal(opened.ok, true, JSON.stringify(opened));
    assert.equal(opened.v.menu, null);
    assert.equal(opened.v.menuError, 'Сервер вернул неожиданный ответ (locations.0.items.0.price)');
    assert.equal((await inPage('return m.cachedMenu();')).v, null);
  });

  it('reads the location menu with its prices and labels in the location zone', async () => {
    await cloud.control('/__fake/menu', { menu: menu(cloud.url) });
    const opened = await inPage('return m.reload();');
    assert.equal(opened.ok, true, JSON.stringify(opened));
    const { menu: shown, currency, menuError } = opened.v;
    assert.equal(menuError, null);
    assert.equal(currency, 'KZT');
    assert.deepEqual(shown.categories, ['Горячее', 'Напитки']);
    assert.deepEqual(
      shown.items.map((e) => [e.name, e.price, e.label]),
      [['Плов', 250000, null], ['Лагман', 230000, 'Стоп до 14:30'], ['Латте', 120000, null], ['Чай чёрный', 50000, 'Нет в продаже'], ['Самса', 60000, 'Стоп']],
    );
    assert.deepEqual(shown.stoppedModifierIds, [MOD.nut]);
    const menuGets = (await cloud.read('/__fake/log')).filter((r) => r.path === '/core/menu');
    assert.ok(menuGets.length >= 1);
    assert.ok(menuGets.every((r) => r.headers.some(([n]) => n === 'x-staff-session')));
  });

  it('follows a catalog refresh, and an unchanged menu is not rebuilt', async () => {
    const same = await inPage('return m.reload();');
    assert.equal(same.v.rebuilt, false);
    await cloud.control('/__fake/menu', { locationPrices: { [ITEM.plov]: 260000 }, unstop: [ITEM.lagman] });
    await inPage('m.catalog();');
    const next = await waitFor('the new price', async () => {
      const s = (await inPage('return m.state();')).v;
      return s.menu.items[0].price === 260000 ? s : null;
    });
    assert.equal(next.menu.items[1].label, null);
    assert.equal(next.menuError, null);
  });

  it('a bad menu after a good one leaves the good one served and cached', async () => {
    await cloud.control('/__fake/menu', { menu: badMenu() });
    await cloud.control('/__fake/clear-log');
    await inPage('m.catalog();');
    await waitFor('the refresh', async () => (await cloud.read('/__fake/log')).some((r) => r.path === '/core/menu'));
    await sleep(300);
    const s = (await inPage('return m.reload();')).v;
    assert.equal(s.menu.items[0].price, 260000);
    const cached = (await inPage('return m.cachedMenu();')).v;
    assert.equal(cached.locations[0].items.find((x) => x.itemId === ITEM.plov).price, 260000);
  });
});

describe('menu panel and item dialog in the window', { skip }, () => {
  let cloud;
  let app;
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const tileLabels = () => js('return [...document.querySelectorAll("[data-slot=menu-item-tile]")].map((b) => b.getAttribute("aria-label"))');
  const { click, shots } = screenOf(() => app, 'menu');
  const dialogProblem = () => js('const p = document.querySelector("[data-slot=item-dialog-problem]"); return p ? p.textContent : null');
  const addDisabled = () => js('return [...document.querySelectorAll("[data-slot=item-dialog] button")].find((b) => b.textContent === "Добавить").disabled');
  const modifier = (id) => `[data-slot=item-dialog] [data-modifier="${id}"]`;

  before(async () => {
    cloud = await startCloud();
    const photo = readFileSync(path.join(repoRoot, 'testdata', 'photos', 'wide-1000x750.jpg'));
    for (const p of ['/media/plov.jpg', '/media/latte.jpg']) await cloud.serve(p, photo);
    app = await startApp({ cloud, env: { TILL_AUTOMATION_START_PATH: '/kit.html#menu-panel', TZ: 'Asia/Almaty' } });
    await waitFor('the gallery', () => js('return typeof window.__kit === "object" && typeof window.__kit.setMenu === "function"'), { timeoutMs: 20_000 });
    await js('window.__kit.setMenu(arguments[0], arguments[1]);', menu(cloud.url), LOC);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a menu that does not read shows "Меню не загрузилось" with its text', async () => {
    const bad = menu(cloud.url);
    bad.locations[0].items[0].price = -100;
    await js('window.__kit.setMenu(arguments[0], arguments[1]);', bad, LOC);
    const alert = await waitFor('the alert', () => js('const a = document.querySelector("[data-slot=menu-panel] [role=alert]"); return a && a.textContent'));
    assert.match(alert, /^Меню не загрузилось: Сервер вернул неожиданный ответ \(locations\.0\.items\.0\.price\)Повторить$/);
    await js('window.__kit.setMenu(arguments[0], arguments[1]);', menu(cloud.url), LOC);
    // The next test reads the good menu's panel: it is painted once its tabs are back.
    await waitFor('the good menu back', () => js('return !document.querySelector("[data-slot=menu-panel] [role=alert]") && document.querySelectorAll("[role=tab]").length > 0'));
  });

  it('shows tabs, stop badges, the choice hint and the till\'s photos', async () => {
    assert.deepEqual(await js('return [...document.querySelectorAll("[role=tab]")].map((t) => t.textContent)'), ['Все', 'Горячее', 'Напитки']);
    assert.deepEqual(await tileLabels(), ['Плов', 'Лагман, Стоп до 14:30', 'Латте', 'Чай чёрный, Нет в продаже', 'Самса, Стоп']);
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-slot=menu-item-stop]")].map((b) => b.textContent)'), ['Стоп до 14:30', 'Нет в продаже', 'Стоп']);
    assert.equal(await js('return document.querySelector("[aria-label=\'Латте\'] [data-slot=menu-item-hint]").textContent'), 'с выбором');
    const photos = await waitFor('both photos through the photo scheme', async () => {
      const got = await js(`return [...document.querySelectorAll("[data-slot=menu-item-photo]")].map((i) => ({ src: i.getAttribute('src'), w: i.naturalWidth, done: i.complete }))`);
      return got.length === 2 && got.every((p) => p.done && p.w > 0) ? got : null;
    }, { timeoutMs: 20_000 });
    for (const p of photos) assert.match(p.src, /^photo:/);
    assert.equal(await js('return document.querySelector("[aria-label=\'Лагман, Стоп до 14:30\']").disabled'), true);

    await click('[role=tab][id$="' + CAT.drinks + '"]').catch(async () => {
      await js('[...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Напитки").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))');
    });
    await waitFor('the drinks', async () => (await tileLabels()).length === 2);
    assert.deepEqual(await tileLabels(), ['Латте', 'Чай чёрный, Нет в продаже']);
    const search = await app.driver.findElement(By.css('[data-slot=menu-panel] input[type=search]'));
    await search.sendKeys('ПЛО');
    await waitFor('the search', async () => (await tileLabels()).length === 1);
    assert.deepEqual(await tileLabels(), ['Плов']);
    assert.equal(await js('return document.querySelectorAll("[role=tab]").length'), 0);
    await click('[data-slot=menu-panel] [data-slot=search-input] button');
    await waitFor('the drinks again', async () => (await tileLabels()).length === 2);
    await click('[role=tab]:first-child');
    await shots('panel');
  });

  it('the item dialog: legends, radio replacement, stopped modifier, limits, one line for one set', async () => {
    await click('[aria-label=\'Латте\']');
    await waitFor('the dialog', () => js('return !!document.querySelector("[data-slot=item-dialog]")'));
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-slot=item-dialog] legend")].map((l) => l.textContent)'), ['Молоко · обязательно', 'Сироп · по желанию, до 2']);
    assert.equal(await dialogProblem(), 'Выберите: Молоко');
    assert.equal(await addDisabled(), true);
    assert.equal(await js(`return document.querySelector('${modifier(MOD.nut)}').textContent`), 'Орехстоп');
    assert.equal(await js(`return document.querySelector('${modifier(MOD.nut)} button').disabled`), true);
    await click(`${modifier(MOD.cow)} button`);
    await click(`${modifier(MOD.oat)} button`);
    const checked = (id) => js(`return document.querySelector('${modifier(id)} button').getAttribute('data-state')`);
    assert.equal(await checked(MOD.cow), 'unchecked');
    assert.equal(await checked(MOD.oat), 'checked');
    for (const m of [MOD.vanilla, MOD.caramel, MOD.mint]) await click(`${modifier(m)} button`);
    assert.equal(await dialogProblem(), 'Сироп: не больше 2');
    assert.equal(await addDisabled(), true);
    await shots('item-dialog');
    await click(`${modifier(MOD.mint)} button`);
    assert.equal(await dialogProblem(), null);
    await js('[...document.querySelectorAll("[data-slot=item-dialog] button")].find((b) => b.textContent === "Добавить").click()');
    await waitFor('the dialog closes', async () => !(await js('return !!document.querySelector("[data-slot=item-dialog]")')));
    // The same set chosen in the other order lands in the same line.
    await click('[aria-label=\'Латте, в заказе: 1\']');
    await waitFor('the dialog again', () => js('return !!document.querySelector("[data-slot=item-dialog]")'));
    for (const m of [MOD.caramel, MOD.oat, MOD.vanilla]) await click(`${modifier(m)} button`);
    await js('[...document.querySelectorAll("[data-slot=item-dialog] button")].find((b) => b.textContent === "Добавить").click()');
    await waitFor('the dialog closes again', async () => !(await js('return !!document.querySelector("[data-slot=item-dialog]")')));
    const lines = await js('return window.__kit.draftLines()');
    assert.deepEqual(lines.map((l) => [l.key, l.qty, l.modifiers.map((m) => m.name)]), [
      [`${ITEM.latte}+${MOD.oat}+${MOD.caramel}+${MOD.vanilla}`, 2, ['Овсяное', 'Карамель', 'Ваниль']],
    ]);
    assert.ok((await tileLabels()).includes('Латте, в заказе: 2'));
    await sleep(100);
  });
});
