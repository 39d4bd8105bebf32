// In the real window, each against its floor in the same run:
// - the payload hash of a 100-line order.create (canonical JSON + SHA-256) against
//   JSON.stringify + SHA-256 of the same payload;
// - one queued order.guests through the operations engine (envelope, signing text, pass_sign,
//   outbox_enqueue with the mirror rebuild) against a bare outbox_enqueue of an envelope already
//   signed, on a fresh order each time.
// The server's serving port is down while the queue is measured, so the native sync sends nothing.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/orders.bench.js
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';
import { startCloud } from '../../tests/e2e/cloud.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const PIN = '735194';
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const NOODLES = '00000000-0000-4000-8000-00000000b001';

const cloud = await startCloud();
const app = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile } });

// Runs `script` in the page with the services hook as `s`; answers its value.
const inPage = async (script, ...args) => {
  const text = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = JSON.parse(arguments[0]);
     (async (s, app, till) => { ${script} })(window.__tillServices, window.__tillApp && window.__tillApp.get(), window.__till).then(
       (v) => done(JSON.stringify({ ok: true, v: v === undefined ? null : v })),
       (e) => done(JSON.stringify({ ok: false, e: String((e && e.message) || e) })));`,
    JSON.stringify(args),
  );
  const r = JSON.parse(text);
  if (!r.ok) throw new Error(r.e);
  return r.v;
};

// Median of `samples` timings, each the mean of `per` sequential runs of `body` (the page's clock
// is coarse); `body` sees `i`, the run's index.
const median = (setup, body, samples, per, ...args) =>
  inPage(
    `
    ${setup}
    const one = async (i) => { ${body} };
    let i = 0;
    for (let k = 0; k < ${per}; k++) await one(i++);
    const times = [];
    for (let n = 0; n < ${samples}; n++) {
      const t = performance.now();
      for (let k = 0; k < ${per}; k++) await one(i++);
      times.push((performance.now() - t) / ${per});
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];`,
    ...args,
  );

try {
  await cloud.control('/__fake/pairing-code', { code: 'BENCH-ORD', mode: 'rotating' });
  await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: {} });
  await app.ready();
  await waitFor('the page hooks', () => app.driver.executeScript('return !!window.__tillApp && !!window.__tillDocs && !!window.__tillServices'));
  await app.invoke('device_pair', { server: cloud.url, code: 'BENCH-ORD' });
  await inPage('await app.completePairing(args[0]);', cloud.url);
  await waitFor('the staff phase', async () => ['autostart', 'staff'].includes(await inPage('return app.phase;')));
  await inPage('if (app.phase === "autostart") await app.finishAutostartOffer();');
  await inPage('await app.loginOnline("m1", args[0]);', PIN);
  await waitFor('the sealed pass', async () => {
    try {
      await inPage('return s.build({ membershipId: "m1", name: "Айгуль", pin: args[0], tillCode: 3, locationId: args[1] });', PIN, LOCATION);
      return true;
    } catch {
      return false;
    }
  });
  const base = await inPage(
    `return (await s.tillOps.createOrder({ key: 'bench-base', request: { locationId: args[0], type: 'pickup', items: [{ menuItemId: args[1], qty: 1 }] },
      quote: { lines: [{ menuItemId: args[1], name: 'Лагман', unitPrice: 1500, qty: 1, total: 1500, modifiers: [] }], subtotal: 1500, deliveryFee: 0, total: 1500 } })).order;`,
    LOCATION,
    NOODLES,
  );
  await cloud.control('/__fake/port-down');

  const hashSetup = `
    const hex = async (text) => {
      const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
      return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('');
    };
    const id = (n) => '0190a000-0000-7000-8000-' + String(n).padStart(12, '0');
    const items = Array.from({ length: 100 }, (_, i) => ({
      id: id(i + 1), menuItemId: id(5000 + (i % 20)), name: 'Блюдо «' + i + '» с соусом', unitPrice: 1200 + i * 10, qty: 1 + (i % 3),
      comment: i % 7 === 0 ? 'без лука' : null, stationId: id(9000 + (i % 3)),
      modifiers: i % 4 === 0 ? [{ modifierId: id(7000 + i), groupName: 'Соус', name: 'Острый', priceDelta: 150, qty: 1 }] : [],
    })).map((l) => ({ ...l, total: (l.unitPrice + l.modifiers.reduce((s, m) => s + m.priceDelta * m.qty, 0)) * l.qty }));
    const subtotal = items.reduce((s, l) => s + l.total, 0);
    const payload = { order: { id: id(1), locationId: id(2), number: 3001, type: 'dine_in', items, subtotal, deliveryFee: 0, total: subtotal, kitchenPrintedAt: null } };`;
  const canonical = await median(hashSetup, 'await hex(s.canonicalJson(payload));', 100, 20);
  const stringify = await median(hashSetup, 'await hex(JSON.stringify(payload));', 100, 20);

  // Fresh orders for every queued operation, so that each mirror rebuild replays one operation.
  const queueSetup = `const base = args[0]; const fresh = () => ({ ...base, id: crypto.randomUUID() });`;
  const engine = await median(queueSetup, 'await s.tillOps.orderGuests(fresh(), 3);', 60, 5, base);
  // The floor: envelopes made and signed beforehand (rows the engine stored, moved to fresh orders
  // and new ids), handed to the native outbox with nothing else around them.
  const bareSetup = `
    const rows = (await till.invoke('outbox_list', { tab: 'unsent', limit: 1000 })).filter((r) => r.kind === 'order.guests');
    const base = args[0];
    const envelopes = Array.from({ length: 400 }, (_, n) => {
      const r = rows[n % rows.length];
      const opId = crypto.randomUUID();
      const orderId = crypto.randomUUID();
      return {
        op: { opId, idempotencyKey: 'till:' + opId, kind: r.kind, v: 1, entityKeys: ['order:' + orderId], payload: { ...r.payload, orderId },
              display: r.display, actor: r.actor, approver: null, clientTime: r.clientTime, serverTimeEstimate: r.serverTimeEstimate,
              createdAt: r.createdAt, orderId, shiftId: null, check: null },
        base: { ...base, id: orderId },
      };
    });`;
  const bare = await median(
    bareSetup,
    "const e = envelopes[i]; await till.invoke('outbox_enqueue', { op: e.op, print: [], base: e.base });",
    60,
    5,
    base,
  );

  // The signature alone: one pass_sign of a signing text through the bridge.
  const sign = await median(
    `const deviceId = await app.cache.getMeta('device_id');
     const opened = await till.invoke('pass_open', { membershipId: 'm1', pin: args[0], deviceId });
     const text = 'offline-op|0190a000-0000-7000-8000-000000000001|order.guests|1|till:x|2026-01-01T10:00:00.000Z|2026-01-01T10:00:00.000Z|' + '0'.repeat(64);`,
    "await till.invoke('pass_sign', { handle: opened.handle, message: text });",
    60,
    5,
    PIN,
  );
  // The engine again, after the floor, so that a growing outbox does not favour either side.
  const engineAfter = await median(queueSetup, 'await s.tillOps.orderGuests(fresh(), 3);', 60, 5, base);

  console.log(`payload hash, 100-line order.create:`);
  console.log(`  JSON.stringify + SHA-256 (floor): median ${stringify.toFixed(3)} ms`);
  console.log(`  canonical JSON + SHA-256:         median ${canonical.toFixed(3)} ms; ratio ${(canonical / stringify).toFixed(2)}`);
  console.log(`one queued order.guests:`);
  console.log(`  bare outbox_enqueue (floor):      median ${bare.toFixed(3)} ms`);
  console.log(`  engine (build, pass_sign, enqueue): median ${engine.toFixed(3)} ms before the floor, ${engineAfter.toFixed(3)} ms after; ratios ${(engine / bare).toFixed(2)}, ${(engineAfter / bare).toFixed(2)}`);
  console.log(`  of which pass_sign alone:         median ${sign.toFixed(3)} ms`);
} finally {
  await app.stop();
  await cloud.stop();
}
