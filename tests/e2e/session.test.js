// The page's session in the real window against the fake-cloud program over TLS: pairing, the
// server client through the native proxy, online and offline staff login with sealed passes,
// lock, resume, unpairing, and that no secret reaches web storage or the till's log.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, skipReason, waitFor, pageRunner, pairDevice } from './helpers.js';
import { startCloud, header } from './cloud.js';

const skip = skipReason() ?? false;

const PIN = '735194';
const PIN2 = '582046';

describe('page session', { skip }, () => {
  let cloud;
  let till;
  // Runs a script over the application context (`app`) and its arguments (`args`) in the page.
  const inPage = pageRunner(() => till);
  const phase = async () => (await inPage('return app.phase;')).v;
  // Waits until a value of the context is the expected one (the context the page publishes
  // follows a change at its next render).
  async function until(expr, expected, ...args) {
    let last;
    try {
      await waitFor(`${expr} to be ${JSON.stringify(expected)}`, async () => {
        last = (await inPage(`return ${expr};`, ...args)).v;
        return JSON.stringify(last) === JSON.stringify(expected);
      });
    } catch (e) {
      throw new Error(`${e.message}; it was ${JSON.stringify(last)}`);
    }
  }
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', {
      membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.pay': 'all' },
    });
    await cloud.control('/__fake/staff', { membershipId: 'm2', name: 'Бауыржан', pin: PIN2, grants: {} });
    till = await startApp({ cloud });
    await till.ready('__tillApp');
  });
  after(async () => {
    await till?.stop();
    await cloud?.stop();
  });

  it('a fresh till boots into pairing; its snapshot says it is not paired', async () => {
    const snapshot = await till.invoke('boot_snapshot');
    assert.deepEqual(snapshot.value.device, { paired: false, server: null, key: null, revoked: null });
    await waitFor('phase pairing', async () => (await phase()) === 'pairing');
  });

  it('pairs with a code, offers start-at-login on fresh settings, then shows the login', async () => {
    assert.equal((await pairDevice(till, cloud, 'PAIR-1')).status, 200);
    assert.deepEqual((await inPage('return app.completePairing(args[0]);', cloud.url)).ok, true);
    await until('app.phase', 'autostart');
    await inPage('return app.finishAutostartOffer();');
    await until('app.phase', 'staff');
    const config = await till.invoke('config_get');
    assert.equal(config.value.serverUrl, cloud.url);
    assert.equal(config.value.autostartOffered, true);
  });

  it('logs in online and seals the pass with the roster pin version', async () => {
    // The login screen fetched the roster on entering "staff" online.
    await waitFor('the roster', async () => (await cloud.requests('/device-auth/roster')).length > 0);
    const login = await inPage('return app.loginOnline("m2", args[0]);', PIN2);
    assert.equal(login.ok, true, JSON.stringify(login));
    // Locked at once: the pass is released only after its background seal.
    await inPage('return app.endSession();');
    const again = await inPage('return app.loginOnline("m1", args[0]);', PIN);
    assert.equal(again.ok, true, JSON.stringify(again));
    await until('app.phase', 'main');
    const passes = await waitFor('two sealed passes', async () => {
      const list = (await till.invoke('pass_list')).value;
      return list.length === 2 ? list : null;
    });
    const m1 = passes.find((p) => p.membershipId === 'm1');
    assert.equal(m1.pinVersion, 0);
    await until('app.sealIssues', []);
  });

  it('the server client sends what the server needs and reads its outcomes', async () => {
    // The paired server client itself; the screens' `api` over it answers from the till's copy
    // while the server cannot be reached.
    const server = 'window.__tillApp.server()';
    await cloud.control('/__fake/clear-log');
    const shift = await inPage(`return ${server}.currentShift();`);
    // The fake's till starts with its first shift open.
    assert.deepEqual(
      { ok: shift.ok, number: shift.v?.shift?.number, closedAt: shift.v?.shift?.closedAt, lastClosed: shift.v?.lastClosed },
      { ok: true, number: 1, closedAt: null, lastClosed: null },
    );
    const token = (await inPage('return app.session.sessionToken;')).v;
    // Found by its path: the till's own requests (a heartbeat) may land in the log before it.
    const [sent] = await cloud.requests('/core/shifts/current');
    assert.equal(header(sent, 'x-staff-session'), token);
    assert.equal(header(sent, 'accept'), 'application/json');
    assert.match(header(sent, 'authorization'), /^Bearer dvk_/);

    await inPage(`return ${server}.roster();`);
    await inPage(`return ${server}.roster();`);
    const rosters = await cloud.requests('/device-auth/roster');
    assert.equal(rosters.at(-1).headers.some(([n]) => n === 'if-none-match'), true);

    await cloud.control('/__fake/script', { method: 'GET', path: '/core/menu', status: 502, body: '{}' });
    const down = await inPage(`return ${server}.menu();`);
    assert.deepEqual(down, { ok: false, name: 'NetworkError', e: 'Сервер недоступен (502)' });
    await until('app.getConnection().mode', 'offline');
    await cloud.control('/__fake/script', {
      method: 'GET', path: '/core/menu', status: 500, body: '{"message":"сбой"}',
    });
    assert.deepEqual(await inPage(`return ${server}.menu();`), { ok: false, name: 'HttpError', e: 'сбой' });
  });

  it('lock sends the logout with the token; the token is dead afterwards', async () => {
    const token = (await inPage('return app.session.sessionToken;')).v;
    await cloud.control('/__fake/clear-log');
    await inPage('return app.endSession("Касса заблокирована", { logout: true });');
    const [logout] = await waitFor('the logout', async () => {
      const sent = await cloud.requests('/device-auth/logout');
      return sent.length ? sent : null;
    });
    assert.equal(header(logout, 'x-staff-session'), token);
    await until('app.phase', 'staff');
    // What the closing screens still asked for went out with the session or not at all.
    const bare = (await cloud.read('/__fake/log')).filter((r) => r.path.startsWith('/core/') && !header(r, 'x-staff-session'));
    assert.deepEqual(bare.map((r) => `${r.method} ${r.path}`), []);
  });

  it('with the server down the same PIN logs in offline; wrong PINs count down, then lock', async () => {
    await cloud.control('/__fake/port-down');
    const online = await inPage('return app.loginOnline("m1", args[0]);', PIN);
    assert.equal(online.name, 'NetworkError');
    assert.match(online.e, /^Нет связи с сервером \(.+\)$/);

    const texts = [];
    for (let i = 0; i < 5; i++) texts.push((await inPage('return app.loginOffline("m2", "000000");')).e);
    assert.deepEqual(texts.slice(0, 4), [
      'Неверный PIN. Осталось попыток: 4.',
      'Неверный PIN. Осталось попыток: 3.',
      'Неверный PIN. Осталось попыток: 2.',
      'Неверный PIN. Осталась одна попытка, затем вход без связи заблокируется на 15 минут.',
    ]);
    const stored = (await till.invoke('pass_list')).value.find((p) => p.membershipId === 'm2');
    // In the location's zone, as every time the till shows (the computer's zone until it is known);
    // written here by the system's zone rules, as the page writes it, not the web engine's own.
    const zone = (await inPage('return app.timeZone;')).v ?? undefined;
    const lockTime = new Intl.DateTimeFormat('ru-KZ', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone: zone }).format(new Date(stored.lockedUntil));
    assert.equal(texts[4], `Слишком много неверных попыток — вход без связи заблокирован до ${lockTime}.`);

    const offline = await inPage('return app.loginOffline("m1", args[0]);', PIN);
    assert.equal(offline.ok, true, JSON.stringify(offline));
    await until('app.localSession', true);
    await until('app.phase', 'main');
  });

  it('when the server is back the local session resumes with a proof the server checks', async () => {
    await cloud.control('/__fake/port-up');
    await inPage('return window.__tillApp.resume();');
    await until('app.localSession', false);
    assert.match((await inPage('return app.session.sessionToken;')).v, /^sst_/);

    // A refused resume goes back to the login screen with its notice.
    await inPage('return app.endSession();');
    await cloud.control('/__fake/port-down');
    assert.equal((await inPage('return app.loginOffline("m1", args[0]);', PIN)).ok, true);
    await cloud.control('/__fake/port-up');
    await cloud.control('/__fake/script', { method: 'POST', path: '/device-auth/resume', status: 401, body: '{}' });
    await inPage('return window.__tillApp.resume();');
    await until('app.phase', 'staff');
    await until('app.staffNotice', 'Связь вернулась — войдите по PIN ещё раз.');
  });

  it('no pass secret, token or PIN reaches an answer, web storage or the till log', async () => {
    const issued = await cloud.read('/__fake/issued');
    const storage = await till.driver.executeScript(
      'return JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage)]);',
    );
    const log = till.readLog() ?? '';
    for (const secret of [...issued.secrets, ...issued.tokens, PIN, PIN2]) {
      assert.equal(storage.includes(secret), false, 'web storage');
      assert.equal(log.includes(secret), false, 'till log');
    }
    const context = await inPage('return JSON.stringify(app);');
    for (const secret of issued.secrets) assert.equal(context.v.includes(secret), false, 'context');
  });

  it('unpairing is refused with unsent work, forced while the server is down with two lines', async () => {
    const envelope = {
      opId: 'op-e2e-1', idempotencyKey: 'idem-e2e-1', kind: 'note', v: 1, payload: {},
      display: { staffName: 'Айгуль' }, actor: { membershipId: 'm1', passId: 'p', proof: 'x' },
      approver: null, clientTime: 1, serverTimeEstimate: 1, createdAt: 1,
    };
    // Its sends hang at the server, so that the operation is still unsent when the unpairing
    // counts it, however soon the till tries to send it.
    await cloud.script({ method: 'POST', path: '/device-sync/ops', status: 200, body: '', stall: true, times: 1000 });
    const queued = await till.invoke('outbox_enqueue', { op: envelope, print: [], base: null });
    assert.equal(queued.ok, true, JSON.stringify(queued));
    assert.deepEqual((await inPage('return app.unpair("user");')).v, {
      allowed: false, unsent: 1, takenOrders: 0, takenSum: 0,
    });
    await cloud.control('/__fake/port-down');
    assert.deepEqual((await inPage('return app.unpair("user", { force: true });')).v, {
      allowed: true, revokedOnServer: false,
    });
    await until('app.phase', 'pairing');
    const log = await waitFor('the unpair lines', () => {
      const text = till.readLog() ?? '';
      return text.includes('forced without revoking') ? text : null;
    });
    assert.match(log, /WARN.*unpair.*forced by a manager with 1 unsent operations and 0 unfinished paid orders/);
    assert.match(log, /WARN.*unpair.*forced without revoking the key on the server \(Нет связи с сервером/);
    const counts = await till.invoke('outbox_counts');
    assert.equal(counts.value.pending, 1);
    await cloud.control('/__fake/port-up');
    await cloud.control('/__fake/script-clear', { method: 'POST', path: '/device-sync/ops' });
    await cloud.control('/__fake/release-stalls');
  });

  it('a till the server refused lands in pairing after a restart', async () => {
    assert.equal((await pairDevice(till, cloud, 'PAIR-2')).status, 200);
    const completed = await inPage('return app.completePairing(args[0]);', cloud.url);
    assert.equal(completed.ok, true, JSON.stringify(completed));
    await until('app.phase', 'staff');
    await cloud.control('/__fake/revoke');
    await till.driver.navigate().refresh();
    await till.ready('__tillApp');
    await waitFor('phase pairing with the notice', async () => {
      const r = await inPage('return [app.phase, app.unpairedNotice];');
      return r.v[0] === 'pairing' && r.v[1] === true;
    }, { timeoutMs: 20_000 });
  });
});
