// The shift screen in the real window against the fake cloud, online: the locked till opens a
// shift with a counted float (again after a failed try, with the same key and id; by a colleague's
// approval when the member may not), takes cash in and out (the Kazakh screen still sends the
// Russian reason; a withdrawal asks a colleague before any request, or after the server asks),
// shows and prints the X report, and closes: open tables carried with an approval, a blind count
// 500 ₸ short, the close sent without a key, the Z printed at once and once more as a copy. A
// close whose answer is lost after the server closed the shift finishes as closed; money of the
// shift that waits on the till (a refused payment, a counter payment taken in an unfinished
// order) keeps the shift open, each with its reason.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { header, startCloud } from './cloud.js';
import { connectionIs, pageRunner, pairAndLogin, skipReason, startApp, stubReceiptPrinter, switchMember, waitFor, PAGE_APP, PAGE_SERVICES, PAGE_SHIFT } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const LOC = '00000000-0000-4000-8000-00000000a001';
const CASHIER = {
  membershipId: '00000000-0000-4000-8000-00000000e031',
  name: 'Айгуль',
  pin: '735194',
  // May open, close and take cash out, but not carry open tables.
  grants: { 'orders.view': 'all', 'orders.create': 'all', 'orders.pay': 'all', 'shifts.open': 'all', 'shifts.cash': 'all', 'shifts.cash_out': 'all' },
};
const WAITER = {
  membershipId: '00000000-0000-4000-8000-00000000e032',
  name: 'Ерлан',
  pin: '518273',
  grants: { 'orders.view': 'all', 'orders.create': 'all', 'shifts.cash': 'all' },
};
const BOSS = {
  membershipId: '00000000-0000-4000-8000-00000000e033',
  name: 'Данияр',
  pin: '482915',
  grants: { 'orders.view': 'all', 'shifts.open': 'all', 'shifts.cash': 'all', 'shifts.cash_out': 'all', 'orders.correct': 'all' },
};
const TABLE_ORDER = '00000000-0000-4000-8000-0000000007d1';
const DISH = { id: '00000000-0000-4000-8000-00000000b345', name: 'Сет', price: 50_000 };

