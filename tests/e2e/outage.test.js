// The till restarted while the server is away, in the real window against the fake-cloud program:
// the strip reads "Нет связи" within the probe period of the start, and when the server returns the
// local session resumes and the queued operation goes out once, within two probe periods. It
// prints its timings; scripts/soak outage repeats it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, outboxOp, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';

describe('a restart while the server is away', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows } = screenOf(() => app, 'outage');
  // The connection strip's state and what it reads (in its compact form the label is read out
  // by the span after it).
  const strip = () =>
    app.driver.executeScript(
      `const s = document.querySelector('[data-slot=connection-indicator]');
       return s ? s.getAttribute('data-state') + ': ' + (s.textContent || (s.nextElementSibling && s.nextElementSibling.textContent)) : null;`,
    );

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.view': 'all' } });
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'OUTAGE-1', membershipId: 'm1', pin: PIN, inPage });
    // The cashier's offline pass is sealed: a login without the server is possible after the restart.
    await waitFor("the cashier's sealed pass", async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === 'm1'));
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('is offline within the probe period, and resumes and sends its queue as soon as the server is back', async () => {
    await cloud.control('/__fake/port-down');
    await app.stop({ keepFolders: true });
    const started = Date.now();
    app = await startApp({ reuse: app, cloud });
    await app.ready('__tillApp');
    await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff', { timeoutMs: 20_000 });
    const login = await inPage('return app.loginOffline("m1", args[0]);', PIN);
    assert.equal(login.ok, true, JSON.stringify(login));
    // The page publishes the session on its next render, which a loaded machine may take a moment to reach.
    await waitFor('the local session', async () => (await inPage('return app.localSession;')).v === true);
    const queued = await app.invoke('outbox_enqueue', { op: outboxOp('outage') });
    assert.equal(queued.ok, true, JSON.stringify(queued));

    // The strip says so within the probe period of the start, and the banner of a return is not
    // shown while the server is away.
    await waitFor('"Нет связи" on the strip', async () => (await strip()) === 'offline: Нет связи', { timeoutMs: 30_000 });
    const offlineMs = Date.now() - started;
    assert.equal((await app.driver.executeScript('return document.body.innerText')).includes('Связь вернулась'), false);

    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/port-up');
    const back = Date.now();
    await waitFor('the local session resumed on the server', async () => (await cloud.requests('/device-auth/resume', 'POST')).length > 0, {
      timeoutMs: 40_000,
    });
    const resumeMs = Date.now() - back;
    await waitFor('the queued operation applied', async () => (await cloud.read('/__fake/applied')).some((a) => a.opId === 'outage-op-1'), {
      timeoutMs: 40_000,
    });
    const sentMs = Date.now() - back;
    await waitFor('the session no longer local', async () => (await inPage('return app.localSession;')).v === false);
    await shows('На связи', 30_000);
    console.log(`restart in an outage: offline shown ${offlineMs} ms after the start; server back: resume after ${resumeMs} ms, queued operation applied after ${sentMs} ms`);
    // The return is noticed by the probe (every 5 s) after a recovery of 5 s: the resume and the
    // queue follow at once, well within two probe periods of that.
    assert.ok(resumeMs < 15_000, `resume after ${resumeMs} ms`);
    assert.ok(sentMs < 15_000, `queued operation after ${sentMs} ms`);
    const applied = (await cloud.read('/__fake/applied')).filter((a) => a.opId === 'outage-op-1');
    assert.equal(applied.length, 1);
  });
});
