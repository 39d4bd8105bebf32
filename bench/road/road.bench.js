// The main road of table service in the real window against the fake-cloud program, in one run,
// each press against its floor taken in turns (median of ROAD_ROUNDS, 20 unless set):
//   - a press on the tile of a table with 30 lines to its lines painted, against the same order's
//     summary alone painted where the payment screen goes;
//   - the send press of a round of 10 lines to the last byte of its ticket at the kitchen stub,
//     against one durable write through the bridge (a print-journal entry) plus the same bytes
//     written straight to the stub;
//   - the pay press of a cash payment to the last byte of its receipt at the stub, against the
//     bare payment request of a like order plus the same bytes written straight to the stub.
// "The last byte" is the stub's own stamp of a document it has read to its end, on the same wall
// clock as the page's Date.now(). Then the whole process tree's resident memory (the till and its
// web processes) after the first order of the road and after ROAD_ORDERS (500 unless set): each
// order opens table 2, adds 10 dishes, sends them, pays cash and leaves the table free.
// Environment: ROAD_ROUNDS, ROAD_ORDERS, ROAD_PRINT_WAIT (below).
// Run under the desktop services, outside CI:
//   scripts/with-services --desktop node bench/road/road.bench.js
import net from 'node:net';
import { readdirSync, readFileSync } from 'node:fs';
import { startCloud } from '../../tests/e2e/cloud.js';
import { pageRunner, pairAndLogin, skipReason, startApp, waitFor, PAGE_APP } from '../../tests/e2e/helpers.js';
import { startNetworkPrinter } from '../../tests/e2e/net-printer.js';
import { LOCATION, MENU, STAFF, STATIONS, TABLES, anotherTill, floorSetup } from '../../tests/e2e/tables_world.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const ROUNDS = Number(process.env.ROAD_ROUNDS ?? 20);
const ORDERS = Number(process.env.ROAD_ORDERS ?? 500);

// Ten dishes of the hot station (one ticket per round); borsch is the world's own.
const DISHES = [
  MENU.borsch,
  ...['Плов', 'Кеспе', 'Манты', 'Бешбармак', 'Шашлык', 'Самса', 'Куырдак', 'Баурсаки', 'Сорпа'].map((name, i) => ({
    id: `00000000-0000-4000-8000-0000000e100${i}`,
    name,
    price: 100_000 + i * 10_000,
    station: STATIONS.hot,
  })),
];
const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.floor(s.length / 2)];
};

// The resident memory of a process and all its descendants, in KiB, from /proc.
function treeRssKib(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  let total = 0;
  const processes = [];
  const visit = (pid) => {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const kib = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      const name = /Name:\s+(\S+)/.exec(status)?.[1] ?? '?';
      total += kib;
      const anon = Number(/RssAnon:\s+(\d+)/.exec(status)?.[1] ?? 0);
      processes.push(`${name} ${Math.round(kib / 1024)} MiB, anonymous ${Math.round(anon / 1024)} MiB`);
    } catch {
      return;
    }
    for (const c of children.get(pid) ?? []) visit(c);
  };
  visit(root);
  return { total, processes };
}

// Writes `bytes` to the printer at `port` as one connection and closes its side.
const writeStraight = (port, bytes) =>
  new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.end(bytes));
    socket.on('error', reject);
    socket.on('close', resolve);
  });

