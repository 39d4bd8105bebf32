// Orders waiting for acceptance in the real window against the fake-cloud program, whose clock runs
// two minutes ahead of the till's: the deadline counted by the server's clock, the aggregator's
// ring every 15 s and every 8 s once urgent, a preparation time, a storefront order accepted
// without one whose kitchen ticket the server makes and the till prints once, the reject reasons
// of each kind, conflicts with a reload, orders answered elsewhere, a replayed message, the
// notices of automatic acceptance and the aggregator's cancellation, the accept noted on a locked
// till and sent after the PIN, offline blocking, an older list that never brings back an order
// answered meanwhile, answers that go out while an operation waits with its send stalled, and
// screenshots of the side region and the full view at both sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, connectionIs, outboxOp, PAGE_APP, PAGE_SERVICES } from './helpers.js';
import { screenOf } from './screen.js';
import { LOCATION, aggregatorOrder, awaitingOrder, loginByKeypad, order, putOrder, recordTones, rings, tones } from './orders-fixture.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const SERVER_AHEAD_MS = 120_000;

describe('awaiting orders', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { s: PAGE_SERVICES, app: PAGE_APP });
  const screen = screenOf(() => app, 'awaiting');
  const { text, shows, click, present, appears, gone, tap, closeToasts, shots } = screen;

  // The server's now, in ms.
  const serverNow = () => Date.now() + SERVER_AHEAD_MS;
  const iso = (ms) => new Date(ms).toISOString();
  // An awaiting Wolt order numbered `n`, made `age` ms ago by the server's clock, whose deadline
  // is `left` ms after the server's now.
  const wolt = (n, left, age = 0, ext = {}) =>
    aggregatorOrder(n, { acceptBy: iso(serverNow() + left), ...ext }, { awaitingConfirmation: true, createdAt: iso(serverNow() - age) });
  const sideCard = (n) => `[data-slot=awaiting-card][data-order="${order(n).id}"]`;
  const cardText = async (n) => (await app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? ""', sideCard(n))).replace(/[\u00a0\u202f]/g, ' ');
  const inCard = async (n, label) => {
    const buttons = await app.driver.findElements(By.css(`${sideCard(n)} button`));
    for (const b of buttons) if ((await b.getText()).trim() === label) return b.click();
    throw new Error(`no "${label}" on the card of ${n}`);
  };
  const streamOpen = () => waitFor('the order stream open', async () => (await inPage('return !!window.__streamOpen;')).v === true, { timeoutMs: 30_000 });
  const toNewOrder = async () => {
    await click('nav-new-order');
    await appears('[data-screen-area="new-order"]');
  };

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/server-time', { offsetMs: SERVER_AHEAD_MS });
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/menu', { timeZone: 'Asia/Tashkent' });
    await cloud.control('/__fake/staff', {
      membershipId: 'm1',
      name: 'Айгуль',
      pin: PIN,
      locationId: LOCATION,
      grants: { 'orders.view': 'all', 'orders.set_status': 'all', 'orders.create': 'all', 'orders.cancel': 'all', 'orders.pay': 'all' },
    });
    app = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp', '__tillServices');
    await pairAndLogin(app, cloud, { code: 'AWAIT-1', inPage });
    await recordTones(app);
    await loginByKeypad(app, screen, 'm1', PIN);
    await inPage(`
      window.__streamOpen = false;
      window.__tillApp.orderStream(window.__tillApp.server().orderStream(), {
        onOpen: () => (window.__streamOpen = true),
        onResumed: () => (window.__streamOpen = true),
        onDown: () => (window.__streamOpen = false),
        onEvent: () => {},
      });`);
    // The server offset is known to the page: the heartbeat has answered.
    await waitFor('the server offset', async () => Math.abs(Number((await app.invoke('ldb_meta_get', { key: 'server_offset_ms' })).value) - SERVER_AHEAD_MS) < 5000, {
      timeoutMs: 30_000,
    });
    await toNewOrder();
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a Wolt order counts down by the server\'s clock and rings every 15 s, then every 8 s once urgent', async () => {
    await streamOpen();
    const from = (await tones(app)).length;
    await putOrder(cloud, wolt(701, 150_000), 'created');
    await appears(sideCard(701));
    // 2:30 by the server's clock, which runs two minutes ahead of the till's; the offset the till
    // learnt from its heartbeat may be off by the few seconds a loaded machine's round trip takes,
    // and each heartbeat answer sets it anew, so a late answer moves it by its lateness (8 s seen
    // on a loaded two-core run). 2:15 to 2:45 is still far from the till's own clock (4:30).
    assert.match(await cardText(701), /Принять за 2:(1[5-9]|[23]\d|4[0-5])/);
    assert.match(await cardText(701), /Wolt · W-5087/);
    await shots('side');
    // First sight: the aggregator's sound; 15 s later again.
    const calm = await waitFor('two rings', async () => {
      const r = rings(await tones(app, from));
      return r.length >= 2 ? r : null;
    }, { timeoutMs: 30_000 });
    assert.deepEqual(calm[0].hz, [660, 990, 1320]);
    assert.ok(Math.abs(calm[1].at - calm[0].at - 15_000) < 2500, JSON.stringify(calm));
    // Another one that has waited 55 s: urgent 5 s later, and from then on the ring comes every 8 s.
    const urgent = wolt(714, 300_000, 55_000);
    await putOrder(cloud, urgent, 'created');
    const mark = (await tones(app)).length;
    const later = await waitFor('the urgent rings', async () => {
      const r = rings(await tones(app, mark));
      return r.length >= 3 ? r : null;
    }, { timeoutMs: 40_000 });
    const gap = later[2].at - later[1].at;
    assert.ok(gap > 6500 && gap < 10_000, `urgent rings ${gap} ms apart: ${JSON.stringify(later)}`);
    // Answered elsewhere: it leaves.
    await putOrder(cloud, { ...urgent, status: 'accepted', awaitingConfirmation: false, revision: 2 }, 'updated');
    await gone(sideCard(714));
  });

  it('"30 мин" accepts with the preparation time; the toast names the ready time; the ring stops', async () => {
    await closeToasts();
    await cloud.control('/__fake/clear-log');
    await inCard(701, 'Принять');
    await shows('Через сколько будет готово');
    await inCard(701, '30 мин');
    const toast = await waitFor('the toast', async () => /Заказ № 701 принят — готовить к (\d\d:\d\d)/.exec(await text()));
    const [post] = await cloud.requests(`/core/orders/${order(701).id}/accept`, 'POST');
    assert.equal(post.body, '{"prepMinutes":30}');
    assert.ok(header(post, 'x-staff-session'));
    const readyBy = (await cloud.order(order(701).id)).readyBy;
    const hhmm = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', timeZone: 'Asia/Tashkent' }).format(new Date(readyBy));
    assert.equal(toast[1], hhmm);
    await gone(sideCard(701));
    const count = (await tones(app)).length;
    await new Promise((r) => setTimeout(r, 17_000));
    assert.equal((await tones(app)).length, count);
  });

  it('a storefront order waiting nine minutes is accepted without a preparation time: its kitchen ticket prints once and its card shows it', async () => {
    await closeToasts();
    // The server makes the kitchen's tickets of accepted orders; the till prints them on its stub.
    const printer = await app.stubPrinter();
    const config = await app.configure((c) => ({ ...c, printers: [printer('kitchen', { name: 'Кухня', kitchenDefault: true })] }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await app.invoke('stub_clear');
    await cloud.control('/__fake/order-kitchen', { on: true });
    const tickets = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n')).filter((t) => t.includes('ЗАКАЗ № 702'));
    const feedCard = '[data-slot=order-card][data-number="702"]';
    const feedCardText = async () => (await app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? ""', feedCard)).replace(/[\u00a0\u202f]/g, ' ');
    const hhmm = (at) => new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', timeZone: 'Asia/Tashkent' }).format(new Date(at));
    try {
      const placed = awaitingOrder(702, { source: 'storefront', createdAt: iso(serverNow() - 540_000) });
      await putOrder(cloud, placed, 'created');
      await appears(sideCard(702));
      // Nine minutes by the server's clock, as the till learnt it (a few seconds off on a loaded machine).
      assert.match(await cardText(702), /Ждёт (8:[45]\d|9:[0-4]\d)/);
      await inCard(702, 'Принять');
      await shows('Заказ № 702 принят — ушёл на кухню');
      const [post] = await cloud.requests(`/core/orders/${order(702).id}/accept`, 'POST');
      assert.equal(post.body, '{}');

      await waitFor('the kitchen ticket on the stub', async () => (await tickets()).length > 0, { timeoutMs: 30_000 });
      await click('nav-orders');
      await appears(feedCard);
      await waitFor('the ticket on the card', async () => (await feedCardText()).includes('Чек на кухне'), { timeoutMs: 30_000 });
      assert.equal((await feedCardText()).includes('Отправляется на кухню'), false);
      await shots('accepted-in-feed', {
        // The card in the middle of the list, painted so before its picture is taken.
        before: () =>
          app.driver.executeAsyncScript(
            'const done = arguments[1]; document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); requestAnimationFrame(() => requestAnimationFrame(() => done()));',
            feedCard,
          ),
        inView: [feedCard],
      });
      // One ticket, with the order's line, as of its acceptance rather than its placing.
      const [ticket, ...more] = await tickets();
      assert.deepEqual(more, []);
      assert.match(ticket, /2 x Лагман/);
      const accepted = await cloud.order(order(702).id);
      assert.match(ticket, new RegExp(`Принят.*${hhmm(accepted.confirmedAt)}`));
      assert.notEqual(hhmm(accepted.confirmedAt), hhmm(placed.createdAt));
      const jobs = (await cloud.read('/__fake/print-state')).jobs.filter((j) => j.kind === 'kitchen');
      assert.deepEqual(jobs.map((j) => j.state), ['done']);
    } finally {
      await cloud.control('/__fake/order-kitchen', { on: false });
      await toNewOrder();
    }
  });

  it('reject reasons follow the kind of order; a conflict says why and reloads the list', async () => {
    await closeToasts();
    await putOrder(cloud, wolt(703, 600_000), 'created');
    await putOrder(cloud, awaitingOrder(704, { createdAt: iso(serverNow()) }), 'created');
    await appears(sideCard(703));
    await tap('ещё 1');
    await inCard(703, 'Открыть');
    await appears('[data-slot=accept-window]');
    await shows('Wolt · заказ № 703');
    await shows('Время приготовления');
    await shots('accept-window');
    await tap('Отклонить');
    await appears('reject-dialog');
    // An aggregator's reasons: "Закрываемся", no "Не доставляем сюда"; an ordinary order's the other way round.
    assert.deepEqual([(await text()).includes('Закрываемся'), (await text()).includes('Не доставляем сюда')], [true, false]);
    await click('reject-keep');
    await inCard(704, 'Открыть');
    await tap('Отклонить');
    await appears('reject-dialog');
    assert.deepEqual([(await text()).includes('Закрываемся'), (await text()).includes('Не доставляем сюда')], [false, true]);
    await click('[data-testid=reject-reasons] [data-reason=too_busy]');
    await click('reject-confirm');
    await shows('Заказ № 704 отклонён — гость получит ответ');
    await gone(sideCard(704));
    // Cancelled meanwhile at the server, unknown to the till: accepting it is a conflict.
    await closeToasts();
    await putOrder(cloud, { ...wolt(703, 600_000), status: 'cancelled', awaitingConfirmation: false });
    await cloud.control('/__fake/clear-log');
    await inCard(703, 'Принять');
    await inCard(703, '20 мин');
    await shows('Заказ № 703: Заказ уже отменён — принять его нельзя');
    await waitFor('the reload', async () => (await cloud.requests('/core/orders', 'GET')).length > 0);
    await gone(sideCard(703));
  });

  it('an order answered elsewhere leaves silently; a replayed message adds no second card or ring', async () => {
    await closeToasts();
    const from = (await tones(app)).length;
    const o = awaitingOrder(705, { createdAt: iso(serverNow()) });
    await putOrder(cloud, o, 'created');
    await putOrder(cloud, o, 'created');
    await appears(sideCard(705));
    await waitFor('one ring', async () => rings(await tones(app, from)).length === 1);
    assert.equal((await app.driver.findElements(By.css(sideCard(705)))).length, 1);
    await putOrder(cloud, { ...o, status: 'accepted', awaitingConfirmation: false, revision: 2 }, 'updated');
    await gone(sideCard(705));
    assert.equal(rings(await tones(app, from)).length, 1);
  });

  it('notices: an order accepted by the aggregator for 8 s; a cancellation rings once and stays until "Понятно"', async () => {
    const from = (await tones(app)).length;
    await putOrder(cloud, aggregatorOrder(706, {}, { status: 'accepted', readyBy: iso(serverNow() + 1_200_000) }), 'created');
    await shows('Wolt · заказ № 706 принят, готовить к');
    await new Promise((r) => setTimeout(r, 200)); // the two sounds apart, to tell them apart
    await putOrder(cloud, aggregatorOrder(707, { cancelledBy: 'aggregator' }, { status: 'cancelled', confirmedAt: iso(serverNow() - 60_000) }), 'updated');
    await shows('Wolt отменил заказ № 707');
    await shows('Кухня получила ОТМЕНУ');
    await shots('notices');
    await waitFor('the auto notice gone', async () => !(await text()).includes('заказ № 706 принят'), { timeoutMs: 15_000 });
    const r = rings(await tones(app, from));
    assert.deepEqual(r.map((x) => x.hz), [[660, 990, 1320], [660, 440]]);
    await tap('Понятно');
    await waitFor('the cancel notice gone', async () => !(await text()).includes('Wolt отменил заказ № 707'));
  });

  it('the last minute opens the full view', async () => {
    await putOrder(cloud, wolt(708, 45_000, 30_000), 'created');
    await appears('[data-slot=awaiting-full]');
    await shots('full');
    await inCard(708, 'Принять');
    await inCard(708, '15 мин');
    await gone('[data-slot=awaiting-full]');
    await closeToasts();
  });

  it('on a locked till the card asks for the PIN and the order is accepted right after the login', async () => {
    await click('lock');
    await putOrder(cloud, wolt(709, 600_000), 'updated');
    // The stream ended with the session: the order reaches the till with the list read at the login.
    await loginByKeypad(app, screen, 'm1', PIN);
    await toNewOrder();
    await appears(sideCard(709));
    await closeToasts();
    await click('lock');
    await appears(sideCard(709));
    assert.equal((await cardText(709)).includes('3 000'), false, 'no sums on a locked till');
    await inCard(709, 'Принять — нужен PIN');
    await inCard(709, '30 мин');
    await shows('Введите PIN — заказ примется сразу после входа');
    await shots('locked');
    await cloud.control('/__fake/clear-log');
    await loginByKeypad(app, screen, 'm1', PIN);
    await shows('Заказ № 709 принят — готовить к');
    const [post] = await cloud.requests(`/core/orders/${order(709).id}/accept`, 'POST');
    assert.equal(post.body, '{"prepMinutes":30}');
    await toNewOrder();
  });

  it('an older list never brings back an order answered while it was read', async () => {
    await streamOpen();
    const o = awaitingOrder(710, { createdAt: iso(serverNow()) });
    await putOrder(cloud, o, 'created');
    await appears(sideCard(710));
    // The stream comes back without resuming, so the overlay reads the list again; that read is
    // held while another till accepts the order.
    await cloud.control('/__fake/stream-resume-answers', { on: false });
    await cloud.control('/__fake/order-feed', { hold: true });
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/close-streams');
    await waitFor('the held list read', async () => (await cloud.requests('/core/orders', 'GET')).length > 0, { timeoutMs: 30_000 });
    await putOrder(cloud, { ...o, status: 'accepted', awaitingConfirmation: false, revision: 2 }, 'updated');
    await gone(sideCard(710));
    const from = (await tones(app)).length;
    await cloud.control('/__fake/order-feed', { release: true });
    await cloud.control('/__fake/stream-resume-answers', { on: true });
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await present(sideCard(710)), false);
    assert.equal((await tones(app, from)).length, 0);
  });

  it('with an operation waiting and its send stalled, a storefront order is accepted and another rejected at once', async () => {
    await closeToasts();
    // The next sends hang: the operation stays waiting while the server answers everything else.
    await cloud.script({ method: 'POST', path: '/device-sync/ops', status: 200, body: '', stall: true, times: 1000 });
    assert.equal((await app.invoke('outbox_enqueue', { op: outboxOp('held'), print: [], base: null })).ok, true);
    await waitFor('an operation waiting', async () => (await inPage('return app.getConnection().pending;')).v > 0);
    await app.invoke('sync_wake');
    await waitFor('its send stalled at the server', async () => (await cloud.requests('/device-sync/ops', 'POST')).length > 0, { timeoutMs: 30_000 });
    await putOrder(cloud, awaitingOrder(711, { source: 'storefront', createdAt: iso(serverNow()) }), 'created');
    await putOrder(cloud, awaitingOrder(712, { createdAt: iso(serverNow()) }), 'created');
    const accepts = async () => (await cloud.requests(`/core/orders/${order(711).id}/accept`, 'POST')).length;
    const rejects = async () => (await cloud.requests(`/core/orders/${order(712).id}/reject`, 'POST')).length;

    await appears(sideCard(711));
    await inCard(711, 'Принять');
    await shows('Заказ № 711 принят — ушёл на кухню');
    await gone(sideCard(711));
    assert.equal(await accepts(), 1);
    assert.equal((await cloud.order(order(711).id)).status, 'accepted');
    await closeToasts();
    await appears(sideCard(712));
    await inCard(712, 'Открыть');
    await tap('Отклонить');
    await click('[data-testid=reject-reasons] [data-reason=no_item]');
    await click('reject-confirm');
    await shows('Заказ № 712 отклонён — гость получит ответ');
    await gone(sideCard(712));
    assert.equal(await rejects(), 1);
    // The operation is still waiting: the answers did not wait for it, nor did they push it out.
    assert.ok((await inPage('return app.getConnection().pending;')).v > 0);
    await closeToasts();

    // The stalled send is let go, so the next case starts with nothing waiting.
    await cloud.control('/__fake/script-clear', { method: 'POST', path: '/device-sync/ops' });
    await cloud.control('/__fake/release-stalls');
    await inPage('await app.syncNow();');
    await app.invoke('sync_wake');
    await connectionIs(inPage, 'online', { settled: true, timeoutMs: 60_000 });
  });

  it('offline, accepting is blocked with "Нужна связь с сервером"', async () => {
    await closeToasts();
    await putOrder(cloud, wolt(713, 600_000), 'created');
    await appears(sideCard(713));
    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    const accept = await app.driver.findElement(By.css(`${sideCard(713)} [data-testid=awaiting-accept]`));
    assert.equal(await accept.getAttribute('disabled'), 'true');
    await inCard(713, 'Открыть');
    await shows('Нужна связь с сервером');
    await shots('offline');
    await cloud.control('/__fake/port-up');
  });
});
