// Payments in the real window while the server is down, against the fake-cloud program that applies
// the till's operations to its orders once it is back: a new counter order paid on the payment
// screen becomes one order.create row with its payments and the till's own number (till code 3 from
// the heartbeat), its kitchen ticket and receipt print on the stub printer; the parts paid on an
// existing order become payment.record rows with the due of the till's view. Server back: each
// operation is applied once, its proofs hold and the server's totals are the till's.
//
// Each case takes the server down and queues what it checks itself; the cases share a till, and
// each starts with the server up and nothing left to send. After a failed case the next one starts
// a fresh till, so that one slow moment fails one case.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, sleep, pageRunner, pairAndLogin, connectionIs, serverDown, serverUp, sharedTill, PAGE_APP, PAGE_SERVICES } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const DISH = { id: '00000000-0000-4000-8000-00000000b345', name: 'Сет', price: 345_000 };

let cloud;
let app;

const inPage = pageRunner(() => app, { s: PAGE_SERVICES, app: PAGE_APP });
const { text, shows, click, present, appears, gone, type, keypad, closeToasts, shots: screenShots } = screenOf(() => app, 'payments');
const open = async (what) => {
  await closeToasts();
  const r = await inPage('s.open.payment(args[0]);', what);
  assert.equal(r.ok, true, JSON.stringify(r));
  await appears('[data-testid=payment-screen][data-loaded=true]');
};
const leave = () => gone('payment-screen');
const unsent = async () => (await inPage('return await app.outbox.list("unsent", 100);')).v;
// Screenshots at both sizes, with no sideways scroll and no label spilling out of its button (a
// long Kazakh word in a narrow one did).
const shots = (name) => screenShots(name, { noSpill: '[data-testid=payment-screen] button' });
const newServerOrder = async (key) => {
  const made = await inPage(
    'return (await window.__tillApp.server().createOrder({ locationId: args[0], type: "pickup", items: [{ menuItemId: args[1], qty: 1 }] }, args[2])).order;',
    LOCATION,
    DISH.id,
    key,
  );
  assert.equal(made.ok, true, JSON.stringify(made));
  return made.v;
};
const stubText = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));

// A paired till logged in as the cashier, with the stub printer as receipt and kitchen printer;
// `heartbeat` adds to what the fake's heartbeat answers.
async function startTill(code, heartbeat = {}) {
  cloud = await startCloud();
  await cloud.control('/__fake/order-menu-item', { id: DISH.id, name: DISH.name, price: DISH.price });
  await cloud.control('/__fake/shift', { open: true });
  // Till code 3: the till's own order numbers are 3001, 3002, ...
  await cloud.control('/__fake/heartbeat', { tillCode: 3, ...heartbeat });
  await cloud.control('/__fake/staff', {
    membershipId: 'm1',
    name: 'Айгуль',
    pin: PIN,
    grants: { 'orders.pay': 'all', 'orders.create': 'all', 'orders.view': 'all', 'orders.cancel': 'all' },
  });
  app = await startApp({ cloud });
  await app.ready('__tillApp', '__tillServices');
  await pairAndLogin(app, cloud, { code, membershipId: 'm1', pin: PIN, inPage });
  await waitFor('the main shell and the payment hook', async () => (await inPage('return app.phase === "main" && !!s.open && !!app.tillOps;')).v === true, {
    timeoutMs: 20_000,
  });
  // The actor signs offline operations with the pass sealed behind the login.
  await waitFor('my sealed pass', async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === 'm1'), { timeoutMs: 20_000 });
  const printer = await app.stubPrinter();
  const next = await app.configure((config) => ({
    ...config,
    printers: [printer('receipt'), printer('kitchen', { kitchenDefault: true })],
    receipts: { ...config.receipts, autoPrint: true, printerId: 'receipt' },
  }));
  await inPage('await app.updateConfig(() => args[0]);', next);
}

