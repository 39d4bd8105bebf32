// In the real window: the till's own price of a 100-line counter order (each line with two
// modifiers, over a 1000-item menu) against the floor of a plain loop summing the same lines'
// unit prices and deltas, in the same run. Median of 50.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/counter_price.bench.js
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const app = await startApp();
try {
  await waitFor('window.__tillMenu', () => app.driver.executeScript('return typeof window.__tillMenu?.priceLocally === "function"'), { timeoutMs: 20_000 });
  const result = await app.driver.executeScript(`
    const m = window.__tillMenu;
    const group = (g) => ({ id: 'g' + g, name: 'Группа ' + g, minSelect: 0, maxSelect: 3,
      modifiers: [0, 1, 2].map((k) => ({ id: 'g' + g + 'm' + k, name: 'Добавка ' + k, priceDelta: 50 * k - 50 })) });
    const items = Array.from({ length: 1000 }, (_, i) => ({ id: 'i' + i, categoryId: null, name: 'Блюдо ' + i,
      price: 500 + i, imageUrl: null, available: true, unavailable: null, groups: [group(i % 20)] }));
    const lines = Array.from({ length: 100 }, (_, l) => {
      const i = (l * 7) % 1000;
      const g = 'g' + (i % 20);
      return { key: 'i' + i + '+' + l, itemId: 'i' + i, name: 'Блюдо ' + i, qty: 1 + (l % 3),
        modifiers: [{ modifierId: g + 'm1', name: 'Добавка 1' }, { modifierId: g + 'm2', name: 'Добавка 2' }] };
    });
    const menu = { items, stoppedModifierIds: [] };
    const draft = { type: 'pickup', lines, delivery: { zoneId: null } };
    const opts = { locationId: 'loc', currency: 'KZT', zones: null };
    const byId = new Map(items.map((e) => [e.id, e]));
    const median = (f) => {
      const times = [];
      for (let r = 0; r < 50; r++) {
        const t0 = performance.now();
        for (let k = 0; k < 200; k++) f();
        times.push((performance.now() - t0) / 200);
      }
      times.sort((a, b) => a - b);
      return times[25];
    };
    let sink = 0;
    const floor = median(() => {
      for (const line of lines) {
        const e = byId.get(line.itemId);
        let unit = e.price;
        for (const mod of line.modifiers) for (const x of e.groups[0].modifiers) if (x.id === mod.modifierId) unit += x.priceDelta;
        sink += Math.max(0, unit) * line.qty;
      }
    });
    const priced = median(() => {
      const r = m.priceLocally(draft, menu, opts);
      sink += r.ok ? r.quote.total : 0;
    });
    return { floor, priced, sink };`);
  console.log(`floor (plain summing loop, 100 lines):  median ${(result.floor * 1000).toFixed(1)} µs`);
  console.log(`priceLocally of 100 lines:             median ${(result.priced * 1000).toFixed(1)} µs`);
  console.log(`ratio (priceLocally / floor):          ${(result.priced / result.floor).toFixed(2)}`);
} finally {
  await app.stop();
}
