// In the real window (the gallery of a test build): a language switch until the next painted
// frame, against rendering the same tree again without a change (the floor), in the same run.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/language_switch.bench.js
import { skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const app = await startApp({ env: { TILL_AUTOMATION_START_PATH: '/kit.html' } });
try {
  await waitFor('the gallery', () => app.driver.executeScript('return !!(window.__kit && window.__kit.rerender)'), { timeoutMs: 20_000 });
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const k = window.__kit;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const run = async (step, n) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        step(i);
        await frame();
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(n / 2)], p90: times[Math.floor(n * 0.9)] };
    };
    (async () => {
      await run((i) => k.rerender(), 5);
      const floor = await run(() => k.rerender(), 30);
      const langs = ['kk', 'ru'];
      const switchLang = await run((i) => k.applyLanguage(langs[i % 2]), 30);
      done({ floor, switchLang });
    })();`);
  const ratio = result.switchLang.median / result.floor.median;
  console.log(`re-render without change: median ${result.floor.median.toFixed(1)} ms, p90 ${result.floor.p90.toFixed(1)} ms`);
  console.log(`language switch:          median ${result.switchLang.median.toFixed(1)} ms, p90 ${result.switchLang.p90.toFixed(1)} ms`);
  console.log(`ratio (switch / floor):   ${ratio.toFixed(2)}`);
} finally {
  await app.stop();
}