describe('payments with the server down', { skip }, () => {
  let tills = 0;

  // A new counter order of two sets paid offline on the payment screen, card 1 000 kept and cash
  // 10 000 covering the rest: one order.create row under `key` with both payments and the till's
  // own number, its kitchen ticket and receipt on the stub. Answers the row's opId, orderId, total
  // and number.
  const payNewOrderOffline = async (key) => {
    await app.invoke('stub_clear');
    const draft = {
      key,
      request: { locationId: LOCATION, type: 'pickup', source: 'pos', items: [{ menuItemId: DISH.id, qty: 2 }] },
      quote: {
        currency: 'KZT',
        type: 'pickup',
        lines: [{ menuItemId: DISH.id, name: DISH.name, unitPrice: DISH.price, qty: 2, total: 2 * DISH.price, modifiers: [] }],
        subtotal: 2 * DISH.price,
        deliveryFee: 0,
        total: 2 * DISH.price,
      },
    };
    await open({ draft });
    // Card 1 000 is only kept; cash 10 000 covers the rest (5 900) with change 4 100.
    await click('pay-method-card');
    await click('payment-other-sum');
    await keypad('1000');
    await click('payment-pay');
    await shows('Карта: 1 000 ₸');
    await click('pay-method-cash');
    await keypad('10000');
    await click('payment-pay');
    const number = await waitFor('"Заказ № … оплачен"', async () => Number(/Заказ № (\d+) оплачен/.exec(await text())?.[1] ?? 0), { timeoutMs: 30_000 });
    await shows('Сдача 4 100');
    await leave();

    const rows = (await unsent()).filter((r) => r.kind === 'order.create');
    assert.equal(rows.length, 1, JSON.stringify(rows).slice(0, 1500));
    const [row] = rows;
    assert.equal(row.idempotencyKey, draft.key);
    assert.equal(row.payload.order.number, number);
    assert.equal(row.payload.order.total, 2 * DISH.price);
    assert.deepEqual(
      (row.payload.payments ?? []).map((p) => [p.method, p.amount, p.received ?? null]),
      [
        ['card', 100_000, null],
        ['cash', 590_000, 1_000_000],
      ],
    );
    assert.ok(row.actor?.proof, 'the actor signed the operation');
    const made = { opId: row.opId, orderId: row.orderId ?? row.payload.order.id, total: row.payload.order.total, number };

    assert.equal((await app.invoke('journal_printed', { key: `kitchen:${made.orderId}:0` })).value, true);
    await waitFor('the kitchen ticket and the receipt on the stub', async () => {
      const printed = await stubText();
      return printed.length >= 2 && printed.every((t) => t.includes(String(number)));
    });
    assert.ok((await stubText()).some((t) => /10\s?000/.test(t)), 'the receipt shows the cash received');
    return made;
  };

  // Two parts of the existing counter order `order` paid offline, card 1 000 and Kaspi QR 450:
  // two payment.record rows, each with the due of the till's view. Answers their opIds.
  const payPartsOffline = async (order) => {
    await open({ order });
    for (const [method, sum, due] of [
      ['card', '1000', 245_000],
      ['kaspi_qr', '450', 200_000],
    ]) {
      await click(`pay-method-${method}`);
      await click('payment-other-sum');
      await keypad(sum);
      await click('payment-pay');
      await shows('сохранено на кассе');
      const view = await inPage('return (await app.outbox.view(args[0])).payment;', order.id);
      assert.equal(view.v.due, due, JSON.stringify(view));
      const shown = (due / 100).toLocaleString('ru-RU').replace(/\s/g, ' ');
      await waitFor(`the due ${shown} on screen`, async () => (await text()).includes(shown));
      await closeToasts();
    }
    await click('payment-back');
    await leave();
    const rows = (await unsent()).filter((r) => r.kind === 'payment.record' && r.orderId === order.id);
    assert.deepEqual(rows.map((r) => [r.payload.method, r.payload.amount]), [
      ['card', 100_000],
      ['kaspi_qr', 45_000],
    ]);
    return rows.map((r) => r.opId);
  };

  // Offline, the cashier cancels `toCancel` (saved on the till) and tries to reject `toReject`
  // (refused: the guest must get the answer now). Answers the cancellation's opId.
  const cancelAndRejectOffline = async (toCancel, toReject) => {
    await closeToasts();
    await inPage('s.open.cancel(args[0]);', toCancel);
    await appears('cancel-dialog');
    await click('[data-testid=cancel-reasons] [data-reason=other]');
    await type('cancel-reason-text', 'Гость ушёл');
    await click('cancel-confirm');
    const cancelRow = await waitFor('the cancellation row', async () => (await unsent()).find((r) => r.orderId === toCancel.id));
    assert.equal(cancelRow.kind, 'order.status', JSON.stringify(cancelRow).slice(0, 800));
    assert.match(JSON.stringify(cancelRow.payload), /Гость ушёл/);

    await inPage('s.open.reject(args[0]);', toReject);
    await appears('reject-dialog');
    await click('[data-testid=reject-reasons] [data-reason=too_busy]');
    await click('reject-confirm');
    await shows('Нет связи с сервером');
    assert.deepEqual((await unsent()).filter((r) => r.orderId === toReject.id), [], 'nothing queued for the rejection');
    return cancelRow.opId;
  };

  // Each case starts with the server up and the till online with nothing left to send; a till
  // that a failed case left behind is replaced, with its cloud.
  sharedTill({
    start: () => startTill(`PAYOFF-${(tills += 1)}`),
    parts: () => [app, cloud],
    ready: async () => {
      await serverUp(cloud, app, inPage);
      await closeToasts();
    },
  });

  it('a new counter order paid offline: one order.create row with both payments, number 3001, the kitchen ticket and the receipt', async () => {
    await serverDown(cloud, inPage);
    const made = await payNewOrderOffline('till:00000000-0000-4000-8000-0000000f0001');
    // The till's first order of its own: till code 3 numbers them from 3001.
    assert.equal(made.number, 3001);
  });

  it("offline parts of an existing counter order become payment.record rows with the due of the till's view", async () => {
    const order = await newServerOrder('e2e-payoff-existing');
    await serverDown(cloud, inPage);
    await payPartsOffline(order);
  });

  it('a cancellation is saved on the till; a rejection is refused, since the guest must get the answer now', async () => {
    const toCancel = await newServerOrder('e2e-payoff-cancel');
    const toReject = await newServerOrder('e2e-payoff-reject');
    await serverDown(cloud, inPage);
    await cancelAndRejectOffline(toCancel, toReject);
  });

  it('server back: each operation applied once with its proof checked, the server totals equal the till', async () => {
    // While the server is down the cashier takes a new order paid, two parts of an existing order
    // and a cancellation, and tries a rejection.
    const existing = await newServerOrder('e2e-payoff-back-existing');
    const toCancel = await newServerOrder('e2e-payoff-back-cancel');
    const toReject = await newServerOrder('e2e-payoff-back-reject');
    await serverDown(cloud, inPage);
    const create = await payNewOrderOffline('till:00000000-0000-4000-8000-0000000f0002');
    const parts = await payPartsOffline(existing);
    const cancel = await cancelAndRejectOffline(toCancel, toReject);

    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await app.invoke('sync_wake');
    const all = [create.opId, ...parts, cancel];
    await waitFor('every operation at the server', async () => {
      const applied = await cloud.read('/__fake/applied');
      return all.every((id) => applied.some((a) => a.opId === id));
    }, { timeoutMs: 30_000 });
    await connectionIs(inPage, 'online', { settled: true });
    await sleep(500);
    const applied = await cloud.read('/__fake/applied');
    for (const id of all) {
      const got = applied.filter((a) => a.opId === id);
      assert.equal(got.length, 1, `${id} applied once: ${JSON.stringify(got)}`);
      assert.equal(got[0].verified, true, `${id} proof checked`);
    }
    const made = await cloud.order(create.orderId);
    assert.equal(made.number, create.number);
    assert.equal(made.total, create.total);
    assert.equal(made.payment.status, 'paid');
    const paidIn = (o) => o.payments.filter((p) => p.kind === 'payment').reduce((s, p) => s + p.amount, 0);
    assert.equal(paidIn(made), made.total);
    const server = await cloud.order(existing.id);
    assert.equal(paidIn(server), 145_000);
    assert.equal(server.total - paidIn(server), 200_000, 'the server due equals the till view');
    assert.equal((await cloud.order(toCancel.id)).status, 'cancelled');
    assert.equal((await cloud.order(toReject.id)).status, 'new');
  });

  it('a payment answered 409 "shift_closed" shows the closed-shift notice and is not paid', async () => {
    const order = await newServerOrder('e2e-payoff-shift');
    await open({ order });
    await click('quick-sum-0');
    await cloud.control('/__fake/script', {
      method: 'POST',
      path: `/core/orders/${order.id}/payments`,
      status: 409,
      body: JSON.stringify({ code: 'shift_closed', message: 'Смена закрыта' }),
    });
    // The shift read that follows finds no shifts at the server. (With the shift really closed
    // there the shell locks onto the shift screen instead, and the payment screen is gone.)
    await cloud.control('/__fake/script', { method: 'GET', path: '/core/shifts/current', status: 404, body: '{}', times: 2 });
    await click('payment-pay');
    await waitFor('the closed-shift notice', () => present('[data-testid=payment-screen] [data-testid=shift-closed-notice]')).catch(async (e) => {
      await app.screenshot('payments-shift-closed-failed');
      throw new Error(`${e.message}; the screen reads: ${(await text()).slice(0, 600)}`);
    });
    await shows('Откройте её, чтобы принять оплату.');
    await shots('shift-closed');
    await click('payment-back');
    await leave();
    assert.notEqual((await cloud.order(order.id)).payment.status, 'paid');
  });

  it('the payment screen in Kazakh', async () => {
    const order = await newServerOrder('e2e-payoff-kk');
    assert.equal((await inPage('await app.setLanguage("kk");')).ok, true);
    try {
      await open({ order });
      await shows('Қолма-қол');
      assert.equal(await app.driver.executeScript('return document.documentElement.lang'), 'kk');
      await shots('kk');
      await click('payment-back');
      await leave();
    } finally {
      await inPage('await app.setLanguage("ru");');
    }
  });
});

