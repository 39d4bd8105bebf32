// The send queue on the settings screen in the real window against the fake cloud: operations the
// till could not send, the one the server refused, accepted with issues and held; retry (the same
// operation and key again), dismiss, "send now" (disabled offline, waking the sender online), the
// last send failure, and the status strip's counter opening the queue.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { connectionIs, outboxOp, pageRunner, pairAndLogin, skipReason, startApp, waitFor } from './helpers.js';
import { screenOf } from './screen.js';
import { CASHIER, loginAs, settingsSteps } from './settings-steps.js';

const skip = skipReason() ?? false;

let cloud;
let app;
const inPage = pageRunner(() => app);
const screen = screenOf(() => app, 'queue');
const s = settingsSteps(() => app, screen);

// A card payment of order 300n queued by the cashier: its queue line reads
// "Оплата 1 500 ₸, карта · заказ 300n".
const payment = (name, n) =>
  outboxOp(name, {
    kind: 'payment.record',
    payload: { amount: 150000, method: 'card' },
    display: { orderNumber: 3000 + n, staffName: CASHIER.name, currency: 'KZT' },
    clientTime: Date.now(),
  });
const line = (n) => `Оплата 1 500 ₸, карта · заказ ${3000 + n}`;

const enqueue = async (op, result) => {
  if (result) await cloud.control('/__fake/op-outcome', { opId: op.opId, result });
  const r = await app.invoke('outbox_enqueue', { op });
  assert.equal(r.ok, true, JSON.stringify(r));
};
const counts = async () => (await app.invoke('outbox_counts')).value;
const countsAre = (want) =>
  waitFor(`the outbox counts ${JSON.stringify(want)}`, async () => {
    const c = await counts();
    return Object.entries(want).every(([k, v]) => c[k] === v);
  }, { timeoutMs: 30_000 });
const tabs = () =>
  app.driver.executeScript(`return [...document.querySelectorAll('[role=tablist][aria-label="Очередь"] [role=tab]')].map((t) => t.textContent);`);
