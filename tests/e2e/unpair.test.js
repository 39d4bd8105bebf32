// Unpairing the till from the settings screen in the real window against the fake cloud: online
// (one revocation, the pairing screen, passes cleared), a server that no longer knows the key
// (401), offline (not revoked; forced with an empty export and a warning), unsent and refused
// operations (the forced export lists them exactly, and the outbox stays across a new pairing), a
// taken payment, and an export that cannot be saved (the till stays paired).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startCloud } from './cloud.js';
import { connectionIs, outboxOp, pageRunner, pairAndLogin, skipReason, startApp, waitFor } from './helpers.js';
import { screenOf } from './screen.js';
import { MANAGER, downloadsAt, loginAs, settingsSteps } from './settings-steps.js';

const skip = skipReason() ?? false;

let cloud;
let app;
const inPage = pageRunner(() => app);
const screen = screenOf(() => app, 'unpair');
const s = settingsSteps(() => app, screen);
const phase = async () => (await inPage('return app.phase;')).v;

let pairings = 0;
async function pairAgain() {
  pairings += 1;
  await pairAndLogin(app, cloud, { code: `UNPAIR-${pairings}`, inPage });
  await loginAs(app, inPage, MANAGER);
  await s.openSettings();
}

async function openDialog() {
  await s.tapIn('Касса', 'Отвязать кассу');
  await screen.shows('Отвязать кассу?');
}
const dialogShots = (name) => screen.shots(name);
const unpaired = async () => {
  await screen.shows('Подключение кассы');
  await waitFor('the pairing phase', async () => (await phase()) === 'pairing');
};
// The saved file's path, from the toast that names it (the success toast, or the warning that
// follows it).
const savedPath = (toast) => /Неотправленное сохранено: (.+?\.json)/.exec(toast)[1];