describe('payments in instant mode', { skip }, () => {
  before(() => startTill('PAYINS-1', { capabilities: ['instant_ops'], settings: { instantActions: true } }));
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a table order is paid through the native submission: no payment request, the operation applied and checked', async () => {
    await waitFor('instant mode', async () => (await inPage('return app.instant;')).v === true, { timeoutMs: 60_000 });
    const made = await inPage(
      'return (await window.__tillApp.server().createOrder({ locationId: args[0], type: "pickup", items: [{ menuItemId: args[1], qty: 1 }] }, "e2e-payins-1")).order;',
      LOCATION,
      DISH.id,
    );
    assert.equal(made.ok, true, JSON.stringify(made));
    const order = { ...made.v, type: 'dine_in', table: { id: '00000000-0000-4000-8000-0000000c0007', name: '7', hallName: 'Зал' } };
    await cloud.control('/__fake/put-order', order);
    await cloud.control('/__fake/clear-log');
    await open({ order, from: 'table' });
    assert.equal(await present('[data-testid=payment-blocked]'), false, 'instant mode lets a table order be paid');
    await click('pay-method-card');
    await click('payment-pay');
    await shows(`Заказ № ${order.number} оплачен`);
    await leave();
    const posts = (await cloud.read('/__fake/log')).filter((r) => r.method === 'POST' && r.path.startsWith(`/core/orders/${order.id}`));
    assert.deepEqual(posts, [], 'instant mode does not ask the server first');
    const rows = async () =>
      (await inPage('return (await app.outbox.list("unsent", 50)).concat(await app.outbox.list("sent", 50)).filter((r) => r.orderId === args[0]);', order.id)).v;
    const [row] = await rows();
    assert.equal(row.kind, 'payment.record');
    assert.equal(row.check, false, 'submitted by the native side unchecked');
    assert.deepEqual([row.payload.method, row.payload.amount], ['card', DISH.price]);
    await app.invoke('sync_wake');
    const applied = await waitFor('the payment at the server', async () => (await cloud.read('/__fake/applied')).find((a) => a.opId === row.opId), {
      timeoutMs: 30_000,
    });
    assert.equal(applied.verified, true);
    assert.equal((await cloud.order(order.id)).payment.status, 'paid');
  });
});
