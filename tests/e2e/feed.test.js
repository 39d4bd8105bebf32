// The orders feed in the real window against the fake-cloud program: the list read in pages
// through the read layer, tabs and counts, search, the source filter, status changes and
// cancellation with a colleague's approval, a paid order's cancellation through the refund, a new
// order pushed by the stream (ringing until another till accepts it), a moved order, a lower copy
// that never replaces a higher one, reprints, an offline status change kept on the till until it
// is sent, bad input, the timing marks, and screenshots at both sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, connectionIs, PAGE_APP, PAGE_SERVICES } from './helpers.js';
import { screenOf } from './screen.js';
import { LOCATION, OTHER_LOCATION, id, aggregatorOrder, awaitingOrder, line, loginByKeypad, order, payment, putOrder, recordTones, rings, tones } from './orders-fixture.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const BOSS = { membershipId: '00000000-0000-4000-8000-00000000e001', name: 'Данияр', pin: '482915' };

describe('orders feed', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { s: PAGE_SERVICES, app: PAGE_APP });
  const screen = screenOf(() => app, 'feed');
  const { text, shows, click, present, appears, gone, tap, type, closeToasts, shots } = screen;

  // The card of order `number`, as an element (waits for it).
  const card = (number) => `[data-slot=order-card][data-number="${number}"]`;
  const cardText = async (number) => (await app.driver.findElement(By.css(card(number)))).getText();
  // Taps an action of a card once the button stands still (a notice above the list moves it).
  const tapOn = (number, action) => click(`${card(number)} [data-action="${action}"]`);
  const streamOpen = () => waitFor('the order stream open', async () => (await inPage('return !!window.__feedStreamOpen;')).v === true, { timeoutMs: 30_000 });
  const shown = async () => (await app.driver.findElements(By.css('[data-slot=order-card]'))).length;
  const tab = (id) => click(`[data-tab="${id}"]`);

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/menu', { timeZone: 'Asia/Tashkent' });
    await cloud.control('/__fake/staff', {
      membershipId: 'm1',
      name: 'Айгуль',
      pin: PIN,
      locationId: LOCATION,
      grants: { 'orders.view': 'all', 'orders.set_status': 'all', 'orders.create': 'all', 'orders.pay': 'all', 'orders.refund': 'all' },
    });
    await cloud.control('/__fake/staff', { ...BOSS, locationId: LOCATION, grants: { 'orders.view': 'all', 'orders.cancel': 'all', 'orders.refund': 'all' } });
    // Seven orders on the server, read in pages of three.
    await cloud.control('/__fake/order-feed', { pageSize: 3 });
    const guest = { id: id(60_001), name: 'Асель Нурова', phone: '+7 701 555 87 12', phoneMasked: false, orderNo: 3 };
    await putOrder(cloud, order(1187, { guest, comment: '<b>x</b>' }, 600_000));
    await putOrder(cloud, order(1188, { status: 'ready', type: 'delivery', address: null, unverifiedAddress: { text: 'ул. Абая 5', entrance: '2', floor: null, apartment: '14', comment: 'код 14#', zoneName: 'Центр' } }, 500_000));
    await putOrder(cloud, order(1189, { status: 'cooking' }, 400_000));
    await putOrder(cloud, order(1190, { status: 'picked_up' }, 300_000));
    await putOrder(cloud, aggregatorOrder(1191, { externalNumber: 'W-8712', warnings: [{ code: 'unknown_item', name: 'Пицца Секрет' }, { code: 'price_mismatch', name: null }], paymentKind: 'cash', fulfilment: 'takeaway' }, { status: 'accepted', items: [line(1, 'Пицца Секрет', 1, 300_000, { menuItemId: null })] }, 200_000));
    await putOrder(cloud, order(1192, { source: 'storefront', status: 'accepted', payments: [payment(1, 'card', 300_000)] }, 100_000));
    await putOrder(cloud, awaitingOrder(1193, { source: 'storefront' }, 30_000));

    app = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp', '__tillServices');
    await pairAndLogin(app, cloud, { code: 'FEED-1', inPage });
    await recordTones(app);
    // The timing marks as they are recorded (the heartbeat takes the recorder's reports away).
    await inPage('window.__marks = []; window.__tillApp.recorder.watch((e) => e.kind === "mark" && window.__marks.push(e.name));');
    await loginByKeypad(app, screen, 'm1', PIN);
    // Whether the feed's stream is open, for the steps that push a message.
    await inPage(`
      window.__feedStreamOpen = false;
      window.__tillApp.orderStream(window.__tillApp.server().orderStream(), {
        onOpen: () => (window.__feedStreamOpen = true),
        onResumed: () => (window.__feedStreamOpen = true),
        onDown: () => (window.__feedStreamOpen = false),
        onEvent: () => {},
      });`);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('reads every page through the read layer and shows the active orders, awaiting first', async () => {
    await appears(card(1193));
    // Seven orders in three pages (the feed view, 250 a page asked, 3 served).
    const gets = (await cloud.requests('/core/orders', 'GET')).map((r) => r.target);
    assert.ok(gets.some((t) => t.includes('view=feed') && t.includes('cursor=')), gets.join('\n'));
    const numbers = await app.driver.executeScript('return [...document.querySelectorAll("[data-slot=order-card]")].map((e) => Number(e.dataset.number));');
    assert.deepEqual(numbers, [1193, 1192, 1191, 1189, 1188, 1187]);
    assert.match(await text(), /В работе\s*,?\s*6/);
    await shots('active', { inView: [] });
    await tab('done');
    await appears(card(1190));
    await tab('active');
  });

  // The colleague confirms in the approval dialog with the PIN.
  async function approve() {
    await waitFor('the approval dialog', async () => (await text()).includes(BOSS.name));
    const choices = await app.driver.findElements(By.xpath(`//div[@role='list']//button[contains(normalize-space(), '${BOSS.name}')]`));
    if (choices.length) await choices[0].click();
    await appears('[role=dialog] [data-slot=numpad]');
    await app.driver.findElement(By.css('[role=dialog] [data-slot=numpad]')).sendKeys(BOSS.pin);
    await tap('Подтвердить');
  }
  const numbersShown = () => app.driver.executeScript('return [...document.querySelectorAll("[data-slot=order-card]")].map((e) => Number(e.dataset.number));');

  it('search, the source filter and a comment shown as text', async () => {
    await type('input[type=search]', '87');
    await waitFor('the search', async () => JSON.stringify(await numbersShown()) === '[1191,1187]');
    await type('input[type=search]', '(.*');
    await shows('Ничего не нашлось');
    await click('[data-slot=search-input] button');
    await click('[data-source="online"]');
    await waitFor('the online orders', async () => JSON.stringify(await numbersShown()) === '[1193,1192]');
    await click('[data-source="all"]');
    assert.ok((await cardText(1187)).includes('<b>x</b>'));
    assert.match(await cardText(1191), /«Пицца Секрет» — нет в нашем меню[\s\S]*Сумма заказа не сходится с ценами/);
    assert.ok((await cardText(1191)).includes('Нет в нашем меню'));
    assert.ok((await cardText(1191)).includes('Наличными при выдаче: 3 000'));
    assert.ok((await cardText(1188)).includes('Адрес не проверен — уточните у гостя'));
    assert.ok((await cardText(1188)).includes('ул. Абая 5 · зона «Центр», подъезд 2, кв. 14, код 14#'));
    // The aggregator's card with its warnings, and the delivery whose address is not checked.
    for (const [number, name] of [
      [1191, 'card-aggregator-warnings'],
      [1188, 'card-unchecked-address'],
    ]) {
      await type('input[type=search]', String(number));
      await waitFor(`card ${number} alone`, async () => JSON.stringify(await numbersShown()) === `[${number}]`);
      await app.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView()', card(number));
      await shots(name, { noSpill: '[data-slot=order-card]' });
    }
    await click('[data-slot=search-input] button');
  });

  it('a status change posts with the staff session and no key; cancelling without the grant asks a colleague', async () => {
    await cloud.control('/__fake/clear-log');
    await tapOn(1189, 'ready');
    await waitFor('1189 ready', async () => (await cardText(1189)).includes('Готов\n') || (await cloud.order(order(1189).id)).status === 'ready');
    const [post] = await cloud.requests(`/core/orders/${order(1189).id}/status`, 'POST');
    assert.deepEqual(JSON.parse(post.body), { status: 'ready' });
    assert.ok(header(post, 'x-staff-session'));
    assert.equal(header(post, 'idempotency-key'), undefined);
    await closeToasts();
    await tapOn(1189, 'cancelled');
    await appears('cancel-dialog');
    await click('[data-testid=cancel-reasons] [data-reason=guest]');
    await click('cancel-confirm');
    await approve();
    await waitFor('the cancelled order', async () => (await cloud.order(order(1189).id)).status === 'cancelled');
    const posts = await cloud.requests(`/core/orders/${order(1189).id}/status`, 'POST');
    assert.deepEqual(JSON.parse(posts.at(-1).body), { status: 'cancelled', reason: 'Гость отказался' });
    assert.ok(header(posts.at(-1), 'x-approval-id'));
    await gone(card(1189));
    // An awaiting order that is not an aggregator's is accepted from its card, without a
    // preparation time.
    await closeToasts();
    await tapOn(1193, 'accept');
    await shows('Заказ № 1193 принят — ушёл на кухню');
    const [accept] = await cloud.requests(`/core/orders/${order(1193).id}/accept`, 'POST');
    assert.deepEqual(JSON.parse(accept.body), {});
  });

  // Locks the till and logs `member` in by the keypad.
  async function switchTo(member, pin) {
    await closeToasts();
    await click('lock');
    await loginByKeypad(app, screen, member, pin);
    await appears(card(1192));
  }

  it('cancelling a paid order opens the refund with cancelling ticked (a member who may cancel)', async () => {
    await switchTo(BOSS.membershipId, BOSS.pin);
    await tapOn(1192, 'cancelled');
    await appears('refund-dialog');
    await shows('Возврат по заказу № 1192');
    assert.equal(await app.driver.findElement(By.css('[data-testid=refund-cancel]')).getAttribute('data-state'), 'checked');
    await shots('refund-cancel');
    await click('refund-keep');
    await switchTo('m1', PIN);
  });

  it('a new order pushed by the stream shows "Новый заказ", rings, rings again at 30 s and stops once accepted elsewhere', async () => {
    await streamOpen();
    const before = (await tones(app)).length;
    const pushed = order(1194, {}, 1000);
    await putOrder(cloud, pushed, 'created');
    await appears(card(1194));
    assert.ok((await cardText(1194)).includes('Новый заказ'));
    await shots('fresh');
    const first = rings(await tones(app, before));
    assert.deepEqual(first.map((r) => [r.type, r.hz]), [['sine', [880, 1320]]]);
    const second = await waitFor('the ring again', async () => {
      const r = rings(await tones(app, before));
      return r.length >= 2 ? r : null;
    }, { timeoutMs: 45_000 });
    assert.ok(second[1].at - second[0].at >= 29_000 && second[1].at - second[0].at <= 35_000, JSON.stringify(second));
    const tone = (await tones(app, before))[0];
    assert.ok(Math.abs(tone.stop - tone.start - 0.17) < 0.001, JSON.stringify(tone));
    // Another till accepts it: the fresh mark ends and the ring stops.
    await putOrder(cloud, { ...pushed, status: 'accepted', revision: 2 }, 'updated');
    await waitFor('the mark gone', async () => !(await cardText(1194)).includes('Новый заказ'));
    const count = (await tones(app, before)).length;
    await new Promise((r) => setTimeout(r, 32_000));
    assert.equal((await tones(app, before)).length, count);
  });

  it('a moved order leaves; an accepted copy never replaces a ready one; bad messages are ignored', async () => {
    await streamOpen();
    await putOrder(cloud, { ...order(1188), locationId: OTHER_LOCATION }, 'updated', LOCATION);
    await gone(card(1188));
    await putOrder(cloud, order(1195, { status: 'ready' }), 'created');
    await appears(card(1195));
    await cloud.control('/__fake/order-event', { type: 'order', data: { kind: 'updated', order: order(1195, { status: 'accepted' }) } });
    // Unreadable data, an unreadable order, another location's order, an id with a NUL.
    await cloud.control('/__fake/stream-piece', { text: 'event: order\ndata: {not json\n\n' });
    await cloud.control('/__fake/order-event', { type: 'order', data: { kind: 'created', order: { id: 'x', number: 'seven' } } });
    await cloud.control('/__fake/order-event', { type: 'order', data: { kind: 'created', order: order(1196, { locationId: OTHER_LOCATION }) } });
    await cloud.control('/__fake/stream-piece', { text: 'id: 9\u0000\nevent: order\ndata: {}\n\n' });
    await putOrder(cloud, order(1197, { status: 'accepted' }), 'updated');
    await appears(card(1197));
    assert.ok((await cardText(1195)).includes('Готов'));
    assert.equal(await present(card(1196)), false);
  });

  it('reprints: no printer says so, a printer prints the kitchen ticket and the receipt copy', async () => {
    await closeToasts();
    await app.driver.findElement(By.css(`${card(1197)} [aria-label="Печать кухонного чека"]`)).click();
    await shows('Принтеры не настроены');
    await closeToasts();
    const printer = await app.stubPrinter();
    const config = await app.configure((c) => ({ ...c, printers: [printer('kitchen', { kitchenDefault: true }), printer('receipt')], receipts: { ...c.receipts, printerId: 'receipt' } }));
    await inPage('await app.updateConfig(() => args[0]);', config);
    await app.driver.findElement(By.css(`${card(1197)} [aria-label="Печать кухонного чека"]`)).click();
    await shows('Заказ № 1197 отправлен на печать');
    await closeToasts();
    await app.driver.findElement(By.css(`${card(1192)} [aria-label="Печать чека гостю"]`)).click();
    await shows('Чек заказа № 1192 отправлен на печать');
    await closeToasts();
  });

  it('offline, "Готов" is kept on the till: "не отправлен на сервер" and the unsent tab, cleared once sent', async () => {
    await waitFor('my sealed pass', async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === 'm1'), { timeoutMs: 20_000 });
    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    // The feed then reads the till's copy and says so above the cards, moving them down: a tap
    // aimed before that lands above the button. The cashier taps on the screen as it now stands.
    await shows('Нет связи с сервером. Показаны последние известные заказы.');
    await tapOn(1197, 'ready');
    await waitFor('the unsent mark', async () => (await cardText(1197)).includes('не отправлен на сервер'));
    await appears('[data-tab="unsent"]');
    assert.match(await app.driver.findElement(By.css('[data-tab="unsent"]')).getText(), /Не отправлено\s*1/);
    await tab('unsent');
    await waitFor('the unsent tab', async () => JSON.stringify(await numbersShown()) === '[1197]');
    await shots('offline-unsent');
    await tab('active');
    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'online', { settled: true });
    await waitFor('the mark cleared', async () => !(await cardText(1197)).includes('не отправлен на сервер'), { timeoutMs: 30_000 });
    await gone('[data-tab="unsent"]');
    assert.equal((await cloud.order(order(1197).id)).status, 'ready');
  });

  it('records "screen.orders" and "net.gap"', async () => {
    const marked = (name) =>
      waitFor(`"${name}" recorded`, async () => (await inPage('return window.__marks;')).v.includes(name), { timeoutMs: 30_000 }).catch(async (e) => {
        throw new Error(`${e.message}; recorded: ${JSON.stringify((await inPage('return window.__marks;')).v)}`);
      });
    await marked('screen.orders');
    // The stream drops and comes back: the time it was down is recorded once it is open again.
    await streamOpen();
    await cloud.control('/__fake/close-streams');
    await waitFor('the stream down', async () => (await inPage('return !!window.__feedStreamOpen;')).v === false, { timeoutMs: 30_000 });
    await streamOpen();
    await marked('net.gap');
  });

  it('a list that is not a list says so', async () => {
    await cloud.script({ method: 'GET', path: '/core/orders', status: 200, body: JSON.stringify({ orders: 5 }), times: 1 });
    await tap('Обновить');
    await shows('Не удалось загрузить заказы: Сервер вернул неожиданный ответ на список заказов');
  });
});
