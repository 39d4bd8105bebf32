// In the real window against the fake-cloud program, in one run:
//  1. an "order" message pushed by the server to the new text of its card in the orders feed,
//     painted (the first animation frame after the text is in the page), against the same
//     message at a listener of the order stream that only counts it (the floor); median of 200;
//  2. in the kit page of the same window, merging a list of 5 000 orders into 5 000 shown ones
//     and making the visible list (tab, source, search, order), against Map.set of the 5 000 plus
//     one sort (the floor); median of 30.
// Times of the push, the listener and the paint are wall-clock milliseconds with fractions, taken
// in Node and in the page on the same machine.
// Run under the desktop services:
//   scripts/with-services --desktop node bench/page/feed.bench.js
import { startCloud } from '../../tests/e2e/cloud.js';
import { pageRunner, pairAndLogin, PAGE_APP, skipReason, startApp, waitFor } from '../../tests/e2e/helpers.js';
import { screenOf } from '../../tests/e2e/screen.js';
import { LOCATION, loginByKeypad, order, putOrder } from '../../tests/e2e/orders-fixture.js';

const reason = skipReason();
if (reason) {
  console.log(`skipped: ${reason}`);
  process.exit(0);
}

const PUSHES = 200;
const MERGES = 30;
const PIN = '735194';
const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.floor(s.length / 2)];
};
const wall = () => performance.timeOrigin + performance.now();

const cloud = await startCloud();
let app;
try {
  await cloud.control('/__fake/shift', { open: true });
  await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, locationId: LOCATION, grants: { 'orders.view': 'all' } });
  app = await startApp({ cloud });
  await app.ready('__tillApp');
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  await pairAndLogin(app, cloud, { code: 'BEN-FEED', inPage });
  const config = await app.configure((c) => ({ ...c, lock: { ...c.lock, autoLockSeconds: 0 } }));
  await inPage('await app.updateConfig(() => args[0]);', config);
  await loginByKeypad(app, screenOf(() => app, 'bench'), 'm1', PIN);
  const base = order(3001, { status: 'accepted' }, 1000);
  await putOrder(cloud, base, 'created');
  await waitFor('the card', () => app.driver.executeScript('return !!document.querySelector("[data-slot=order-card][data-number=\\"3001\\"]")'), { timeoutMs: 30_000 });

  // The counting listener and the watcher of the card's text.
  await inPage(`
    window.__bench = { heard: {}, painted: {} };
    window.__tillApp.orderStream(window.__tillApp.server().orderStream(), {
      onOpen: () => {},
      onEvent: (m) => {
        const c = /"comment":"push (\\d+)"/.exec(m.data);
        if (c) window.__bench.heard[c[1]] = performance.timeOrigin + performance.now();
      },
    });
    const cardOf = () => document.querySelector('[data-slot=order-card][data-number="3001"]');
    new MutationObserver(() => {
      const text = cardOf()?.textContent ?? '';
      const c = /push (\\d+)/.exec(text);
      if (c && !(c[1] in window.__bench.painted)) {
        const n = c[1];
        window.__bench.painted[n] = null;
        requestAnimationFrame(() => (window.__bench.painted[n] = performance.timeOrigin + performance.now()));
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
  const toCard = [];
  const toListener = [];
  for (let i = 0; i < PUSHES; i++) {
    const pushed = wall();
    await putOrder(cloud, { ...base, comment: `push ${i}`, revision: i + 2 }, 'updated');
    const got = await waitFor(`push ${i} painted`, async () => {
      const b = await app.driver.executeScript('return [window.__bench.heard[arguments[0]], window.__bench.painted[arguments[0]]]', String(i));
      return b[0] && b[1] ? b : null;
    }, { intervalMs: 5, timeoutMs: 10_000 });
    toListener.push(got[0] - pushed);
    toCard.push(got[1] - pushed);
  }
  const card = median(toCard);
  const listener = median(toListener);
  console.log(
    `pushed "order" message to the card's new text painted: median ${card.toFixed(1)} ms; to a counting listener: median ${listener.toFixed(1)} ms; ratio ${(card / listener).toFixed(2)} (${PUSHES} pushes)`,
  );

  // The merge, in the kit page of the same window.
  await app.driver.get('app://localhost/kit.html');
  await waitFor('the kit page', () => app.driver.executeScript('return !!(window.__kit && window.__kit.feedRules)'), { timeoutMs: 30_000 });
  const merge = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [template, n, rounds] = JSON.parse(arguments[0]);
     const { mergeList, visibleOrders } = window.__kit.feedRules;
     const statuses = ['new', 'accepted', 'cooking', 'ready', 'on_the_way', 'picked_up', 'cancelled'];
     const make = (rev) => Array.from({ length: n }, (_, i) => ({
       ...template,
       id: '00000000-0000-4000-8000-' + String(100000 + i).padStart(12, '0'),
       number: 1000 + i,
       status: statuses[i % statuses.length],
       createdAt: new Date(Date.UTC(2026, 11, 14, 8, 0, i)).toISOString(),
       revision: rev,
     }));
     const shown = new Map(make(1).map((o) => [o.id, o]));
     const list = make(2);
     const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     const feed = [];
     const floor = [];
     let visible = 0;
     for (let r = 0; r < rounds; r++) {
       let t = performance.now();
       const merged = mergeList(shown, list);
       visible = visibleOrders(merged.values(), { tab: 'active', source: 'all', search: '12' }).length;
       feed.push(performance.now() - t);
       t = performance.now();
       const m = new Map();
       for (const o of list) m.set(o.id, o);
       [...m.values()].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
       floor.push(performance.now() - t);
     }
     done(JSON.stringify({ feed: median(feed), floor: median(floor), visible }));`,
    JSON.stringify([order(1, {}, 0), 5000, MERGES]),
  );
  const m = JSON.parse(merge);
  console.log(
    `merging 5 000 listed orders into 5 000 shown plus the visible list (${m.visible} orders): median ${m.feed.toFixed(1)} ms; Map.set of 5 000 plus one sort: median ${m.floor.toFixed(1)} ms; ratio ${(m.feed / m.floor).toFixed(2)} (${MERGES} rounds)`,
  );
} finally {
  await app?.stop();
  await cloud.stop();
}
