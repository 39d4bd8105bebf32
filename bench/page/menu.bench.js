// In the real window (the gallery's menu panel of a test build), median of 50 each, same run:
//  - a search keystroke on a 1000-item menu until the next painted frame, against rendering the
//    panel again without a change (the floor);
//  - reloading an unchanged 1000-item menu through the menu loader (served as the same object, as
//    the reference tracker serves an unchanged answer, and as a new equal object), against
//    JSON.parse of the menu's text (the floor).
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/menu.bench.js
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const LOC = '00000000-0000-4000-8000-00000000a001';
const id = (kind, n) => `00000000-0000-4000-8${kind}00-${String(n).padStart(12, '0')}`;

// 1000 items in 20 categories, every tenth with two modifier groups, every 25th stopped.
function bigMenu() {
  const groups = [
    { id: id(1, 1), name: 'Размер', minSelect: 1, maxSelect: 1, modifiers: [{ id: id(2, 1), name: 'Малый', priceDelta: 0 }, { id: id(2, 2), name: 'Большой', priceDelta: 20000 }] },
    { id: id(1, 2), name: 'Добавки', minSelect: 0, maxSelect: 3, modifiers: Array.from({ length: 6 }, (_, i) => ({ id: id(2, 10 + i), name: `Добавка ${i}`, priceDelta: 5000 * i })) },
  ];
  const categories = Array.from({ length: 20 }, (_, i) => ({ id: id(3, i), name: `Категория ${i}`, sort: i }));
  const items = Array.from({ length: 1000 }, (_, i) => ({
    id: id(4, i), categoryId: categories[i % 20].id, name: `Блюдо номер ${i} ${['плов', 'лагман', 'суп', 'чай', 'салат'][i % 5]}`,
    description: null, imageUrl: null, images: null, basePrice: 100000 + i, attributes: [],
    modifierGroupIds: i % 10 === 0 ? [groups[0].id, groups[1].id] : [],
  }));
  return {
    organization: { id: id(5, 1), name: 'Кафе', slug: 'cafe', currency: 'KZT', timezone: 'Asia/Almaty' },
    locations: [{
      id: LOC, name: 'Центр', country: null, city: null, address: null, timezone: 'Asia/Almaty',
      items: items.map((it, i) => ({ itemId: it.id, price: 100000 + i * 10, isAvailable: i % 25 !== 0, stopped: i % 25 === 0, stopUntil: null })),
      stoppedModifierIds: [],
    }],
    categories, items, modifierGroups: groups,
  };
}

const app = await startApp({ env: { TILL_AUTOMATION_START_PATH: '/kit.html#menu-panel' } });
try {
  await waitFor('the gallery', () => app.driver.executeScript('return !!(window.__kit && window.__kit.menuRerender)'), { timeoutMs: 20_000 });
  const text = JSON.stringify(bigMenu());
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const text = arguments[0];
    const k = window.__kit;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const stats = (times) => {
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)] };
    };
    const painted = async (step, n) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        step(i);
        await frame();
        times.push(performance.now() - t0);
      }
      return stats(times);
    };
    const timed = async (step, n) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await step(i);
        times.push(performance.now() - t0);
      }
      return stats(times);
    };
    (async () => {
      k.setMenu(JSON.parse(text), arguments[1]);
      await frame();
      const input = document.querySelector('[data-slot=menu-panel] input[type=search]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const type = (value) => {
        setter.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      // Two texts that each keep many of the 1000 items on screen.
      const texts = ['блюдо номер 1', 'блюдо номер 2'];
      await painted((i) => type(texts[i % 2]), 5);
      const keystroke = await painted((i) => type(texts[i % 2]), 50);
      // The part of a keystroke spent rendering and committing (React renders a typed change at once).
      const commit = await timed((i) => type(texts[i % 2]), 50);
      await painted(() => k.menuRerender(), 5);
      const floor = await painted(() => k.menuRerender(), 50);

      const same = JSON.parse(text);
      const sameLoader = k.menuLoader(() => same, arguments[1]);
      await sameLoader.reload();
      const reloadSame = await timed(() => sameLoader.reload(), 50);
      const copies = Array.from({ length: 51 }, () => JSON.parse(text));
      let next = 0;
      const equalLoader = k.menuLoader(() => copies[next++], arguments[1]);
      await equalLoader.reload();
      const reloadEqual = await timed(() => equalLoader.reload(), 50);
      const rebuilt = equalLoader.get().menu;
      const parse = await timed(() => { JSON.parse(text); }, 50);
      done({ keystroke, commit, floor, reloadSame, reloadEqual, parse, entries: rebuilt && rebuilt.items.length });
    })();`, text, LOC);
  const line = (name, r) => console.log(`${name.padEnd(44)} median ${r.median.toFixed(2)} ms, p90 ${r.p90.toFixed(2)} ms`);
  line('search keystroke, 1000 items, to next frame:', result.keystroke);
  line('  of which render and commit:', result.commit);
  line('re-render without change (floor):', result.floor);
  line('reload of an unchanged menu, same object:', result.reloadSame);
  line('reload of an unchanged menu, equal copy:', result.reloadEqual);
  line('JSON.parse of the menu text (floor):', result.parse);
  console.log(`entries built: ${result.entries}`);
  console.log(`ratio keystroke / re-render:       ${(result.keystroke.median / result.floor.median).toFixed(2)}`);
  console.log(`ratio reload (same) / JSON.parse:  ${(result.reloadSame.median / result.parse.median).toFixed(3)}`);
  console.log(`ratio reload (equal) / JSON.parse: ${(result.reloadEqual.median / result.parse.median).toFixed(2)}`);
} finally {
  await app.stop();
}
