// The order history in the real window against the fake cloud: the location's business day by
// the server's clock in the location's zone (also when this computer's date differs), rows and a
// further page merged as the list scrolls, the search sent after quiet typing and whole, the
// filters and their reset, the chosen order in the order card with the open-order alert, its
// kitchen reprint, a copy of its receipt and its refund, and the pages of a server without the
// history, a refusal, no connection and a session opened without the server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { connectionIs, pageRunner, pairAndLogin, skipReason, sleep, startApp, stubReceiptPrinter, waitFor, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const LOC = '00000000-0000-4000-8000-00000000a001';
const CASHIER = {
  membershipId: '00000000-0000-4000-8000-00000000e051',
  name: 'Айгуль',
  pin: '735194',
  grants: { 'orders.view': 'all', 'orders.create': 'all', 'orders.refund': 'all', 'orders.cancel': 'all' },
};
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const kitchen = { status: 'printed', reason: null, message: null, printedBy: null, updatedAt: null };

/** The date of `ms` in `zone`, as YYYY-MM-DD. */
const dateIn = (ms, zone) => new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(ms);

/** Milliseconds since the start of the day of `ms` in `zone`. */
const intoDay = (ms, zone) => {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-GB', { timeZone: zone, hourCycle: 'h23', hour: 'numeric', minute: 'numeric', second: 'numeric' })
      .formatToParts(ms)
      .map((p) => [p.type, Number(p.value)]),
  );
  return ((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 + (ms % 1000);
};

/** The gap between the listed orders: a minute, or less early in the location's day, so that all
 * of them lie in today; within three minutes of midnight the test waits for the new day, which
 * would otherwise begin while the file runs. */
async function orderSpacing(count, zone) {
  const DAY = 86_400_000;
  const left = DAY - intoDay(Date.now(), zone);
  if (left < 180_000) await sleep(left + 1_000);
  const since = intoDay(Date.now(), zone);
  if (since < 10_000) await sleep(10_000 - since);
  return Math.min(60_000, Math.floor((intoDay(Date.now(), zone) - 1_000) / (count + 1)));
}
let spacing = 60_000;

/** An order of the location as the server keeps it: `n` gaps old, paid in cash when `paid`. */
function historyOrder(n, { status = 'picked_up', paid = true, createdAt = new Date(Date.now() - n * spacing).toISOString() } = {}) {
  const total = 150_000 + n * 100;
  return {
    id: id(6000 + n),
    number: 200 + n,
    locationId: LOC,
    locationName: 'Центр',
    type: n % 3 === 0 ? 'delivery' : 'pickup',
    status,
    source: 'pos',
    currency: 'KZT',
    subtotal: total,
    deliveryFee: 0,
    total,
    comment: null,
    createdAt,
    scheduledFor: null,
    address: null,
    zoneId: null,
    guest: null,
    kitchen,
    items: [{ id: id(7000 + n), menuItemId: id(7500), name: 'Лагман', unitPrice: total, qty: 1, modifiers: [], comment: null, total }],
    payments: paid
      ? [{ id: id(8000 + n), kind: 'payment', method: 'cash', amount: total, received: total, change: 0, refundOf: null, reason: null, staffName: null, deviceId: null, shiftId: null, createdAt, fiscal: { status: 'none', ref: null } }]
      : [],
  };
}

describe('order history in the window', { skip }, () => {
  let cloud;
  let app;
  let firstCreated;

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows, present, appears, gone, click, type, closeToasts, shots } = screenOf(() => app, 'history');
  const histories = async () => (await cloud.requests('/core/orders/history', 'GET')).map((r) => new URL(r.target, 'https://x').searchParams);
  const stubTexts = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));
  // The buttons of the chosen order's card (the refund button is the one without a label of its own).
  const cardButton = (label) => `[data-testid=history-detail] [data-slot=order-card] button[aria-label="${label}"]`;
  const refundButton = '[data-testid=history-detail] [data-slot=order-card] button:not([aria-label])';
  const rowPayment = (number) =>
    app.driver.executeScript('return document.querySelector(`[data-testid=history-row][data-order="${arguments[0]}"] [data-slot=payment-status]`)?.textContent ?? null', number);
  // Chooses `label` in the select `name` (state, type, payment or channel).
  const choose = async (name, label) => {
    await click(`[data-testid=history-select-${name}] [data-slot=select-trigger]`);
    const option = await waitFor(`the option ${label}`, async () => (await app.driver.findElements(By.xpath(`//*[@role='option'][normalize-space()='${label}']`)))[0]);
    await option.click();
    await gone('[data-slot=select-content]');
  };
  const clearSearch = async () => (await app.driver.findElement(By.css('[data-slot=search-input] input'))).sendKeys(Key.ESCAPE);
  const rowCount = () => app.driver.executeScript('return document.querySelectorAll("[data-testid=history-row]").length');

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', { ...CASHIER, locationId: LOC });
    spacing = await orderSpacing(35, 'Asia/Almaty');
    for (let n = 1; n <= 35; n++) {
      const order = historyOrder(n, { status: n === 2 ? 'cooking' : 'picked_up', paid: n !== 3 });
      if (n === 1) firstCreated = Date.parse(order.createdAt);
      await cloud.control('/__fake/put-order', order);
    }
    app = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'HIS-1', membershipId: CASHIER.membershipId, pin: CASHIER.pin, inPage });
    await appears('[data-screen=main]');
    await stubReceiptPrinter(app, inPage);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('lists the location\'s day and merges the next page as the list scrolls', async () => {
    await click('nav-history');
    await appears('[data-testid=history][data-view=list]');
    await waitFor('the first page', async () => (await rowCount()) === 30);
    const [first] = await histories();
    const today = dateIn(Date.now(), 'Asia/Almaty');
    assert.deepEqual([first.get('locationId'), first.get('from'), first.get('to'), first.get('limit')], [LOC, today, today, '30']);
    await shows('Показано заказов: 30 — есть ещё');
    // Times are the location's by the system's zone rules (this computer is in another zone).
    const time = new Intl.DateTimeFormat('ru', { timeZone: 'Asia/Almaty', hour: '2-digit', minute: '2-digit' }).format(firstCreated);
    const rowTime = () => app.driver.executeScript('return document.querySelector("[data-testid=history-row][data-order=\'201\']").innerText.split("\\n")[1]');
    await waitFor(`the time ${time} in the row of 201`, async () => (await rowTime()) === time);
    await app.driver.executeScript('const l = document.querySelector("[data-testid=history-list-pane]"); l.scrollTop = l.scrollHeight;');
    await waitFor('the merged second page', async () => (await rowCount()) === 35);
    await shows('Показано заказов: 35');
    await shots('list');
    const pages = await histories();
    assert.equal(pages.length, 2);
    assert.ok(pages[1].get('cursor'));
  });

  it('sends the search after quiet typing and whole; a select filters; "Сбросить" keeps the search', async () => {
    const before = (await histories()).length;
    await type('[data-slot=search-input] input', '12&state=open');
    // On a slow machine the typing itself may pause for longer than the quiet time, so a part of
    // the text may go first; the whole text goes as one search text, never as a filter.
    const sent = await waitFor('the search sent', async () =>
      (await histories()).slice(before).find((q) => q.get('q') === '12&state=open'),
    );
    assert.equal(sent.get('state'), null);
    await shows('Ничего не нашлось');
    await type('[data-slot=search-input] input', '20');
    await waitFor('the rows of 20…', async () => (await rowCount()) > 0);
    await choose('state', 'В работе');
    await shows('Статус: В работе');
    await waitFor('only the open order', async () => (await rowCount()) === 1);
    assert.equal((await histories()).at(-1).get('state'), 'open');
    await click('history-reset');
    await waitFor('all states again', async () => (await histories()).at(-1).get('state') === null);
    assert.equal((await histories()).at(-1).get('q'), '20');
    await clearSearch();
  });

  it('the chosen order: still in work, then a finished one reprinted, its receipt copied and refunded', async () => {
    await waitFor('all rows', async () => (await rowCount()) === 30);
    await click('[data-testid=history-row][data-order="202"]');
    await shows('Заказ ещё в работе: статус меняется в «Заказах».');
    await click('[data-testid=history-row][data-order="201"]');
    await gone('history-still-open');
    await appears('[data-testid=history-detail] [data-slot=order-card][data-number="201"]');
    await shots('detail', { inView: [refundButton] });

    await app.invoke('stub_clear');
    await click(cardButton('Печать кухонного чека'));
    await shows('Заказ № 201 отправлен на печать');
    await waitFor('the kitchen reprint', async () => (await stubTexts()).some((t) => t.includes('ПОВТОРНАЯ ПЕЧАТЬ')));
    await closeToasts();
    await app.invoke('stub_clear');
    await click(cardButton('Печать чека гостю'));
    await shows('Чек заказа № 201 отправлен на печать');
    await waitFor('the receipt copy', async () => (await stubTexts()).some((t) => t.includes('КОПИЯ')));
    await closeToasts();

    await click(refundButton);
    await appears('refund-dialog');
    await click('[data-testid=refund-reasons] [data-reason=guest]');
    await click('refund-confirm');
    await waitFor('the refund sent', async () => (await cloud.requests(`/core/orders/${id(6001)}/refund`, 'POST')).length === 1);
    await gone('refund-dialog');
    // The answered order replaces the listed one: refunded in its row, nothing left to refund.
    await waitFor('the row refunded', async () => (await rowPayment(201)) === 'Возврат');
    await gone(refundButton);
    await closeToasts();
    // An unpaid order offers neither receipt nor refund.
    await click('[data-testid=history-row][data-order="203"]');
    await appears('[data-testid=history-detail] [data-slot=order-card][data-number="203"]');
    assert.equal(await present(cardButton('Печать чека гостю')), false);
    assert.equal(await present(refundButton), false);
  });

  it('a server without the history, a refusal, no connection and a session without the server', async () => {
    await cloud.control('/__fake/order-history', { missing: true });
    await click('history-refresh');
    await shows('Сервер пока не умеет показывать историю. Попросите обновить сервер.');
    await cloud.control('/__fake/order-history', { forbidden: true });
    await click('history-refresh');
    await shows('Недостаточно прав');
    await cloud.control('/__fake/order-history', {});

    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    await appears('[data-testid=history][data-view=offline]');
    await shows('История открывается только со связью');
    await shows('Нет связи с сервером — историю заказов загрузить нельзя. Текущие заказы — в «Заказах».');
    await closeToasts();
    await shots('offline');
    // A session opened with the offline pass shows the same page; once the server is back and the
    // session restored, the first page loads by itself.
    await waitFor('the sealed pass', async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === CASHIER.membershipId));
    await inPage('app.endSession();');
    await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff');
    assert.equal((await inPage('await app.loginOffline(args[0], args[1]);', CASHIER.membershipId, CASHIER.pin)).ok, true);
    await click('nav-history');
    await appears('[data-testid=history][data-view=offline]');
    assert.equal((await inPage('return app.localSession;')).v, true);
    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await appears('[data-testid=history][data-view=list]', 60_000);
    assert.equal((await inPage('return app.localSession;')).v, false);
    await waitFor('the rows again', async () => (await rowCount()) > 0);
  });
});

