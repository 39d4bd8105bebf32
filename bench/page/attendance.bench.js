// In the real window against the fake-cloud program, steps of 1 s: from a step boundary to the
// new code's QR painted, less the 30 ms the till waits past each boundary, median of 20
// boundaries; against the floor in the same run: one bare attendance_code through the bridge
// plus one drawing of the same QR (a copy of its SVG put in the page until the next painted
// frame), median of 20. "Painted" is the first animation frame after the QR's path changed.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/attendance.bench.js
import { startCloud } from '../../tests/e2e/cloud.js';
import { pairDevice, pageRunner, skipReason, startApp, waitFor, PAGE_APP } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const ROUNDS = 20;
const cloud = await startCloud();
const app = await startApp({ cloud });
const inPage = pageRunner(() => app, { app: PAGE_APP });
try {
  await cloud.control('/__fake/attendance', { stepSeconds: 1 });
  await app.ready('__tillApp');
  await pairDevice(app, cloud, 'BEN-ATT');
  await inPage.value('await app.completePairing(args[0]);', cloud.url);
  await waitFor('the staff phase', async () => ['autostart', 'staff'].includes(await inPage.value('return app.phase;')));
  await inPage.value('if (app.phase === "autostart") await app.finishAutostartOffer();');
  await waitFor('the open button', () => app.driver.executeScript('return !!document.querySelector("[data-testid=attendance-open]")'), { timeoutMs: 20_000 });
  await app.driver.executeScript('document.querySelector("[data-testid=attendance-open]").click()');
  await waitFor('the QR', () => app.driver.executeScript('return !!document.querySelector("[data-testid=attendance-qr] svg path")'), { timeoutMs: 20_000 });
  const result = await inPage.value(
    `const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     const wall = () => performance.timeOrigin + performance.now();
     const path = () => document.querySelector('[data-testid=attendance-qr] svg path');
     const screen = [];
     for (let i = 0; i < args[0]; i++) {
       const before = path().getAttribute('d');
       const boundary = Math.ceil(wall() / 1000) * 1000;
       const painted = await new Promise((resolve) => {
         const seen = new MutationObserver(() => {
           const p = path();
           if (!p || p.getAttribute('d') === before) return;
           seen.disconnect();
           requestAnimationFrame(() => resolve(wall()));
         });
         seen.observe(document.querySelector('[data-testid=attendance-qr]'), { subtree: true, attributes: true, childList: true });
       });
       screen.push(painted - boundary - 30);
     }
     const bare = [];
     for (let i = 0; i < args[0]; i++) {
       const svg = document.querySelector('[data-testid=attendance-qr] svg');
       const started = wall();
       await window.__till.invoke('attendance_code', { step: Math.floor(started / 1000) });
       const copy = svg.cloneNode(true);
       copy.removeAttribute('aria-label');
       copy.setAttribute('aria-hidden', 'true');
       svg.parentElement.appendChild(copy);
       await frame();
       bare.push(wall() - started);
       copy.remove();
       await frame();
     }
     return { screen: median(screen), bare: median(bare) };`,
    ROUNDS,
  );
  console.log(`step boundary to the new code painted, less 30 ms: median ${result.screen.toFixed(1)} ms (${ROUNDS} boundaries)`);
  console.log(`bare attendance_code plus one QR drawing:          median ${result.bare.toFixed(1)} ms`);
  console.log(`ratio:                                              ${(result.screen / result.bare).toFixed(2)}`);
} finally {
  await app.stop();
  await cloud.stop();
}
