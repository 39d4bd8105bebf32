// In the real window against the fake-cloud program, each against its floor in the same run,
// median of 50 taken in turns:
// - the current shift through the offline wrapper (the server's answer with 1 000 unsent rows of
//   the shift counted in) against a bare outbox_of_shift plus the bare current-shift GET through
//   net_request;
// - the history's first page of 30 orders, from the day's choice (which starts the request) to
//   the rows painted, against the bare net_request of the same page.
// The 1 000 rows are cash movements the server refuses, so they stay unsent on the till.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/shift.bench.js
import { connectionIs, pageRunner, pairAndLogin, skipReason, startApp, waitFor, PAGE_APP, PAGE_SHIFT } from '../../tests/e2e/helpers.js';
import { startCloud } from '../../tests/e2e/cloud.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const ROUNDS = 50;
const ROWS = 1000;
const LOC = '00000000-0000-4000-8000-00000000a001';
const CASHIER = {
  membershipId: '00000000-0000-4000-8000-00000000e061',
  name: 'Айгуль',
  pin: '735194',
  grants: { 'orders.view': 'all', 'shifts.open': 'all', 'shifts.cash': 'all', 'shifts.cash_out': 'all' },
};
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const kitchen = { status: 'printed', reason: null, message: null, printedBy: null, updatedAt: null };

