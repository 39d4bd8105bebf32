// The order data layer in the real window against the fake-cloud program over TLS, the till's own
// store and the stub printer: an online order is posted once per key and mirrored; a server that
// answers 503 gets three attempts, then the order is made on the till with its own number, a signed
// operation and a kitchen ticket; once the server takes operations again the row is sent, the
// server checks its proofs and the mirror holds the server's view; instant mode prints through the
// native local kitchen print; bad input is refused before anything is stored.
//
// Each case makes the orders it checks, and takes the server down itself where it needs the till
// to queue; the cases share a till, and each starts with the server up and nothing left to send.
// After a failed case the next one starts a fresh till and cloud, so that one slow moment fails
// one case.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, serverDown, serverUp, sharedTill, PAGE_APP, PAGE_SERVICES } from './helpers.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const BOSS = { membershipId: '00000000-0000-4000-8000-00000000e001', name: 'Данияр', pin: '482915' };
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const NOODLES = { id: '00000000-0000-4000-8000-00000000b001', name: 'Лагман', price: 1500 };

// One order of `qty` noodles as a screen would ask for it.
const orderArgs = (key, qty, price = NOODLES.price) => ({
  key,
  request: { locationId: LOCATION, type: 'pickup', items: [{ menuItemId: NOODLES.id, qty }] },
  quote: {
    lines: [{ menuItemId: NOODLES.id, name: NOODLES.name, unitPrice: price, qty, total: price * qty, modifiers: [] }],
    subtotal: price * qty,
    deliveryFee: 0,
    total: price * qty,
  },
});

