// Tables in instant mode in the real window, with the server refusing operations (500) at first:
// opening, sending and voiding become operations on the till at once, the station tickets and the
// void ticket print at once under keys by round, a move waits for the order's operations and gives
// up after 10 s; once the server takes the operations each applies once and no ticket prints twice.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, sleep, waitFor, pageRunner, pairAndLogin, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { MENU, STAFF, STATIONS, TABLES, floorSetup } from './tables_world.js';

const skip = skipReason() ?? false;

describe('tables in instant mode', { skip }, () => {
  let cloud;
  let app;
  let orderId;

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows, click, appears, tap, closeToasts } = screenOf(() => app, 'tables');
  const tileOf = (name) =>
    waitFor(`the tile of table ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null, { timeoutMs: 20_000 });
  const dish = async (name) => (await app.driver.findElement(By.xpath(`//button[starts-with(@aria-label, "${name}")]`))).click();
  const unsent = async () => ((await app.invoke('outbox_list', { tab: 'unsent', limit: 50 })).value ?? []).map((r) => r.kind);
  const tickets = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));
  const posts = (path) => cloud.requests(path, 'POST');

  before(async () => {
    cloud = await startCloud();
    await floorSetup(cloud, { heartbeat: { capabilities: ['instant_ops'], settings: { instantActions: true } }, waiterGrants: { 'orders.correct': 'all' } });
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'TBLINS-1', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
    await waitFor('my sealed pass', async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === STAFF.waiter.membershipId), { timeoutMs: 20_000 });
    await waitFor('instant mode', async () => (await inPage('return app.instant && app.tillOps.tablesInstant();')).v === true, { timeoutMs: 60_000 });
    const printer = await app.stubPrinter();
    const next = await app.configure((c) => ({ ...c, printers: [printer('kitchen', { name: 'Кухня', kitchenDefault: true })] }));
    await inPage('await app.updateConfig(() => args[0]);', next);
    await appears('[data-screen=floor] [data-slot=table-tile]');
    await cloud.script({ method: 'POST', path: '/device-sync/ops', status: 500, body: '{"message":"ops down"}', times: 1_000_000 });
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('opens a table as an operation on the till', async () => {
    await cloud.control('/__fake/clear-log');
    await (await tileOf('2')).click();
    await click('[data-testid=guests-dialog] button[data-guests="3"]');
    orderId = await waitFor('the table screen', () => app.driver.executeScript('return document.querySelector("[data-testid=table-screen]")?.dataset.order ?? null;'), { timeoutMs: 20_000 });
    assert.deepEqual(await posts(`/core/tables/${TABLES.t2}/open`), []);
    assert.deepEqual(await unsent(), ['table.open']);
  });

  it('sends a round priced on the till; the station tickets print at once, kept under keys by round', async () => {
    await app.invoke('stub_clear');
    await dish('Борщ');
    await dish('Борщ');
    await dish('Айран');
    await shows('Не отправлено · 3');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    assert.deepEqual(await posts(`/core/orders/${orderId}/rounds`), []);
    assert.deepEqual(await posts(`/core/orders/${orderId}/rounds/quote`), []);
    assert.deepEqual(await unsent(), ['table.open', 'round.send']);
    await waitFor('a ticket per station', async () => (await tickets()).length === 2, { timeoutMs: 20_000 });
    const round = ((await app.invoke('outbox_list', { tab: 'unsent', limit: 50 })).value ?? []).find((r) => r.kind === 'round.send');
    const roundId = round.payload.roundId;
    for (const station of [STATIONS.hot, STATIONS.bar]) {
      assert.equal((await app.invoke('journal_printed', { key: `kitchen:${orderId}:${roundId}:${station}` })).value, true, station);
    }
    assert.deepEqual(round.payload.items.map((i) => [i.menuItemId, i.qty, i.stationId]), [
      [MENU.borsch.id, 2, STATIONS.hot],
      [MENU.ayran.id, 1, STATIONS.bar],
    ]);
  });

  it('voids 1 of 2 on the till with its void ticket', async () => {
    await closeToasts();
    await click('[aria-label="2 × Борщ: отменить позицию"]');
    await appears('void-dialog');
    await click('[data-testid=void-dialog] button[aria-label="Меньше"]');
    await tap('Гость отказался');
    await click('void-confirm');
    await shows('Стол 2: позиция отменена, чек отмены ушёл на кухню');
    assert.deepEqual(await unsent(), ['table.open', 'round.send', 'item.void']);
    await waitFor('the void ticket', async () => (await tickets()).some((t) => t.includes('*** ОТМЕНА ***')), { timeoutMs: 20_000 });
  });

  it('a move waits for the order\'s operations and gives up after 10 s', async () => {
    await closeToasts();
    await click('table-more');
    await appears('[data-testid=table-move]');
    await click('table-move');
    await appears('[data-move-table="3"]');
    const started = Date.now();
    await click('[data-move-table="3"] button');
    await shows('Сервер ещё не ответил — попробуйте через несколько секунд.', 30_000);
    assert.ok(Date.now() - started >= 9_000, `${Date.now() - started} ms`);
    assert.deepEqual(await posts(`/core/orders/${orderId}/move`), []);
    await tap('Отмена');
  });

  it('once the server takes them each operation applies once and no ticket prints twice', async () => {
    const printed = (await tickets()).length;
    await cloud.control('/__fake/script-clear', { method: 'POST', path: '/device-sync/ops' });
    await app.invoke('sync_wake');
    await waitFor('nothing left to send', async () => (await unsent()).length === 0, { timeoutMs: 60_000 });
    const applied = (await cloud.read('/__fake/applied')).filter((a) => ['table.open', 'round.send', 'item.void'].includes(a.kind));
    assert.deepEqual(applied.map((a) => a.kind), ['table.open', 'round.send', 'item.void']);
    assert.equal(new Set(applied.map((a) => a.idempotencyKey)).size, 3);
    assert.ok(applied.every((a) => a.verified), JSON.stringify(applied));
    const order = await cloud.order(orderId);
    assert.equal(order.rounds.length, 1);
    assert.equal(order.items.filter((l) => l.voided).length, 1);
    const jobs = (await cloud.control('/__fake/print-state')).jobs.filter((j) => j.kind === 'kitchen');
    assert.deepEqual(jobs, [], 'the server makes no ticket the till printed');
    await sleep(3000);
    assert.equal((await tickets()).length, printed);
  });
});
