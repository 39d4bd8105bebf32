// The floor in the real window against the fake cloud: the peek's payment comes back to the peeked
// table ("К столу"), a member without the right to create orders opens no free table (by its tile
// or by its guests' alerts dialog, online and in instant mode), a press that drifts off its point
// opens nothing, and the sample cafe's tiles draw their texts whole, in both views, both languages
// and both window sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, switchMember, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { LOCATION, MENU, STAFF, TABLES, anotherTill, floorSetup } from './tables_world.js';
import * as cafe from './sample_cafe.js';
import { tileTextsCut } from './tile_texts.js';

const skip = skipReason() ?? false;

// STAFF.manager holds neither `orders.create` nor `orders.pay`: he may lead tables, not open them.
const noCreate = STAFF.manager;

/** The steps of the floor over the window of `getApp()`. */
function floorSteps(getApp) {
  const screen = screenOf(getApp, 'floor');
  const driver = () => getApp().driver;
  const tileOf = (name, wanted = () => true) =>
    waitFor(
      `the tile of table ${name}`,
      async () => {
        const [tile] = await driver().findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`));
        return tile && wanted(await tile.getAttribute('aria-label')) ? tile : null;
      },
      { timeoutMs: 30_000 },
    );
  // Two animation frames: whatever a tap changed is on screen.
  const painted = () => driver().executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const tableScreenOrder = () =>
    waitFor('the table screen', () => driver().executeScript('return document.querySelector("[data-testid=table-screen]")?.dataset.order ?? null;'), { timeoutMs: 20_000 });
  const toFloor = async () => {
    if (await screen.present('[data-testid=floor-screen]')) return;
    if (await screen.present('table-back')) await screen.click('table-back');
    else await screen.click('nav-floor');
    await screen.areaIs('floor');
  };
  return { ...screen, tileOf, painted, tableScreenOrder, toFloor };
}

describe('the floor in the window', { skip }, () => {
  let cloud;
  let app;

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows, click, appears, present, tap, areaIs, closeToasts, shots, tileOf, painted, tableScreenOrder, toFloor } = floorSteps(() => app);
  const waiter = { membershipId: STAFF.waiter.membershipId, name: STAFF.waiter.name };

  // The waiter's order at a table with one round sent: the one standing there, else a new one.
  const servedTable = async (tableId) => {
    const opened = await anotherTill(cloud, 'open', { tableId, guestCount: 2, waiter });
    if (!opened.order) return opened.orderId;
    await anotherTill(cloud, 'send', { orderId: opened.order.id, waiter, items: [{ menuItemId: MENU.borsch.id, qty: 1 }] });
    return opened.order.id;
  };
  const occupied = (label) => !label.includes('Свободен');
  const peekAt = async (name) => {
    const tile = await tileOf(name, occupied);
    await app.driver.actions({ async: true }).move({ origin: tile }).press().pause(800).release().perform();
    await appears('peek');
    await shows(`Стол ${name} · № `);
  };
  const payFromPeekAndComeBack = async () => {
    await appears('[data-testid=peek-pay]:not([disabled])', 20_000);
    await click('peek-pay');
    await areaIs('payment');
    await tap('К столу');
    await areaIs('table');
    return tableScreenOrder();
  };

  before(async () => {
    cloud = await startCloud();
    await floorSetup(cloud);
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'FLR-1', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
    await appears('[data-screen=floor] [data-slot=table-tile]', 30_000);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('the peek\'s "Оплата" comes back to the peeked table with "К столу", with no table opened before', async () => {
    const orderId = await servedTable(TABLES.t3);
    // A new session: this member has opened no table yet.
    await switchMember(inPage, STAFF.waiter);
    await toFloor();
    await peekAt('3');
    assert.equal(await payFromPeekAndComeBack(), orderId);
    await toFloor();
  });

  it('the peek\'s "Оплата" comes back to the peeked table, not to the table opened before', async () => {
    const peeked = await servedTable(TABLES.t2);
    await toFloor();
    // Table 1 is opened with two guests (or, standing open already, opened as it is).
    const one = await tileOf('1');
    const free = (await one.getAttribute('aria-label')).includes('Свободен');
    await one.click();
    if (free) await click('[data-testid=guests-dialog] button[data-guests="2"]');
    const opened = await tableScreenOrder();
    assert.notEqual(opened, peeked);
    await toFloor();
    await peekAt('2');
    assert.equal(await payFromPeekAndComeBack(), peeked);
    await toFloor();
  });

  it('a press that drifts 11 px off its point neither peeks nor opens the table; a tap then opens it', async () => {
    const orderId = await servedTable(TABLES.t3);
    await switchMember(inPage, STAFF.waiter);
    await toFloor();
    await closeToasts();
    const tile = await tileOf('3', occupied);
    await app.driver.actions({ async: true }).move({ origin: tile }).press().move({ origin: tile, x: 11, y: 0 }).release().perform();
    await painted();
    assert.equal(await present('peek'), false, 'the drifting press peeked');
    assert.equal(await present('[data-testid=table-screen]'), false, 'the drifting press opened the table');
    await areaIs('floor');
    await (await tileOf('3', occupied)).click();
    assert.equal(await tableScreenOrder(), orderId);
    await toFloor();
  });

  it('a member without the right to create orders opens a free table neither by its tile nor by its alerts dialog', async () => {
    await switchMember(inPage, noCreate);
    await toFloor();
    await closeToasts();
    await (await tileOf('5', (l) => l.includes('Свободен'))).click();
    await shows('Стол 5 не открыть: нет права создавать заказы');
    assert.equal(await present('guests-dialog'), false);

    await cloud.control('/__fake/table-call', { id: '00000000-0000-4000-8000-0000000006e1', locationId: LOCATION, tableId: TABLES.t4, tableName: '4', hallName: 'Основной', kind: 'waiter' });
    await closeToasts();
    const alerting = await tileOf('4', (l) => l.includes('Зовёт официанта'));
    await shots('alert', { inView: ['[data-slot=floor-plan]'] });
    await alerting.click();
    await appears('[data-slot=alerts-dialog]');
    const open = await app.driver.findElement(By.xpath('//*[@data-slot="alerts-dialog"]//button[normalize-space()="Открыть стол"]'));
    assert.equal(await open.isEnabled(), false);
    await tap('Закрыть');
    assert.deepEqual(await cloud.requests(`/core/tables/${TABLES.t4}/open`, 'POST'), []);
    assert.deepEqual(await cloud.requests(`/core/tables/${TABLES.t5}/open`, 'POST'), []);
  });
});

describe('the floor in instant mode', { skip }, () => {
  let cloud;
  let app;

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows, appears, present, tap, closeToasts, tileOf } = floorSteps(() => app);
  const unsent = async () => ((await app.invoke('outbox_list', { tab: 'unsent', limit: 50 })).value ?? []).map((r) => r.kind);

  before(async () => {
    cloud = await startCloud();
    await floorSetup(cloud, { heartbeat: { capabilities: ['instant_ops'], settings: { instantActions: true } } });
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'FLRINS-1', membershipId: noCreate.membershipId, pin: noCreate.pin, inPage });
    await waitFor('instant mode', async () => (await inPage('return app.instant && app.tillOps.tablesInstant();')).v === true, { timeoutMs: 60_000 });
    await appears('[data-screen=floor] [data-slot=table-tile]', 30_000);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a member without the right to create orders queues no opening of a free table, by its tile or by its alerts dialog', async () => {
    await closeToasts();
    await (await tileOf('5', (l) => l.includes('Свободен'))).click();
    await shows('Стол 5 не открыть: нет права создавать заказы');
    assert.equal(await present('guests-dialog'), false);

    await cloud.control('/__fake/table-call', { id: '00000000-0000-4000-8000-0000000006e2', locationId: LOCATION, tableId: TABLES.t4, tableName: '4', hallName: 'Основной', kind: 'bill' });
    await (await tileOf('4', (l) => l.includes('Просит счёт'))).click();
    await appears('[data-slot=alerts-dialog]');
    const open = await app.driver.findElement(By.xpath('//*[@data-slot="alerts-dialog"]//button[normalize-space()="Открыть стол"]'));
    assert.equal(await open.isEnabled(), false);
    await tap('Закрыть');
    assert.deepEqual(await unsent(), []);
    assert.deepEqual(await cloud.requests(`/core/tables/${TABLES.t5}/open`, 'POST'), []);
  });
});

describe("the sample cafe's tiles at 1280x800 and 1024x680, in Russian and Kazakh", { skip }, () => {
  let cloud;
  let app;

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { click, appears, areaIs, shots } = screenOf(() => app, 'floor-tiles');
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  // The main hall's tables: 1 to 4 square or oblong, 5 and 6 round.
  const tableId = (n) => `00000000-0000-4000-8000-0000000001b${n}`;
  const waiter = { membershipId: cafe.STAFF.waiter.membershipId, name: cafe.STAFF.waiter.name };
  const dish = (name) => cafe.MENU.find((d) => d.name === name).id;

  /** The waiter, on another till, seats two guests at table `n` and sends `dishes` to the kitchen;
   * with `precheck` the table's precheck is printed. */
  const served = async (n, dishes, { precheck = false } = {}) => {
    const { order } = await cloud.control('/__fake/table-act', { action: 'open', tableId: tableId(n), guestCount: 2, waiter });
    await cloud.control('/__fake/table-act', { action: 'send', orderId: order.id, waiter, items: dishes.map((d) => ({ menuItemId: dish(d), qty: 1 })) });
    if (precheck) await cloud.control('/__fake/table-act', { action: 'precheck', orderId: order.id, waiter });
  };
  const language = async (lang) => {
    assert.equal((await inPage('await app.setLanguage(args[0]);', lang)).ok, true);
    await waitFor(`the page in ${lang}`, async () => (await js('return document.documentElement.lang')) === lang);
  };

  before(async () => {
    cloud = await startCloud();
    await cafe.seedSampleCafe(cloud);
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'FLRCAFE-1', membershipId: cafe.STAFF.manager.membershipId, pin: cafe.STAFF.manager.pin, inPage });
    // The kitchen's tickets print on the stub printer (so the stations read "cooking"), and the
    // cards show the orders' first lines and their stations.
    const printer = await app.stubPrinter();
    const config = await app.configure((c) => ({ ...c, floorOrders: true, printers: [printer('kitchen', { stations: Object.values(cafe.STATIONS).map((s) => s.id) })] }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await areaIs('floor');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('every text of every tile lies whole inside its tile (a round table with a precheck inside its circle, a card with its station badge), with the number and the waiter badge drawn', async () => {
    await served(5, ['Плов', 'Чай'], { precheck: true });
    await served(6, ['Чай']);
    await served(2, ['Лагман', 'Айран']);
    const tiles = '[data-screen=floor] [data-slot=table-tile]';
    const round5 = `[data-slot=floor-plan] [data-table="${tableId(5)}"] [data-slot=table-tile]`;
    await appears(`${round5}[data-status=precheck]`, 30_000);
    // In the list, the cards of tables 5 and 2 name both stations, each cooking once its ticket
    // has printed.
    await click('floor-list-view');
    for (const n of [5, 2]) await appears(`li[data-table="${tableId(n)}"] [data-slot=station-badges] [data-state=cooking]`, 30_000);

    const faults = [];
    for (const lang of ['ru', 'kk']) {
      await language(lang);
      for (const view of ['plan', 'list']) {
        await click(`floor-${view}-view`);
        await appears(view === 'plan' ? round5 : `li[data-table="${tableId(5)}"] [data-slot=station-badges]`);
        await shots(`${view}-${lang}`, {
          before: async (w, h) => {
            for (const f of await tileTextsCut(app.driver, tiles)) faults.push(`${view} in ${lang} at ${w}x${h}: ${f}`);
            // The round table drawn in full shows its waiter's initials.
            if (view === 'plan' && (await js('return document.querySelector(arguments[0]).dataset.tileDensity', round5)) === 'full') {
              if (!(await js('return !!document.querySelector(arguments[0])', `${round5} [data-slot=table-waiter]`))) faults.push(`${view} in ${lang} at ${w}x${h}: no waiter badge on table 5`);
            }
          },
        });
      }
    }
    await language('ru');
    assert.deepEqual(faults, []);
  });
});