const openTab = async (label) => {
  const tab = await waitFor(`the tab ${label}`, () =>
    app.driver.executeScript(`return [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.startsWith(arguments[0])) ?? null;`, label),
  );
  await tab.click();
  await waitFor(`the tab ${label} chosen`, async () => (await tab.getAttribute('aria-selected')) === 'true');
};
const sendNow = () =>
  app.driver.executeScript(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Отправить сейчас');`);
const queueShots = (name) => s.panelShots(name, 'Синхронизация');

describe('the send queue', { skip }, () => {
  const rejected = payment('refused', 1);
  const unsent = [payment('u1', 2), payment('u2', 3), payment('u3', 4)];
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', CASHIER);
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'QUEUE-1', inPage });
    await loginAs(app, inPage, CASHIER);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('three unsent and one refused: 3 and 1 on the tabs; offline "send now" is disabled', async () => {
    await enqueue(rejected, { status: 'rejected', rejection: { code: 'payment_invalid', message: 'Оплата не сходится с заказом' } });
    await countsAre({ errors: 1, pending: 0 });
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    for (const op of unsent) await enqueue(op);
    await countsAre({ pending: 3 });
    await s.openSettings();
    await waitFor('the counts on the tabs', async () => JSON.stringify(await tabs()) === JSON.stringify(['Не отправлено, 3', 'Ошибки, 1', 'Расхождения', 'Отправлено']));
    for (const n of [2, 3, 4]) await s.panelShows('Синхронизация', line(n));
    await s.panelShows('Синхронизация', 'ждёт отправки');
    assert.equal(await (await sendNow()).isEnabled(), false);
    await queueShots('unsent-offline');
  });

  it("the strip's counter opens the queue on its unsent tab", async () => {
    await s.openScreen('Новый заказ');
    await screen.gone('section[aria-labelledby]');
    await (await app.driver.executeScript('return document.querySelector(\'[aria-label="Открыть очередь отправки"]\');')).click();
    await s.panelShows('Синхронизация', line(2));
    const selected = await app.driver.executeScript(`return document.querySelector('[role=tab][aria-selected=true]').textContent;`);
    assert.equal(selected, 'Не отправлено, 3');
  });

  it('the refused row shows why, with retry and dismiss', async () => {
    await openTab('Ошибки');
    await s.panelShows('Синхронизация', line(1));
    await s.panelShows('Синхронизация', 'не принято');
    await s.panelShows('Синхронизация', 'Оплата не сходится с заказом');
    await queueShots('errors');
  });

  it('online again: accepted with issues and held rows show in the issues tab, never as unsent', async () => {
    await cloud.control('/__fake/op-outcome', {
      opId: unsent[0].opId,
      result: { status: 'applied_with_issues', issues: [{ code: 'price_changed', message: 'Цена 1 450 ₸' }, { code: 'brand_new', message: 'Новая проверка сервера' }] },
    });
    await cloud.control('/__fake/op-outcome', { opId: unsent[1].opId, result: { status: 'held', hold: { code: 'money_held', message: 'Деньги ждут решения владельца' } } });
    await cloud.control('/__fake/op-outcome', { opId: unsent[2].opId, result: { status: 'applied' } });
    await cloud.control('/__fake/port-up');
    await connectionIs(inPage, 'online');
    await countsAre({ pending: 0, issues: 2 });
    await waitFor('the issues count', async () => (await tabs())[2] === 'Расхождения, 2');
    await openTab('Расхождения');
    await s.panelShows('Синхронизация', 'принято с расхождениями');
    await s.panelShows('Синхронизация', 'Цена отличалась от сервера');
    await s.panelShows('Синхронизация', 'Новая проверка сервера');
    await s.panelShows('Синхронизация', 'ждёт решения владельца');
    await s.panelShows('Синхронизация', 'Деньги ждут решения владельца');
    await queueShots('issues');
    await openTab('Не отправлено');
    await s.panelShows('Синхронизация', 'Всё отправлено.');
    await openTab('Отправлено');
    await s.panelShows('Синхронизация', 'ждёт решения владельца');
    await s.panelShows('Синхронизация', 'принято');
  });

  it('"Повторить" sends the same operation under the same key again', async () => {
    await cloud.control('/__fake/op-outcome', { opId: rejected.opId, result: { status: 'applied' } });
    await openTab('Ошибки');
    await s.tapIn('Синхронизация', 'Повторить');
    await countsAre({ errors: 0, pending: 0 });
    const applied = await cloud.read('/__fake/applied');
    assert.deepEqual(
      applied.filter((a) => a.opId === rejected.opId).map((a) => [a.opId, a.idempotencyKey]),
      [[rejected.opId, rejected.idempotencyKey]],
    );
    await s.panelShows('Синхронизация', 'Ошибок нет.');
  });

  it('"Убрать из очереди" leaves the refused row in the sent tab as removed', async () => {
    const other = payment('dismissed', 5);
    await enqueue(other, { status: 'rejected', rejection: { code: 'payment_invalid', message: 'Заказ уже закрыт' } });
    await countsAre({ errors: 1 });
    await s.panelShows('Синхронизация', line(5));
    await s.tapIn('Синхронизация', 'Убрать из очереди');
    await countsAre({ errors: 0 });
    await s.panelShows('Синхронизация', 'Ошибок нет.');
    await openTab('Отправлено');
    await s.panelShows('Синхронизация', `${line(5)}\nубрано из очереди`);
    await queueShots('sent');
  });

  it('a send that fails shows why; "send now" wakes the sender at once', async () => {
    const base = (await cloud.requests('/device-sync/ops', 'POST')).length;
    await cloud.script({ method: 'POST', path: '/device-sync/ops', status: 500, body: JSON.stringify({ message: 'Сервер перегружен' }), times: 5 });
    await openTab('Не отправлено');
    await enqueue(payment('late', 6), { status: 'applied' });
    await s.panelShows('Синхронизация', 'Не отправлено: Сервер перегружен', 30_000);
    // Five refused sends: the sender now waits eight seconds before the next.
    await waitFor('five sends refused', async () => (await cloud.requests('/device-sync/ops', 'POST')).length >= base + 5, { timeoutMs: 30_000 });
    const sends = (await cloud.requests('/device-sync/ops', 'POST')).length;
    await queueShots('send-failed');
    await (await sendNow()).click();
    await waitFor('a send right away', async () => (await cloud.requests('/device-sync/ops', 'POST')).length > sends, { timeoutMs: 4_000 });
    await countsAre({ pending: 0 });
    await waitFor('the warning gone', async () => !(await s.panelText('Синхронизация')).includes('Не отправлено: '));
  });
});