describe('order data layer', { skip }, () => {
  let cloud;
  let app;
  let tills = 0;
  const SHIFT = '00000000-0000-4000-8000-00000000c001';

  // Runs a script over the services hook (`s`), the application context (`app`) and `args`.
  const inPage = pageRunner(() => app, { s: PAGE_SERVICES, app: PAGE_APP });

  const orderPosts = () => cloud.requests('/core/orders', 'POST');
  // The server's record of an operation once it has arrived there.
  const arrived = (opId) =>
    waitFor(`operation ${opId} at the server`, async () => (await cloud.read('/__fake/applied')).find((a) => a.opId === opId), {
      timeoutMs: 20_000,
    });
  const mirrorOf = async (orderId) => {
    const got = await app.invoke('ldb_order_get', { orderId });
    return got.value?.payload ?? got.value;
  };

  // Offline, an order paid by card (under `key`) and its refund, which the colleague approves with
  // the pass this till keeps: the refund row carries the colleague as its approver. Answers the
  // order and the refund's opId.
  const refundApprovedOffline = async (key) => {
    const made = await inPage(
      'return s.tillOps.createOrder({ ...args[0], payments: [{ method: "card", amount: 1500 }], shiftId: args[1] });',
      orderArgs(key, 1),
      SHIFT,
    );
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.equal(made.v.queued, true);
    const refunded = await inPage(
      `const a = await s.approver(args[1], args[2], args[3]);
       return s.tillOps.refundOrder(args[0], { reason: 'Жалоба' }, args[5], { shiftId: args[4], actorMayRefund: false, approver: a });`,
      made.v.order,
      BOSS.membershipId,
      BOSS.name,
      BOSS.pin,
      SHIFT,
      `${key}-refund`,
    );
    assert.equal(refunded.ok, true, JSON.stringify(refunded));
    assert.equal(refunded.v.queued, true);
    const rows = await app.outbox('unsent');
    const refund = rows.find((op) => op.kind === 'payment.refund' && op.payload.orderId === made.v.order.id);
    assert.ok(refund, JSON.stringify(rows).slice(0, 2000));
    assert.equal(refund.approver.membershipId, BOSS.membershipId);
    assert.ok(refund.approver.proof || refund.approver.handle, JSON.stringify(refund.approver));
    assert.match(JSON.stringify(rows), /"approverName":"Данияр"/);
    return { order: made.v.order, opId: refund.opId };
  };

  const start = async () => {
    tills += 1;
    cloud = await startCloud();
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.pay': 'all' } });
    await cloud.control('/__fake/staff', { ...BOSS, grants: { 'orders.refund': 'all' } });
    app = await startApp({ cloud });
    await app.ready('__tillApp', '__tillDocs', '__tillServices');
    await pairAndLogin(app, cloud, { code: `ORD-${tills}`, inPage });
    // The colleague logs in once on this till, so that the till holds the colleague's offline pass.
    assert.equal((await inPage('await app.loginOnline(args[0], args[1]);', BOSS.membershipId, BOSS.pin)).ok, true);
    await waitFor('the colleague\'s sealed pass', async () =>
      ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === BOSS.membershipId));
    await inPage('app.endSession();');
    await waitFor('the staff phase again', async () => (await inPage('return app.phase;')).v === 'staff');
    const login = await inPage('await app.loginOnline("m1", args[0]);', PIN);
    assert.equal(login.ok, true, JSON.stringify(login));
    // The offline pass is sealed behind the login; the actor signs with it.
    let built;
    await waitFor('the sealed pass', async () => {
      built = await inPage(
        'return s.build({ membershipId: "m1", name: "Айгуль", pin: args[0], tillCode: 3, locationId: args[1], locationName: "Центр" });',
        PIN,
        LOCATION,
      );
      return built.ok;
    }).catch(() => assert.fail(JSON.stringify(built)));

    // The cases drive the till through its page without a touch, for minutes on a busy machine: no
    // automatic lock meanwhile (it would close the pass the actor signs with).
    assert.equal((await inPage('await app.updateConfig((c) => ({ ...c, lock: { ...c.lock, autoLockSeconds: 0 } }));')).ok, true);
    const printer = await app.stubPrinter();
    await app.configure((config) => ({ ...config, printers: [printer('kitchen', { name: 'Кухня', kitchenDefault: true })] }));
  };

  // Each case starts with the server up and the till online with nothing left to send; a till
  // that a failed case left behind is replaced, with its cloud.
  sharedTill({
    start,
    parts: () => [app, cloud],
    ready: () => serverUp(cloud, app, inPage),
  });

  it('posts an online order once per key and mirrors the server view', async () => {
    await cloud.control('/__fake/clear-log');
    const first = await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-online-1', 2));
    assert.equal(first.ok, true, JSON.stringify(first));
    assert.equal(first.v.queued, false, JSON.stringify(first.v).slice(0, 600));
    const order = first.v.order;
    assert.equal(order.total, 3000, JSON.stringify(first.v).slice(0, 800));

    const [post] = await orderPosts();
    assert.equal(header(post, 'idempotency-key'), 'e2e-online-1');
    assert.ok(header(post, 'x-staff-session'), 'the staff session rides the request');

    await waitFor('the mirrored order', async () => {
      const got = await app.invoke('ldb_order_get', { orderId: order.id });
      return got.ok && got.value && JSON.stringify(got.value.payload ?? got.value) !== 'null';
    });
    const mirrored = await app.invoke('ldb_order_get', { orderId: order.id });
    const view = mirrored.value.payload ?? mirrored.value;
    assert.deepEqual(view, await cloud.order(order.id));

    const again = await inPage('return s.api.createOrder(args[0], args[1]);', orderArgs('e2e-online-1', 2).request, 'e2e-online-1');
    assert.equal(again.ok, true, JSON.stringify(again));
    assert.equal(again.v.replayed, true);
    assert.equal(again.v.order.id, order.id);
    assert.deepEqual(
      again.v.order.items.map((l) => l.id),
      order.items.map((l) => l.id),
    );
  });

  it('a refund approved online by a colleague carries the approval, and the approval serves that refund once', async () => {
    const made = await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-approve-1', 1));
    assert.equal(made.ok, true, JSON.stringify(made));
    const order = made.v.order;
    const paid = await inPage('return s.api.recordPayment(args[0], { method: "card", amount: 1500 }, "e2e-approve-pay");', order.id);
    assert.equal(paid.ok, true, JSON.stringify(paid));

    const wrong = await inPage(
      'return s.api.approve({ membershipId: args[0], pin: "000000", permission: "orders.refund", orderId: args[1] });',
      BOSS.membershipId,
      order.id,
    );
    assert.deepEqual([wrong.ok, wrong.name], [false, 'HttpError']);
    const grant = await inPage(
      'return s.api.approve({ membershipId: args[0], pin: args[1], permission: "orders.refund", orderId: args[2] });',
      BOSS.membershipId,
      BOSS.pin,
      order.id,
    );
    assert.equal(grant.ok, true, JSON.stringify(grant));
    assert.equal(grant.v.approver.name, BOSS.name);

    await cloud.control('/__fake/clear-log');
    const refundArgs = [paid.v.order, { reason: 'Жалоба' }, 'e2e-approve-refund', { actorMayRefund: false, approvalId: grant.v.approvalId }];
    const refunded = await inPage('return s.tillOps.refundOrder(...args);', ...refundArgs);
    assert.equal(refunded.ok, true, JSON.stringify(refunded));
    assert.equal(refunded.v.queued, false);
    assert.equal(refunded.v.order.payment.status, 'refunded');
    const [post] = await cloud.requests(`/core/orders/${order.id}/refund`);
    assert.equal(header(post, 'x-approval-id'), grant.v.approvalId);

    // The approval served its one request: a new refund request with it is refused.
    const reused = await inPage('return s.api.refundOrder(args[0], { reason: "Ещё" }, "e2e-approve-refund-2", args[1]);', order.id, grant.v.approvalId);
    assert.deepEqual([reused.ok, reused.e], [false, 'Подтверждение уже использовано']);
  });

  it('an order answer without an order id fails the call and mirrors nothing', async () => {
    const counts = (await app.invoke('outbox_counts')).value;
    const stray = { number: 77, status: 'new', total: 1500, items: [] };
    await cloud.control('/__fake/script', { method: 'POST', path: '/core/orders', status: 201, body: JSON.stringify({ order: stray, replayed: false }) });
    const made = await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-no-id', 1));
    assert.equal(made.ok, false, JSON.stringify(made));
    assert.equal((await orderPosts()).filter((r) => header(r, 'idempotency-key') === 'e2e-no-id').length, 1, 'not retried');
    await new Promise((r) => setTimeout(r, 300)); // the mirror's writes run after the answer
    const mirrored = (await app.invoke('ldb_orders_get', { locationId: LOCATION })).value ?? [];
    assert.equal(JSON.stringify(mirrored).includes('"number":77'), false, JSON.stringify(mirrored).slice(0, 500));
    assert.deepEqual((await app.invoke('outbox_counts')).value, counts, 'nothing queued either');
  });

  it('after three 503 answers makes the order on the till: number 3001, a signed operation, the kitchen ticket', async () => {
    await cloud.control('/__fake/clear-log');
    await app.invoke('stub_clear');
    await cloud.control('/__fake/script', { method: 'POST', path: '/core/orders', status: 503, body: '{}', times: 3 });
    const started = Date.now();
    const made = await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-offline-1', 1));
    const elapsed = Date.now() - started;
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.equal((await orderPosts()).length, 3);
    assert.ok(elapsed >= 9000, `three attempts 3 s and 6 s apart took ${elapsed} ms`);
    assert.equal(made.v.queued, true);
    assert.equal(made.v.order.number, 3001);
    assert.equal(made.v.order.tillPending, true);

    const rows = await app.outbox('unsent');
    const op = rows.find((r) => r.kind === 'order.create');
    assert.ok(op, JSON.stringify(rows));
    assert.equal(op.payload.order.number, 3001);
    assert.equal(op.actor.membershipId, 'm1');
    assert.ok(op.actor.proof, 'the actor signed the operation');

    const id = made.v.order.id;
    assert.equal((await app.invoke('journal_printed', { key: `kitchen:${id}:0` })).value, true);
    await waitFor('the kitchen ticket on the stub', async () => (await app.invoke('stub_receipts')).value.length === 1);
    const [ticket] = (await app.invoke('stub_receipts')).value;
    assert.match(JSON.stringify(ticket), /3001/);
  });

  it('offline, the colleague\'s pass signs the refund as its approver', async () => {
    await serverDown(cloud, inPage);
    // A wrong PIN first: the approval's own words, with the attempts left on the stored pass.
    const wrong = await inPage('return s.approver(args[0], args[1], "000000");', BOSS.membershipId, BOSS.name);
    assert.deepEqual([wrong.ok, wrong.e], [false, 'Неверный PIN. Осталось попыток: 4.']);
    await refundApprovedOffline('e2e-offline-refund');
    // The pass served that one action and is closed again.
    const again = await inPage(
      `const a = await s.approver(args[0], args[1], args[2]); a.key.release(); return a.key.sign('x');`,
      BOSS.membershipId,
      BOSS.name,
      BOSS.pin,
    );
    assert.deepEqual([again.ok, again.e], [false, 'Пропуск закрыт: войдите по PIN ещё раз']);
  });

  it('refuses a NaN amount with the till\'s words and queues nothing', async () => {
    await serverDown(cloud, inPage);
    const before = (await app.invoke('outbox_counts')).value;
    const order = (await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-offline-2', 1))).v.order;
    const counted = (await app.invoke('outbox_counts')).value;
    const refused = await inPage(
      'return s.tillOps.recordPayment(args[0], { method: "cash", amount: NaN }, "e2e-nan-1", "00000000-0000-4000-8000-00000000c001");',
      order,
    );
    assert.equal(refused.ok, false);
    assert.equal(refused.e, 'Неверная операция');
    assert.deepEqual((await app.invoke('outbox_counts')).value, counted);
    assert.notDeepEqual(counted, before);
  });

  it('server back: the queued rows are sent, the server checks their proofs, the rows are done and the mirror holds the server view', async () => {
    // While the server is down: an order made on the till, and a refund the colleague approves.
    await serverDown(cloud, inPage);
    const made = await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-back-1', 1));
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.equal(made.v.queued, true);
    const op = (await app.outbox('unsent')).find((r) => r.kind === 'order.create' && r.payload.order.id === made.v.order.id);
    assert.ok(op, 'the order queued');
    const refund = await refundApprovedOffline('e2e-back-refund');

    await cloud.control('/__fake/port-up');
    await app.invoke('sync_wake');
    const created = await arrived(op.opId);
    assert.equal(created.kind, 'order.create');
    assert.equal(created.verified, true, 'the server checked the waiter\'s proof');
    // The refund carries two proofs, the waiter's and the colleague's: both hold.
    assert.equal((await arrived(refund.opId)).verified, true);
    await waitFor('the rows done', async () => {
      const done = (await app.outbox('sent')).filter((r) => r.state === 'done').map((r) => r.opId);
      return done.includes(op.opId) && done.includes(refund.opId);
    });
    const server = await cloud.order(made.v.order.id);
    assert.equal(server.number, made.v.order.number);
    assert.equal(server.tillPending, undefined);
    await waitFor('the mirror holding the server view', async () => isDeepStrictEqual(await mirrorOf(made.v.order.id), server));
    assert.equal((await cloud.order(refund.order.id)).payment.status, 'refunded');
  });

  it('instant mode: a reserved number, the kitchen ticket through the native local print, the operation checked by the server', async () => {
    const day = (await inPage('const d = new Date(); return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, "0")).join("-");')).v;
    await cloud.control('/__fake/business-day', { day });
    const refilled = await app.invoke('numbers_refill', { day });
    assert.equal(refilled.ok, true, JSON.stringify(refilled));
    const built = await inPage(
      'return s.build({ membershipId: "m1", name: "Айгуль", pin: args[0], tillCode: 3, locationId: args[1], locationName: "Центр", instant: true });',
      PIN,
      LOCATION,
    );
    assert.equal(built.ok, true, JSON.stringify(built));
    await app.invoke('stub_clear');
    await cloud.control('/__fake/clear-log');

    const made = await inPage('return s.tillOps.createOrder(args[0]);', orderArgs('e2e-instant-1', 2));
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.deepEqual([made.v.queued, made.v.instant], [true, true]);
    assert.equal((await orderPosts()).length, 0, 'instant mode does not ask the server first');
    const number = made.v.order.number;
    assert.ok(number < 3000, `a number of the reserved block, not the till's own: ${number}`);
    assert.ok(made.v.kitchen.some((r) => r.ok), JSON.stringify(made.v.kitchen));

    // The native local print kept the journal and printed the ticket once.
    const id = made.v.order.id;
    assert.equal((await app.invoke('journal_printed', { key: `kitchen:${id}:0` })).value, true);
    await waitFor('the kitchen ticket on the stub', async () => (await app.invoke('stub_receipts')).value.length === 1);
    assert.match(JSON.stringify((await app.invoke('stub_receipts')).value[0]), new RegExp(String(number)));

    // The operation was submitted to the native side, marked unchecked, and the server took it.
    const all = [...(await app.outbox('unsent')), ...(await app.outbox('sent'))];
    const op = all.find((r) => r.kind === 'order.create' && r.orderId === id);
    assert.ok(op, JSON.stringify(all).slice(0, 1500));
    assert.equal(op.check, false);
    await app.invoke('sync_wake');
    assert.equal((await arrived(op.opId)).verified, true);
    assert.equal((await cloud.order(id)).number, number);
  });
});
