// Real-window benchmark of the page's server client and local-store bridge, each against the
// bare native invoke it rides on: median of 200 samples, measured inside the page. The page's
// clock ticks in whole milliseconds, so each sample is the mean of 10 sequential calls.
//   scripts/with-services --desktop node bench/page/session.bench.js
import { startApp, waitFor } from '../../tests/e2e/helpers.js';
import { startCloud } from '../../tests/e2e/cloud.js';

const RUNS = 200;

async function median(till, body) {
  const text = await till.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const app = window.__tillApp.get();
     const till = window.__till;
     const one = async () => { ${body} };
     (async () => {
       for (let i = 0; i < 10; i++) await one();
       const times = [];
       for (let i = 0; i < ${RUNS}; i++) {
         const t = performance.now();
         for (let k = 0; k < 10; k++) await one();
         times.push((performance.now() - t) / 10);
       }
       times.sort((a, b) => a - b);
       done(JSON.stringify(times[Math.floor(times.length / 2)]));
     })().catch((e) => done(JSON.stringify(String(e))));`,
  );
  return JSON.parse(text);
}

const cloud = await startCloud();
const till = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile } });
try {
  await till.ready();
  await waitFor('the page context', () => till.driver.executeScript('return !!window.__tillApp'));
  await cloud.control('/__fake/pairing-code', { code: 'BENCH', mode: 'rotating' });
  await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'A', pin: '1', grants: {} });
  await till.invoke('device_pair', { server: cloud.url, code: 'BENCH' });
  await till.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; window.__tillApp.get().completePairing(arguments[0]).then(() => done(1), () => done(0));',
    cloud.url,
  );
  await till.invoke('ldb_meta_set', { entries: { bench_key: 'v' } });
  const bare = (path) =>
    `await till.invoke('net_request', { request: { method: 'GET', path: '${path}', class: 'read', headers: [['accept','application/json']], body: null } });`;
  const rows = [
    ['ServerApi GET answered 304 from the kept copy', 'await app.api.roster();', bare('/device-auth/roster')],
    ['ServerApi GET answered 200', 'await app.api.deviceMe();', bare('/device/me')],
    ['localStore read', "await app.cache.getMeta('bench_key');", "await till.invoke('ldb_meta_get', { key: 'bench_key' });"],
  ];
  for (const [name, measured, floor] of rows) {
    const m = await median(till, measured);
    const f = await median(till, floor);
    console.log(`${name}: median ${m.toFixed(3)} ms; bare invoke ${f.toFixed(3)} ms; ratio ${(m / f).toFixed(2)}`);
  }
} finally {
  await till.stop();
  await cloud.stop();
}
