// A cafe's day on the till in the real window, done as its staff do it: only what they see and
// tap (a tile, a PIN on the keypad, a dish, a button by its text), against the fake cloud holding
// one cafe in Almaty (a menu with a required choice, a hall of six tables, cash shifts kept by
// the server) and two network printers outside the till, a kitchen and a receipt one, whose paper
// the checks read. The till runs in TZ=Asia/Almaty.
// Online: pairing, the manager opens the shift with a counted float; the waiter serves table 4 in
// two rounds (a ticket for each with only its lines), prints the pre-bill, takes cash with change,
// sells a takeaway by card and refunds it with the manager's PIN; the manager reads the X report
// and closes with a blind count, the Z printed. Then the server goes down after a login: a counter
// order saved on the till as 3001 (ticket and receipt at once), table 5's dishes kept through a
// restart, an offline login by PIN; when the server returns everything goes out once and the Z
// counts the offline cash. The fake's log shows each order, payment and ticket once.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, PAGE_APP } from './helpers.js';
import { loginByKeypad } from './orders-fixture.js';
import { startNetworkPrinter, printedText } from './net-printer.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;

const LOCATION = '00000000-0000-4000-8000-00000000a001';
const HALL = '00000000-0000-4000-8000-0000000005a1';
const TERRACE = '00000000-0000-4000-8000-0000000005a2';
const TABLE = (n) => `00000000-0000-4000-8000-0000000005b${n}`;
const STATION = '00000000-0000-4000-8000-0000000005d1';
const PORTION = '00000000-0000-4000-8000-0000000005e1';
const MOD = (n) => `00000000-0000-4000-8000-0000000005f${n}`;
const DISHES = {
  plov: { id: '00000000-0000-4000-8000-0000000005c1', name: 'Плов', price: 250_000, groups: [PORTION] },
  compote: { id: '00000000-0000-4000-8000-0000000005c2', name: 'Компот', price: 50_000, groups: [] },
  samsa: { id: '00000000-0000-4000-8000-0000000005c3', name: 'Самса', price: 80_000, groups: [] },
};
const MANAGER = {
  membershipId: '00000000-0000-4000-8000-0000000005a9',
  name: 'Данияр',
  pin: '482915',
  grants: {
    'orders.view': 'all', 'orders.create': 'all', 'orders.pay': 'all', 'orders.refund': 'all', 'orders.correct': 'all', 'orders.others': 'all',
    'shifts.open': 'all', 'shifts.cash': 'all', 'shifts.cash_out': 'all',
  },
};
const WAITER = {
  membershipId: '00000000-0000-4000-8000-0000000005a8',
  name: 'Айгуль',
  pin: '735194',
  grants: { 'orders.view': 'all', 'orders.create': 'all', 'orders.pay': 'all' },
};

// The cafe on the fake server: the last shift closed, the staff, the menu and the floor.
async function cafe(cloud) {
  await cloud.control('/__fake/shift', { open: false });
  await cloud.control('/__fake/heartbeat', { tillCode: 3 });
  // The server makes the kitchen print jobs of the orders made at the counter.
  await cloud.control('/__fake/order-kitchen', { on: true });
  for (const m of [MANAGER, WAITER]) await cloud.control('/__fake/staff', { ...m, locationId: LOCATION });
  await cloud.control('/__fake/menu', {
    stations: [{ id: STATION, name: 'Кухня', sort: 0, isSystem: false }],
    groups: [{ id: PORTION, name: 'Порция', minSelect: 1, maxSelect: 1, modifiers: [{ id: MOD(1), name: 'Обычная', priceDelta: 0 }, { id: MOD(2), name: 'Большая', priceDelta: 100_000 }] }],
    items: Object.values(DISHES).map((d) => ({
      id: d.id, categoryId: '00000000-0000-4000-8000-00000000c001', name: d.name, description: null, imageUrl: null, images: null,
      basePrice: d.price, attributes: [], modifierGroupIds: d.groups, stationId: STATION,
    })),
    locationPrices: Object.fromEntries(Object.values(DISHES).map((d) => [d.id, d.price])),
  });
  const table = (n) => ({ id: TABLE(n), hallId: HALL, name: String(n), seats: 4, shape: 'square', x: ((n - 1) % 3) * 2, y: Math.floor((n - 1) / 3) * 2, w: 2, h: 2, sort: n });
  await cloud.control('/__fake/floor', {
    serviceCharge: { enabled: false, percent: 0 },
    halls: [
      { id: HALL, locationId: LOCATION, name: 'Зал', sort: 0, tables: [1, 2, 3, 4, 5, 6].map(table) },
      { id: TERRACE, locationId: LOCATION, name: 'Терраса', sort: 1, tables: [{ id: TABLE(7), hallId: TERRACE, name: 'Т1', seats: 6, shape: 'rect', x: 0, y: 0, w: 3, h: 2, sort: 0 }] },
    ],
  });
}

