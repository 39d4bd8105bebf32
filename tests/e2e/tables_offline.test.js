// Tables in the real window while the server is down: a free table does not open; an open table
// reads from the till's mirror, takes new lines but sends nothing; the lines outlive a killed till;
// with the server back they go to the kitchen as one round.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, connectionIs, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { STAFF, TABLES, floorSetup } from './tables_world.js';

const skip = skipReason() ?? false;

describe('tables with the server down', { skip }, () => {
  let cloud;
  let app;
  let orderId;

  const inPage = pageRunner(() => app, { app: PAGE_APP, tables: 'window.__tillTables' });
  const { text, shows, click, appears, closeToasts, shots } = screenOf(() => app, 'tables');
  const tileOf = (name) =>
    waitFor(`the tile of table ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null, { timeoutMs: 20_000 });
  const tile = async (name) => (await tileOf(name)).click();
  const dish = async (name) => (await app.driver.findElement(By.xpath(`//button[starts-with(@aria-label, "${name}")]`))).click();
  const onTable = () =>
    waitFor('the table screen', () => app.driver.executeScript('const s = document.querySelector("[data-testid=table-screen]"); return s && s.dataset.order ? s.dataset.order : null;'), { timeoutMs: 20_000 });
  const savedLines = async () => (await app.invoke('table_drafts_load')).value?.[TABLES.t2] ?? [];

  before(async () => {
    cloud = await startCloud();
    await floorSetup(cloud);
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp', '__tillTables');
    await pairAndLogin(app, cloud, { code: 'TBLOFF-1', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
    await waitFor('my sealed pass', async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === STAFF.waiter.membershipId), { timeoutMs: 20_000 });
    // A table opened and sent to online: its order is in the till's mirror.
    await tile('2');
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    orderId = await onTable();
    await dish('Чай зелёный');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    await click('table-back');
    await appears('[data-screen=floor]');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a free table does not open without the server; the open one reads from the till', async () => {
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    await closeToasts();
    await tile('3');
    await shows('Стол 3 не открыть без связи');
    assert.equal((await app.driver.findElements(By.css('[data-testid=guests-dialog]'))).length, 0);
    await closeToasts();
    await tile('2');
    assert.equal(await onTable(), orderId);
    await shows('1 × Чай зелёный');
  });

  it('takes new lines, sends nothing, and says why', async () => {
    await dish('Борщ');
    await dish('Айран');
    await shows('Не отправлено · 2');
    await shows('Нет связи: отправка, пречек и оплата — когда она вернётся.');
    await shows('Итог с новыми блюдами посчитает сервер, когда вернётся связь.');
    assert.equal(await app.driver.executeScript('return document.querySelector("[data-testid=table-send]").disabled'), true);
    await closeToasts();
    await shots('offline-table', { inView: ['[data-testid=table-send]'] });
  });

  it('the lines outlive a killed till, and with the server back go out as one round', async () => {
    await waitFor('the lines saved', async () => (await savedLines()).length === 2);
    process.kill(app.pid(), 'SIGKILL');
    await app.stop({ keepFolders: true });
    app = await startApp({ cloud, reuse: app, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp', '__tillTables');
    await waitFor('the login screen', async () => (await inPage('return app.phase;')).v === 'staff', { timeoutMs: 30_000 });
    const login = await inPage('return app.loginOffline(args[0], args[1]);', STAFF.waiter.membershipId, STAFF.waiter.pin);
    assert.equal(login.ok, true, JSON.stringify(login));
    await tile('2');
    await onTable();
    await shows('Не отправлено · 2');

    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/port-up');
    await inPage('await window.__tillApp.resume?.();');
    await waitFor('the online session', async () => (await inPage('return app.localSession;')).v === false, { timeoutMs: 60_000 });
    await connectionIs(inPage, 'online', { settled: true });
    await waitFor('the send button', () => app.driver.executeScript('const b = document.querySelector("[data-testid=table-send]"); return !!b && !b.disabled;'), { timeoutMs: 30_000 });
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    const rounds = await cloud.requests(`/core/orders/${orderId}/rounds`, 'POST');
    assert.equal(rounds.length, 1);
    const items = JSON.parse(rounds[0].body).items.map((i) => [i.qty, i.menuItemId]);
    assert.equal(items.length, 2);
    assert.equal((await cloud.order(orderId)).rounds.length, 2);
    await waitFor('the drafts written empty', async () => (await savedLines()).length === 0);
    assert.ok(!(await text()).includes('Не отправлено'));
  });
});