// The road's steps in the page, installed once: each runs inside the window, so that no driver
// round trip falls between a press and what it waits for.
const ROAD = `
  if (window.__road) return;
  const q = (css) => document.querySelector(css);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const until = async (what, probe, ms = 20000) => {
    const deadline = performance.now() + ms;
    for (;;) {
      const v = probe();
      if (v) return v;
      if (performance.now() > deadline) throw new Error('timed out waiting for ' + what);
      await frame();
    }
  };
  const press = async (what, css) => (await until(what, () => { const b = q(css); return b && !b.disabled ? b : null; })).click();
  const newest = async () => ((await window.__till.invoke('stub_receipts', {})) ?? [])[0]?.id ?? 0;
  // The first document after the one numbered 'after' with a line that holds 'mark'.
  const printed = async (what, after, mark, ms = 20000) => {
    const deadline = performance.now() + ms;
    for (;;) {
      const docs = (await window.__till.invoke('stub_receipts', {})) ?? [];
      const doc = docs.filter((d) => d.id > after && d.lines.some((l) => l.includes(mark))).pop();
      if (doc) return doc;
      if (performance.now() > deadline) throw new Error('timed out waiting for ' + what + ' at the stub');
      await new Promise((r) => setTimeout(r, 5));
    }
  };
  const tile = (name) => '[data-screen=floor] button[data-slot=table-tile][aria-label^="Стол ' + name + ',"]';
  const toFloor = async () => {
    if (!q('[data-screen=floor]')) await press('the floor in the menu', '[data-testid=nav-floor]');
    await until('the floor', () => q('[data-screen=floor] [data-slot=table-tile]'));
  };
  window.__road = {
    newest,
    printed,
    toFloor,
    // A press on the tile of a table with at least 'lines' lines to those lines painted.
    async openTable(name, lines) {
      await toFloor();
      await frame();
      const started = performance.now();
      q(tile(name)).click();
      await until('the lines of table ' + name, () => document.querySelectorAll('[data-testid=table-screen] [data-slot=round-block] [data-line]').length >= lines);
      const ms = (await frame()) - started;
      await press('the way back to the floor', '[data-testid=table-back]');
      await until('the floor', () => q('[data-screen=floor]'));
      return ms;
    },
    // The order's summary alone, where the payment screen goes, to its lines painted.
    async summaryAlone(order) {
      await frame();
      const started = performance.now();
      window.__tillServices.open.summary(order);
      await until('the order summary', () => q('[data-testid=order-summary-alone]'));
      const ms = (await frame()) - started;
      await toFloor();
      return ms;
    },
    // One order of the road on a free table: open, dishes, send, pay cash. With 'watch', answers
    // the wall-clock milliseconds from the send press to the ticket's last byte at the stub and
    // from the pay press to the receipt's last byte.
    async order(table, dishes, watch = true) {
      await toFloor();
      // The floor shows the table free once the last order's payment reached it.
      await press('table ' + table + ' free', tile(table) + '[data-status=free]');
      await press('the guests dialog', '[data-testid=guests-dialog] button[data-guests="2"]');
      await until('the table screen', () => q('[data-testid=table-screen][data-loaded=true]'));
      for (const name of dishes) await press('the dish ' + name, '[data-testid=table-screen] button[aria-label^="' + name + '"]');
      await until('the unsent lines', () => document.querySelectorAll('[data-testid=table-screen] [data-draft]').length === dishes.length);
      await until('the send button', () => { const b = q('[data-testid=table-send]'); return b && !b.disabled; });
      await frame();
      const started = {};
      let last = await newest();
      started.send = Date.now();
      q('[data-testid=table-send]').click();
      const ticket = watch ? await printed('the ticket', last, 'ГОРЯЧИЙ ЦЕХ') : null;
      await until('the round sent', () => !q('[data-testid=table-screen] [data-draft]'));
      await press('the pay button', '[data-testid=table-pay]');
      await until('the payment screen', () => q('[data-testid=payment-screen][data-loaded=true]'));
      await press('the exact sum', '[data-testid=quick-sum-0]');
      await until('the pay button', () => { const b = q('[data-testid=payment-pay]'); return b && !b.disabled; });
      await frame();
      last = await newest();
      started.pay = Date.now();
      q('[data-testid=payment-pay]').click();
      const receipt = watch ? await printed('the receipt', last, 'ИТОГО') : null;
      await until('the payment screen to close', () => !q('[data-testid=payment-screen]'));
      for (const b of document.querySelectorAll('[data-slot=toast] button[aria-label]')) b.click();
      await until('the floor', () => q('[data-screen=floor] [data-slot=table-tile]'));
      if (!watch) return null;
      return { send: ticket.receivedAt - started.send, pay: receipt.receivedAt - started.pay, ticketLines: ticket.lines, receiptLines: receipt.lines };
    },
  };
`;