describe('shift screen in the window', { skip }, () => {
  let cloud;
  let app;

  const inPage = pageRunner(() => app, { app: PAGE_APP, shift: PAGE_SHIFT, s: PAGE_SERVICES });
  const { text, shows, says, attr, navIds, shiftIs, areaIs, appears, gone, click, keypad, closeToasts, shots, approveAs } = screenOf(() => app, 'shift');
  const stubTexts = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));
  const fakeShift = async () => (await cloud.read('/__fake/shift')).shifts.at(-1);
  const reload = async () => assert.equal((await inPage('shift.refresh();')).ok, true);

  async function loginAs(member) {
    await closeToasts();
    await switchMember(inPage, member);
    await appears('[data-screen=main]');
  }
  // The colleague confirms in the approval dialog with the PIN.
  const approve = (shot) => approveAs(BOSS, shot);
  // A deposit or withdrawal typed in the movement dialog and saved (a colleague may still be asked).
  async function move(kind, digits, reason) {
    await click(`shift-${kind}`);
    await appears('movement-dialog');
    await keypad(digits);
    await click(`[data-testid=movement-reasons] [data-reason=${reason}]`);
    await click('movement-save');
  }
  // Opens a shift from the locked screen with the count prefilled; answers the server's shift.
  async function openWithTheLastCount() {
    await closeToasts();
    await click('shift-open');
    await appears('shift-open-dialog');
    await click('shift-open-confirm');
    await shiftIs('open');
    return fakeShift();
  }
  const toShiftScreen = async () => {
    await closeToasts();
    await click('nav-shift');
    await areaIs('shift');
    await appears('[data-testid=shift-view]:not([data-view=loading])');
  };

  before(async () => {
    cloud = await startCloud();
    for (const m of [CASHIER, WAITER, BOSS]) await cloud.control('/__fake/staff', { ...m, locationId: LOC });
    await cloud.control('/__fake/order-menu-item', DISH);
    // The last shift was closed with 12 345,67 ₸ counted.
    await cloud.control('/__fake/shift', { openingCash: 1_234_567 });
    await cloud.control('/__fake/shift', { open: false });
    app = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp', '__tillServices');
    await pairAndLogin(app, cloud, { code: 'SHS-1', membershipId: CASHIER.membershipId, pin: CASHIER.pin, inPage });
    await appears('[data-screen=main]');
    await stubReceiptPrinter(app, inPage);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('locked: only the shift and settings entries; opening starts with the last count rounded up, and a failed try resends its key and id', async () => {
    await shiftIs('closed');
    await areaIs('shift');
    await appears('[data-view=closed]');
    assert.deepEqual(await navIds(), ['shift', 'settings']);
    await shows('Смена № 1');
    await says('Пересчитано 12 345,67 ₸');
    await shots('locked', { inView: ['[data-testid=shift-open]'] });

    await click('shift-open');
    await appears('shift-open-dialog');
    await shows('12 346');
    await shows('При закрытии смены № 1 в ящике было 12 345,67 ₸ — сумма уже введена.');
    await shots('open-dialog', { inView: ['[data-testid=shift-open-confirm]'] });

    await cloud.script({ method: 'POST', path: '/core/shifts', status: 500, body: JSON.stringify({ statusCode: 500, message: 'Сервер перегружен' }) });
    await click('shift-open-confirm');
    await appears('shift-open-error');
    await click('shift-open-confirm');
    await shows('Смена № 2 открыта');
    await shows('В ящике 12 346 ₸.');
    const opens = await cloud.requests('/core/shifts', 'POST');
    assert.equal(opens.length, 2);
    assert.equal(header(opens[0], 'idempotency-key'), header(opens[1], 'idempotency-key'));
    assert.deepEqual(JSON.parse(opens[1].body), JSON.parse(opens[0].body));
    assert.equal(JSON.parse(opens[1].body).openingCash, 1_234_600);
    assert.equal(JSON.parse(opens[1].body).id, (await fakeShift()).id);
    // Opened on the shift screen: back to work, on the first screen this build has.
    await shiftIs('open');
    await waitFor('back to work', async () => (await attr('[data-screen-area]', 'data-screen-area')) !== 'shift');
    assert.equal(await attr('[data-screen-area]', 'data-screen-area'), (await navIds())[0]);
  });

  it('a member without the right opens with a colleague\'s approval; a cleared keypad sends no opening cash', async () => {
    await cloud.control('/__fake/shift', { open: false });
    await loginAs(WAITER);
    await reload();
    await shiftIs('closed');
    await shows('У вас нет права открыть смену: после нажатия коллега с этим правом подтвердит своим PIN-кодом.');
    await click('shift-open');
    await appears('shift-open-dialog');
    await click('[data-slot=numpad] [data-key=clear]');
    await shows('Пусто — возьмём сумму, пересчитанную при закрытии прошлой смены этой кассы (0, если смен ещё не было).');
    await shows('Открытие подтвердит управляющий своим PIN-кодом.');
    const before = (await cloud.requests('/core/shifts', 'POST')).length;
    await click('shift-open-confirm');
    await approve('open-approval');
    await shiftIs('open');
    const opens = await cloud.requests('/core/shifts', 'POST');
    assert.equal(opens.length, before + 1);
    const sent = JSON.parse(opens.at(-1).body);
    assert.equal('openingCash' in sent, false, opens.at(-1).body);
    assert.ok(header(opens.at(-1), 'x-approval-id'));
  });

  it('a withdrawal without shifts.cash_out asks a colleague before any request', async () => {
    await toShiftScreen();
    await move('withdrawal', '1000', 'collection');
    await waitFor('the approval dialog', async () => (await text()).includes('Изъятие 1 000 ₸ из кассы'));
    assert.equal((await cloud.requests(`/core/shifts/${(await fakeShift()).id}/movements`, 'POST')).length, 0);
    await approve();
    await shows('Изъятие: 1 000 ₸');
    const [sent] = await cloud.requests(`/core/shifts/${(await fakeShift()).id}/movements`, 'POST');
    assert.ok(header(sent, 'x-approval-id'));
    assert.equal(JSON.parse(sent.body).reason, 'Инкассация');
  });

  it('deposit and withdrawal; the Kazakh screen sends "Закупка"; a 403 cash_out_approval asks a colleague and the same key goes again', async () => {
    await cloud.control('/__fake/shift', { openingCash: 5_000_000 });
    await loginAs(CASHIER);
    await reload();
    await toShiftScreen();
    const path = `/core/shifts/${(await fakeShift()).id}/movements`;
    await move('deposit', '5000', 'change');
    await shows('Внесение: 5 000 ₸');
    await closeToasts();

    await inPage('await app.setLanguage("kk");');
    await click('shift-withdrawal');
    await appears('movement-dialog');
    await keypad('3000');
    await click('[data-testid=movement-reasons] [data-reason=purchase]');
    await shows('Сатып алу');
    await shots('withdrawal-kk', { inView: ['[data-testid=movement-save]'] });
    await click('movement-save');
    await shows('Алу: 3 000 ₸');
    assert.equal(JSON.parse((await cloud.requests(path, 'POST')).at(-1).body).reason, 'Закупка');
    await inPage('await app.setLanguage("ru");');
    await closeToasts();

    await cloud.control('/__fake/shift', { cashOutApproval: true });
    const before = (await cloud.requests(path, 'POST')).length;
    await move('withdrawal', '2000', 'supplier');
    await approve();
    await shows('Изъятие: 2 000 ₸');
    await cloud.control('/__fake/shift', { cashOutApproval: false });
    const tries = (await cloud.requests(path, 'POST')).slice(before);
    assert.equal(tries.length, 2);
    assert.equal(header(tries[0], 'x-approval-id'), undefined);
    assert.ok(header(tries[1], 'x-approval-id'));
    assert.equal(header(tries[0], 'idempotency-key'), header(tries[1], 'idempotency-key'));
    assert.deepEqual(JSON.parse(tries[1].body), JSON.parse(tries[0].body));
    await shows('Оплата поставщику');
  });

  it('the X report: shown, printed, changes nothing', async () => {
    await toShiftScreen();
    await click('shift-x-report');
    await appears('x-report-dialog');
    await shows(`X-отчёт · смена № ${(await fakeShift()).number}`);
    await shows('Наличные в ящике');
    await shots('x-report', { inView: ['[data-testid=x-report-print]'] });
    await app.invoke('stub_clear');
    await click('x-report-print');
    await shows('Отчёт печатается.');
    await waitFor('the X on paper', async () => (await stubTexts()).some((t) => t.includes('X-ОТЧЁТ')));
    await click('x-report-close');
    await gone('x-report-dialog');
  });

  it('closing: open tables carried with a colleague\'s approval, a blind count 500 ₸ short, no key, the Z printed; "Z-отчёт ещё раз" prints the copy', async () => {
    // A table order still open; the drawer should hold 50 000 ₸.
    await cloud.control('/__fake/put-order', {
      id: TABLE_ORDER,
      number: 44,
      locationId: LOC,
      status: 'accepted',
      total: 120_000,
      table: { id: '00000000-0000-4000-8000-0000000007e1', name: '7', hallName: 'Зал' },
      payments: [],
    });
    const s = await fakeShift();
    await cloud.control('/__fake/shift', { openingCash: s.openingCash + 5_000_000 - s.expectedCash });
    await reload();
    await toShiftScreen();
    await says('Наличные в ящике по расчёту 50 000 ₸');
    await shows('Открытых столов: 1 — перед закрытием их нужно закрыть или перенести.');
    await shots('open', { inView: ['[data-testid=shift-close]'] });

    await click('shift-close');
    await waitFor('the tables step', async () => (await attr('[data-testid=close-dialog]', 'data-step')) === 'tables');
    await shows('Стол 7 · Зал · № 44');
    await shots('close-tables', { inView: ['[data-testid=close-carry]'] });
    await click('close-carry');
    await shows('Открытые столы (1) перейдут на следующую смену.');
    await shots('close-count', { inView: ['[data-testid=close-next]'] });
    const dialog = await app.driver.executeScript('return document.querySelector("[data-testid=close-dialog]").innerText');
    assert.ok(!dialog.replace(/[\u00a0\u202f]/g, ' ').includes('50 000'), `the count is blind: ${dialog}`);
    const card = await app.driver.executeScript('return document.querySelector("[data-testid=shift-cash]").innerText');
    assert.ok(!card.replace(/[\u00a0\u202f]/g, ' ').includes('50 000'), `nor the cash card behind the dialog: ${card}`);
    await keypad('49500');
    await click('close-next');
    await says('По расчёту 50 000 ₸');
    await says('Недостача 500 ₸');
    await shows('В ящике меньше, чем по расчёту.');
    await shots('close-confirm', { inView: ['[data-testid=close-confirm]'] });
    await app.invoke('stub_clear');
    await click('close-confirm');
    await approve();
    await shows(`Смена № ${s.number} закрыта`);
    await shows('Недостача 500 ₸. Отчёт печатается.');
    const [close] = await cloud.requests(`/core/shifts/${s.id}/close`, 'POST');
    assert.equal(header(close, 'idempotency-key'), undefined, 'a close carries no key');
    assert.ok(header(close, 'x-approval-id'));
    assert.deepEqual(JSON.parse(close.body), { countedCash: 4_950_000, carryOpenOrders: true });
    await waitFor('the Z on paper', async () => (await stubTexts()).some((t) => t.includes('Z-ОТЧЁТ') && t.includes('ПЕРЕНЕСЕНЫ НЕЗАКРЫТЫЕ СТОЛЫ')));
    const z = (await stubTexts()).find((t) => t.includes('Z-ОТЧЁТ'));
    assert.match(z, /Недостача +-500 тг/);

    await shiftIs('closed');
    assert.deepEqual(await navIds(), ['shift', 'settings']);
    await says('Недостача 500 ₸');
    await closeToasts();
    await shots('closed', { inView: ['[data-testid=shift-z-again]'] });
    await app.invoke('stub_clear');
    await click('shift-z-again');
    await shows('Z-отчёт');
    await waitFor('the copy on paper', async () => (await stubTexts()).some((t) => t.includes(`Смена № ${s.number} (КОПИЯ)`)));
  });

  it('a close applied by the server whose answer is lost finishes as closed, with one request and the Z', async () => {
    const s = await openWithTheLastCount();
    // The carried table is settled meanwhile: nothing open at tables.
    await cloud.control('/__fake/put-order', { id: TABLE_ORDER, number: 44, locationId: LOC, status: 'cancelled', total: 120_000, payments: [] });
    await reload();
    await toShiftScreen();
    await cloud.control('/__fake/order-after-apply', { path: `/core/shifts/${s.id}/close`, times: 1 });
    await click('shift-close');
    await waitFor('the count step', async () => (await attr('[data-testid=close-dialog]', 'data-step')) === 'count');
    await keypad(String(s.expectedCash / 100));
    await click('close-next');
    await app.invoke('stub_clear');
    await click('close-confirm');
    await shows(`Смена № ${s.number} закрыта`);
    await shows('Наличные сходятся.');
    await shiftIs('closed');
    assert.equal((await cloud.requests(`/core/shifts/${s.id}/close`, 'POST')).length, 1);
    await waitFor('the Z on paper', async () => (await stubTexts()).some((t) => t.includes('Z-ОТЧЁТ') && t.includes(`Смена № ${s.number}`)));
    // The Z the server answered afterwards can be printed again.
    await closeToasts();
    await appears('[data-testid=shift-z-again]');
  });

  it('money of the shift still on the till keeps it open: a refused payment, then a taken counter payment', async () => {
    const s = await openWithTheLastCount();
    await toShiftScreen();

    // A payment queued while the server was down, refused when it was sent.
    await cloud.control('/__fake/op-outcome', { kind: 'payment.record', result: { status: 'rejected', rejection: { code: 'bad', message: 'Оплата отклонена' } } });
    const order = await inPage.value('return (await window.__tillApp.server().createOrder({ locationId: args[0], type: "pickup", items: [{ menuItemId: args[1], qty: 1 }] }, "e2e-shift-refused")).order;', LOC, DISH.id);
    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    const queued = await inPage('return await s.tillOps.recordPayment(args[0], { method: "cash", amount: 50000, received: 50000 }, "till:e2e-shift-refused-pay", args[1]);', order, s.id);
    assert.equal(queued.ok, true, JSON.stringify(queued));
    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await waitFor('the payment refused', async () => (await app.outbox('errors')).some((r) => r.kind === 'payment.record'), { timeoutMs: 30_000 });
    await connectionIs(inPage, 'online', { settled: true });
    await reload();
    await shows('Смену не закрыть: не отправлено 1 операция этой смены — разберите их в настройках, раздел «Синхронизация».');
    assert.equal(await attr('[data-testid=shift-close]', 'disabled'), '');
    for (const row of (await app.invoke('outbox_list', { tab: 'errors', limit: 50 })).value ?? []) {
      assert.equal((await app.invoke('outbox_dismiss', { seq: row.seq ?? row.op?.seq })).ok, true);
    }
    await inPage('await app.syncNow();');

    // A counter payment taken in an order not finished yet.
    await inPage('await s.wip.save({ membershipId: args[0], name: "Дана", savedAt: Date.now(), cart: null, payment: { draft: null, pending: [{ method: "cash", amount: 200000 }] } });', WAITER.membershipId);
    await reload();
    await shows('Смену не закрыть: 1 незавершённый заказ с принятой оплатой (2 000 ₸)');
    assert.equal(await attr('[data-testid=shift-close]', 'disabled'), '');
    await inPage('await s.wip.clear(args[0]);', WAITER.membershipId);
    await reload();
    await waitFor('the close offered again', async () => (await attr('[data-testid=shift-close]', 'disabled')) === null);
    assert.equal((await cloud.requests(`/core/shifts/${s.id}/close`, 'POST')).length, 0);
  });
});
