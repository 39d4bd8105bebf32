// In the real window against the fake-cloud program, in one run:
//   - a floor of 200 tables from the table service's floor() to the painted plan, against 200 plain
//     buttons mounted and painted in the same place (the floor of the measure);
//   - a tap on a menu tile of the table screen to its unsent line painted, against a click on a
//     bare component to its new state painted.
// Median of 30 each, taken in turns. Run under the desktop services:
//   scripts/with-services --desktop node bench/page/tables.bench.js
import { startCloud } from '../../tests/e2e/cloud.js';
import { pageRunner, pairAndLogin, skipReason, startApp, waitFor, PAGE_APP } from '../../tests/e2e/helpers.js';
import { HALL, LOCATION, STAFF, TABLES, floorSetup } from '../../tests/e2e/tables_world.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const ROUNDS = 30;
const cloud = await startCloud();
const app = await startApp({ cloud });
const inPage = pageRunner(() => app, { app: PAGE_APP, tables: 'window.__tillTables' });
const value = async (script, ...args) => {
  const r = await inPage(script, ...args);
  if (!r.ok) throw new Error(r.e);
  return r.v;
};
try {
  await floorSetup(cloud);
  // 200 tables of 1 x 1 cells on a 20 x 10 grid in the first hall.
  const tables = Array.from({ length: 200 }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(0x100000 + i).padStart(12, '0')}`,
    hallId: HALL.main,
    name: String(i + 1),
    seats: 4,
    shape: i % 7 === 0 ? 'round' : 'square',
    x: i % 20,
    y: Math.floor(i / 20),
    w: 1,
    h: 1,
    sort: i,
  }));
  tables[1] = { ...tables[1], id: TABLES.t2, name: '2' };
  await cloud.control('/__fake/floor', {
    serviceCharge: { enabled: true, percent: 10 },
    halls: [{ id: HALL.main, locationId: LOCATION, name: 'Основной', sort: 0, tables }],
  });
  await app.ready('__tillApp', '__tillTables');
  await pairAndLogin(app, cloud, { code: 'TBLBEN-1', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
  await waitFor('the table service', async () => (await value('return !!tables.backend;')) === true, { timeoutMs: 30_000 });

  const floor = await value(
    `const m = await tables.bench();
     const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const plan = [];
     const plain = [];
     let tiles = 0;
     for (let i = 0; i < args[0]; i++) {
       const r = await m.floorToPlan(() => tables.backend.floor());
       plan.push(r.ms);
       tiles = r.tiles;
       plain.push(await m.plainButtons(r.tiles));
     }
     return { plan: median(plan), plain: median(plain), tiles };`,
    ROUNDS,
  );

  // The table screen of table 2, and taps on a menu tile there.
  const press = (script) => app.driver.executeScript(`const b = ${script}; if (b) b.click(); return !!b;`);
  await waitFor('table 2', () => press('[...document.querySelectorAll("button[data-slot=table-tile]")].find((b) => b.getAttribute("aria-label")?.startsWith("Стол 2,"))'), { timeoutMs: 30_000 });
  await waitFor('the guests dialog', () => app.driver.executeScript('return !!document.querySelector("[data-testid=guests-dialog]")'));
  await waitFor('the guests dialog', () => press('document.querySelector("[data-testid=guests-dialog] button[data-guests=\\"2\\"]")'), { timeoutMs: 30_000 });
  await waitFor('the table screen', () => app.driver.executeScript('return document.querySelector("[data-testid=table-screen]")?.dataset.loaded === "true"'), { timeoutMs: 30_000 });
  await waitFor('the menu', () => app.driver.executeScript('return !!document.querySelector(\'button[aria-label^="Чай зелёный"]\')'), { timeoutMs: 30_000 });
  const tap = await value(
    `const m = await tables.bench();
     const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
     const tile = document.querySelector('button[aria-label^="Чай зелёный"]');
     const qty = () => document.querySelector('[data-draft] [role=spinbutton]')?.getAttribute('aria-valuenow');
     const taps = [];
     const bare = [];
     for (let i = 0; i < args[0]; i++) {
       // The line's quantity in the page marks the tap's line; painted at the next frames.
       const before = qty();
       const started = performance.now();
       tile.click();
       while (qty() === before) await new Promise((r) => requestAnimationFrame(r));
       taps.push((await frame()) - started);
       bare.push(await m.bareUpdate());
     }
     return { tap: median(taps), bare: median(bare) };`,
    ROUNDS,
  );
  console.log(
    `floor of ${floor.tiles} tables: floor() to the painted plan: median ${floor.plan.toFixed(1)} ms; ${floor.tiles} plain buttons painted: median ${floor.plain.toFixed(1)} ms; ratio ${(floor.plan / floor.plain).toFixed(2)}`,
  );
  console.log(
    `menu tap to its unsent line painted: median ${tap.tap.toFixed(1)} ms; a bare state update painted: median ${tap.bare.toFixed(1)} ms; ratio ${(tap.tap / tap.bare).toFixed(2)}`,
  );
} finally {
  await app.stop();
  await cloud.stop();
}