const cloud = await startCloud();
const app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
// One order of the road is one script; its own waits name what did not come.
await app.driver.manage().setTimeouts({ script: 300_000 });
const inPage = pageRunner(() => app, { app: PAGE_APP, s: 'window.__tillServices', road: 'window.__road' });
const value = inPage.value;
const paper = await startNetworkPrinter();
try {
  // The server answers the till's print claims as a long poll (ROAD_PRINT_WAIT=0: it does not,
  // and the till claims again after its idle wait).
  await floorSetup(cloud, { heartbeat: process.env.ROAD_PRINT_WAIT === '0' ? {} : { capabilities: ['print_wait'] } });
  await cloud.control('/__fake/menu', {
    stations: [
      { id: STATIONS.hot, name: 'Горячий цех', sort: 0, isSystem: false },
      { id: STATIONS.bar, name: 'Бар', sort: 1, isSystem: false },
    ],
    items: [...DISHES, MENU.ayran, MENU.tea].map((d) => ({
      id: d.id,
      categoryId: '00000000-0000-4000-8000-00000000c001',
      name: d.name,
      description: null,
      imageUrl: null,
      images: null,
      basePrice: d.price,
      attributes: [],
      modifierGroupIds: [],
      stationId: d.station,
    })),
    locationPrices: Object.fromEntries([...DISHES, MENU.ayran, MENU.tea].map((d) => [d.id, d.price])),
  });
  // Table 4 with 30 lines in three rounds, from another till.
  const opened = await anotherTill(cloud, 'open', { tableId: TABLES.t4, guestCount: 4, waiter: { membershipId: STAFF.waiter.membershipId, name: STAFF.waiter.name } });
  const bigOrderId = opened.order.id;
  for (let r = 0; r < 3; r++) await anotherTill(cloud, 'send', { orderId: bigOrderId, items: DISHES.map((d) => ({ menuItemId: d.id, qty: 1 })) });

  await app.ready('__tillApp');
  await pairAndLogin(app, cloud, { code: 'ROAD-1', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
  await waitFor('the main shell', async () => (await value('return app.phase;')) === 'main', { timeoutMs: 30_000 });
  await value(ROAD);
  const names = DISHES.map((d) => d.name);

  // The documents' bytes as the till writes them: one order of the road printed on a listener
  // that keeps them, then the stub as the kitchen and the receipt printer.
  const printers = (port) => [
    { id: 'receipt', name: 'Чеки', connection: 'network', host: '127.0.0.1', port, codepage: 'cp1251', width: 32, stations: [], kitchenDefault: false },
    { id: 'kitchen', name: 'Кухня', connection: 'network', host: '127.0.0.1', port, codepage: 'cp1251', width: 32, stations: [], kitchenDefault: true },
  ];
  const usePrinters = async (port) => {
    const next = await app.configure((c) => ({ ...c, printers: printers(port), receipts: { ...c.receipts, autoPrint: true, printerId: 'receipt' } }));
    await value('await app.updateConfig(() => args[0]);', next);
  };
  const stub = (await app.invoke('stub_start', { port: 0 })).value;
  // The first order prints on the stub, the second on the listener that keeps the bytes.
  await usePrinters(stub.port);
  await waitFor('the floor', () => value('await road.toFloor(); return true;'), { timeoutMs: 30_000 });
  const first = await value('return road.order("2", args[0]);', names);
  const memoryFirst = treeRssKib(app.pid());
  const elementsFirst = await value('return document.getElementsByTagName("*").length;');
  await usePrinters(paper.port);
  const kept = paper.docs.length;
  await value('return road.order("2", args[0], false);', names);
  await waitFor('the ticket and the receipt kept', () => paper.docs.length >= kept + 2, { timeoutMs: 60_000 });
  await usePrinters(stub.port);
  const text = (d) => new TextDecoder('windows-1251').decode(d);
  const ticketBytes = paper.docs.slice(kept).find((d) => text(d).includes('ГОРЯЧИЙ ЦЕХ'));
  const receiptBytes = paper.docs.slice(kept).find((d) => text(d).includes('ИТОГО'));

  const bigOrder = await cloud.order(bigOrderId);
  const straight = async (bytes) => {
    const last = await value('return road.newest();');
    const started = Date.now();
    await writeStraight(stub.port, bytes);
    const doc = await waitFor('the straight document at the stub', async () => {
      const [d] = (await app.invoke('stub_receipts')).value ?? [];
      return d && d.id > last ? d : null;
    }, { timeoutMs: 30_000, intervalMs: 5 });
    return doc.receivedAt - started;
  };
  const times = { open: [], alone: [], send: [], sendFloor: [], pay: [], payFloor: [], write: [], ticketBytes: [], request: [], receiptBytes: [] };
  for (let i = 0; i < ROUNDS; i++) {
    times.alone.push(await value('return road.summaryAlone(args[0]);', bigOrder));
    times.open.push(await value('return road.openTable("4", 30);'));
    const o = await value('return road.order("2", args[0]);', names);
    times.send.push(o.send);
    times.pay.push(o.pay);
    // The floors: one durable write and the ticket's bytes; the bare payment request of a like
    // counter order and the receipt's bytes.
    const enqueue = await value(
      `const started = performance.now();
       await window.__till.invoke('journal_put', { entry: { key: 'road-bench:' + args[0] + ':' + Date.now(), orderId: null, printedAt: Date.now(), printers: ['kitchen'], ok: true } });
       return performance.now() - started;`,
      i,
    );
    const ticketStraight = await straight(ticketBytes);
    times.write.push(enqueue);
    times.ticketBytes.push(ticketStraight);
    times.sendFloor.push(enqueue + ticketStraight);
    const request = await value(
      `const key = 'road-bench-' + args[2] + '-' + Date.now();
       const o = (await app.api.createOrder({ locationId: args[0], type: 'pickup', items: args[1].map((id) => ({ menuItemId: id, qty: 1 })) }, key)).order;
       const started = performance.now();
       await app.api.recordPayment(o.id, { method: 'cash', amount: o.payment.due, received: o.payment.due }, key + '-pay');
       return performance.now() - started;`,
      LOCATION,
      DISHES.map((d) => d.id),
      i,
    );
    const receiptStraight = await straight(receiptBytes);
    times.request.push(request);
    times.receiptBytes.push(receiptStraight);
    times.payFloor.push(request + receiptStraight);
  }

  const started = Date.now();
  // Memory: orders of the road until ROAD_ORDERS, counting the ones above.
  let done = 2 + ROUNDS;
  while (done < ORDERS) {
    await value('return road.order("2", args[0]);', names);
    done++;
    if (done % 50 === 0) {
      const now = treeRssKib(app.pid());
      console.log(`  ${done} orders, ${((Date.now() - started) / 1000).toFixed(0)} s: process tree ${Math.round(now.total / 1024)} MiB (${now.processes.join('; ')})`);
    }
  }
  const memoryLast = treeRssKib(app.pid());
  const elementsLast = await value('return document.getElementsByTagName("*").length;');

  const line = (what, a, b, floor) =>
    console.log(`${what}: median ${median(a).toFixed(1)} ms; ${floor}: median ${median(b).toFixed(1)} ms; ratio ${(median(a) / median(b)).toFixed(2)}`);
  console.log(`rounds: ${ROUNDS}; the first order's ticket ${first.ticketLines.length} lines, receipt ${first.receiptLines.length} lines; bytes: ticket ${ticketBytes.length}, receipt ${receiptBytes.length}`);
  line('table of 30 lines, tile press to its lines painted', times.open, times.alone, 'the order summary alone');
  line('round of 10 lines, send press to the ticket\'s last byte at the stub', times.send, times.sendFloor, 'one durable write + the same bytes to the stub');
  line('cash payment, pay press to the receipt\'s last byte at the stub', times.pay, times.payFloor, 'the bare payment request + the same bytes to the stub');
  console.log(
    `floors' parts (medians): durable write ${median(times.write).toFixed(1)} ms, ticket bytes ${median(times.ticketBytes).toFixed(1)} ms; payment request ${median(times.request).toFixed(1)} ms, receipt bytes ${median(times.receiptBytes).toFixed(1)} ms`,
  );
  console.log(`memory of the process tree after the first order: ${Math.round(memoryFirst.total / 1024)} MiB (${memoryFirst.processes.join('; ')})`);
  console.log(`memory of the process tree after ${done} orders: ${Math.round(memoryLast.total / 1024)} MiB (${memoryLast.processes.join('; ')})`);
  console.log(`ratio ${(memoryLast.total / memoryFirst.total).toFixed(2)} (goal within 1.20); elements in the page: ${elementsFirst} after the first order, ${elementsLast} at the end`);
} finally {
  paper.stop();
  await app.stop();
  await cloud.stop();
}
