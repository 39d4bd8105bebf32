// The attendance QR in the real window against the fake cloud (steps of 5 s): a till that never
// reached the server needs the link; a failed fetch offers a working retry; the QR read from the
// window's screenshots carries the fake's page address and the code of its step, the same as the
// native command and Node's HMAC of the fake's key make, one native call per step; a code whose
// step is over is not shown; a clock set off shows the notice; a new key shows its code; after a
// restart with the server down the QR comes from what the till kept.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac, randomBytes } from 'node:crypto';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, sleep, pageRunner, pairDevice, connectionIs, decodeQr, PAGE_APP, screenshotDir } from './helpers.js';
import { screenOf, SIZES } from './screen.js';
import path from 'node:path';

const skip = skipReason() ?? false;
const STEP_MS = 5000;
const M1 = '00000000-0000-4000-8000-00000000e031';

/** The code of `step` as the cloud checks it. */
const codeOf = (secretHex, publicId, step) =>
  createHmac('sha256', Buffer.from(secretHex, 'hex')).update(`till-att-v1${publicId}|${step}`).digest('hex').slice(0, 12);

describe('attendance QR in the window', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows, click, tap, present, appears, gone, shots } = screenOf(() => app, 'attendance');
  const fake = () => cloud.read('/__fake/attendance');
  const phase = async () => (await inPage('return app.phase;')).v;

  // The screen closed and opened again: opening refreshes the device record.
  async function reopen() {
    if (await present('attendance-back')) await click('attendance-back');
    await appears('attendance-open');
    await click('attendance-open');
    await appears('[data-screen=attendance]');
  }

  // A screenshot of the window taken inside one step once the QR is on the page (a loaded machine
  // may paint a step's code late); answers the decoded text and that step.
  async function shotInStep(name) {
    for (let tries = 0; ; tries++) {
      await waitFor('the start of a step', () => Date.now() % STEP_MS > 300 && Date.now() % STEP_MS < 1500, { timeoutMs: 10_000, intervalMs: 20 });
      const step = Math.floor(Date.now() / STEP_MS);
      const inStep = () => Math.floor(Date.now() / STEP_MS) === step;
      await waitFor('the QR in this step', async () => !inStep() || (await present('attendance-qr')), { timeoutMs: STEP_MS });
      if (inStep()) {
        // What the page holds is painted (two animation frames) before the shot.
        await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
        const file = await app.screenshot(`attendance-${name}`);
        if (inStep()) return { text: decodeQr(file), step };
      }
      assert.ok(tries < 3, 'no screenshot inside a step with its QR');
    }
  }

  // A shot whose QR reads `expected(step)` for the step it was taken in; a loaded machine can
  // paint a step's new code late, so a shot of the step before is taken again in the next one.
  const qrReading = (name, expected) =>
    waitFor(`the QR of ${name}`, async () => {
      const s = await shotInStep(name);
      return s.text === expected(s.step) ? s : null;
    }, { timeoutMs: 20_000 });

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', { membershipId: M1, name: 'Айгуль Нурланова', pin: '735194', grants: {} });
    await cloud.control('/__fake/attendance', { stepSeconds: 5 });
    app = await startApp({ cloud });
    await app.ready('__tillApp');
  });
  after(async () => {
    await cloud?.control('/__fake/port-up').catch(() => {});
    await app?.stop();
    await cloud?.stop();
  });

  it('never fetched and offline: "Для QR-кода нужна связь"', async () => {
    await pairDevice(app, cloud, 'ATT-1');
    await cloud.control('/__fake/port-down');
    assert.equal((await inPage('await app.completePairing(args[0]);', cloud.url)).ok, true);
    await waitFor('the staff phase', async () => ['autostart', 'staff'].includes(await phase()));
    await inPage('if (app.phase === "autostart") await app.finishAutostartOffer();');
    await connectionIs(inPage, 'offline');
    await shots('login-button', { inView: ['[data-testid=attendance-open]'] });
    await click('attendance-open');
    await shows('Для QR-кода нужна связь');
    await shows('Касса один раз получит ключ с сервера — после этого код работает и без интернета.');
    await shots('needs-link', { fits: true });
    assert.deepEqual(await cloud.requests('/attendance/device'), []);
    await click('attendance-back');
    await appears('attendance-open');
    await cloud.control('/__fake/port-up');
  });

  it('a failed fetch: "QR-код пока недоступен" with its reason, and a working "Повторить"', async () => {
    // A page address too long for a QR code is a record the till cannot use.
    await cloud.control('/__fake/attendance', { pageBase: `${cloud.url}/attendance/page?long=${'x'.repeat(250)}` });
    await connectionIs(inPage, 'online');
    await reopen();
    await shows('QR-код пока недоступен');
    await shows('Не удалось получить ключ с сервера: QR code text too long: ');
    await shots('unavailable', { fits: true });
    await cloud.control('/__fake/attendance', { pageBase: null });
    // Every text the screen shows from now on, to see "Готовим код…" on the way to the QR.
    await app.driver.executeScript(`
      window.__e2eTexts = new Set();
      window.__e2eWatch = new MutationObserver(() => window.__e2eTexts.add(document.body.innerText));
      window.__e2eWatch.observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await tap('Повторить');
    await appears('attendance-qr');
    const seen = await app.driver.executeScript('window.__e2eWatch.disconnect(); return [...window.__e2eTexts].join("\\n");');
    assert.ok(seen.includes('Готовим код…'), 'the view prepared the code before the QR');
  });

  it('the QR decodes to the page address and the code of its step, one native call per step', async () => {
    const { secret, publicId, pageBase } = await fake();
    await app.recordCalls('attendance_code');
    const first = await shotInStep('step-a');
    await sleep(STEP_MS - (Date.now() % STEP_MS) + 100);
    const second = await shotInStep('step-b');
    assert.equal(second.step, first.step + 1);
    for (const shot of [first, second]) {
      assert.equal(shot.text, `${pageBase}?c=${codeOf(secret, publicId, shot.step)}`);
      // The fake's page accepts it (a phone opening the QR's address).
      const page = await cloud.open(shot.text);
      assert.equal(page.status, 200, JSON.stringify(page.body));
    }
    const calls = await app.calls('attendance_code');
    const steps = calls.map((c) => c.args.step);
    assert.deepEqual(steps, [...new Set(steps)], `one call per step: ${steps}`);
    assert.ok(steps.includes(second.step), `the second step was asked: ${steps}`);
    // Each call came just after its step began.
    for (const c of calls) assert.ok(c.at - c.args.step * STEP_MS >= 0, `asked inside its step: ${JSON.stringify(c)}`);
    // The native command gives the same code.
    assert.equal((await app.invoke('attendance_code', { step: first.step })).value, codeOf(secret, publicId, first.step));
    // Neither the key nor a code reaches the till's log or the page's storage.
    const stored = await app.driver.executeScript('return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });');
    for (const text of [app.readLog() ?? '', stored]) {
      for (const secretText of [secret, codeOf(secret, publicId, first.step), codeOf(secret, publicId, second.step)]) {
        assert.equal(text.includes(secretText), false);
      }
    }
    await shots('qr', { fits: true });
    for (const [w, h] of SIZES) {
      const text = decodeQr(path.join(screenshotDir, `attendance-qr-${w}x${h}.png`));
      assert.match(text ?? '', new RegExp(`^${pageBase.replace(/[.?]/g, '\\$&')}\\?c=[0-9a-f]{12}$`), `${w}x${h} decodes`);
    }
  });

  it('the device request carries no staff session and the page never sees the key', async () => {
    for (const r of await cloud.requests('/attendance/device')) assert.equal(header(r, 'x-staff-session'), undefined);
    const raw = await app.invoke('net_request', { request: { method: 'GET', path: '/attendance/device', headers: [], class: 'read' } });
    assert.equal(raw.ok, true, JSON.stringify(raw));
    const body = JSON.parse(raw.value.body);
    assert.equal(body.publicId, 'fakeatt001');
    assert.equal('secret' in body, false);
    assert.equal(raw.value.body.includes((await fake()).secret), false);
  });

  it('a code whose step is over is not shown: with the key cleared on the till, "Готовим код…" until a refresh', async () => {
    assert.equal((await app.invoke('attendance_secret_clear')).ok, true);
    await shows('Готовим код…', 10_000);
    assert.equal(await present('attendance-qr'), false);
    await shots('preparing', { fits: true });
    await reopen();
    await appears('attendance-qr');
  });

  for (const [name, skewMs, text] of [
    ['26 s ahead', -26_000, 'Часы кассы сбиты на 1 мин — коды не подойдут. Поправьте время на компьютере.'],
    ['211 s behind', 211_000, 'Часы кассы сбиты на 4 мин — коды не подойдут. Поправьте время на компьютере.'],
  ]) {
    it(`the window clock ${name} of the fake: the clock notice`, async () => {
      await cloud.control('/__fake/attendance', { skewMs });
      await reopen();
      await shows(text);
      assert.equal(await present('attendance-qr'), false);
      if (skewMs < 0) await shots('clock', { fits: true });
    });
  }

  it('the clock set right again shows the QR', async () => {
    await cloud.control('/__fake/attendance', { skewMs: 0 });
    await reopen();
    await appears('attendance-qr');
  });

  it('a new key version: reopening shows its code', async () => {
    const secret = randomBytes(32).toString('hex');
    await cloud.control('/__fake/attendance', { secretVersion: 2, secret });
    await reopen();
    const { publicId, pageBase } = await fake();
    await waitFor('the new key in the till', async () => (await app.invoke('attendance_secret_info')).value?.version === 2);
    const shot = await waitFor('a QR of the new key', async () => {
      const s = await shotInStep('new-key');
      return s.text === `${pageBase}?c=${codeOf(secret, publicId, s.step)}` ? s : null;
    }, { timeoutMs: 20_000 });
    assert.equal((await cloud.open(shot.text)).status, 200);
  });

  it('a key the native side refuses fails the refresh, and the QR goes on with the key the till holds', async () => {
    const held = await fake();
    await cloud.control('/__fake/attendance', { secretVersion: 3, secret: 'abcd' });
    await cloud.control('/__fake/clear-log');
    await reopen();
    await waitFor('the refused refresh', async () => (await cloud.requests('/attendance/device')).length > 0);
    await qrReading('refused-key', (step) => `${held.pageBase}?c=${codeOf(held.secret, held.publicId, step)}`);
    assert.equal((await app.invoke('attendance_secret_info')).value.version, 2);
    // Back to the key the till holds, for what follows.
    await cloud.control('/__fake/attendance', { secretVersion: 2, secret: held.secret });
  });

  it('after a restart with the server down the QR comes from the kept key, page address and step', async () => {
    const { secret, publicId, pageBase } = await fake();
    assert.equal((await app.invoke('ldb_meta_get', { key: 'attendance_step_seconds' })).value, '5');
    assert.equal((await app.invoke('ldb_meta_get', { key: 'attendance_page_base' })).value, pageBase);
    await app.stop({ keepFolders: true });
    await cloud.control('/__fake/port-down');
    app = await startApp({ reuse: app, cloud });
    await app.ready('__tillApp');
    await waitFor('the staff phase', async () => (await phase()) === 'staff', { timeoutMs: 30_000 });
    await click('attendance-open');
    await appears('attendance-qr');
    await qrReading('restart', (step) => `${pageBase}?c=${codeOf(secret, publicId, step)}`);
    await click('attendance-back');
    await gone('[data-screen=attendance]');
    await cloud.control('/__fake/port-up');
  });
});
