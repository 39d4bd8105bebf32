// The frame's services in the real window against the fake-cloud program: the native order stream
// relayed to the page's listeners, the refresh after the connection returns, and the heartbeat
// carrying the print context (time zone and station count from the cached menu) and a perf
// report, without any staff data.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairDevice } from './helpers.js';
import { LOCATION } from './orders-fixture.js';

const skip = skipReason() ?? false;
const PIN = '482913';
const NAME = 'Жанар Омарова';

const menu = {
  organization: { id: 'org-1', name: 'Кафе', slug: 'cafe', currency: 'KZT', timezone: 'Asia/Aqtau' },
  locations: [{ id: LOCATION, name: 'Абая 10', timezone: 'Asia/Almaty', items: [], stoppedModifierIds: [] }],
  categories: [],
  items: [],
  modifierGroups: [],
  stations: [
    { id: 'st-2', name: 'Бар', sort: 2, isSystem: false },
    { id: 'st-1', name: 'Горячий цех', sort: 1, isSystem: false },
  ],
};

describe('frame services', { skip }, () => {
  let cloud;
  let app;
  let token;
  const page = (script, ...args) => app.driver.executeScript(script, ...args);
  const inPage = pageRunner(() => app);
  const mode = () => page('return window.__tillApp.get().connection.mode');
  const requests = async (path, from = 0) => (await cloud.read('/__fake/log')).slice(from).filter((r) => r.path === path);

  before(async () => {
    cloud = await startCloud();
    // The server serves the same menu as the till's copy below: its stations and zones.
    await cloud.control('/__fake/menu', { menu });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: NAME, pin: PIN, grants: { 'orders.view': 'all' } });
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    // A report goes with the heartbeat only when something was recorded by its time (else the
    // schedule moves on by ten minutes): one mark from the start.
    await page('window.__tillApp.recorder.record("e2e.start", 1)');
    await pairDevice(app, cloud, 'SERV-1');
    await inPage('await app.completePairing(args[0]);', cloud.url);
    // The till's copy of the menu, as an earlier visit left it.
    await inPage("await app.cache.putRef('menu', args[0], Date.now());", menu);
    const login = await inPage("await app.loginOnline('m1', args[0]);", PIN);
    assert.equal(login.ok, true, JSON.stringify(login));
    // The context carries the session once the page has drawn it.
    token = await waitFor('the session', () => page('return window.__tillApp.get().session?.sessionToken ?? null'));
  });

  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('relays an order of the native stream to a listener of the page', async () => {
    await page(`
      window.__streamGot = [];
      window.__tillApp.orderStream({ url: '', headers: () => ({}) }, {
        onOpen: () => window.__streamGot.push({ open: true }),
        onEvent: (m) => window.__streamGot.push(m),
      });`);
    await waitFor('the stream open for the page', () => page('return window.__streamGot.some((m) => m.open)'), { timeoutMs: 30_000 });
    const order = { id: 'order-frame-1', locationId: LOCATION, status: 'open', type: 'counter', number: 7, total: 2500 };
    await cloud.control('/__fake/order-event', { type: 'order', data: { order } });
    const got = await waitFor(
      'the order at the page',
      async () => {
        const list = await page('return window.__streamGot.filter((m) => m.event === "order")');
        return list.length > 0 ? list : null;
      },
      { timeoutMs: 20_000 },
    );
    assert.deepEqual(JSON.parse(got[0].data).order, order);
  });

  it('refreshes the roster and the orders when the connection returns', async () => {
    await cloud.control('/__fake/port-down');
    await app.fire('sync_wake');
    await waitFor('offline', async () => (await mode()) === 'offline', { timeoutMs: 30_000 });
    // Meanwhile the screens still read the menu: the till's copy answers.
    const zone = await inPage('return (await app.api.menu()).locations[0].timezone;');
    assert.deepEqual(zone, { ok: true, v: 'Asia/Almaty' });
    const from = (await cloud.read('/__fake/log')).length;
    await cloud.control('/__fake/port-up');
    await app.fire('sync_wake');
    await waitFor('online again', async () => (await mode()) === 'online', { timeoutMs: 60_000 });
    await waitFor('the roster and the orders asked again', async () => {
      const [roster, orders] = await Promise.all([requests('/device-auth/roster', from), requests('/core/orders', from)]);
      return roster.length > 0 && orders.length > 0;
    }, { timeoutMs: 30_000 });
  });

  it('the heartbeat carries the print context and a perf report, and no staff data', async () => {
    const beats = await waitFor(
      'a heartbeat with a perf report',
      async () => {
        const all = (await requests('/device/heartbeat')).map((r) => JSON.parse(r.body));
        return all.some((b) => b.perf) ? all : null;
      },
      { timeoutMs: 120_000, intervalMs: 1000 },
    );
    const withPerf = beats.find((b) => b.perf);
    assert.ok(Object.keys(withPerf.perf.marks).length > 0 || withPerf.perf.longTasks);
    assert.equal(typeof withPerf.perf.env, 'object');
    const last = beats[beats.length - 1];
    assert.deepEqual(last.printContext, { stationCount: 2, timeZone: 'Asia/Almaty' });
    const text = JSON.stringify(beats);
    for (const secret of [PIN, NAME, token]) assert.ok(!text.includes(secret), `a heartbeat holds ${secret === PIN ? 'the PIN' : secret === NAME ? 'the name' : 'the token'}`);
  });
});
