// Payments in the real window against the fake-cloud program: the payment screen opened through
// the test hook as the feed and the counter will open it, cash with change, card, transfer and QR
// in parts, one request per double press, a retry after lost answers with the same key, the
// receipt on the stub printer and its later copy, no receipt printer; a new order paid in parts
// and created in one request; refund, cancel and reject with a colleague's approval; screenshots of
// each at both sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, sealPassOf, connectionIs, PAGE_APP, PAGE_SERVICES } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const BOSS = { membershipId: '00000000-0000-4000-8000-00000000e001', name: 'Данияр', pin: '482915' };
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const DISH = { id: '00000000-0000-4000-8000-00000000b345', name: 'Сет', price: 345_000 };

// A counter order of one set, as the counter screen hands it to the payment screen.
const dishDraft = (key) => ({
  key,
  request: { locationId: LOCATION, type: 'pickup', source: 'pos', items: [{ menuItemId: DISH.id, qty: 1 }] },
  quote: {
    currency: 'KZT',
    type: 'pickup',
    lines: [{ menuItemId: DISH.id, name: DISH.name, unitPrice: DISH.price, qty: 1, total: DISH.price, modifiers: [] }],
    subtotal: DISH.price,
    deliveryFee: 0,
    total: DISH.price,
  },
});

