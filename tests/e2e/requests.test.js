// Guests' requests and calls from the tables' QR menus in the real window against the fake-cloud
// program: a request from the order stream announced with its portions and rung for every 30 s
// while it waits, two calls found by one poll of the server announced together, a call still open
// a minute later rung again; a person accepting a guest's order from the alerts dialog of a free
// table (the table opens on them) and answering a bill call on the table screen; and the panel of a
// table (the gallery's real panel) at both sizes.
//
// The calls share a till; each case makes the requests and calls it meets, and starts on the floor
// with no notice left open. After a failed case the next one starts a fresh till and cloud, so that
// one slow moment fails one case.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { By } from 'selenium-webdriver';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, sharedTill, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { LOCATION, id, loginByKeypad, recordTones, rings, tones } from './orders-fixture.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const TABLE = id(60_005);
const HALL = id(60_001);
const place = { locationId: LOCATION, tableId: TABLE, tableName: '5', hallName: 'Зал' };
const line = (n, name, qty) => ({ menuItemId: id(800_000 + n), name, qty, unitPrice: 150_000, total: 150_000 * qty, modifiers: [], comment: null });

describe('guest requests and calls', { skip }, () => {
  let cloud;
  let app;
  let tills = 0;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const screen = screenOf(() => app, 'requests');
  const { shows, appears } = screen;
  const toastsNow = () => app.driver.executeScript('return [...document.querySelectorAll("[data-slot=toast]")].map((t) => t.textContent)');

  const start = async () => {
    tills += 1;
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, locationId: LOCATION, grants: { 'orders.view': 'all', 'orders.create': 'all' } });
    await cloud.control('/__fake/floor', {
      halls: [{ id: HALL, locationId: LOCATION, name: 'Зал', sort: 1, tables: [{ id: TABLE, hallId: HALL, name: '5', seats: 4, shape: 'square', x: 0, y: 0, w: 1, h: 1, sort: 1 }] }],
    });
    app = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: `REQ-${tills}`, inPage });
    // The steps wait minutes without a touch: no automatic lock meanwhile.
    const config = await app.configure((c) => ({ ...c, lock: { ...c.lock, autoLockSeconds: 0 } }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await recordTones(app);
    await loginByKeypad(app, screen, 'm1', PIN);
    await inPage(`
      window.__streamOpen = false;
      window.__tillApp.orderStream(window.__tillApp.server().orderStream(), {
        onOpen: () => (window.__streamOpen = true),
        onResumed: () => (window.__streamOpen = true),
        onDown: () => (window.__streamOpen = false),
        onEvent: () => {},
      });`);
    // The watcher runs once the floor shows tables: its first poll asks the server.
    await waitFor('the first floor poll', async () => (await cloud.requests('/core/floor', 'GET')).length > 0, { timeoutMs: 30_000 });
  };

  // Each case starts on the floor with no notice open; a till that a failed case left behind is
  // replaced, with its cloud.
  sharedTill({
    start,
    parts: () => [app, cloud],
    ready: async () => {
      if ((await screen.attr('[data-screen-area]', 'data-screen-area')) !== 'floor') {
        await screen.click('nav-floor');
        await screen.areaIs('floor');
      }
      await screen.closeToasts();
    },
  });

  it('a request from the stream is announced with its portions and rung for every 30 s while it waits', async () => {
    await waitFor('the stream open', async () => (await inPage('return window.__streamOpen;')).v === true, { timeoutMs: 30_000 });
    const from = (await tones(app)).length;
    await cloud.control('/__fake/table-request', { id: id(61_001), ...place, lines: [line(1, 'Лагман', 2), line(2, 'Чай', 1)], total: 450_000 });
    await shows('Стол 5: заказ гостя, 3 позиции');
    const got = await waitFor('two rings', async () => {
      const r = rings(await tones(app, from));
      return r.length >= 2 ? r : null;
    }, { timeoutMs: 45_000 });
    assert.deepEqual(got[0].hz, [880, 1320]);
    assert.ok(Math.abs(got[1].at - got[0].at - 30_000) < 3000, JSON.stringify(got));
    // Accepted elsewhere: the ring stops.
    const accepted = await cloud.control('/__fake/table-request', { id: id(61_001), ...place, status: 'accepted', lines: [line(1, 'Лагман', 2), line(2, 'Чай', 1)], total: 450_000 });
    assert.ok(accepted.request);
    const count = (await tones(app)).length;
    await new Promise((r) => setTimeout(r, 32_000));
    assert.equal((await tones(app)).length, count);
  });

  it('two calls found by one poll of the server are announced together; one still open a minute later rings again', async () => {
    const from = (await tones(app)).length;
    await cloud.control('/__fake/table-call', { id: id(62_001), ...place, kind: 'bill', publish: false });
    await cloud.control('/__fake/table-call', { id: id(62_002), ...place, kind: 'waiter', publish: false });
    // The floor screen reads the floor too, so the watcher's own poll (every 30 s) is known by its
    // notice of both calls.
    await waitFor('"Ждут ответа: 2"', async () => (await toastsNow()).some((t) => t.includes('Ждут ответа: 2')), { timeoutMs: 45_000 });
    const first = rings(await tones(app, from));
    assert.equal(first.length, 1, JSON.stringify(first));
    // The waiter call is answered at once; the bill call stays open and rings once more at a minute.
    await cloud.control('/__fake/table-call', { id: id(62_002), ...place, kind: 'waiter', status: 'handled' });
    const again = await waitFor('the ring again', async () => {
      const r = rings(await tones(app, from));
      return r.length >= 2 ? r : null;
    }, { timeoutMs: 75_000 });
    assert.ok(Math.abs(again[1].at - again[0].at - 60_000) < 3000, JSON.stringify(again));
  });

  it('a person accepts a guest\'s order at a free table from the floor and answers the bill call on the table screen', async () => {
    // Table 5 is free; the guests asked for the bill, and they order.
    await cloud.control('/__fake/table-call', { id: id(62_001), ...place, kind: 'bill' });
    await cloud.control('/__fake/table-request', { id: id(63_001), ...place, lines: [line(3, 'Плов', 2)], total: 300_000, guestCount: 2 });
    await shows('Стол 5: заказ гостя, 2 позиции');
    await screen.closeToasts();
    // The waiter taps the table once its tile shows the guests' mark: before it the floor does not
    // know of them yet, and the tap seats guests instead.
    const tile = await waitFor(
      "the guests' mark on the tile of table 5",
      async () => (await app.driver.findElements(By.css('[data-slot=table-tile][aria-label^="Стол 5,"]:has([data-slot=table-alert])')))[0] ?? null,
      { timeoutMs: 45_000 },
    );
    await tile.click();
    await appears('[data-slot=alerts-dialog]');
    await shows('Стол свободен. Примите заказ гостя — стол откроется на вас, — или откройте стол сами.');
    await shows('Заказ гостя · 2 позиции');
    await shows('Просит счёт');
    await screen.shots('free-table', { inView: ['[data-slot=alerts-dialog] [data-slot=guest-request] button'] });
    await screen.tap('Принять');
    await shows('Стол 5: заказ гостя принят — ушёл на кухню');
    // The accepted order opens on the table screen; the guests' panel there holds the bill call.
    await appears('[data-testid=table-screen][data-loaded=true]', 30_000);
    await shows('Плов');
    await appears('[data-testid=table-screen] [data-slot=guest-call]');
    assert.equal((await cloud.requests(`/core/table-requests/${id(63_001)}/accept`, 'POST')).length, 1);
    await screen.closeToasts();
    await screen.shots('table-call', { inView: ['[data-slot=guest-call] button'] });
    await screen.tap('Несу');
    await shows('Стол 5: несёте счёт');
    await shows('Гость ждёт счёт: напечатайте пречек');
    await screen.gone('[data-testid=table-screen] [data-slot=guest-call]');
    assert.equal((await cloud.requests(`/core/table-calls/${id(62_001)}/handle`, 'POST')).length, 1);
    // The floor's count of waiting guests is gone with them.
    await waitFor('no count on the floor entry', async () => !/\d/.test(await app.driver.executeScript('return document.querySelector(\'a[href="#floor"]\')?.textContent ?? "0"')), { timeoutMs: 30_000 });
  });
});

describe('the guest panel of a table', { skip }, () => {
  let app;
  const screen = screenOf(() => app, 'requests');
  before(async () => {
    app = await startApp({ env: { TILL_AUTOMATION_START_PATH: '/kit.html#guest-panel', TZ: 'Asia/Tashkent' } });
    await screen.appears('[data-slot=guest-panel]', 30_000);
  });
  after(async () => {
    await app?.stop();
  });

  it('shows the calls and the guest\'s order with its texts, at both sizes', async () => {
    await screen.shows('Просит счёт');
    await screen.shows('Зовёт официанта · 4 мин назад');
    await screen.shows('Заказ гостя · 3 позиции');
    await screen.shows('Пока не принят, его нет ни в чеке, ни на кухне.');
    await screen.shots('panel', { inView: ['[data-slot=guest-request] button'] });
  });
});