// This computer's date is not the location's: a till in UTC whose location lies at the date line.
describe('order history on the other side of the date line', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { appears, click } = screenOf(() => app, 'history');

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', { ...CASHIER, locationId: LOC });
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('asks for the location\'s date, not the computer\'s', async () => {
    // Kiritimati (UTC+14) is a day ahead of UTC from 10:00 UTC; Pago Pago (UTC-11) a day behind
    // before 11:00 UTC: one of them differs from the computer's date at any hour.
    const zone = new Date().getUTCHours() >= 10 ? 'Pacific/Kiritimati' : 'Pacific/Pago_Pago';
    await cloud.control('/__fake/menu', { timeZone: zone });
    app = await startApp({ cloud, env: { TZ: 'UTC' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'HIS-2', membershipId: CASHIER.membershipId, pin: CASHIER.pin, inPage });
    await appears('[data-screen=main]');
    await click('nav-history');
    const day = dateIn(Date.now(), zone);
    assert.notEqual(day, dateIn(Date.now(), 'UTC'));
    // Before the menu tells the zone the computer's date may go out; the location's follows.
    await waitFor("a request for the location's day", async () => {
      const sent = (await cloud.requests('/core/orders/history', 'GET')).at(-1);
      const q = sent && new URL(sent.target, 'https://x').searchParams;
      return q?.get('from') === day && q.get('to') === day;
    }, { timeoutMs: 30_000 });
    assert.equal((await inPage('return app.timeZone;')).v, zone);
  });
});
