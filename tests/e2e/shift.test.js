// The till's cash shift in the real window against the fake cloud: a server without shifts
// (404) leaves the till unlocked with no shift entry; a closed shift locks the order screens
// until a shift is open again; opening a shift without a connection is refused with its text and
// sends nothing.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { startApp, skipReason, sleep, waitFor, pageRunner, pairAndLogin, PAGE_APP, PAGE_SHIFT } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const M1 = '00000000-0000-4000-8000-00000000e021';

describe('cash shift in the window', { skip }, () => {
  let cloud;
  let app;

  const inPage = pageRunner(() => app, { app: PAGE_APP, shift: PAGE_SHIFT });
  const { attr, navIds, shiftIs, areaIs, click, appears, shots } = screenOf(() => app, 'shift');

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', {
      membershipId: M1,
      name: 'Айгуль',
      pin: PIN,
      grants: { 'orders.view': 'all', 'orders.create': 'all', 'shifts.open': 'all', 'shifts.cash': 'all' },
    });
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'SHF-1', membershipId: M1, pin: PIN, inPage });
    await appears('[data-screen=main]');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  // The shell lands on the orders feed (the location has no tables), and while the shift is closed
  // the shift screen takes the work area.
  it('starts with the open shift of the server: nothing is locked', async () => {
    await shiftIs('open');
    await areaIs('orders');
  });

  it('a server without shifts (404) shows no shift entry and locks nothing', async () => {
    await cloud.control('/__fake/shift', { enabled: false, open: false });
    assert.equal((await inPage('shift.refresh();')).ok, true);
    await shiftIs('unsupported');
    await areaIs('orders');
    const ids = await navIds();
    assert.ok(!ids.includes('shift'), `no shift entry: ${ids}`);
    const current = await cloud.requests('/core/shifts/current');
    assert.ok(current.length > 0, 'the current shift was asked for');
  });

  it('a closed shift locks every order screen until a shift is open again', async () => {
    await cloud.control('/__fake/shift', { enabled: true });
    assert.equal((await inPage('shift.refresh();')).ok, true);
    await shiftIs('closed');
    await areaIs('shift');
    await appears('[data-testid=shift-view][data-view=closed]');
    assert.deepEqual(await navIds(), ['shift', 'settings']);
    await shots('locked');

    await cloud.control('/__fake/shift', { open: true });
    assert.equal((await inPage('shift.refresh();')).ok, true);
    await shiftIs('open');
    // Opened while the lock held the work area: back to the first order screen there is.
    await areaIs('orders');
  });

  it('opening a shift without a connection is refused with its text and sends nothing', async () => {
    await cloud.control('/__fake/shift', { open: false });
    assert.equal((await inPage('shift.refresh();')).ok, true);
    await shiftIs('closed');
    await cloud.control('/__fake/port-down');
    try {
      await app.fire('sync_wake');
      await waitFor('offline', async () => (await inPage('return app.connection.mode;')).v === 'offline', { timeoutMs: 30_000 });
      await cloud.control('/__fake/clear-log');
      const refused = await inPage('return await shift.backend.open(100000, "e2e-open-1");');
      assert.equal(refused.ok, false);
      assert.equal(refused.name, 'ShiftConflict');
      assert.equal(refused.code, 'offline');
      assert.equal(refused.e, 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.');
      // The reload without a connection keeps the state.
      await inPage('shift.refresh();');
      await sleep(300);
      assert.equal(await attr('[data-screen=main]', 'data-shift'), 'closed');
      await shots('locked-offline');
    } finally {
      await cloud.control('/__fake/port-up');
      await app.fire('sync_wake');
    }
    const opens = await cloud.requests('/core/shifts', 'POST');
    assert.equal(opens.length, 0, 'no open request');
    await waitFor('online', async () => (await inPage('return app.connection.mode;')).v === 'online', { timeoutMs: 60_000 });
    const opened = await inPage('const s = await shift.backend.open(5000, "e2e-open-2"); shift.apply(s); return s.number;');
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await shiftIs('open');
  });

  it('an overdue shift shows its banner above the counter screen, with the way to the shift screen', async () => {
    const banner = () => app.driver.executeScript('return document.querySelector("[data-testid=shift-banner]")?.textContent ?? null');
    await shiftIs('open');
    await waitFor('the counter entry', async () => (await navIds()).includes('new-order')).catch(async (e) => {
      throw new Error(`${e.message}; entries: ${await navIds()}`);
    });
    await click('nav-new-order');
    await areaIs('new-order');
    assert.equal(await banner(), null, 'a fresh shift has no banner');

    await cloud.control('/__fake/shift', { longOpen: true });
    assert.equal((await inPage('shift.refresh();')).ok, true);
    await waitFor('the overdue banner', async () => (await banner()) !== null);
    assert.match(await banner(), /^Смена открыта \d+ мин\. Закройте её и откройте новую, чтобы отчёт был за один день\.$/);
    await shots('overdue-new-order');
    await click('shift-banner-action');
    await areaIs('shift');
    await appears('shift-overdue');
    await click('nav-new-order');
    await areaIs('new-order');

    await cloud.control('/__fake/shift', { longOpen: false });
    assert.equal((await inPage('shift.refresh();')).ok, true);
    await waitFor('no banner', async () => (await banner()) === null);
  });
});
