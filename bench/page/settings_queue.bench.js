// In the real window, against the fake cloud (down while the till queues and measures, refusing
// every send while it is up for a new pairing, so the outbox stays):
//  - the send queue's unsent tab of 200 rows, from the press on the tab until the rows are painted
//    (median of 50), against a bare outbox_list of the same 200 rows through the bridge;
//  - the unsent export of 10 000 rows before a forced unpair (read both tabs, the JSON, file_save),
//    from the press until its toast shows (median of 5), against a bare file_save of the same text.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/settings_queue.bench.js
import { mkdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { startCloud } from '../../tests/e2e/cloud.js';
import { connectionIs, outboxOp, pageRunner, pairAndLogin, skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';
import { screenOf } from '../../tests/e2e/screen.js';
import { MANAGER, downloadsAt, loginAs, settingsSteps } from '../../tests/e2e/settings-steps.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const TAB_ROWS = 200;
const EXPORT_ROWS = 10_000;
const TAB_RUNS = 50;
const EXPORT_RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const cloud = await startCloud();
let app;
try {
  await cloud.control('/__fake/shift', { open: true });
  await cloud.control('/__fake/staff', MANAGER);
  // Every send refused: what is queued stays queued.
  await cloud.script({ method: 'POST', path: '/device-sync/ops', status: 503, body: '{}', times: 1_000_000 });
  app = await startApp({ cloud });
  await app.ready('__tillApp');
  // Queueing 10 000 operations and reading them back outlasts the driver's usual 30 s.
  await app.driver.manage().setTimeouts({ script: 900_000 });
  const inPage = pageRunner(() => app);
  const screen = screenOf(() => app, 'bench');
  const s = settingsSteps(() => app, screen);
  const downloads = downloadsAt(app, path.join(app.dir, 'Downloads'));
  mkdirSync(downloads, { recursive: true });
  let pairing = 0;
  const pairAgain = async () => {
    pairing += 1;
    await cloud.control('/__fake/port-up');
    await pairAndLogin(app, cloud, { code: `BENCH-${pairing}`, inPage });
    await loginAs(app, inPage, MANAGER);
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    await s.openSettings();
  };
  await pairAgain();
  // No automatic lock while the bench queues for minutes without a touch.
  await inPage('await app.updateConfig((c) => ({ ...c, lock: { autoLockSeconds: 0 } }));');

  // Queues `count` operations through the bridge, from `from` on.
  const enqueue = (from, count) =>
    app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [from, count, base] = arguments;
       (async () => {
         for (let i = from; i < from + count; i++) {
           const op = { ...base, opId: 'bench-op-' + i, idempotencyKey: 'bench-key-' + i, entityKeys: ['order-bench-' + i],
             display: { orderNumber: 3000 + i, staffName: 'Ержан', currency: 'KZT' }, clientTime: Date.now(), createdAt: Date.now() };
           await window.__till.invoke('outbox_enqueue', JSON.parse(JSON.stringify({ op })));
         }
       })().then(() => done(null), (e) => done(String(e)));`,
      from,
      count,
      outboxOp('bench', { kind: 'payment.record', payload: { amount: 150000, method: 'card' } }),
    );
  await enqueue(0, TAB_ROWS);
  await waitFor('200 unsent', async () => (await app.invoke('outbox_counts')).value.pending === TAB_ROWS, { timeoutMs: 60_000 });
  await s.panelShows('Синхронизация', 'Не отправлено');

  const tab = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [rows, runs] = arguments;
     const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     const tabOf = (label) => [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.startsWith(label));
     const press = (label) => tabOf(label).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
     const shown = () => document.querySelectorAll('[role=tabpanel] li').length;
     const until = (check) => new Promise((resolve) => { const poll = () => (check() ? resolve() : requestAnimationFrame(poll)); poll(); });
     (async () => {
       const times = [];
       const bare = [];
       for (let i = 0; i < runs; i++) {
         press('Ошибки');
         await until(() => shown() === 0);
         await frame();
         const t0 = performance.now();
         press('Не отправлено');
         await until(() => shown() === rows);
         await frame();
         times.push(performance.now() - t0);
         const b0 = performance.now();
         await window.__till.invoke('outbox_list', { tab: 'unsent', limit: rows });
         bare.push(performance.now() - b0);
       }
       times.sort((a, b) => a - b);
       bare.sort((a, b) => a - b);
       done({ tab: times[Math.floor(runs / 2)], tabP90: times[Math.floor(runs * 0.9)], bare: bare[Math.floor(runs / 2)] });
     })();`,
    TAB_ROWS,
    TAB_RUNS,
  );
  console.log(`bare outbox_list of ${TAB_ROWS} rows:        median ${tab.bare.toFixed(1)} ms`);
  console.log(`unsent tab of ${TAB_ROWS} rows, press to paint: median ${tab.tab.toFixed(1)} ms, p90 ${tab.tabP90.toFixed(1)} ms`);
  console.log(`ratio (tab / bare list):              ${(tab.tab / tab.bare).toFixed(2)}`);

  // Queued away from the settings screen (its queue reloads on every count).
  await s.openScreen('Новый заказ');
  await enqueue(TAB_ROWS, EXPORT_ROWS - TAB_ROWS);
  await waitFor(`${EXPORT_ROWS} unsent`, async () => (await app.invoke('outbox_counts')).value.pending === EXPORT_ROWS, { timeoutMs: 600_000 });
  await s.openSettings();
  await waitFor('the counts settled on the page', async () =>
    ((await app.driver.executeScript(`return document.querySelector('[role=tab]')?.textContent`)) ?? '') === `Не отправлено, ${EXPORT_ROWS}`, { timeoutMs: 120_000 });

  const exports = [];
  let text = null;
  for (let run = 0; run < EXPORT_RUNS; run++) {
    if (run > 0) await pairAgain();
    // The previous run's toast outlives its pairing: only a toast that appears after the press counts.
    await screen.closeToasts();
    await s.tapIn('Касса', 'Отвязать кассу');
    await screen.tap('Отвязать');
    await screen.shows('Сохранить в файл и отвязать', 60_000);
    const ms = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Сохранить в файл и отвязать');
       const before = new Set(document.querySelectorAll('[data-slot=toast]'));
       const seen = () => [...document.querySelectorAll('[data-slot=toast]')].some((t) => !before.has(t) && t.textContent.includes('Неотправленное сохранено'));
       const t0 = performance.now();
       const observer = new MutationObserver(() => {
         if (seen()) {
           observer.disconnect();
           done(performance.now() - t0);
         }
       });
       observer.observe(document.body, { childList: true, subtree: true, characterData: true });
       button.click();`,
    );
    exports.push(ms);
    const toast = await s.toastShows('Неотправленное сохранено: ');
    const file = /Неотправленное сохранено: (.+?\.json)/.exec(toast)[1];
    text = readFileSync(file, 'utf8');
    await screen.shows('Подключение кассы', 60_000);
  }
  const bare = [];
  for (let run = 0; run < EXPORT_RUNS; run++) {
    const ms = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.__till.invoke('file_save', { what: 'unsent', content: arguments[0] }).then(() => done(performance.now() - t0), (e) => done(-1));`,
      text,
    );
    bare.push(ms);
  }
  console.log(`bare file_save of the same text (${(text.length / 1_048_576).toFixed(1)} MiB): median ${median(bare).toFixed(0)} ms`);
  console.log(`export of ${EXPORT_ROWS} rows, press to toast:      median ${median(exports).toFixed(0)} ms (${exports.map((m) => m.toFixed(0)).join(', ')})`);
  console.log(`ratio (export / bare file_save):           ${(median(exports) / median(bare)).toFixed(2)}`);
  console.log(`load average: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await app?.stop();
  await cloud.stop();
}
