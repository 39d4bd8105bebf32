// In the real window, logged in against the fake-cloud program: a "sync:state" sent by the native
// side until the status strip shows it (its DOM changed), against the same event reaching a
// counting listener of the page (the floor), median of 200 each, in the same run. The painted
// figures (the next animation frame after each) are printed beside them.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/shell/sync_strip.bench.js
import { startCloud } from '../../tests/e2e/cloud.js';
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const N = 200;
const PIN = '604281';
const cloud = await startCloud();
const app = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile } });
try {
  await cloud.control('/__fake/pairing-code', { code: 'BENCH-1', mode: 'rotating' });
  await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Стол', pin: PIN, grants: {} });
  await app.ready();
  await waitFor('the page hooks', () => app.driver.executeScript('return !!window.__tillApp'));
  const paired = await app.invoke('device_pair', { server: cloud.url, code: 'BENCH-1' });
  if (!paired.ok) throw new Error(JSON.stringify(paired));
  const done = 'const done = arguments[arguments.length - 1];';
  await app.driver.executeAsyncScript(`${done} window.__tillApp.get().completePairing(arguments[0]).then(done, done);`, cloud.url);
  await app.driver.executeAsyncScript(`${done} window.__tillApp.get().loginOnline('m1', arguments[0]).then(done, done);`, PIN);
  await waitFor('the status strip', () => app.driver.executeScript('return !!document.querySelector("[data-slot=status-strip]")'), {
    timeoutMs: 20_000,
  });
  const result = await app.driver.executeAsyncScript(
    `${done}
    const strip = document.querySelector('[data-slot=status-strip]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    let heard = 0;
    const heardWaiters = [];
    window.__till.listen('sync:state', () => {
      heard += 1;
      for (const w of heardWaiters.splice(0)) w();
    });
    // A quiet online till whose queue goes between 1 and 2 operations: the strip's counter changes.
    const state = (pending) => ({
      active: true,
      connection: { mode: 'online', online: true, lastContactAt: Date.now(), lastError: null, offlineSince: null, pending, oldestPendingAt: Date.now() - 60000 },
      counts: { pending, oldestPendingAt: Date.now() - 60000, errors: 0, issues: 0 },
      error: null,
      streamOpen: true,
    });
    const emit = (pending) => window.__till.invoke('automation_emit', { event: 'sync:state', payload: state(pending) });
    const stripChange = () => new Promise((resolve) => {
      const o = new MutationObserver(() => { o.disconnect(); resolve(); });
      o.observe(strip, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const heardNext = () => new Promise((r) => heardWaiters.push(r));
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    (async () => {
      const floor = [], floorPainted = [], strip_ = [], stripPainted = [];
      let pending = 1;
      // Warm up, and leave the strip showing a queue.
      for (let i = 0; i < 10; i++) { pending = 3 - pending; const w = stripChange(); void emit(pending); await w; await frame(); }
      for (let i = 0; i < ${N}; i++) {
        // The floor: the same event, a count that changes, only a counting listener waited for.
        pending = 3 - pending;
        let t0 = performance.now();
        let w = heardNext();
        const s1 = stripChange();
        void emit(pending);
        await w;
        floor.push(performance.now() - t0);
        await frame();
        floorPainted.push(performance.now() - t0);
        await s1;
        await frame();
        // The strip: the next state until the strip's DOM shows it.
        pending = 3 - pending;
        t0 = performance.now();
        const s2 = stripChange();
        void emit(pending);
        await s2;
        strip_.push(performance.now() - t0);
        await frame();
        stripPainted.push(performance.now() - t0);
        await frame();
      }
      done({ floor: median(floor), floorPainted: median(floorPainted), strip: median(strip_), stripPainted: median(stripPainted), heard });
    })().catch((e) => done({ error: String(e) }));`,
  );
  if (result.error) throw new Error(result.error);
  console.log(`sync:state to a counting listener (floor): median ${result.floor.toFixed(2)} ms (painted ${result.floorPainted.toFixed(2)} ms)`);
  console.log(`sync:state to the strip updated:          median ${result.strip.toFixed(2)} ms (painted ${result.stripPainted.toFixed(2)} ms)`);
  console.log(`ratio (strip / floor): ${(result.strip / result.floor).toFixed(2)}; painted ${(result.stripPainted / result.floorPainted).toFixed(2)} (goal within 1.5)`);
} finally {
  await app.stop();
  await cloud.stop();
}