const cloud = await startCloud();
const app = await startApp({ cloud });
const inPage = pageRunner(() => app, { app: PAGE_APP, shift: PAGE_SHIFT, till: 'window.__till' });
try {
  await cloud.control('/__fake/staff', { ...CASHIER, locationId: LOC });
  for (let n = 1; n <= 30; n++) {
    const total = 100_000 + n;
    await cloud.control('/__fake/put-order', {
      id: id(6000 + n), number: 300 + n, locationId: LOC, locationName: 'Центр', type: 'pickup', status: 'picked_up', source: 'pos', currency: 'KZT',
      subtotal: total, deliveryFee: 0, total, comment: null, createdAt: new Date(Date.now() - n * 60_000).toISOString(), scheduledFor: null,
      address: null, zoneId: null, guest: null, kitchen, payments: [],
      items: [{ id: id(7000 + n), menuItemId: id(7500), name: 'Лагман', unitPrice: total, qty: 1, modifiers: [], comment: null, total }],
    });
  }
  await cloud.control('/__fake/op-outcome', { kind: 'shift.movement', result: { status: 'rejected', rejection: { code: 'bench', message: 'Отклонено' } } });
  await app.ready('__tillApp');
  // No lock after a pause: the set-up below takes minutes without a touch.
  await app.configure((c) => ({ ...c, lock: { autoLockSeconds: 0 } }));
  await pairAndLogin(app, cloud, { code: 'BEN-SHIFT', membershipId: CASHIER.membershipId, pin: CASHIER.pin, inPage });
  await waitFor('the shift state', async () => (await inPage('return shift?.state.status ?? null;')).v === 'open', { timeoutMs: 30_000 });
  const shiftId = (await inPage.value('return shift.state.shift.id;'));

  // 1 000 cash movements of the shift in the outbox, refused by the server when sent.
  for (let done = 0; done < ROWS; done += 100) {
    await inPage.value(
      `for (let n = 0; n < args[1]; n++) {
         const opId = crypto.randomUUID();
         const op = { opId, idempotencyKey: 'till:' + opId, kind: 'shift.movement', v: 1, entityKeys: ['shift:' + args[0]],
           payload: { id: crypto.randomUUID(), shiftId: args[0], kind: 'deposit', amount: 100, reason: 'Размен' },
           display: {}, actor: { membershipId: 'm1', passId: 'p1', proof: 'sig' }, approver: null, createdAt: Date.now(), orderId: null, shiftId: args[0] };
         await till.invoke('outbox_enqueue', { op, print: [], base: null });
       }`,
      shiftId,
      100,
    );
  }
  await app.fire('sync_wake');
  await waitFor('every row sent and refused', async () => {
    const counts = (await app.invoke('outbox_counts')).value;
    return counts && counts.pending === 0;
  }, { timeoutMs: 300_000, intervalMs: 1000 });
  await connectionIs(inPage, 'online');
  const unsent = await inPage.value('return (await till.invoke("outbox_of_shift", { shiftId: args[0] })).filter((r) => ["pending","sending","rejected","blocked"].includes(r.state)).length;', shiftId);

  // The page's local store takes one call at a time: let what the 1 000 refusals set off settle.
  const settleStarted = Date.now();
  await waitFor('the local store idle', async () => (await inPage.value("const t = performance.now(); await app.cache.getMeta('device_id'); return performance.now() - t;")) < 50, {
    timeoutMs: 600_000,
    intervalMs: 2000,
  });
  console.log(`the page's local store settled ${((Date.now() - settleStarted) / 1000).toFixed(0)} s after the refusals`);

  // One round per script: a round with 1 000 rows may take a while.
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const wrapped = [];
  const bareShift = [];
  let counted = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const r = await inPage.value(
      `const get = { method: 'GET', path: '/core/shifts/current', class: 'read', headers: [['accept', 'application/json'], ['x-staff-session', app.session.sessionToken]], body: null };
       let t = performance.now();
       const a = await shift.backend.current();
       const wrapped = performance.now() - t;
       t = performance.now();
       await till.invoke('outbox_of_shift', { shiftId: args[0] });
       await till.invoke('net_request', { request: get });
       return { wrapped, bare: performance.now() - t, counted: a.shift.expectedCash };`,
      shiftId,
    );
    wrapped.push(r.wrapped);
    bareShift.push(r.bare);
    counted = r.counted;
  }
  const current = { wrapped: median(wrapped), bare: median(bareShift), counted };

  // The history: "Сегодня" after "Вчера" starts the first page; the rows painted end it.
  await inPage.value('document.querySelector("[data-testid=nav-history]").click();');
  await waitFor('the history', async () => (await inPage('return document.querySelectorAll("[data-testid=history-row]").length;')).v === 30, { timeoutMs: 30_000 });
  const history = await inPage.value(
    `const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const rows = () => document.querySelectorAll('[data-testid=history-row]').length;
     const painted = (want) => new Promise((resolve) => {
       const look = () => (rows() === want && !document.querySelector('[data-testid=history-list-pane] [data-slot=spinner]')
         ? requestAnimationFrame(() => resolve(performance.now()))
         : requestAnimationFrame(look));
       look();
     });
     const day = (d) => document.querySelector('[data-testid=history-day] [data-day=' + d + ']');
     const press = (el) => { el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); el.click(); };
     const token = app.session.sessionToken;
     const screen = [];
     const bare = [];
     for (let i = 0; i < args[0]; i++) {
       press(day('yesterday'));
       await painted(0);
       const t = performance.now();
       press(day('today'));
       screen.push((await painted(30)) - t);
     }
     const [query] = args[1];
     for (let i = 0; i < args[0]; i++) {
       const t = performance.now();
       await till.invoke('net_request', { request: { method: 'GET', path: '/core/orders/history?' + query, class: 'read', headers: [['accept', 'application/json'], ['x-staff-session', token]], body: null } });
       bare.push(performance.now() - t);
     }
     return { screen: median(screen), bare: median(bare) };`,
    ROUNDS,
    [(await cloud.requests('/core/orders/history', 'GET')).at(-1).target.split('?')[1]],
  );

  const layer = await inPage.value(
    `const q = Object.fromEntries(new URLSearchParams(args[0]));
     const times = [];
     for (let i = 0; i < 20; i++) { const t = performance.now(); await app.api.orderHistory(q); times.push(performance.now() - t); }
     times.sort((a, b) => a - b);
     return times[10];`,
    (await cloud.requests('/core/orders/history', 'GET')).at(-1).target.split('?')[1],
  );
  console.log(`(the page's server client alone, read and checked: median ${layer.toFixed(1)} ms)`);
  console.log(
    `current shift with ${unsent} unsent rows of the shift counted in (expected cash ${current.counted}): median ${current.wrapped.toFixed(1)} ms; bare outbox_of_shift + GET: median ${current.bare.toFixed(1)} ms; ratio ${(current.wrapped / current.bare).toFixed(2)}`,
  );
  console.log(
    `history first page (30 orders), request to painted rows: median ${history.screen.toFixed(1)} ms; bare net_request of the page: median ${history.bare.toFixed(1)} ms; ratio ${(history.screen / history.bare).toFixed(2)}`,
  );
} finally {
  await app.stop();
  await cloud.stop();
}