describe('payments in the window', { skip }, () => {
  let cloud;
  let app;
  let orderNo = 0;

  const inPage = pageRunner(() => app, { s: PAGE_SERVICES, app: PAGE_APP });
  const { text, shows, click, present, appears, gone, type, press, keypad, closeToasts, shots, approveAs } = screenOf(() => app, 'payments');

  // An order of the server: `qty` sets of 3 450 ₸, created through the page's server client.
  async function serverOrder(qty = 1) {
    orderNo += 1;
    const r = await inPage(
      'return (await window.__tillApp.server().createOrder({ locationId: args[0], type: "pickup", items: [{ menuItemId: args[1], qty: args[2] }] }, args[3])).order;',
      LOCATION,
      DISH.id,
      qty,
      `e2e-pay-order-${orderNo}`,
    );
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.v;
  }
  const online = () => connectionIs(inPage, 'online', { settled: true });
  const openPayment = async (what) => {
    await online();
    // The frame's toast of the last payment sits over the top of the screen for 5 s: closed first.
    await closeToasts();
    const r = await inPage('s.open.payment(args[0]);', what);
    assert.equal(r.ok, true, JSON.stringify(r));
    await appears('[data-testid=payment-screen][data-loaded=true]');
  };
  // The colleague confirms in the approval dialog.
  const approve = (shotName) => approveAs(BOSS, shotName);
  const paidToast = async (number) => shows(`Заказ № ${number} оплачен`);
  const leave = () => gone('payment-screen');

  // The receipt goes to the chosen receipt printer, else to the first printer: "no receipt
  // printer" means no printer at all.
  let printers = [];
  async function setReceiptPrinter(on) {
    const config = await app.configure((c) => ({ ...c, printers: on ? printers : [], receipts: { ...c.receipts, autoPrint: true, printerId: on ? 'receipt' : null } }));
    await inPage('await app.updateConfig(() => args[0]);', config);
  }
  const stubText = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/order-menu-item', { id: DISH.id, name: DISH.name, price: DISH.price });
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', {
      membershipId: 'm1',
      name: 'Айгуль',
      pin: PIN,
      grants: { 'orders.pay': 'all', 'orders.create': 'all', 'orders.view': 'all' },
    });
    await cloud.control('/__fake/staff', { ...BOSS, grants: { 'orders.refund': 'all', 'orders.cancel': 'all' } });
    // A colleague at the counter: the counter screen shows the others' unfinished payments.
    await cloud.control('/__fake/staff', { membershipId: 'm2', name: 'Ерлан', pin: '582046', grants: { 'orders.view': 'all', 'orders.create': 'all', 'orders.refund': 'all' } });
    app = await startApp({ cloud });
    await app.ready('__tillApp', '__tillServices');
    await pairAndLogin(app, cloud, { code: 'PAY-1', inPage });
    // The colleague logs in once on this till, so that the till holds the colleague's offline pass.
    await sealPassOf(app, inPage, BOSS);
    const login = await inPage('await app.loginOnline("m1", args[0]);', PIN);
    assert.equal(login.ok, true, JSON.stringify(login));
    await waitFor('the main shell and the payment hook', async () => (await inPage('return app.phase === "main" && !!s.open && !!app.tillOps;')).v === true, {
      timeoutMs: 20_000,
    });
    const printer = await app.stubPrinter();
    printers = [printer('receipt'), printer('kitchen', { kitchenDefault: true })];
    await setReceiptPrinter(true);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('cash: quick sums, 5 000 against 3 450 pays with change 1 550, the receipt prints and a copy says "КОПИЯ"', async () => {
    const order = await serverOrder();
    await openPayment({ order });
    await shows('Без сдачи');
    await click('quick-sum-3');
    await shows('Сдача');
    await shots('cash', { inView: ['[data-testid=payment-pay]', '[data-slot=numpad]'] });
    await app.invoke('stub_clear');
    await cloud.control('/__fake/clear-log');
    await click('payment-pay');
    await paidToast(order.number);
    await shows('Сдача 1 550');
    await shows('Чек печатается.');
    await leave();
    const [post] = await cloud.requests(`/core/orders/${order.id}/payments`, 'POST');
    assert.deepEqual(JSON.parse(post.body), { method: 'cash', amount: 345_000, received: 500_000 });
    assert.match(header(post, 'idempotency-key'), /^till:[0-9a-f-]{36}$/);
    assert.ok(header(post, 'x-staff-session'));
    await waitFor('the receipt on the stub', async () => (await stubText()).some((t) => t.includes('5 000') || t.includes('5000')));
    const paid = (await cloud.order(order.id));
    assert.equal(paid.payment.status, 'paid');
    await app.invoke('stub_clear');
    const copy = await inPage('return app.printReceipt(args[0], { reprint: true });', paid);
    assert.equal(copy.ok, true, JSON.stringify(copy));
    await waitFor('the copy on the stub', async () => (await stubText()).some((t) => t.includes('КОПИЯ')));
  });

  it('card for part, then Kaspi QR, transfer and Halyk QR for the rest, each its own request and key', async () => {
    const order = await serverOrder();
    await openPayment({ order });
    await cloud.control('/__fake/clear-log');
    await click('pay-method-card');
    await shows('Проведите оплату на терминале');
    await shots('card', { inView: ['[data-testid=payment-pay]'] });
    await click('payment-other-sum');
    await keypad('1000');
    await shots('keypad', { inView: ['[data-testid=payment-pay]', '[data-slot=numpad]'] });
    await click('payment-pay');
    await shows('Карта: 1 000 ₸ принято');
    for (const [method, sum] of [
      ['kaspi_qr', '500'],
      ['transfer', '450'],
    ]) {
      await click(`pay-method-${method}`);
      await click('payment-other-sum');
      await keypad(sum);
      await click('payment-pay');
      await shows('принято');
    }
    await click('pay-method-halyk_qr');
    await shows('Оплата прошла · 1 500');
    await click('payment-pay');
    await paidToast(order.number);
    await leave();
    const posts = await cloud.requests(`/core/orders/${order.id}/payments`, 'POST');
    assert.deepEqual(
      posts.map((p) => JSON.parse(p.body)),
      [
        { method: 'card', amount: 100_000 },
        { method: 'kaspi_qr', amount: 50_000 },
        { method: 'transfer', amount: 45_000 },
        { method: 'halyk_qr', amount: 150_000 },
      ],
    );
    assert.equal(new Set(posts.map((p) => header(p, 'idempotency-key'))).size, 4);
  });

  it('two presses in one frame send one request', async () => {
    const order = await serverOrder();
    await openPayment({ order });
    await click('quick-sum-0');
    await cloud.control('/__fake/clear-log');
    await app.driver.executeScript('const b = document.querySelector("[data-testid=payment-pay]"); b.click(); b.click();');
    await paidToast(order.number);
    await leave();
    assert.equal((await cloud.requests(`/core/orders/${order.id}/payments`, 'POST')).length, 1);
  });

  it('three lost answers on a counter order: the payment is saved on the till under the same key', async () => {
    const order = await serverOrder();
    await openPayment({ order });
    await click('pay-method-card');
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/script', { method: 'POST', path: `/core/orders/${order.id}/payments`, status: 503, body: '{}', times: 3 });
    await click('payment-pay');
    await shows(`Заказ № ${order.number} оплачен · сохранено на кассе`, 30_000);
    await leave();
    const posts = await cloud.requests(`/core/orders/${order.id}/payments`, 'POST');
    assert.equal(posts.length, 3);
    const keys = new Set(posts.map((p) => header(p, 'idempotency-key')));
    assert.equal(keys.size, 1);
    const rows = await inPage('return (await app.outbox.list("sent", 50)).concat(await app.outbox.list("unsent", 50)).filter((r) => r.kind === "payment.record");');
    assert.ok(rows.v.some((r) => r.idempotencyKey === [...keys][0] && r.orderId === order.id), JSON.stringify(rows).slice(0, 800));
  });

  it('three lost answers on a table order: not saved, the attempt is held, a press again has the same key and pays once', async () => {
    // A table order the till has not seen yet, put on the server as the floor would have it.
    const made = await serverOrder();
    const order = { ...made, id: '00000000-0000-4000-8000-0000000c0005', number: 905, type: 'dine_in', table: { id: '00000000-0000-4000-8000-0000000c0001', name: '5', hallName: 'Зал' } };
    await cloud.control('/__fake/put-order', order);
    await openPayment({ order, from: 'table' });
    await shows('К столу');
    await click('pay-method-card');
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/script', { method: 'POST', path: `/core/orders/${order.id}/payments`, status: 503, body: '{}', times: 3 });
    await click('payment-pay');
    await shows('повтор не спишет деньги дважды', 30_000).catch(async (e) => {
      const rows = await inPage('return (await app.outbox.list("unsent", 50)).map((r) => [r.kind, r.orderId, r.idempotencyKey]);');
      const posts = (await cloud.requests(`/core/orders/${order.id}/payments`, 'POST')).map((p) => p.body);
      throw new Error(`${e.message}\nrows ${JSON.stringify(rows)}\nposts ${JSON.stringify(posts)}`);
    });
    await shots('error', { inView: ['[data-testid=payment-pay], [data-testid=payment-blocked]'] });
    // The attempt is held: another method cannot be chosen until an answer.
    assert.equal(await app.driver.executeScript('return document.querySelector("[data-testid=pay-method-cash]").disabled'), true);
    await waitFor('the pay button again', () => app.driver.executeScript('const b = document.querySelector("[data-testid=payment-pay]"); return !!b && !b.disabled'), {
      timeoutMs: 30_000,
    });
    await click('payment-pay');
    await paidToast(order.number);
    await leave();
    const posts = await cloud.requests(`/core/orders/${order.id}/payments`, 'POST');
    assert.equal(posts.length, 4);
    assert.equal(new Set(posts.map((p) => header(p, 'idempotency-key'))).size, 1);
    const paid = (await cloud.order(order.id));
    assert.equal(paid.payments.length, 1);
  });

  it('a table payment applied at the server whose answer was lost is sent again under its key and paid once', async () => {
    const made = await serverOrder();
    const order = { ...made, id: '00000000-0000-4000-8000-0000000c0006', number: 906, type: 'dine_in', table: { id: '00000000-0000-4000-8000-0000000c0001', name: '6', hallName: 'Зал' } };
    await cloud.control('/__fake/put-order', order);
    await openPayment({ order, from: 'table' });
    await click('pay-method-card');
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/order-after-apply', { path: `/core/orders/${order.id}/payments`, times: 1 });
    await click('payment-pay');
    await paidToast(order.number);
    await leave();
    // The first request was applied and its answer lost; the same key again is the server's replay.
    const posts = await cloud.requests(`/core/orders/${order.id}/payments`, 'POST');
    assert.ok(posts.length >= 2, `${posts.length} requests`);
    assert.equal(new Set(posts.map((p) => header(p, 'idempotency-key'))).size, 1);
    const paid = (await cloud.order(order.id));
    assert.equal(paid.payments.length, 1);
    assert.equal(paid.payment.status, 'paid');
  });

  it('a new order refused with 422 keeps its parts: everything entered, "Повторить" sends the same request again', async () => {
    const draft = dishDraft('till:00000000-0000-4000-8000-0000000d0002');
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/script', {
      method: 'POST',
      path: '/core/orders',
      status: 422,
      body: JSON.stringify({ code: 'item_unavailable', message: 'Позиция недоступна', details: {} }),
    });
    await openPayment({ draft });
    await click('pay-method-kaspi_qr');
    await click('payment-pay');
    await shows('Позиция недоступна');
    await shows('Все оплаты введены');
    await shots('all-entered', { inView: ['[data-testid=payment-retry]'] });
    await click('payment-retry');
    await shows('Без сдачи.');
    await leave();
    const posts = await cloud.requests('/core/orders', 'POST');
    assert.equal(posts.length, 2);
    assert.equal(posts[0].body, posts[1].body);
    assert.deepEqual(posts.map((p) => header(p, 'idempotency-key')), [draft.key, draft.key]);
  });

  it("server down: a cash part is saved on the till with the due the till's view holds; back online it is applied once", async () => {
    const order = await serverOrder();
    await openPayment({ order });
    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    await shows('Без связи касса не проверит оплату', 5000).catch(() => {});
    await click('pay-method-cash');
    await keypad('2000');
    await shots('offline', { inView: ['[data-testid=payment-pay]', '[data-slot=numpad]'] });
    await click('payment-pay');
    await shows('Наличные: 2 000 ₸ принято (сохранено на кассе)');
    const view = await inPage('return (await app.outbox.view(args[0])).payment;', order.id);
    assert.equal(view.v.due, 145_000, JSON.stringify(view));
    assert.ok((await text()).includes('1 450'), 'the screen shows the due of the till\'s view');
    const [row] = (await inPage('return (await app.outbox.list("unsent", 50)).filter((r) => r.orderId === args[0]);', order.id)).v;
    assert.equal(row.kind, 'payment.record');
    assert.deepEqual(
      { method: row.payload.method, amount: row.payload.amount, received: row.payload.received },
      { method: 'cash', amount: 200_000, received: 200_000 },
    );
    await click('payment-back');
    await leave();
    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await waitFor('the payment applied', async () => (await cloud.read('/__fake/applied')).some((a) => a.idempotencyKey === row.idempotencyKey), { timeoutMs: 30_000 });
    const applied = (await cloud.read('/__fake/applied')).filter((a) => a.idempotencyKey === row.idempotencyKey);
    assert.equal(applied.length, 1);
    await online();
  });

  it('without a receipt printer the toast says so and the payment stands', async () => {
    await setReceiptPrinter(false);
    const order = await serverOrder();
    await openPayment({ order });
    await click('quick-sum-0');
    await click('payment-pay');
    await shows('Принтер для чеков не настроен.');
    await leave();
    assert.equal((await cloud.order(order.id)).payment.status, 'paid');
    await setReceiptPrinter(true);
  });

  it('a new order: card 1 000 is only kept and survives the lock; another member sees it; cash 3 000 creates it with both in one request, change 550', async () => {
    const draft = dishDraft('till:00000000-0000-4000-8000-0000000d0001');
    await cloud.control('/__fake/clear-log');
    await openPayment({ draft });
    await click('pay-method-card');
    await click('payment-other-sum');
    await keypad('1000');
    await click('payment-pay');
    await shows('Карта: 1 000 ₸ принято');
    await shots('new-order', { inView: ['[data-testid=payment-pay]'] });
    assert.equal((await cloud.requests('/core/orders', 'POST')).length, 0);
    // The till locks: another member sees the unfinished payment; the same member gets it back.
    await inPage('app.endSession(null, { logout: true });');
    await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff');
    assert.equal((await inPage('await app.loginOnline("m2", "582046");')).ok, true);
    await shows('Незавершённый заказ Айгуль: принято 1 000 ₸');
    await shows('Продолжить его может только Айгуль');
    await shots('others-work');
    await inPage('app.endSession(null, { logout: true });');
    await waitFor('the staff phase again', async () => (await inPage('return app.phase;')).v === 'staff');
    assert.equal((await inPage('await app.loginOnline("m1", args[0]);', PIN)).ok, true);
    await shows('Оплата не была завершена: уже принято 1 000 ₸. Завершите её.');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await shows('Введено (уйдёт вместе с заказом)');
    await closeToasts();
    await click('pay-method-cash');
    await keypad('3000');
    await click('payment-pay');
    await shows('Сдача 550');
    await leave();
    const posts = await cloud.requests('/core/orders', 'POST');
    assert.equal(posts.length, 1);
    assert.equal(header(posts[0], 'idempotency-key'), draft.key);
    assert.deepEqual(JSON.parse(posts[0].body).payments, [
      { method: 'card', amount: 100_000 },
      { method: 'cash', amount: 245_000, received: 300_000 },
    ]);
  });

  it('a refund of two payments with a colleague\'s approval: one request with the approval id, which serves once', async () => {
    const order = await serverOrder();
    for (const [key, part] of [
      ['e2e-r1', { method: 'card', amount: 100_000 }],
      ['e2e-r2', { method: 'cash', amount: 245_000, received: 245_000 }],
    ]) {
      const r = await inPage('return window.__tillApp.server().recordPayment(args[0], args[1], args[2]);', order.id, part, key);
      assert.equal(r.ok, true, JSON.stringify(r));
    }
    const paid = (await cloud.order(order.id));
    await cloud.control('/__fake/clear-log');
    await closeToasts();
    await inPage('s.open.refund(args[0], false);', paid);
    await appears('refund-dialog');
    await shows('Возврат подтверждает сотрудник с правом на возвраты');
    await click('[data-testid=refund-reasons] [data-reason=guest]');
    await shots('refund');
    await click('refund-confirm');
    await shows('Возврат всех оплат (2)');
    await approve('approval');
    await shows(`Возврат по заказу № ${order.number} оформлен`);
    const [refund] = await cloud.requests(`/core/orders/${order.id}/refund`, 'POST');
    assert.deepEqual(JSON.parse(refund.body), { reason: 'Гость отказался' });
    const approvalId = header(refund, 'x-approval-id');
    assert.ok(approvalId, 'the refund carries the approval');
    assert.equal((await cloud.order(order.id)).payment.status, 'refunded');
    // The approval served its request: another request with it is refused.
    const again = await inPage('try { await window.__tillApp.server().refundOrder(args[0], { reason: "x" }, "e2e-r3", args[1]); return "ok"; } catch (e) { return e.status; }', order.id, approvalId);
    assert.equal(again.v, 403);
  });

  it('cancel with a trimmed reason of its own and a colleague\'s approval; reject refused once accepted', async () => {
    const order = await serverOrder();
    await cloud.control('/__fake/clear-log');
    await closeToasts();
    await inPage('s.open.cancel(args[0]);', order);
    await appears('cancel-dialog');
    await click('[data-testid=cancel-reasons] [data-reason=other]');
    await type('cancel-reason-text', '  Гость ушёл  ');
    await shots('cancel');
    await click('cancel-confirm');
    await approve();
    await waitFor('the cancelled order', async () => (await cloud.order(order.id)).status === 'cancelled');
    const [status] = await cloud.requests(`/core/orders/${order.id}/status`, 'POST');
    assert.deepEqual(JSON.parse(status.body), { status: 'cancelled', reason: 'Гость ушёл' });
    assert.ok(header(status, 'x-approval-id'));

    const other = await serverOrder();
    await inPage('await window.__tillApp.server().acceptOrder(args[0]);', other.id);
    await closeToasts();
    await inPage('s.open.reject(args[0]);', other);
    await appears('reject-dialog');
    assert.ok((await text()).includes('Не доставляем сюда'));
    // Before the reason: the dialog starts over when its title changes, as it does in the other
    // language of the screenshots.
    await shots('reject');
    await click('[data-testid=reject-reasons] [data-reason=too_busy]');
    await click('reject-confirm');
    await approve();
    await shows('Заказ уже принят — отклонить нельзя. Если нужно, отмените его.');
  });

  it('server down: a refund signed by the colleague\'s offline pass is saved on the till; the next refund asks again', async () => {
    await waitFor('my sealed pass', async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === 'm1'));
    const orders = [];
    for (const key of ['e2e-off-1', 'e2e-off-2']) {
      const o = await serverOrder();
      const r = await inPage('return window.__tillApp.server().recordPayment(args[0], args[1], args[2]);', o.id, { method: 'cash', amount: 345_000, received: 345_000 }, key);
      assert.equal(r.ok, true, JSON.stringify(r));
      orders.push(await cloud.order(o.id));
    }
    await online();
    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    await closeToasts();
    await inPage('s.open.refund(args[0], true);', orders[0]);
    await appears('refund-dialog');
    await click('[data-testid=refund-reasons] [data-reason=method]');
    await click('refund-confirm');
    await approve('offline-approval');
    await shows(`Возврат по заказу № ${orders[0].number} сохранён на кассе`);
    const rows = (await inPage('return (await app.outbox.list("unsent", 50)).filter((r) => r.orderId === args[0]);', orders[0].id)).v;
    // The member may not cancel, so the cancel box asked for by the host is not offered.
    assert.deepEqual(rows.map((r) => r.kind), ['payment.refund']);
    assert.equal(rows[0].approver?.membershipId, BOSS.membershipId, JSON.stringify(rows[0]).slice(0, 600));
    assert.equal(rows[0].payload.reason, 'Не тот способ оплаты');
    // The colleague's pass signed that refund only: the next one asks again.
    await closeToasts();
    await inPage('s.open.refund(args[0], false);', orders[1]);
    await appears('refund-dialog');
    await click('[data-testid=refund-reasons] [data-reason=guest]');
    await click('refund-confirm');
    await waitFor('the approval asked again', async () => (await text()).includes(BOSS.name));
    await press(Key.ESCAPE);
    await waitFor('the approval closed', async () => !(await text()).includes('Нужно подтверждение'));
    assert.ok(await present('[data-testid=refund-dialog]'));
    await click('refund-keep');
    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await online();
  });

  it('a 401 to a payment ends the session', async () => {
    const order = await serverOrder();
    await openPayment({ order });
    await click('quick-sum-0');
    await cloud.control('/__fake/script', {
      method: 'POST',
      path: `/core/orders/${order.id}/payments`,
      status: 401,
      body: JSON.stringify({ code: 'staff_session_invalid', message: 'No session' }),
    });
    await click('payment-pay');
    await shows('Сессия завершена — войдите снова.');
    assert.equal((await inPage('return app.phase;')).v, 'staff');
  });
});