describe('unpairing the till', { skip }, () => {
  let downloads;
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', MANAGER);
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    downloads = downloadsAt(app, path.join(app.dir, 'Downloads'));
    mkdirSync(downloads, { recursive: true });
    await pairAgain();
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('online with nothing unsent: one revocation with {}, the pairing screen, the passes cleared, no warning', async () => {
    assert.equal(((await app.invoke('pass_list')).value ?? []).length, 1);
    await openDialog();
    await screen.shows('Ключ кассы будет отозван и на сервере: в панели → «Устройства» касса пропадёт.');
    await dialogShots('dialog');
    await screen.tap('Отвязать');
    await unpaired();
    const revoked = await cloud.requests('/device/revoke', 'POST');
    assert.equal(revoked.length, 1);
    assert.deepEqual(JSON.parse(revoked[0].body), {});
    assert.deepEqual((await app.invoke('pass_list')).value, []);
    assert.equal((await s.toasts()).some((t) => t.includes('только на этом компьютере')), false);
    await screen.shots('pairing');
  });

  it('a server that no longer knows the key (401) unpairs as if it revoked it', async () => {
    await pairAgain();
    await cloud.script({ method: 'POST', path: '/device/revoke', status: 401, body: JSON.stringify({ code: 'device_unauthorized', message: 'Device is not authorized' }) });
    await openDialog();
    await screen.tap('Отвязать');
    await unpaired();
    assert.equal((await s.toasts()).some((t) => t.includes('только на этом компьютере')), false);
  });

  it('offline: not revoked; forcing saves an empty export, unpairs and warns', async () => {
    await pairAgain();
    const revocations = (await cloud.requests('/device/revoke', 'POST')).length;
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    await openDialog();
    await screen.shows('Сервер сейчас недоступен');
    await dialogShots('dialog-offline');
    await screen.tap('Отвязать');
    await screen.shows('Сервер не ответил — ключ кассы на сервере не отозван');
    await screen.shows('Если связи не будет: сохраните всё неотправленное в файл и отвяжите кассу.');
    await dialogShots('dialog-not-revoked');
    await screen.tap('Сохранить в файл и отвязать');
    const saved = savedPath(await s.toastShows('Неотправленное сохранено: '));
    assert.equal(path.dirname(saved), downloads);
    const file = JSON.parse(readFileSync(saved, 'utf8'));
    assert.deepEqual({ ...file, savedAt: null, deviceId: null }, {
      kind: 'velmor-revor-unsent',
      version: 1,
      appVersion: 'desktop 1.0.0',
      deviceId: null,
      savedAt: null,
      operations: [],
      unfinishedOrders: [],
    });
    assert.match(file.savedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await s.toastShows('Касса отвязана только на этом компьютере. Отключите её в панели → «Устройства».');
    await unpaired();
    await cloud.control('/__fake/port-up');
    assert.equal((await cloud.requests('/device/revoke', 'POST')).length, revocations);
  });

  it('two refused and one unsent: refused with the count; the forced export lists them exactly; the outbox stays', async () => {
    await pairAgain();
    await screen.closeToasts();
    const refused = [outboxOp('refused-a', { clientTime: Date.now() }), outboxOp('refused-b', { clientTime: Date.now() })];
    for (const op of refused) {
      await cloud.control('/__fake/op-outcome', { opId: op.opId, result: { status: 'rejected', rejection: { code: 'bad', message: 'Не принято сервером' } } });
      assert.equal((await app.invoke('outbox_enqueue', { op })).ok, true);
    }
    await waitFor('two refused', async () => (await app.invoke('outbox_counts')).value.errors === 2, { timeoutMs: 30_000 });
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    assert.equal((await app.invoke('outbox_enqueue', { op: outboxOp('waiting', { clientTime: Date.now() }) })).ok, true);
    await s.panelShows('Касса', 'Нельзя отвязать: не отправлено 3 операции');
    await openDialog();
    await screen.tap('Отвязать');
    await screen.shows('Это заказы, оплаты и другие действия, сделанные без связи.');
    await screen.shows('Повторить отправку');
    await dialogShots('dialog-unsent');
    const listed = [
      ...(await app.invoke('outbox_list', { tab: 'unsent', limit: 100000 })).value,
      ...(await app.invoke('outbox_list', { tab: 'errors', limit: 100000 })).value,
    ];
    assert.deepEqual(listed.map((r) => r.opId), ['waiting-op-1', 'refused-a-op-1', 'refused-b-op-1']);
    await screen.tap('Сохранить в файл и отвязать');
    const file = JSON.parse(readFileSync(savedPath(await s.toastShows('Неотправленное сохранено: ')), 'utf8'));
    assert.deepEqual(file.operations, listed);
    assert.equal(typeof file.deviceId, 'string');
    await unpaired();
    await cloud.control('/__fake/port-up');
    await pairAgain();
    const kept = [
      ...(await app.invoke('outbox_list', { tab: 'errors', limit: 100 })).value,
      ...(await app.invoke('outbox_list', { tab: 'unsent', limit: 100 })).value,
      ...(await app.invoke('outbox_list', { tab: 'sent', limit: 100 })).value,
    ].map((r) => r.opId);
    for (const opId of listed.map((r) => r.opId)) assert.ok(kept.includes(opId), `${opId} kept: ${kept.join(', ')}`);
    // The refused rows go, so that the next cases see only what they make.
    for (const r of (await app.invoke('outbox_list', { tab: 'errors', limit: 100 })).value) await app.invoke('outbox_dismiss', { seq: r.seq });
    await waitFor('nothing unsent', async () => {
      const c = (await app.invoke('outbox_counts')).value;
      return c.pending === 0 && c.errors === 0;
    }, { timeoutMs: 30_000 });
  });

  it('a payment taken for a counter order never created refuses the unpair', async () => {
    await screen.closeToasts();
    const entry = { membershipId: 'm9', name: 'Данияр', savedAt: Date.now(), cart: null, payment: { pending: [{ method: 'cash', amount: 150000 }] } };
    await app.invoke('ldb_meta_set', { entries: { work_in_progress: JSON.stringify({ m9: entry }) } });
    await openDialog();
    await screen.tap('Отвязать');
    await screen.shows('Нельзя отвязать: 1 незавершённый заказ с принятой оплатой (1 500 ₸)');
    await screen.shows('Сотрудник, начавший заказ, должен войти и завершить его или сбросить оплаты.');
    await dialogShots('dialog-taken');
  });

  it('an export that cannot be saved leaves the till paired and the dialog open', async () => {
    downloadsAt(app, path.join(mkdtempSync(path.join(tmpdir(), 'till-gone-')), 'missing'));
    await screen.tap('Сохранить в файл и отвязать');
    const toast = await s.toastShows('Файл не сохранён — касса не отвязана');
    assert.match(toast, /Файл не сохранён: No such file or directory/);
    await screen.shows('Отвязать кассу?');
    assert.equal(await phase(), 'main');
    await dialogShots('dialog-save-failed');
    await screen.tap('Отмена');
    await screen.gone('[role=dialog]');
    await app.invoke('ldb_meta_set', { entries: { work_in_progress: null } });
  });
});
