// The floor and the table screen in the real window against the fake cloud: a waiter seats guests
// at a free table, adds dishes, sends rounds to the kitchen (tickets per station on the stub
// printer), voids part of a line, prints the precheck, moves and takes over tables, meets a table
// opened meanwhile by another till and an order moved by another till; screenshots of the floor,
// the table screen and the dialogs at both sizes.
//
// The cases share one till for speed, and each starts from the same place: the hall empty at the
// server, the till on the floor with no unsent lines. A case sets up the orders it needs itself,
// through another till's acts on the fake cloud or a waiter's steps. After a failed case the next
// one starts a fresh till, so that one slow moment fails one case.
import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startCloud, header } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { MENU, STAFF, STATIONS, TABLES, anotherTill, floorSetup } from './tables_world.js';

const skip = skipReason() ?? false;
// The table screen's pause after the last tap before it asks the server for a quote.
const QUOTE_PAUSE_MS = 350;

describe('tables in the window', { skip }, () => {
  let cloud;
  let app;
  // A case failed: the next one starts a fresh till.
  let broken = false;
  let pairings = 0;

  const inPage = pageRunner(() => app, { app: PAGE_APP, tables: 'window.__tillTables' });
  const { text, shows, click, appears, gone, tap, press, closeToasts, resize, shots } = screenOf(() => app, 'tables');
  const posts = (path) => cloud.requests(path, 'POST');
  const tileOf = (name) =>
    waitFor(`the tile of table ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null);
  const tile = async (name) => (await tileOf(name)).click();
  const dishButton = (name) => app.driver.findElement(By.xpath(`//button[starts-with(@aria-label, "${name}")]`));
  const dish = async (name) => (await dishButton(name)).click();
  // Taps on dishes in quick succession, as a waiter's thumb makes them: all in one script in the
  // page, since WebDriver's own clicks on a loaded machine can land further apart than the page's
  // quote pause. Answers the page's clock at the last tap (ms).
  const quickTaps = async (...names) => {
    for (const name of names) await dishButton(name);
    const r = await inPage(
      `const find = (name) => [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? '').startsWith(name));
       const buttons = args[0].map(find);
       if (buttons.some((b) => !b)) throw new Error('a dish is not on screen');
       for (const b of buttons) b.click();
       return Date.now();`,
      names,
    );
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.v;
  };
  const screenArea = () => app.driver.executeScript('return document.querySelector("[data-screen-area]")?.dataset.screenArea ?? null');
  const tableScreen = () => app.driver.executeScript('const s = document.querySelector("[data-testid=table-screen]"); return s ? { order: s.dataset.order, loaded: s.dataset.loaded } : null;');
  const onTable = (orderId) => waitFor(`the table screen of ${orderId ?? 'an order'}`, async () => {
    const s = await tableScreen();
    return s && s.loaded === 'true' && (!orderId || s.order === orderId) ? s.order : null;
  }, { timeoutMs: 20_000 });
  const stubText = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));
  const toFloor = async () => {
    await click('table-back');
    await waitFor('the floor', async () => (await screenArea()) === 'floor');
  };
  const moreItem = async (id) => {
    await click('table-more');
    await appears(`[data-testid=table-${id}]`);
    await click(`table-${id}`);
  };
  const totalText = async () => ((await app.driver.executeScript('return document.querySelector("[data-testid=table-total] [data-slot=money]")?.textContent ?? null')) ?? '').replace(/\s/g, '');
  // The manager confirms with their PIN in the approval dialog.
  const approve = async () => {
    await waitFor('the approval dialog', async () => (await text()).includes(STAFF.manager.name));
    const choices = await app.driver.findElements(By.xpath(`//div[@role='list']//button[contains(normalize-space(), '${STAFF.manager.name}')]`));
    if (choices.length) await choices[0].click();
    await appears('[role=dialog] [data-slot=numpad]');
    await app.driver.findElement(By.css('[role=dialog] [data-slot=numpad]')).sendKeys(STAFF.manager.pin);
    await tap('Подтвердить');
  };
  // Every round on the table screen has reached the kitchen: its tickets printed and the server's
  // answer on screen, no round reading "Отправляется" and no station still waiting. The server
  // counts a printed kitchen ticket as a change of the order, so an action that carries the order's
  // revision, pressed while a round is still on its way, may be refused as made on a stale order.
  const kitchenHasEveryRound = () =>
    waitFor('every round in the kitchen', () => app.driver.executeScript(`
      const rounds = [...document.querySelectorAll('[data-testid=table-screen] [data-slot=round-block]')];
      return rounds.length > 0 && rounds.every((r) => !r.querySelector('[data-state=waiting]') && !r.querySelector('header').textContent.includes(arguments[0]));
    `, 'Отправляется'), { timeoutMs: 30_000 });
  const unsentLines = (tableId) => inPage('return tables.drafts.get(args[0]).map((l) => l.name + "×" + l.qty);', tableId).then((r) => r.v);

  const me = { membershipId: STAFF.waiter.membershipId, name: STAFF.waiter.name };
  // An order of this till's waiter at `tableId`, opened elsewhere, with `rounds` already sent
  // (each a list of [dish, qty]); answers its id.
  const orderAt = async (tableId, { guests = 2, rounds = [] } = {}) => {
    const opened = await anotherTill(cloud, 'open', { tableId, guestCount: guests, waiter: me });
    assert.ok(opened.order?.id, JSON.stringify(opened));
    for (const round of rounds) {
      const sent = await anotherTill(cloud, 'send', { orderId: opened.order.id, waiter: me, items: round.map(([d, qty]) => ({ menuItemId: d.id, qty })) });
      assert.ok(sent.order, JSON.stringify(sent));
    }
    return opened.order.id;
  };
  // The waiter opens the table `name` of the floor and waits for its order on screen.
  const openTable = async (name, orderId) => {
    await waitFor(`table ${name} taken on the floor`, async () => (await (await tileOf(name)).getAttribute('data-status')) !== 'free', { timeoutMs: 20_000 });
    await tile(name);
    return onTable(orderId);
  };
  // The waiter seats `guests` at the free table `name`; answers the new order's id.
  const seat = async (name, guests) => {
    await tile(name);
    await appears('guests-dialog');
    await click(`[data-testid=guests-dialog] button[data-guests="${guests}"]`);
    return onTable();
  };

  // A till paired and logged in as the waiter, with a receipt printer and a kitchen printer on
  // its stub, on the floor.
  const startTill = async () => {
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp', '__tillTables');
    pairings += 1;
    await pairAndLogin(app, cloud, { code: `TBL-${pairings}`, membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
    const printer = await app.stubPrinter();
    const next = await app.configure((c) => ({
      ...c,
      printers: [printer('receipt', { name: 'Чеки', kitchenDefault: false }), printer('kitchen', { name: 'Кухня', kitchenDefault: true })],
      receipts: { ...c.receipts, autoPrint: true, printerId: 'receipt' },
    }));
    await inPage('await app.updateConfig(() => args[0]);', next);
    await appears('[data-screen=floor]');
  };
  // Every open order of the hall closed at the server.
  const clearHall = async () => {
    for (const o of await cloud.read('/__fake/orders')) {
      if (o.table && !o.closedAt) await anotherTill(cloud, 'close', { orderId: o.id });
    }
  };

  before(async () => {
    cloud = await startCloud();
    await floorSetup(cloud);
    await startTill();
  });
  // Each case starts with an empty hall and the till on its floor, with no unsent lines; a till
  // that a failed case left behind is replaced.
  beforeEach(async () => {
    if (broken) {
      broken = false;
      await app?.stop();
      app = null;
    }
    await clearHall();
    if (!app) await startTill();
    if ((await screenArea()) !== 'floor') await click('nav-floor');
    await waitFor('the floor', async () => (await screenArea()) === 'floor');
    await waitFor('a free hall', () => app.driver.executeScript('const t = [...document.querySelectorAll("[data-slot=table-tile]")]; return t.length > 0 && t.every((e) => e.dataset.status === "free");'), { timeoutMs: 20_000 });
    await closeToasts();
    assert.deepEqual(await inPage.value('return Object.values(tables.drafts.all()).flat().map((l) => l.name);'), [], 'unsent lines left by the case before');
  });
  afterEach((t) => {
    if (t.passed === false) broken = true;
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('lands on the floor, drawn as the hall\'s plan', async () => {
    await appears('[data-slot=floor-plan] [data-slot=table-tile]');
    const ids = await app.driver.executeScript('return [...document.querySelectorAll("[data-testid^=nav-]")].map((e) => e.dataset.testid.slice(4))');
    assert.equal(ids[0], 'floor');
    await shots('floor-plan', { inView: ['[data-slot=floor-plan]'] });
  });

  it('offers the rules of tables on window.__tillTables, with the login\'s grants at its location', async () => {
    const r = await inPage(`
      const order = { waiterMembershipId: args[0], waiterName: 'Ерлан', closed: false, prechecked: true, rounds: [{}], paid: 0, due: 100 };
      return {
        rules: tables.tableRules(order, 0, { membershipId: 'me', grants: { 'orders.others': [args[1]] } }, null),
        reason: tables.voidReasonText('other', '  пролили '),
        quantity: tables.voidQuantity(5, 2.6, true),
        initials: [tables.waiterInitials('Айгуль Серикова'), tables.waiterInitials('123')],
        sorted: tables.sortedTables([{ name: '10', order: null }, { name: '2', order: null }]).map((t) => t.name),
      };`, STAFF.colleague.membershipId, '00000000-0000-4000-8000-00000000a001');
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual([r.v.rules.takeOver, r.v.rules.cancelPrecheck, r.v.rules.voidHint], [true, 'needs_manager', 'Пречек напечатан: чтобы отменить отправленную позицию, сначала отмените пречек.']);
    assert.deepEqual([r.v.reason, r.v.quantity, r.v.initials, r.v.sorted], ['пролили', 3, ['АС', null], ['2', '10']]);
    const refused = await inPage('return tables.tableOrder({ ...args[0], table: null });', { id: 'x', number: 55, items: [] });
    assert.equal(refused.e, 'Заказ № 55 не привязан к столу');
  });

  it('a free table with 3 guests: one open request with its key and the order id derived from it', async () => {
    await cloud.control('/__fake/clear-log');
    await tile('2');
    await appears('guests-dialog');
    await shots('guests-dialog', { inView: ['[data-testid=guests-dialog] button[data-guests="8"]'] });
    await click('[data-testid=guests-dialog] button[data-guests="3"]');
    const orderId = await onTable();
    const [open, ...more] = await posts(`/core/tables/${TABLES.t2}/open`);
    assert.equal(more.length, 0);
    assert.match(header(open, 'idempotency-key'), /^till:[0-9a-f-]{36}$/);
    const body = JSON.parse(open.body);
    assert.deepEqual(body, { orderId, guestCount: 3 });
    assert.match(orderId, /^[0-9a-f]{8}-[0-9a-f]{4}-7/);
    await shows('Стол открыт. Добавьте блюда из меню справа и отправьте на кухню.');
  });

  it('Борщ ×2 and Айран: one quote 350 ms after the last tap; the send is one request, tickets per station', async () => {
    const orderId = await seat('2', 3);
    await cloud.control('/__fake/clear-log');
    await app.invoke('stub_clear');
    const lastTap = await quickTaps('Борщ', 'Борщ', 'Айран');
    await shows('Не отправлено · 3');
    await waitFor('the server total', async () => (await totalText()) === '3850₸');
    const quotes = await posts(`/core/orders/${orderId}/rounds/quote`);
    assert.equal(quotes.length, 1, 'one quote for the burst of taps');
    // The page and the fake cloud read the same machine clock.
    assert.ok(quotes[0].at - lastTap >= QUOTE_PAUSE_MS - 1, `the quote came ${quotes[0].at - lastTap} ms after the last tap`);
    assert.deepEqual(JSON.parse(quotes[0].body), { items: [{ menuItemId: MENU.borsch.id, qty: 2 }, { menuItemId: MENU.ayran.id, qty: 1 }] });
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    const rounds = await posts(`/core/orders/${orderId}/rounds`);
    assert.equal(rounds.length, 1);
    assert.match(header(rounds[0], 'idempotency-key'), /^till:/);
    await waitFor('a ticket per station', async () => (await stubText()).length >= 2, { timeoutMs: 30_000 });
    const tickets = await stubText();
    assert.equal(tickets.length, 2, tickets.join('\n---\n'));
    assert.ok(tickets.some((t) => t.includes('[ ГОРЯЧИЙ ЦЕХ ]') && t.includes('2 x Борщ') && !t.includes('Айран')), tickets.join('\n---\n'));
    assert.ok(tickets.some((t) => t.includes('[ БАР ]') && t.includes('1 x Айран') && !t.includes('Борщ')), tickets.join('\n---\n'));
    assert.deepEqual(await unsentLines(TABLES.t2), []);
  });

  it('a second round, a station ready: the table screen with both rounds, station badges, unsent lines and totals', async () => {
    const orderId = await orderAt(TABLES.t2, { guests: 3, rounds: [[[MENU.borsch, 2], [MENU.ayran, 1]]] });
    await openTable('2', orderId);
    await dish('Чай зелёный');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    await waitFor('two rounds', async () => (await app.driver.executeScript('return document.querySelectorAll("[data-slot=round-block]").length')) === 2);
    const order = await cloud.order(orderId);
    await anotherTill(cloud, 'ready', { orderId, roundId: order.rounds[0].id, stationId: STATIONS.bar });
    await shows('Бар', 20_000);
    await dish('Айран');
    await dish('Борщ');
    await shows('Не отправлено · 2');
    await waitFor('the total with the new lines', async () => (await totalText()) === '6490₸');
    await closeToasts();
    await shots('table', { inView: ['[data-testid=table-send]', '[data-testid=table-more]'], noSpill: '[data-screen=table] button' });
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
  });

  it('the unsent lines stay when leaving through "Оставить и выйти", and the table keeps them', async () => {
    await openTable('2', await orderAt(TABLES.t2));
    await dish('Айран');
    await dish('Борщ');
    await shows('Не отправлено · 2');
    await click('table-back');
    await appears('leave-dialog');
    await shows('Не отправлено на кухню: 2');
    await shots('leave-dialog');
    await click('leave-keep');
    await waitFor('the floor', async () => (await screenArea()) === 'floor');
    assert.deepEqual(await unsentLines(TABLES.t2), ['Айран×1', 'Борщ×1']);
    await tile('2');
    await onTable();
    await shows('Не отправлено · 2');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
  });

  it('voids 1 of 2 borsch "Гость отказался": the line struck through, a void ticket at the kitchen', async () => {
    const orderId = await seat('2', 2);
    await quickTaps('Борщ', 'Борщ');
    await shows('Не отправлено · 2');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    // The void carries the order's revision too: the round sent just before reaches the kitchen first.
    await kitchenHasEveryRound();
    await app.invoke('stub_clear');
    await closeToasts();
    await click('[aria-label="2 × Борщ: отменить позицию"]');
    await appears('void-dialog');
    await click('[data-testid=void-dialog] button[aria-label="Меньше"]');
    await tap('Гость отказался');
    await shows('Отменить 1 шт.');
    await shots('void-dialog', { inView: ['[data-testid=void-confirm]'] });
    await cloud.control('/__fake/clear-log');
    await click('void-confirm');
    // The waiter does not correct orders: the manager confirms.
    await approve();
    await shows('Стол 2: позиция отменена, чек отмены ушёл на кухню');
    const served = await cloud.order(orderId);
    const struck = served.items.filter((l) => l.voided);
    assert.equal(struck.length, 1);
    const [post, ...more] = await posts(`/core/orders/${orderId}/items/${struck[0].voided.fromItemId}/void`);
    assert.equal(more.length, 0);
    assert.deepEqual(JSON.parse(post.body), { reason: 'Гость отказался', revision: JSON.parse(post.body).revision, quantity: 1, writeOff: false });
    assert.ok(header(post, 'x-approval-id'), 'the void carries the approval');
    assert.deepEqual([struck[0].name, struck[0].qty, struck[0].voided.reason, struck[0].voided.writeOff], ['Борщ', 1, 'Гость отказался', false]);
    await appears('[data-voided]');
    await waitFor('the void ticket', async () => (await stubText()).some((t) => t.includes('*** ОТМЕНА ***') && t.includes('Борщ')), { timeoutMs: 30_000 });
  });

  // The lines the payment screen lists under "Состав": name, quantity and unit price, amount.
  const paymentLines = async () =>
    (
      await app.driver.executeScript(`
        return [...document.querySelectorAll('[data-testid=payment-screen] [data-slot=order-summary] [data-line]')].map((l) => [
          l.querySelector('p').textContent,
          l.querySelector('[data-slot=line-quantity]').textContent,
          l.querySelector(':scope > div > [data-slot=money]').textContent,
        ]);`)
    ).map((texts) => texts.map((t) => t.replace(/\s/g, ' ')));
  const amountOf = (text) => Number(text.replace(/\D/g, ''));

  it('after voids the payment\'s "Состав" lists what is charged: what is left of a line voided in part, no voided line, the sum of the lines is the subtotal', async () => {
    const orderId = await orderAt(TABLES.t2, { rounds: [[[MENU.borsch, 2], [MENU.ayran, 1]]] });
    const served = await cloud.order(orderId);
    const line = (name) => served.items.find((l) => l.name === name).id;
    // Another till voids one of the two borsch and the ayran.
    assert.ok((await anotherTill(cloud, 'void', { orderId, itemId: line('Борщ'), reason: 'Гость отказался', quantity: 1 })).order);
    assert.ok((await anotherTill(cloud, 'void', { orderId, itemId: line('Айран'), reason: 'Ошибка официанта' })).order);
    await openTable('2', orderId);
    await waitFor('the voided lines struck through', async () => (await app.driver.executeScript('return document.querySelectorAll("[data-testid=table-bill] [data-voided]").length')) === 2);
    await closeToasts();
    await click('table-pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    const lines = await paymentLines();
    assert.deepEqual(lines, [['Борщ', '1 × 1 500 ₸', '1 500 ₸']]);
    const subtotal = await app.driver.executeScript('return document.querySelector("[data-testid=payment-screen] [data-slot=order-totals] [data-row=subtotal] [data-slot=money]").textContent');
    assert.equal(lines.reduce((n, l) => n + amountOf(l[2]), 0), amountOf(subtotal));
    assert.equal(amountOf(subtotal) * 100, (await cloud.order(orderId)).subtotal);
    await shots('payment-after-void', {
      inView: ['[data-slot=payment-amounts] [data-row=due]', '[data-testid=payment-pay]', '[data-slot=order-totals]'],
      before: () => app.driver.executeScript('document.querySelector("[data-slot=order-totals]").scrollIntoView({ block: "end" })'),
    });
    await tap('К столу');
    await onTable(orderId);
    await toFloor();
  });

  it('a table whose every sent line was voided: no precheck of nothing, "Пречек" and "Оплата" say why they are off, and the waiter frees the table through "Ещё"', async () => {
    const orderId = await orderAt(TABLES.t2, { rounds: [[[MENU.borsch, 1]], [[MENU.ayran, 1]]] });
    for (const l of (await cloud.order(orderId)).items) assert.ok((await anotherTill(cloud, 'void', { orderId, itemId: l.id, reason: 'Гость отказался' })).order);
    await openTable('2', orderId);
    await waitFor('every line struck through', async () => (await app.driver.executeScript('return document.querySelectorAll("[data-testid=table-bill] [data-voided]").length')) === 2);
    const why = 'Все позиции отменены — оплачивать нечего. Освободите стол: «Ещё» → «Отменить пустой заказ».';
    await shows(why);
    // One reason under both buttons, named by each.
    for (const id of ['table-precheck', 'table-pay']) {
      const button = await app.driver.findElement(By.css(`[data-testid=${id}]`));
      assert.equal(await button.isEnabled(), false, id);
      assert.equal(await button.getAttribute('aria-describedby'), 'table-why', id);
    }
    assert.equal(await (await app.driver.findElement(By.css('[data-testid=table-why]'))).getText(), why);
    await closeToasts();
    await shots('all-voided', { inView: ['[data-testid=table-why]', '[data-testid=table-precheck]', '[data-testid=table-pay]', '[data-testid=table-more]'] });
    // At each size the "Ещё" menu: the cancel is on; each entry that is off says why beside it.
    const menuItems = () =>
      app.driver.executeScript(`
        return [...document.querySelectorAll('[data-slot=dropdown-menu-content] [data-testid]')].map((e) => {
          const r = e.getBoundingClientRect();
          return [e.dataset.testid, e.getAttribute('aria-disabled') === 'true', e.textContent, r.bottom <= innerHeight + 1 && r.top >= -1];
        });`);
    for (const [w, h] of [[1280, 800], [1024, 680]]) {
      await resize(w, h);
      await click('table-more');
      await appears('[data-testid=table-cancel-empty]');
      await waitFor('the menu in place', async () => (await menuItems()).every((m) => m[3]));
      assert.deepEqual(await menuItems(), [
        ['table-move', false, 'Перенести на стол', true],
        ['table-take', true, 'Забрать себе', true],
        ['table-take-why', false, 'Стол уже ваш', true],
        ['table-unprecheck', true, 'Отменить пречек', true],
        ['table-unprecheck-why', false, 'Пречек не печатали', true],
        ['table-cancel-empty', false, 'Отменить пустой заказ', true],
      ]);
      await app.screenshot(`tables-all-voided-more-${w}x${h}`);
      await press(Key.ESCAPE);
      await gone('[data-slot=dropdown-menu-content]');
    }
    await resize(1280, 800);
    await cloud.control('/__fake/clear-log');
    await moreItem('cancel-empty');
    await shows('Стол 2 свободен');
    await waitFor('the floor', async () => (await screenArea()) === 'floor');
    const [cancel, ...more] = await posts(`/core/orders/${orderId}/status`);
    assert.equal(more.length, 0);
    assert.deepEqual(JSON.parse(cancel.body), { status: 'cancelled' });
    assert.equal((await cloud.order(orderId)).status, 'cancelled');
    await waitFor('table 2 free on the floor', async () => (await (await tileOf('2')).getAttribute('data-status')) === 'free', { timeoutMs: 20_000 });
  });

  it('a void answered "stale_revision" shows the conflict in the dialog and reloads the order', async () => {
    const orderId = await orderAt(TABLES.t2, { rounds: [[[MENU.ayran, 1]]] });
    await openTable('2', orderId);
    const served = await cloud.order(orderId);
    const ayran = served.items.find((l) => l.name === 'Айран' && !l.voided);
    await cloud.script({
      method: 'POST',
      path: `/core/orders/${orderId}/items/${ayran.id}/void`,
      status: 409,
      body: JSON.stringify({ statusCode: 409, code: 'stale_revision', message: 'stale', revision: served.revision + 1 }),
    });
    await cloud.control('/__fake/clear-log');
    await click(`[data-line="${ayran.id}"] button`);
    await appears('void-dialog');
    await tap('Ошибка официанта');
    await click('void-confirm');
    await approve();
    await shows('Заказ только что изменили на другой кассе — он обновлён. Проверьте и повторите.');
    await waitFor('the order read again', async () => (await cloud.requests(`/core/orders/${orderId}`, 'GET')).length >= 1);
    await tap('Не отменять');
    await gone('void-dialog');
  });

  it('moves the order with its unsent lines to a free table', async () => {
    const orderId = await orderAt(TABLES.t2);
    await openTable('2', orderId);
    await dish('Чай зелёный');
    await shows('Не отправлено · 1');
    await moreItem('move');
    await appears('move-dialog');
    await appears('[data-move-table="3"]');
    await closeToasts();
    await shots('move-dialog', { inView: ['[data-testid=move-dialog] [data-move-table]'] });
    await click('[data-move-table="3"] button');
    await shows('Заказ перенесён на стол 3');
    assert.equal((await cloud.order(orderId)).table.id, TABLES.t3);
    await waitFor('the lines at table 3', async () => JSON.stringify(await unsentLines(TABLES.t3)) === JSON.stringify(['Чай зелёный×1']));
    assert.deepEqual(await unsentLines(TABLES.t2), []);
    await click('table-send');
    await shows('Стол 3: отправлено на кухню');
  });

  it('the precheck prints "ПРЕЧЕК" and locks the menu; a move after it asks the manager', async () => {
    const orderId = await orderAt(TABLES.t3, { rounds: [[[MENU.tea, 1]]] });
    await openTable('3', orderId);
    // The round's ticket may still be on its way to the kitchen (this till prints the server's
    // job); a precheck pressed before the printed ticket is on screen may answer "Заказ только что
    // изменили на другой кассе" instead.
    await kitchenHasEveryRound();
    await app.invoke('stub_clear');
    await closeToasts();
    await click('table-precheck');
    // The toast follows the server's answer and the precheck's print.
    await shows('Стол 3: пречек', 30_000);
    await shows('Пречек напечатан — меню недоступно.');
    await waitFor('the precheck on paper', async () => (await stubText()).some((t) => t.includes('ПРЕЧЕК')), { timeoutMs: 30_000 });
    await moreItem('move');
    await approve();
    await appears('[data-move-table="4"]');
    await cloud.control('/__fake/clear-log');
    await click('[data-move-table="4"] button');
    await shows('Заказ перенесён на стол 4');
    const [move] = await posts(`/core/orders/${orderId}/move`);
    assert.ok(header(move, 'x-approval-id'), 'the move carries the approval');
    assert.equal((await cloud.order(orderId)).table.id, TABLES.t4);
    await toFloor();
  });

  it('takes over a colleague\'s table', async () => {
    const opened = await anotherTill(cloud, 'open', { tableId: TABLES.t1, guestCount: 2, waiter: { membershipId: STAFF.colleague.membershipId, name: STAFF.colleague.name } });
    const orderId = opened.order.id;
    await waitFor('table 1 taken on the floor', async () => (await app.driver.executeScript('return document.querySelector(\'[data-slot=table-tile][aria-label^="Стол 1,"]\')?.getAttribute("aria-label") ?? ""')).includes('официант Ерлан'), { timeoutMs: 30_000 });
    await tile('1');
    await onTable(orderId);
    await moreItem('take');
    await shows('Стол 1 теперь ваш');
    assert.equal((await cloud.order(orderId)).waiter.membershipId, STAFF.waiter.membershipId);
  });

  it('a take-over the server refuses: its text stays on screen over the reloaded bill until the next tap', async () => {
    const colleague = { membershipId: STAFF.colleague.membershipId, name: STAFF.colleague.name };
    const opened = await anotherTill(cloud, 'open', { tableId: TABLES.t1, guestCount: 2, waiter: colleague });
    const orderId = opened.order.id;
    assert.ok((await anotherTill(cloud, 'send', { orderId, waiter: colleague, items: [{ menuItemId: MENU.tea.id, qty: 1 }] })).order);
    await waitFor('table 1 taken on the floor', async () => (await app.driver.executeScript('return document.querySelector(\'[data-slot=table-tile][aria-label^="Стол 1,"]\')?.getAttribute("aria-label") ?? ""')).includes('официант Ерлан'), { timeoutMs: 30_000 });
    await tile('1');
    await onTable(orderId);
    // Every text the action area's error shows, with the page's clock when it came.
    assert.equal((await inPage(`
      const seen = (window.__tableErrors = []);
      const note = () => {
        const text = document.querySelector('[data-testid=table-error]')?.textContent ?? null;
        if (seen.at(-1)?.text !== text) seen.push({ text, at: Date.now() });
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`)).ok, true);
    await cloud.script({ method: 'POST', path: `/core/orders/${orderId}/take-over`, status: 409, body: JSON.stringify({ message: 'Нельзя' }) });
    await cloud.control('/__fake/clear-log');
    await moreItem('take');
    await shows('Нельзя');
    // The refusal reloads the order; meanwhile the colleague sends a second round, which the order
    // stream brings in with a reload of its own.
    await waitFor('the order read again', async () => (await cloud.requests(`/core/orders/${orderId}`, 'GET')).length >= 1);
    assert.ok((await anotherTill(cloud, 'send', { orderId, waiter: colleague, items: [{ menuItemId: MENU.ayran.id, qty: 1 }] })).order);
    await waitFor('the second round on screen', async () => (await app.driver.executeScript('return document.querySelectorAll("[data-testid=table-bill] [data-slot=round-block]").length')) === 2, { timeoutMs: 20_000 });
    const errors = async () => (await inPage.value('return window.__tableErrors;')).map((e) => e.text);
    const [came] = (await inPage.value('return window.__tableErrors;')).filter((e) => e.text === 'Нельзя');
    await waitFor('5 s on the page\'s clock since the refusal', async () => (await inPage.value('return Date.now();')) >= came.at + 5_000, { timeoutMs: 30_000 });
    await shows('Нельзя');
    assert.deepEqual(await errors(), [null, 'Нельзя'], 'the refusal\'s text never left the screen');
    assert.equal((await cloud.order(orderId)).waiter.membershipId, STAFF.colleague.membershipId);
    await closeToasts();
    await shots('take-over-refused', { inView: ['[data-testid=table-error]', '[data-testid=table-total]', '[data-testid=table-more]'] });
    // The next tap starts another action: the text goes.
    await moreItem('take');
    await shows('Стол 1 теперь ваш');
    await gone('[data-testid=table-error]');
  });

  it('an order moved by another till takes this till\'s unsent lines along', async () => {
    const orderId = await orderAt(TABLES.t1);
    await openTable('1', orderId);
    await dish('Айран');
    await shows('Не отправлено · 1');
    await waitFor('the line saved', async () => JSON.stringify((await app.invoke('table_drafts_load')).value ?? {}).includes('Айран'));
    await anotherTill(cloud, 'move', { orderId, tableId: TABLES.t2 });
    await waitFor('the order at table 2', async () => (await text()).includes('Стол 2'), { timeoutMs: 30_000 });
    await waitFor('the lines at table 2', async () => JSON.stringify(await unsentLines(TABLES.t2)) === JSON.stringify(['Айран×1']));
    assert.deepEqual(await unsentLines(TABLES.t1), []);
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    await toFloor();
  });

  it('a table opened meanwhile by another till: the conflict notice and the other till\'s order', async () => {
    await tile('5');
    await appears('guests-dialog');
    const other = await anotherTill(cloud, 'open', { tableId: TABLES.t5, guestCount: 2, waiter: { membershipId: STAFF.colleague.membershipId, name: STAFF.colleague.name } });
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    await shows('Стол только что открыл другой сотрудник — открываем его заказ.');
    await onTable(other.order.id);
    await toFloor();
  });

  it('holding a tile peeks at its order without opening it', async () => {
    await orderAt(TABLES.t2, { rounds: [[[MENU.borsch, 1]]] });
    await waitFor('table 2 taken on the floor', async () => (await (await tileOf('2')).getAttribute('data-status')) !== 'free', { timeoutMs: 20_000 });
    const el = await tileOf('2');
    await app.driver.actions({ async: true }).move({ origin: el }).press().pause(800).release().perform();
    await appears('peek');
    await shows('Стол 2 · № ');
    assert.equal(await screenArea(), 'floor');
    await closeToasts();
    await shots('peek', { inView: ['[data-testid=peek-open]'] });
    await click('peek-open');
    await onTable();
    await toFloor();
  });

  it('the list of tables with their orders\' lines (floorOrders on)', async () => {
    await orderAt(TABLES.t2, { rounds: [[[MENU.borsch, 1]]] });
    const next = await app.configure((c) => ({ ...c, floorOrders: true }));
    await inPage('await app.updateConfig(() => args[0]);', next);
    await click('floor-list-view');
    await appears('[data-testid=floor-screen][data-view=list]');
    await shows('Свободные');
    await shows('1 × Борщ');
    await closeToasts();
    await shots('floor-list');
    // The floor as the other cases meet it.
    await click('floor-plan-view');
    const back = await app.configure((c) => ({ ...c, floorOrders: false }));
    await inPage('await app.updateConfig(() => args[0]);', back);
  });
});
