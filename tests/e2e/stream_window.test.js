// The order stream carried by the window (settings syncInWindow) in the real window against the
// fake-cloud program: one connection for every listener, orders stored in the till's mirror with
// the stream position, a reconnection that resumes from the last event id (answered "resumed": no
// reload; not answered: a reload after 3 s), a screen that joined while the stream was down loads
// when it resumes, and a refused staff session that ends the session without another try.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { LOCATION, loginByKeypad, order, putOrder } from './orders-fixture.js';

const skip = skipReason() ?? false;
const PIN = '735194';

describe('the order stream carried by the window', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const screen = screenOf(() => app, 'stream');
  const { shows, click, appears } = screen;
  const streams = () => cloud.requests('/core/orders/stream', 'GET');
  const feedReads = () => cloud.requests('/core/orders', 'GET');
  const card = (n) => `[data-slot=order-card][data-number="${n}"]`;

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, locationId: LOCATION, grants: { 'orders.view': 'all', 'orders.create': 'all' } });
    const first = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    app = first;
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'WIN-1', inPage });
    await app.configure((c) => ({ ...c, syncInWindow: true, lock: { ...c.lock, autoLockSeconds: 0 } }));
    await first.stop({ keepFolders: true });
    app = await startApp({ cloud, reuse: first, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp');
    await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff', { timeoutMs: 30_000 });
    await cloud.control('/__fake/clear-log');
    await loginByKeypad(app, screen, 'm1', PIN);
    await appears('[data-screen-area="orders"]');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('one connection serves every listener, asking for the event stream under the staff session', async () => {
    await waitFor('the stream', async () => (await streams()).length > 0, { timeoutMs: 30_000 });
    // The frame, the feed, the awaiting overlay and the guests' watcher listen; one request.
    await new Promise((r) => setTimeout(r, 2000));
    const list = await streams();
    assert.equal(list.length, 1, JSON.stringify(list.map((r) => r.target)));
    assert.equal(header(list[0], 'accept'), 'text/event-stream');
    assert.ok(header(list[0], 'x-staff-session'));
    assert.match(await app.readLog(), /the window runs the sync \(syncInWindow\)/);
  });

  it('an order message is stored in the mirror with the stream position', async () => {
    const o = order(2001, {}, 1000);
    await putOrder(cloud, o, 'created');
    await appears(card(2001));
    const stored = await waitFor('the mirror', async () => {
      const got = await app.invoke('ldb_order_get', { orderId: o.id });
      return got.value?.payload ?? null;
    });
    assert.equal(stored.number, 2001);
    const cursor = JSON.parse((await app.invoke('ldb_meta_get', { key: 'orders_stream_cursor' })).value);
    assert.match(cursor.cursor, /^\d+$/);
    assert.ok(Math.abs(cursor.at - Date.now()) < 60_000);
  });

  it('a reconnection resumes from the last id: "resumed" keeps the lists; no answer reloads them after 3 s', async () => {
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/close-streams');
    await waitFor('the reconnection', async () => (await streams()).length > 0, { timeoutMs: 30_000 });
    const [again] = await streams();
    assert.match(header(again, 'last-event-id') ?? '', /^\d+$/);
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal((await feedReads()).length, 0, 'resumed: nothing reloads');

    await cloud.control('/__fake/stream-resume-answers', { on: false });
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/close-streams');
    await waitFor('the reconnection', async () => (await streams()).length > 0, { timeoutMs: 30_000 });
    const opened = Date.now();
    await waitFor('the reload', async () => (await feedReads()).length > 0, { timeoutMs: 10_000 });
    assert.ok(Date.now() - opened >= 2500, `reloaded ${Date.now() - opened} ms after reconnecting`);
    await cloud.control('/__fake/stream-resume-answers', { on: true });
  });

  it('a screen that joined while the stream was down loads its list when the stream resumes', async () => {
    await click('nav-new-order');
    await appears('[data-screen-area="new-order"]');
    // The stream goes down and stays down for a few tries.
    await cloud.script({ method: 'GET', path: '/core/orders/stream', status: 503, body: '{}', times: 2 });
    await cloud.control('/__fake/close-streams');
    await waitFor('a refused reconnection', async () => (await cloud.requests('/core/orders/stream', 'GET')).some(() => true), { timeoutMs: 30_000 });
    await cloud.control('/__fake/clear-log');
    await click('nav-orders');
    await appears('[data-screen-area="orders"]');
    await waitFor('the stream resumed', async () => (await streams()).length > 0, { timeoutMs: 40_000 });
    await waitFor('the feed\'s own load', async () => (await feedReads()).length > 0, { timeoutMs: 10_000 });
  });

  it('a refused staff session ends the session without another try', async () => {
    await cloud.script({ method: 'GET', path: '/core/orders/stream', status: 401, body: JSON.stringify({ code: 'staff_session_invalid', message: 'No session' }), times: 1000 });
    await cloud.control('/__fake/close-streams');
    await shows('Сессия завершена — войдите снова.', 30_000);
    await cloud.control('/__fake/clear-log');
    await new Promise((r) => setTimeout(r, 5000));
    assert.equal((await streams()).length, 0);
  });
});