// The time a document printed now reads in Almaty (UTC+5, no daylight saving), as HH:MM, for each
// minute from `since` to now.
const almatyMinutes = (since) => {
  const out = new Set();
  for (let t = since - 60_000; t <= Date.now() + 60_000; t += 30_000) out.add(new Date(t + 5 * 3_600_000).toISOString().slice(11, 16));
  return [...out];
};

describe('a cafe\'s day on the till', { skip }, () => {
  let cloud;
  let app;
  let kitchen;
  let receipts;
  const started = Date.now();

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const screen = screenOf(() => app, 'main-road');
  const { text, shows, says, attr, navIds, shiftIs, areaIs, present, appears, gone, click, tap, type, keypad, press, closeToasts, shots, approveAs } = screen;
  const fakeShift = async () => (await cloud.read('/__fake/shift')).shifts.at(-1);
  const paper = (printer) => printer.docs.map((d) => printedText(d));
  const printed = (printer, what, test, count = 1) =>
    waitFor(`${count} ${what}`, () => paper(printer).filter(test).length >= count, { timeoutMs: 30_000 }).catch((e) => {
      throw new Error(`${e.message}; the paper:\n${paper(printer).join('\n---\n')}`);
    });
  const posts = (route) => cloud.requests(route, 'POST');
  const tile = async (name) =>
    (await waitFor(`the tile of table ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null)).click();
  const tileStatus = (name) => app.driver.executeScript(`return [...document.querySelectorAll('[data-slot=table-tile]')].find((b) => b.getAttribute('aria-label').startsWith('Стол ' + arguments[0] + ','))?.dataset.status ?? null`, name);
  const dish = async (name) => (await waitFor(`the dish ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[starts-with(@aria-label, "${name}")]`)))[0] ?? null)).click();
  // The connection strip's state and what it reads.
  const strip = async () =>
    (await app.driver.executeScript(
      `const s = document.querySelector('[data-slot=connection-indicator]');
       return s ? s.getAttribute('data-state') + ': ' + (s.textContent || (s.nextElementSibling && s.nextElementSibling.textContent)) : '';`,
    )) ?? '';
  const onTable = () => waitFor('the table screen', async () => (await attr('[data-testid=table-screen]', 'data-loaded')) === 'true', { timeoutMs: 20_000 });

  // Pays the whole `sum` by card on the payment screen. A tap that lands while the screen still
  // settles its first method is not taken: the cashier taps "Карта" until the pay button offers
  // the whole sum.
  const payByCard = async (sum) => {
    await waitFor('the card chosen', async () => {
      const ready = await app.driver.executeScript(
        'const b = document.querySelector("[data-testid=payment-pay]"); return !!b && !b.disabled && b.textContent.replace(/\\s/g, "").includes(arguments[0]);',
        sum,
      );
      if (!ready) await click('pay-method-card');
      return ready;
    }, { timeoutMs: 15_000, intervalMs: 500 });
    await click('payment-pay');
    await gone('payment-screen', 30_000);
  };

  // A member at the till: the tile, then the PIN.
  const logIn = async (member) => {
    await loginByKeypad(app, screen, member.membershipId, member.pin);
    await appears('[data-screen=main]');
  };
  const logOut = async () => {
    await closeToasts();
    await click('lock');
    await appears('staff-tiles', 30_000);
  };

  // The day is one journey: a step after a failed one has nothing to stand on and is skipped.
  let broken = false;
  const step = (name, fn) =>
    it(name, async (t) => {
      if (broken) return t.skip('an earlier step failed');
      try {
        await fn();
      } catch (e) {
        broken = true;
        await app?.screenshot('main-road-failed').catch(() => {});
        throw e;
      }
    });

  before(async () => {
    cloud = await startCloud();
    await cafe(cloud);
    kitchen = await startNetworkPrinter();
    receipts = await startNetworkPrinter();
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
  });
  after(async () => {
    await app?.stop();
    kitchen?.stop();
    receipts?.stop();
    await cloud?.stop();
  });

  step('pairs through the pairing screen; the manager logs in by tile and PIN; the order screens are locked without a shift', async () => {
    await cloud.control('/__fake/pairing-code', { code: 'CAFE-2026', mode: 'rotating' });
    await appears('[data-screen=pairing]', 30_000);
    const field = async (id, value) => {
      const f = await app.driver.findElement(By.css(`[data-testid=${id}]`));
      await f.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await f.sendKeys(Key.BACK_SPACE);
      await f.sendKeys(value);
      await waitFor(`${value} typed`, async () => (await f.getAttribute('value')).toUpperCase() === value.toUpperCase());
    };
    await field('pairing-code', 'cafe2026');
    await field('pairing-server', cloud.url);
    await shots('pairing');
    await click('pairing-submit');
    await waitFor('paired', async () => (await present('[data-screen=autostart]')) || (await present('staff-tiles')), { timeoutMs: 30_000 }).catch(async (e) => {
      throw new Error(`${e.message}; the screen reads: ${await text()}`);
    });
    if (await present('[data-screen=autostart]')) {
      await shots('autostart');
      await click('autostart-no');
    }
    await appears('staff-tiles', 30_000);
    // The cafe's two network printers: the kitchen's and the receipts'.
    const printer = (id, name, port, extra) => ({ id, name, connection: 'network', host: '127.0.0.1', port, codepage: 'cp866', width: 32, stations: [], checkPaper: false, ...extra });
    const config = await app.configure((c) => ({
      ...c,
      printers: [printer('kitchen', 'Кухня', kitchen.port, { kitchenDefault: true }), printer('receipt', 'Чеки', receipts.port, { kitchenDefault: false })],
      receipts: { ...c.receipts, autoPrint: true, printerId: 'receipt' },
    }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await shows(MANAGER.name);
    await shows(WAITER.name);
    await shots('staff');

    await logIn(MANAGER);
    await shiftIs('closed');
    await areaIs('shift');
    assert.deepEqual(await navIds(), ['shift', 'settings']);
    // The open button comes once the screen has read what may hold the opening back.
    await appears('shift-open');
    await shots('locked', { inView: ['[data-testid=shift-open]'] });
  });

  step('the manager opens the shift with 20 000 ₸ counted, and hands the till to the waiter', async () => {
    await click('shift-open');
    await appears('shift-open-dialog');
    await click('[data-slot=numpad] [data-key=clear]');
    await keypad('20000');
    await shots('open-shift', { inView: ['[data-testid=shift-open-confirm]'] });
    await click('shift-open-confirm');
    await shiftIs('open');
    const shift = await fakeShift();
    assert.equal(shift.closedAt, null);
    assert.equal(shift.openingCash, 2_000_000);
    await logOut();
    await logIn(WAITER);
    await waitFor('the floor entry', async () => (await navIds()).includes('floor'), { timeoutMs: 20_000 });
  });

  step('table 4: the first round\'s ticket has exactly its lines, the second only the dish added', async () => {
    await click('nav-floor');
    await appears('[data-slot=floor-plan] [data-slot=table-tile]');
    await tap('Терраса');
    await waitFor('the terrace\'s table', async () => (await tileStatus('Т1')) !== null);
    await tap('Зал');
    await waitFor('the hall\'s six tables', async () => (await app.driver.executeScript('return document.querySelectorAll("[data-slot=table-tile]").length')) === 6);
    await shots('floor', { inView: ['[data-slot=floor-plan]'] });
    await tile('4');
    await appears('guests-dialog');
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    await onTable();

    await dish('Плов');
    await appears('[data-slot=item-dialog]');
    await shows('Порция · обязательно');
    await shots('required-choice');
    await click('[data-slot=item-dialog] label[data-modifier="' + MOD(2) + '"]');
    await tap('Добавить');
    await gone('[data-slot=item-dialog]');
    await dish('Компот');
    await dish('Компот');
    await shows('Не отправлено · 3');
    await closeToasts();
    await shots('table-4-lines', { inView: ['[data-testid=table-send]'] });
    await click('table-send');
    await shows('Стол 4: отправлено на кухню');
    await printed(kitchen, 'ticket of table 4', (t) => t.includes('Плов'));
    const first = paper(kitchen);
    assert.equal(first.length, 1, first.join('\n---\n'));
    assert.match(first[0], /1 x Плов/);
    assert.match(first[0], /Большая/);
    assert.match(first[0], /2 x Компот/);
    assert.ok(!first[0].includes('Самса'), first[0]);

    await dish('Самса');
    await shows('Не отправлено · 1');
    await click('table-send');
    await printed(kitchen, 'tickets', () => true, 2);
    const second = paper(kitchen)[1];
    assert.match(second, /1 x Самса/);
    assert.ok(!second.includes('Плов') && !second.includes('Компот'), second);
  });

  step('the pre-bill with the total; cash with more than due, the change, the receipt; table 4 free again', async () => {
    // 1 large plov 3 500 + 2 compotes 1 000 + samsa 800.
    await closeToasts();
    await click('table-precheck');
    await shows('Стол 4: пречек');
    await printed(receipts, 'pre-bill', (t) => t.includes('ПРЕЧЕК'));
    assert.match(paper(receipts).find((t) => t.includes('ПРЕЧЕК')), /5 300/);
    await closeToasts();
    await click('table-pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await click('pay-method-cash');
    await keypad('6000');
    await says('Сдача 700');
    await shots('pay-cash', { inView: ['[data-testid=payment-pay]'] });
    await click('payment-pay');
    await printed(receipts, 'receipt of table 4', (t) => !t.includes('ПРЕЧЕК') && t.includes('Самса'));
    await click('nav-floor');
    await waitFor('table 4 free', async () => (await tileStatus('4')) === 'free', { timeoutMs: 20_000 });
  });

  step('a counter takeaway paid by card prints its receipt; the waiter refunds it with the manager\'s PIN', async () => {
    await closeToasts();
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    await click('type-pickup');
    await click('guest-row');
    await appears('guest-dialog');
    await type('guest-phone', '87011112233');
    await click('guest-done');
    await gone('guest-dialog');
    await dish('Самса');
    await dish('Самса');
    await waitFor('the pay button', () => app.driver.executeScript('const b = document.querySelector("[data-testid=pay]"); return !!b && !b.disabled;'), { timeoutMs: 30_000 });
    await click('pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await payByCard('1600');
    await printed(receipts, 'receipt of the takeaway', (t) => t.includes('2 x Самса') || /Самса[\s\S]*1 600/.test(t));
    // The server makes the kitchen job of a new order; the till claims and prints it.
    const takeawayNumber = (await cloud.read('/__fake/orders')).find((o) => !o.table).number;
    await printed(kitchen, 'ticket of the takeaway', (t) => t.includes(String(takeawayNumber)) && t.includes('2 x Самса'));
    await closeToasts();
    await shots('counter-paid');

    // The guest changes their mind: the waiter may not refund, the manager confirms by PIN.
    const takeaway = (await cloud.read('/__fake/orders')).find((o) => !o.table);
    await click('nav-orders');
    const card = `[data-slot=order-card][data-number="${takeaway.number}"]`;
    await appears(card, 20_000);
    await (await app.driver.findElement(By.xpath(`//*[@data-slot="order-card" and @data-number="${takeaway.number}"]//button[normalize-space()="Возврат"]`))).click();
    await appears('refund-dialog');
    await click('[data-testid=refund-reasons] [data-reason=guest]');
    await shots('refund', { inView: ['[data-testid=refund-confirm]'] });
    await click('refund-confirm');
    await approveAs(MANAGER, 'refund-approval');
    await gone('refund-dialog', 20_000);
    const refunds = await posts(`/core/orders/${takeaway.id}/refund`);
    assert.equal(refunds.length, 1, JSON.stringify((await cloud.read('/__fake/log')).filter((r) => r.method === 'POST').map((r) => r.path)));
    assert.ok(header(refunds[0], 'x-approval-id'), 'the refund carries the manager\'s approval');
    const refunded = await cloud.order(takeaway.id);
    assert.deepEqual(refunded.payments.filter((p) => p.kind === 'refund').map((p) => [p.method, p.amount]), [['card', 160_000]]);
    await closeToasts();
  });

  step('the manager\'s X report shows the cash and the card taken; the blind count equal to the expected cash closes with the Z', async () => {
    await logOut();
    await logIn(MANAGER);
    await click('nav-shift');
    await areaIs('shift');
    await click('shift-x-report');
    await appears('x-report-dialog');
    await shots('x-report', { inView: ['[data-testid=x-report-print]'] });
    const x = (await text()).replace(/\s+/g, ' ');
    assert.match(x, /Наличные[^₸]*5 300 ₸/, x);
    assert.match(x, /Карта[^₸]*1 600 ₸/, x);
    await click('x-report-close');
    await gone('x-report-dialog');

    const shift = await fakeShift();
    assert.equal(shift.expectedCash, 2_000_000 + 530_000);
    await click('shift-close');
    await waitFor('the count step', async () => (await attr('[data-testid=close-dialog]', 'data-step')) === 'count');
    const dialog = (await app.driver.executeScript('return document.querySelector("[data-testid=close-dialog]").innerText')).replace(/[\u00a0\u202f]/g, ' ');
    assert.ok(!dialog.includes('25 300'), `the count is blind: ${dialog}`);
    await keypad('25300');
    await click('close-next');
    await says('По расчёту 25 300 ₸');
    await shows('Сходится');
    await shots('close-confirm', { inView: ['[data-testid=close-confirm]'] });
    await click('close-confirm');
    await shows(`Смена № ${shift.number} закрыта`);
    await shows('Наличные сходятся.');
    await printed(receipts, 'Z report', (t) => t.includes('Z-ОТЧЁТ'));
    await shiftIs('closed');
    assert.deepEqual(await navIds(), ['shift', 'settings']);
    await closeToasts();
    await shots('closed');
  });

  step('the server goes down after a login: a counter order 3001 prints its ticket and receipt at once and waits on the strip', async () => {
    await click('shift-open');
    await appears('shift-open-dialog');
    await click('[data-slot=numpad] [data-key=clear]');
    await keypad('10000');
    await click('shift-open-confirm');
    await shiftIs('open');
    // Guests sit at table 5 while the server still answers.
    await click('nav-floor');
    await tile('5');
    await appears('guests-dialog');
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    await onTable();
    await click('table-back');
    await appears('[data-slot=floor-plan] [data-slot=table-tile]');

    await cloud.control('/__fake/port-down');
    await waitFor('"Нет связи" on the strip', async () => (await strip()).startsWith('offline'), { timeoutMs: 40_000 });
    await closeToasts();
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    await click('type-dine_in');
    await dish('Самса');
    await waitFor('the pay button', () => app.driver.executeScript('const b = document.querySelector("[data-testid=pay]"); return !!b && !b.disabled;'), { timeoutMs: 30_000 });
    await click('pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await click('pay-method-cash');
    await keypad('1000');
    await says('Сдача 200');
    await shots('pay-offline', { inView: ['[data-testid=payment-pay]'] });
    await click('payment-pay');
    await shows('3001', 30_000);
    await printed(kitchen, 'ticket of 3001', (t) => t.includes('3001'));
    await printed(receipts, 'receipt of 3001', (t) => t.includes('3001'));
    await says('ждёт 1');
    await closeToasts();
    await shots('offline-paid');
  });

  step('table 5\'s dishes cannot be sent without the server and stay through a restart; an offline login by PIN', async () => {
    await click('nav-floor');
    await tile('5');
    await onTable();
    await dish('Компот');
    await dish('Самса');
    await shows('Не отправлено · 2');
    await shows('Нет связи: отправка, пречек и оплата — когда она вернётся.');
    assert.equal(await attr('[data-testid=table-send]', 'disabled'), '', 'no send without the server');
    await closeToasts();
    await shots('table-5-offline');
    // The till keeps unsent dishes a moment after the last tap (its saves are gathered for 300 ms);
    // the restart comes once they are in the till's store, as a waiter's would.
    await waitFor('table 5\'s dishes in the till\'s store', async () =>
      ((await app.invoke('table_drafts_load')).value?.[TABLE(5)] ?? []).length === 2);

    await app.stop({ keepFolders: true });
    app = await startApp({ reuse: app, cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await logIn(MANAGER);
    await click('nav-floor');
    await tile('5');
    await onTable();
    await shows('Не отправлено · 2');
    await logOut();
    await shots('staff-offline');
    await logIn(MANAGER);
    await waitFor('"Нет связи" on the strip', async () => (await strip()).startsWith('offline'), { timeoutMs: 40_000 });
  });

  step('the server returns: the order and its payment applied once with proofs, table 5\'s round printed once, the Z counts the offline cash', async () => {
    await cloud.control('/__fake/port-up');
    // The order went out as one operation carrying its cash payment: applied once, its proof held.
    const applied = await waitFor('the offline order applied', async () => {
      const list = await cloud.read('/__fake/applied');
      return list.some((a) => a.kind === 'order.create') ? list : null;
    }, { timeoutMs: 60_000 });
    const created = applied.filter((a) => a.kind === 'order.create');
    assert.equal(created.length, 1, JSON.stringify(applied));
    assert.deepEqual([created[0].receipts, created[0].verified], [1, true], JSON.stringify(created[0]));
    const offline = (await cloud.read('/__fake/orders')).find((o) => o.number === 3001);
    assert.deepEqual(offline.payments.map((p) => [p.kind, p.method, p.amount]), [['payment', 'cash', 80_000]]);
    await waitFor('"На связи" on the strip', async () => (await strip()).startsWith('online'), { timeoutMs: 40_000 });
    await click('nav-floor');
    await tile('5');
    await onTable();
    await shows('Не отправлено · 2');
    const before = paper(kitchen).length;
    await waitFor('the send offered', async () => (await attr('[data-testid=table-send]', 'disabled')) === null, { timeoutMs: 30_000 });
    await click('table-send');
    await shows('Стол 5: отправлено на кухню');
    await printed(kitchen, 'ticket of table 5', (t) => t.includes('СТОЛ 5'));
    assert.equal(paper(kitchen).length, before + 1, paper(kitchen).slice(before).join('\n---\n'));
    // Table 5 pays by card before the close.
    await closeToasts();
    await click('table-pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await payByCard('1300');
    await printed(receipts, 'receipt of table 5', (t) => t.includes('Компот') && !t.includes('ПРЕЧЕК') && !t.includes('Плов'));
    await click('nav-floor');
    await waitFor('table 5 free', async () => (await tileStatus('5')) === 'free', { timeoutMs: 20_000 });

    const shift = await fakeShift();
    // 10 000 counted at the opening and the offline cash sale of 800.
    assert.equal(shift.expectedCash, 1_000_000 + 80_000);
    await click('nav-shift');
    await areaIs('shift');
    await click('shift-close');
    await waitFor('the count step', async () => (await attr('[data-testid=close-dialog]', 'data-step')) === 'count');
    await keypad('10800');
    await click('close-next');
    await says('По расчёту 10 800 ₸');
    await click('close-confirm');
    await shows(`Смена № ${shift.number} закрыта`);
    await printed(receipts, 'the second Z', (t) => t.includes('Z-ОТЧЁТ'), 2);
    const z = paper(receipts).filter((t) => t.includes('Z-ОТЧЁТ')).at(-1);
    assert.match(z, /10 800/, z);
    await shiftIs('closed');
  });

  step('the fake\'s log: each order, payment and ticket once, printed in Almaty\'s time', async () => {
    const orders = await cloud.read('/__fake/orders');
    assert.deepEqual(orders.map((o) => o.number).sort(), [101, 102, 103, 3001].sort(), JSON.stringify(orders.map((o) => o.number)));
    for (const o of orders) assert.equal(o.payments.filter((p) => p.kind === 'payment').length, 1, JSON.stringify(o.payments));
    // Each order created once: the online ones by one request, the offline one by one operation.
    assert.equal((await posts('/core/orders')).length, 1);
    assert.equal((await posts(`/core/tables/${TABLE(4)}/open`)).length, 1);
    assert.equal((await posts(`/core/tables/${TABLE(5)}/open`)).length, 1);
    for (const o of orders.filter((o) => o.table)) assert.equal((await posts(`/core/orders/${o.id}/payments`)).length, 1, `payments of № ${o.number}`);
    // Table 4's two rounds, the takeaway, 3001 and table 5's round; no document came out twice.
    assert.equal(paper(kitchen).length, 5, paper(kitchen).join('\n---\n'));
    for (const printer of [kitchen, receipts]) assert.equal(new Set(paper(printer)).size, paper(printer).length, paper(printer).join('\n---\n'));
    const minutes = almatyMinutes(started);
    for (const doc of [...paper(kitchen), ...paper(receipts)]) {
      const times = doc.match(/\b\d\d:\d\d\b/g) ?? [];
      assert.ok(times.length > 0 && times.every((t) => minutes.includes(t)), `times ${times} not in ${minutes}:\n${doc}`);
    }
  });
});
