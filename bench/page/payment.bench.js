// In the real window against the fake-cloud program: a cash payment from the press of the pay
// button to the painted success toast, against the bare tillOps.recordPayment of the same payment
// (the floor), median of 50 each, in the same run. "Painted" is the first animation frame after
// the toast's title is in the page.
// Then opening a 100-line order's payment screen to its first paint, against the same order's
// contents alone painted in the same place (the floor), median of 50 each, taken in turns.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/payment.bench.js
import { startCloud } from '../../tests/e2e/cloud.js';
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const ROUNDS = 50;
const PIN = '735194';
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const DISH = '00000000-0000-4000-8000-00000000b345';

const cloud = await startCloud();
const app = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile } });
const inPage = (script, ...args) =>
  app.driver
    .executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const args = JSON.parse(arguments[0]);
       (async (s, app) => { ${script} })(window.__tillServices, window.__tillApp && window.__tillApp.get()).then(
         (v) => done(JSON.stringify({ ok: true, v: v === undefined ? null : v })),
         (e) => done(JSON.stringify({ ok: false, e: String((e && e.message) || e) })));`,
      JSON.stringify(args),
    )
    .then((t) => {
      const r = JSON.parse(t);
      if (!r.ok) throw new Error(r.e);
      return r.v;
    });
try {
  await cloud.control('/__fake/pairing-code', { code: 'BEN-1', mode: 'rotating' });
  await cloud.control('/__fake/order-menu-item', { id: DISH, name: 'Сет', price: 345_000 });
  await cloud.control('/__fake/shift', { open: true });
  await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.pay': 'all', 'orders.view': 'all' } });
  await app.ready();
  await waitFor('the page hooks', () => app.driver.executeScript('return !!window.__tillApp && !!window.__tillServices'));
  await app.invoke('device_pair', { server: cloud.url, code: 'BEN-1' });
  await inPage('await app.completePairing(args[0]);', cloud.url);
  await waitFor('the staff phase', async () => ['autostart', 'staff'].includes(await inPage('return app.phase;')));
  await inPage('if (app.phase === "autostart") await app.finishAutostartOffer();');
  await inPage('await app.loginOnline("m1", args[0]);', PIN);
  await waitFor('the payment hook', async () => (await inPage('return app.phase === "main" && !!s.open && !!app.tillOps;')) === true, { timeoutMs: 20_000 });
  // No printers: the toast does not wait for a receipt in either measure.
  const result = await inPage(
    `const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     let n = 0;
     const order = async () => (await app.api.createOrder({ locationId: args[0], type: 'pickup', items: [{ menuItemId: args[1], qty: 1 }] }, 'bench-' + (++n) + '-' + Date.now())).order;
     const screen = [];
     for (let i = 0; i < args[2]; i++) {
       for (const b of document.querySelectorAll('[data-slot=toast] button[aria-label]')) b.click();
       const o = await order();
       s.open.payment({ order: o });
       while (!document.querySelector('[data-testid=payment-screen][data-loaded=true]')) await new Promise((r) => setTimeout(r, 5));
       document.querySelector('[data-testid=quick-sum-0]').click();
       await frame();
       const title = 'Заказ № ' + o.number + ' оплачен';
       // The toast is in the page once a mutation shows its title; painted at the next frame.
       const shown = new Promise((resolve) => {
         const seen = new MutationObserver(() => {
           if (!document.body.textContent.includes(title)) return;
           seen.disconnect();
           requestAnimationFrame(() => resolve(performance.now()));
         });
         seen.observe(document.body, { childList: true, subtree: true, characterData: true });
       });
       const started = performance.now();
       document.querySelector('[data-testid=payment-pay]').click();
       screen.push((await shown) - started);
     }
     const bare = [];
     for (let i = 0; i < args[2]; i++) {
       const o = await order();
       const started = performance.now();
       await app.tillOps.recordPayment(o, { method: 'cash', amount: o.payment.due, received: o.payment.due }, 'till:bench-bare-' + i + '-' + Date.now(), null);
       bare.push(performance.now() - started);
     }
     return { screen: median(screen), bare: median(bare) };`,
    LOCATION,
    DISH,
    ROUNDS,
  );
  // A 100-line order of the server, and the two openings taken in turns: each one mounts afresh.
  const [one] = [await inPage('return (await app.api.createOrder({ locationId: args[0], type: "pickup", items: [{ menuItemId: args[1], qty: 1 }] }, "bench-100-lines")).order;', LOCATION, DISH)];
  const items = Array.from({ length: 100 }, (_, i) => ({ ...one.items[0], id: `${one.items[0].id}`.slice(0, 24) + String(i).padStart(12, '0'), name: `Сет ${i + 1}` }));
  const total = items.reduce((sum, l) => sum + l.total, 0);
  const big = (await cloud.control('/__fake/put-order', { ...one, items, subtotal: total, total, payments: [] })).order ?? { ...one, items, subtotal: total, total };
  const opening = await inPage(
    `const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const painted = (css) => new Promise((resolve) => {
       const look = () => (document.querySelector(css) ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(look));
       look();
     });
     const screen = [];
     const alone = [];
     for (let i = 0; i < args[1]; i++) {
       let started = performance.now();
       s.open.summary(args[0]);
       alone.push((await painted('[data-testid=order-summary-alone]')) - started);
       started = performance.now();
       s.open.payment({ order: args[0] });
       screen.push((await painted('[data-testid=payment-screen][data-loaded=true]')) - started);
     }
     return { screen: median(screen), alone: median(alone), lines: document.querySelectorAll('[data-slot=order-summary] li').length };`,
    big,
    ROUNDS,
  );
  console.log(
    `100-line order (${opening.lines} lines painted): payment screen to first paint: median ${opening.screen.toFixed(1)} ms; its contents alone: median ${opening.alone.toFixed(1)} ms; ratio ${(opening.screen / opening.alone).toFixed(2)}`,
  );
  console.log(
    `pay press to painted toast: median ${result.screen.toFixed(1)} ms; bare recordPayment: median ${result.bare.toFixed(1)} ms; ratio ${(result.screen / result.bare).toFixed(2)}`,
  );
} finally {
  await app.stop();
  await cloud.stop();
}
