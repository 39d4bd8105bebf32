// In the real window: the print variants (32 and 48 columns, with and without the station line)
// of 200 station tickets of 20 lines, against the floor of formatting the same times with a
// formatter made once and joining the same lines, in the same run.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/documents.bench.js
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const app = await startApp();
try {
  await waitFor('window.__tillDocs', () => app.driver.executeScript('return typeof window.__tillDocs === "object"'), { timeoutMs: 20_000 });
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const d = window.__tillDocs;
    const id = (n) => '00000000-0000-4000-8000-' + String(n).padStart(12, '0');
    const tickets = Array.from({ length: 200 }, (_, t) => ({
      ticketId: id(t + 1), orderId: id(1000 + t), number: t + 1, orderType: 'dine_in',
      orderedAt: new Date(Date.UTC(2026, 11, 4, 9, t % 60)).toISOString(), scheduledFor: null, comment: null,
      customerName: null, tableName: String(t % 30 + 1), hallName: 'Основной зал', waiterName: 'Айгерим', guestCount: 2,
      roundNo: 2, station: { id: id(5000), name: 'Горячий цех' },
      items: Array.from({ length: 20 }, (_, i) => ({ name: 'Блюдо номер ' + i, qty: 1 + (i % 3), comment: null, modifiers: [] })),
    }));
    const run = async (step, rounds) => {
      const times = [];
      for (let r = 0; r < rounds; r++) {
        const t0 = performance.now();
        await step();
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return times[Math.floor(rounds / 2)];
    };
    (async () => {
      const rendered = [];
      for (const t of tickets) rendered.push(await d.variants('kitchen_ticket', t, { timeZone: 'Asia/Tashkent' }));
      const format = new Intl.DateTimeFormat('ru-RU', { timeZone: 'Asia/Tashkent', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
      let sink = 0;
      const floor = await run(() => {
        for (let i = 0; i < tickets.length; i++) {
          for (const v of rendered[i]) {
            sink += format.format(Date.parse(tickets[i].orderedAt)).length;
            sink += v.lines.join('\\n').length;
          }
        }
      }, 9);
      const variants = await run(async () => {
        for (const t of tickets) sink += (await d.variants('kitchen_ticket', t, { timeZone: 'Asia/Tashkent' })).length;
      }, 9);
      done({ floor, variants, sink });
    })();`);
  console.log(`floor (formatter made once, joined lines): median ${result.floor.toFixed(1)} ms`);
  console.log(`variants of 200 station tickets:           median ${result.variants.toFixed(1)} ms`);
  console.log(`ratio (variants / floor):                  ${(result.variants / result.floor).toFixed(2)}`);
} finally {
  await app.stop();
}
