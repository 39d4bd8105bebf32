// The counter order screen in the real window against the fake cloud over TLS: the order column
// beside the menu, the guest and delivery dialog, orders sent without payment under their key,
// refusals and lost answers, and screenshots at both sizes.
//
// The cases share a till, and each starts on the counter with an empty dine-in draft, the server up
// and nothing left to send; a case that needs the server away or a draft of its own makes it. After
// a failed case the next one starts a fresh till and cloud, so that one slow moment fails one case.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startCloud, header } from './cloud.js';
import { repoRoot, startApp, skipReason, sleep, waitFor, pageRunner, pairAndLogin, connectionIs, serverUp, sharedTill } from './helpers.js';
import { SEEN_SCRIPT, screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const NOODLES = '00000000-0000-4000-8000-00000000b001';
const TEA = '00000000-0000-4000-8000-00000000b002';
const ZONE = '00000000-0000-4000-8000-00000000f001';
// A cheap third dish, for an order of three lines under the zone's minimum.
const BREAD = '00000000-0000-4000-8000-00000000b007';
// Items with modifiers for the price agreement and the item dialog.
const LATTE = '00000000-0000-4000-8000-00000000b003';
const WATER = '00000000-0000-4000-8000-00000000b004';
const SET_BELOW = '00000000-0000-4000-8000-00000000b005';
const SET_FREE = '00000000-0000-4000-8000-00000000b006';
const MOD = (n) => `00000000-0000-4000-8000-00000000e${String(n).padStart(3, '0')}`;
const MILK = '00000000-0000-4000-8000-00000000d001';
const SYRUP = '00000000-0000-4000-8000-00000000d002';
const BOTTLE = '00000000-0000-4000-8000-00000000d003';
const MORE_MENU = {
  groups: [
    { id: MILK, name: 'Молоко', minSelect: 1, maxSelect: 1, modifiers: [{ id: MOD(1), name: 'Коровье', priceDelta: 0 }, { id: MOD(2), name: 'Овсяное', priceDelta: 30000 }] },
    { id: SYRUP, name: 'Сироп', minSelect: 0, maxSelect: 2, modifiers: [{ id: MOD(3), name: 'Карамель', priceDelta: 15000 }] },
    { id: BOTTLE, name: 'Тара', minSelect: 0, maxSelect: 1, modifiers: [{ id: MOD(4), name: 'Своя бутылка', priceDelta: -50000 }] },
  ],
  items: [
    [LATTE, 'Латте', 90000, [MILK, SYRUP]],
    [WATER, 'Вода', 20000, [BOTTLE]],
    [SET_BELOW, 'Сет малый', 999999, []],
    [SET_FREE, 'Сет большой', 1000000, []],
  ].map(([id, name, basePrice, modifierGroupIds]) => ({
    id, categoryId: '00000000-0000-4000-8000-00000000c001', name, description: null, imageUrl: null, images: null, basePrice, attributes: [], modifierGroupIds,
  })),
  locationPrices: { [LATTE]: 90000, [WATER]: 20000, [SET_BELOW]: 999999, [SET_FREE]: 1000000 },
};

describe('counter order screen', { skip }, () => {
  let cloud;
  let app;
  let tills = 0;

  const inPage = pageRunner(() => app);
  const { text, shows, click, appears, gone, type, press, closeToasts, resize, shots } = screenOf(() => app, 'counter');
  const tile = async (name) => (await app.driver.findElement(By.xpath(`//button[starts-with(@aria-label, "${name}")]`))).click();
  // Taps that a waiter makes within the quote's pause, sent in one page script: separate driver
  // clicks on a busy machine can land farther apart than the pause and ask twice, rightly.
  const quickTaps = async (...names) => {
    const missing = await app.driver.executeScript(
      `const find = (name) => [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? '').startsWith(name));
       const buttons = arguments[0].map(find);
       if (buttons.some((b) => !b)) return 'a dish is not on screen';
       for (const b of buttons) b.click();
       return null;`,
      names,
    );
    assert.equal(missing, null);
  };
  const totalText = () => app.driver.executeScript('const t = document.querySelector("[data-row=total] dd"); return t ? t.textContent : null;');
  const posts = (path) => cloud.requests(path, 'POST');
  const gets = (path) => cloud.requests(path, 'GET');
  const buttonEnabled = (testid) =>
    app.driver.executeScript(`const b = document.querySelector('[data-testid="${testid}"]'); return !!b && !b.disabled;`);
  const closeDialog = async () => {
    await click('guest-done');
    await gone('[data-slot=dialog-overlay]');
  };
  // A new delivery draft from the counter: the guest's phone, the zone's tile and the address.
  async function startDelivery(phone, address) {
    await click('nav-new-order');
    await closeToasts();
    await click('type-delivery');
    // A draft that still holds a complete delivery opens no dialog by itself: the waiter opens the
    // guest's details from their row.
    await waitFor('the delivery chosen', () => app.driver.executeScript('return document.querySelector("[data-testid=type-delivery]")?.dataset.state === "active"'));
    if (!(await app.driver.executeScript('return !!document.querySelector("[data-testid=guest-dialog]")'))) await click('guest-row');
    await appears('guest-dialog');
    await type('guest-phone', phone);
    await click('zone-tile');
    await type('address', address);
    await closeDialog();
  }
  // The amounts the order's lines show, in order.
  const lineAmounts = () =>
    app.driver.executeScript(
      'return [...document.querySelectorAll("[data-slot=order-summary] li[data-line] [data-slot=money]")].map((m) => m.textContent.replace(/[\\u00a0\\u202f]/g, " "))',
    );
  // The selectors whose elements a person cannot see without scrolling: outside the window, or
  // outside the visible box of a scrolled part of the screen, or in a part scrolled away from its top.
  const unseen = (selectors) =>
    app.driver.executeScript(
      `const out = [];
       for (const css of arguments[0]) {
         const all = [...document.querySelectorAll(css)];
         if (all.length === 0) out.push(css + ' missing');
         for (const e of all) {
           const r = e.getBoundingClientRect();
           let hidden = r.top < 0 || r.bottom > innerHeight + 1 || r.left < 0 || r.right > innerWidth + 1;
           for (let p = e.parentElement; p && !hidden; p = p.parentElement) {
             const y = getComputedStyle(p).overflowY;
             if (y !== 'auto' && y !== 'scroll') continue;
             const box = p.getBoundingClientRect();
             hidden = p.scrollTop > 0 || r.top < box.top - 1 || r.bottom > box.bottom + 1;
           }
           if (hidden) out.push(css + ' ' + JSON.stringify([Math.round(r.top), Math.round(r.bottom)]));
         }
       }
       return out;`,
      selectors,
    );
  const lineCount = () => app.driver.executeScript('return document.querySelectorAll("[data-slot=order-summary] li[data-line]").length');
  // The order column as the cashier sees it, measured box by box (`seen` of SEEN_SCRIPT). A line
  // is whole when its name, amount, stepper and remove button are seen. Answers, with the order's
  // scrolled part at its top: the number of whole lines and what keeps each other line from being
  // whole, and which `pinned` boxes are not seen; the same for `pinned` with the order scrolled to
  // its end; then, each line and each `reachable` box scrolled into view in turn, which of them are
  // still not seen. Leaves the order scrolled to its top.
  const orderColumn = (pinned, reachable) =>
    app.driver.executeScript(
      `const [pinned, reachable] = arguments;
       ${SEEN_SCRIPT}
       const lines = [...document.querySelectorAll('[data-slot=order-summary] li[data-line]')];
       const lineProblem = (li) => {
         const out = [];
         for (const [part, e] of Object.entries(lineParts(li))) {
           const why = e ? seen(e) : 'missing';
           if (why) out.push(part + ' ' + why);
         }
         return out.length ? li.querySelector('p').textContent + ': ' + out.join(', ') : null;
       };
       const boxes = (list) => list.flatMap((css) => {
         const e = document.querySelector(css);
         const why = e ? seen(e) : 'missing';
         return why ? [css + ' ' + why] : [];
       });
       const order = lines[0] ?? document.querySelector('[data-slot=order-summary]');
       const scroller = scrollerOf(order);
       const to = (top) => { if (scroller) scroller.scrollTop = top; };
       to(0);
       const atTop = lines.map(lineProblem);
       const result = {
         whole: atTop.filter((p) => p === null).length,
         notWhole: atTop.filter((p) => p !== null),
         pinnedAtTop: boxes(pinned),
       };
       to(scroller ? scroller.scrollHeight : 0);
       result.pinnedAtEnd = boxes(pinned);
       result.unreached = [];
       for (const li of lines) {
         to(0);
         li.scrollIntoView({ block: 'nearest' });
         const why = lineProblem(li);
         if (why) result.unreached.push(why);
       }
       for (const css of reachable) {
         to(0);
         document.querySelector(css)?.scrollIntoView({ block: 'nearest' });
         result.unreached.push(...boxes([css]));
       }
       to(0);
       return result;`,
      pinned,
      reachable,
    );
  // The number of the order the till saved on its own, above `after`, once its notice shows.
  const savedNumber = (after = 0) =>
    waitFor('"Заказ № … сохранён на кассе"', async () =>
      [...(await text()).matchAll(/Заказ № (\d+) сохранён на кассе/g)].map((m) => Number(m[1])).find((n) => n > after) ?? 0,
    { timeoutMs: 15_000 });
  // The waiter clears the counter: every line of the draft removed, the type back to dine-in.
  const clearDraft = async () => {
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    await closeToasts();
    for (let n = await lineCount(); n > 0; n = await lineCount()) {
      await (await app.driver.findElement(By.css('[data-slot=order-summary] li[data-line] button[aria-label^="Убрать: "]'))).click();
      await waitFor('the line removed', async () => (await lineCount()) < n);
    }
    await click('type-dine_in');
  };

  const start = async () => {
    tills += 1;
    cloud = await startCloud();
    await cloud.control('/__fake/staff', {
      membershipId: 'm1',
      name: 'Айгуль',
      pin: PIN,
      locationId: LOCATION,
      grants: { 'orders.create': 'all', 'orders.pay': 'all', 'orders.view': 'all', 'guests.view': 'all' },
    });
    await cloud.control('/__fake/zones', {
      zones: [
        { id: ZONE, locationId: LOCATION, name: 'Центр', kind: 'radius', polygon: null, center: { lat: 43.2, lng: 76.9 }, radiusM: 3000, fee: 50000, minOrder: 300000, freeFrom: 1000000, etaMin: 40, priority: 1, isActive: true },
      ],
    });
    // Till code 3: the till's own order numbers are 3001, 3002, ...
    await cloud.control('/__fake/heartbeat', { tillCode: 3 });
    // The noodles have a photo at the cloud, downloaded by the till and shown through the photo scheme.
    await cloud.serve('/media/noodles.jpg', readFileSync(path.join(repoRoot, 'testdata', 'photos', 'wide-1000x750.jpg')));
    await cloud.control('/__fake/menu', {
      items: [{
        id: NOODLES, categoryId: '00000000-0000-4000-8000-00000000c001', name: 'Лагман', description: null,
        imageUrl: `${cloud.url}/media/noodles.jpg`, images: null, basePrice: 150000, attributes: [], modifierGroupIds: [],
      }],
      locationPrices: { [NOODLES]: 150000, [TEA]: 40000 },
    });
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: `CNT-${tills}`, membershipId: 'm1', pin: PIN, inPage });
    await appears('[data-screen=main]');
    // The stub printer is the kitchen printer.
    const printer = await app.stubPrinter();
    const printers = [printer('kitchen', { name: 'Кухня', kitchenDefault: true })];
    assert.equal((await inPage('await app.updateConfig((c) => ({ ...c, printers: args[0], menuPhotos: true }));', printers)).ok, true);
  };

  // Each case starts on the counter with an empty dine-in draft, the server up and the till online
  // with nothing left to send; a till that a failed case left behind is replaced, with its cloud.
  sharedTill({
    start,
    parts: () => [app, cloud],
    ready: async () => {
      await serverUp(cloud, app, inPage);
      await clearDraft();
    },
  });

  it('opens beside the menu with its type switch and empty order', async () => {
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    await shows('Выберите блюда в меню справа');
    const photo = await waitFor('the noodles photo through the photo scheme', async () => {
      const got = await app.driver.executeScript(`const i = document.querySelector("[data-slot=menu-item-photo]"); return i && { src: i.getAttribute('src'), w: i.naturalWidth, done: i.complete }`);
      return got && got.done && got.w > 0 ? got : null;
    }, { timeoutMs: 20_000 });
    assert.match(photo.src, /^photo:/);
    await shots('empty');
  });

  it('offers the counter rules beside the menu rules on window.__tillMenu', async () => {
    const got = await app.driver.executeScript(`
      const m = window.__tillMenu;
      const draft = { type: 'delivery', lines: [], phone: '8701', delivery: { zoneId: null, text: '' } };
      return JSON.stringify({
        menuRule: typeof m.lineKey,
        problems: m.orderProblems(draft),
        offline: m.acceptErrorText({ network: true }),
        gone: m.acceptErrorText({ status: 404 }),
        kitchen: m.kitchenSummary([]),
      });`);
    assert.deepEqual(JSON.parse(got), {
      menuRule: 'function',
      problems: ['empty', 'phoneCheck', 'zone', 'address'],
      offline: 'Нет связи с сервером — действие не выполнено, попробуйте ещё раз',
      gone: 'Заказ гостя не найден — возможно, гость его отменил',
      kitchen: 'Принтеров нет — передайте заказ на кухню устно.',
    });
  });

  it('sends a dine-in order without payment: one quote after the last change, one POST with its key and exact body', async () => {
    await waitFor('the menu tiles', async () => (await text()).includes('Лагман'));
    await cloud.control('/__fake/clear-log');
    await quickTaps('Лагман', 'Лагман', 'Чай');
    await waitFor('the server total', async () => (await totalText())?.replace(/\s/g, '') === '3400₸');
    const quotes = await posts('/core/orders/quote');
    assert.equal(quotes.length, 1, 'one quote after the last change');
    assert.deepEqual(JSON.parse(quotes[0].body), {
      locationId: LOCATION,
      type: 'dine_in',
      source: 'pos',
      items: [{ menuItemId: NOODLES, qty: 2 }, { menuItemId: TEA, qty: 1 }],
    });
    await shots('online');
    await waitFor('the send button', () => buttonEnabled('send-unpaid'));
    await click('send-unpaid');
    await shows('отправлен');
    const [post, ...more] = await posts('/core/orders');
    assert.equal(more.length, 0);
    assert.match(header(post, 'idempotency-key'), /^till:[0-9a-f-]{36}$/);
    const body = JSON.parse(post.body);
    assert.match(body.id, /^[0-9a-f]{8}-[0-9a-f]{4}-7/);
    assert.deepEqual(
      { ...body, id: undefined, items: body.items.map(({ id, ...rest }) => (assert.match(id, /^[0-9a-f-]{36}$/), rest)) },
      { locationId: LOCATION, type: 'dine_in', source: 'pos', items: [{ menuItemId: NOODLES, qty: 2 }, { menuItemId: TEA, qty: 1 }], id: undefined },
    );
    const order = await cloud.order(body.id);
    assert.equal(order.total, 340000);
    // The shell shows the orders feed; the draft is empty again and keeps its type.
    await waitFor('the orders screen', () =>
      app.driver.executeScript('return document.querySelector("[data-screen-area]")?.dataset.screenArea === "orders"'),
    );
    await click('[data-testid="nav-new-order"]');
    await shows('Выберите блюда в меню справа');
    assert.equal(await lineCount(), 0);
    await closeToasts();
  });

  it('keeps the message and the draft of a refused order, and sends the same key again', async () => {
    await click('type-pickup');
    await click('guest-row');
    await type('guest-phone', '+7 701 555 11 22');
    await shots('guest-dialog');
    await closeDialog();
    await tile('Лагман');
    await waitFor('the server total', async () => (await totalText())?.replace(/\s/g, '') === '1500₸');
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/script', {
      method: 'POST',
      path: '/core/orders',
      status: 422,
      body: JSON.stringify({ statusCode: 422, code: 'item_stopped', message: 'Лагман закончился', details: {} }),
      times: 1,
    });
    await click('send-unpaid');
    await shows('Лагман закончился');
    assert.equal(await lineCount(), 1);
    await click('send-unpaid');
    await shows('отправлен');
    const keys = (await posts('/core/orders')).map((r) => header(r, 'idempotency-key'));
    assert.equal(keys.length, 2);
    assert.equal(keys[0], keys[1]);
    await click('nav-new-order');
    await closeToasts();
  });

  it('opens the guest dialog for a delivery: zone tiles, lookup once per pause, a blank name filled', async () => {
    await cloud.control('/__fake/guest', { phone: '87017654321', name: 'Айгерим', ordersCount: 7 });
    await cloud.control('/__fake/clear-log');
    await click('type-delivery');
    await appears('guest-dialog');
    await shows('доставка 500 ₸ · от 3 000 ₸');
    await type('guest-phone', '8 701 765 43 2');
    await (await app.driver.findElement(By.css('[data-testid="guest-phone"]'))).sendKeys('1');
    await shows('Постоянный гость · заказов: 7');
    assert.equal(await app.driver.findElement(By.css('[data-testid="guest-name"]')).getAttribute('value'), 'Айгерим');
    const lookups = await gets('/core/guests/lookup');
    assert.equal(lookups.length, 1, JSON.stringify(lookups.map((r) => r.target)));
    await click('zone-tile');
    await type('address', 'Абая 10');
    await shots('delivery-dialog');
    await closeDialog();
    await tile('Лагман');
    await tile('Лагман');
    await waitFor('the delivery total', async () => (await totalText())?.replace(/\s/g, '') === '3500₸');
    await shows('Доставка: Центр · Абая 10 · 8 701 765 43 21 · Айгерим');
  });

  it('a delivery under the zone\'s minimum: the server\'s reason beside the disabled buttons, the lines\' prices and the totals in view at both sizes', async () => {
    await startDelivery('87017654321', 'Абая 10');
    await tile('Лагман');
    await tile('Чай');
    const reason = 'Минимальный заказ в зоне «Центр» — 3 000 ₸, не хватает 1 100 ₸';
    await shows(reason);
    // The lines keep their prices and the totals the order comes to, the fee of the zone included.
    await waitFor('the total under the minimum', async () => (await totalText())?.replace(/\s/g, '') === '2400₸');
    assert.deepEqual(await lineAmounts(), ['1 500 ₸', '400 ₸']);
    assert.equal(await buttonEnabled('pay'), false);
    assert.equal(await buttonEnabled('send-unpaid'), false);
    // Nothing is scrolled: the reason sits in the footer with the buttons, the totals at the foot of
    // the order.
    const inSight = async (width, height) => {
      const out = await unseen(['[data-testid=quote-refused]', '[data-testid=pay]', '[data-testid=send-unpaid]', '[data-slot=order-totals]']);
      assert.deepEqual(out, [], `out of sight at ${width}x${height}`);
      assert.equal(await app.driver.executeScript('return document.querySelector("[data-testid=order-footer]").contains(document.querySelector("[data-testid=quote-refused]"))'), true);
    };
    await shots('below-minimum', { before: inSight });
    // One more dish reaches the minimum: the server prices the order and the buttons come on.
    await tile('Лагман');
    await waitFor('the server total', async () => (await totalText())?.replace(/\s/g, '') === '3900₸');
    await gone('quote-refused');
    await waitFor('the pay button', () => buttonEnabled('pay'));
    assert.equal(await buttonEnabled('send-unpaid'), true);
  });

  it('three lines at both sizes and in both languages, for pickup and for a delivery under the minimum: two whole lines at least in sight, nothing drawn over a line, every line and every field reached by scrolling, the total, the reason and the buttons always in view', async () => {
    // A third dish, and orders for later: the time choice shows its list.
    await cloud.control('/__fake/menu', {
      items: [{ id: BREAD, categoryId: '00000000-0000-4000-8000-00000000c001', name: 'Хлеб', description: null, imageUrl: null, images: null, basePrice: 20000, attributes: [], modifierGroupIds: [] }],
      locationPrices: { [BREAD]: 20000 },
    });
    const later = new Date(Date.now() + 3 * 3600_000).toISOString();
    for (const service of ['pickup', 'delivery']) await cloud.control('/__fake/availability', { service, preorder: { allowed: true, earliest: later } });
    await inPage('app.refs.invalidate(["menu", "availability"]);');
    // "Ко времени" chosen, so that the time's list shows; whether the cashier can reach and tap it
    // is measured below with the other fields of the order.
    const chooseLater = async () => {
      await app.driver.executeScript('document.querySelector("[data-testid=when-later]").click()');
      await appears('[data-testid=order-column] [role=combobox]');
    };
    try {
      await click('nav-new-order');
      await closeToasts();
      await click('type-pickup');
      await click('guest-row');
      await appears('guest-dialog');
      await type('guest-phone', '87017654321');
      await closeDialog();
      await waitFor('the bread tile', async () => (await text()).includes('Хлеб'), { timeoutMs: 30_000 });
      await tile('Лагман');
      await tile('Чай');
      await tile('Хлеб');
      await chooseLater();
      await waitFor('the pickup total', async () => (await totalText())?.replace(/\s/g, '') === '2100₸');

      const pinned = ['[data-row=total] dt', '[data-row=total] dd', '[data-testid=pay]', '[data-testid=send-unpaid]'];
      const reachable = ['[data-testid=type-pickup]', '[data-testid=guest-row]', '[data-testid=order-comment]', '[data-testid=when-later]', '[data-testid=order-column] [role=combobox]'];
      const check = (what, boxes) => async (width, height) => {
        const at = `${what} at ${width}x${height}`;
        const got = await orderColumn(boxes, reachable);
        assert.equal(await lineCount(), 3);
        assert.ok(got.whole >= 2, `${at}: ${got.whole} whole lines in sight; ${got.notWhole.join('; ')}`);
        assert.deepEqual(got.pinnedAtTop, [], `${at}: out of sight with the order at its top`);
        assert.deepEqual(got.pinnedAtEnd, [], `${at}: out of sight with the order scrolled to its end`);
        assert.deepEqual(got.unreached, [], `${at}: not reached by scrolling`);
      };
      const inBothLanguages = async (name, what, boxes) => {
        await shots(name, { before: check(what, boxes) });
        assert.equal((await inPage('await app.setLanguage("kk");')).ok, true);
        try {
          await shows('Төлемсіз');
          await shots(`${name}-kk`, { before: check(`${what} in Kazakh`, boxes) });
        } finally {
          assert.equal((await inPage('await app.setLanguage("ru");')).ok, true);
        }
        await shows('Без оплаты');
      };
      await inBothLanguages('pickup-three-lines', 'a pickup of three lines', pinned);

      // The same lines for delivery, under the zone's minimum: its reason joins the footer.
      await startDelivery('87017654321', 'Абая 10');
      await chooseLater();
      await shows('Минимальный заказ в зоне «Центр» — 3 000 ₸, не хватает 900 ₸');
      await waitFor('the delivery total', async () => (await totalText())?.replace(/\s/g, '') === '2600₸');
      reachable[0] = '[data-testid=type-delivery]';
      await inBothLanguages('delivery-below-minimum-three-lines', 'a delivery of three lines under the minimum', [...pinned, '[data-testid=quote-refused]']);
    } finally {
      for (const service of ['pickup', 'delivery']) await cloud.control('/__fake/availability', { service, preorder: { allowed: true, earliest: null } });
      await inPage('app.refs.invalidate(["menu", "availability"]);');
    }
  });

  it('offline: pickup and delivery saved on the till under its own next two numbers (3001 and 3002 on a new till) with tickets; reconnected, the fake applies both at its own price', async () => {
    // A delivery of two noodles, priced by the server.
    await startDelivery('87017654321', 'Абая 10');
    await tile('Лагман');
    await tile('Лагман');
    await waitFor('the delivery total', async () => (await totalText())?.replace(/\s/g, '') === '3500₸');
    await app.invoke('stub_clear');
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    // The delivery draft is priced on the till with the cached zone's fee.
    await shows('Без связи заказ только на «Сейчас»');
    await shows('Итог посчитан на кассе · цены на ');
    await waitFor('the till total', async () => (await totalText())?.replace(/\s/g, '') === '3500₸');
    await shots('offline');
    await click('type-pickup');
    await waitFor('the till total of the pickup', async () => (await totalText())?.replace(/\s/g, '') === '3000₸');
    await waitFor('the send button', () => buttonEnabled('send-unpaid'));
    await click('send-unpaid');
    const first = await savedNumber();
    // Till code 3: the till's own numbers are 3001, 3002, ...
    assert.ok(first > 3000 && first < 4000, `the till's own number: ${first}`);
    await startDelivery('87011112233', 'Сатпаева 5');
    await tile('Лагман');
    await tile('Лагман');
    await tile('Чай');
    await waitFor('the till total of the delivery', async () => (await totalText())?.replace(/\s/g, '') === '3900₸');
    await waitFor('the send button', () => buttonEnabled('send-unpaid'));
    await click('send-unpaid');
    const second = await savedNumber(first);
    assert.equal(second, first + 1);
    await waitFor('two kitchen tickets on the stub', async () => (await app.invoke('stub_receipts')).value.length === 2, { timeoutMs: 15_000 });
    const tickets = JSON.stringify((await app.invoke('stub_receipts')).value);
    assert.match(tickets, new RegExp(String(first)));
    assert.match(tickets, new RegExp(String(second)));
    const ours = (await app.outbox('unsent')).filter((r) => r.kind === 'order.create' && [first, second].includes(r.payload.order.number)).map((r) => r.payload.order.id);
    assert.equal(ours.length, 2, 'both orders queued');

    await cloud.control('/__fake/port-up');
    const checksOf = async () => (await cloud.read('/__fake/order-price-checks')).filter((c) => ours.includes(c.orderId));
    await waitFor('both orders applied', async () => (await checksOf()).length >= 2, { timeoutMs: 60_000 });
    const checks = await checksOf();
    assert.equal(checks.length, 2, JSON.stringify(checks));
    for (const c of checks) assert.equal(c.equal, true, JSON.stringify(c));
  });

  it('refuses on the till an item stopped after its server quote once queueing starts, and prints nothing', async () => {
    await click('nav-new-order');
    await closeToasts();
    await click('type-dine_in');
    await tile('Лагман');
    await waitFor('the server total', async () => (await totalText())?.replace(/\s/g, '') === '1500₸', { timeoutMs: 30_000 });
    // The heartbeat's menu revision stays put, so only the order stream's "catalog" message can
    // tell the till of the change; what the page hears on the stream is recorded.
    await cloud.control('/__fake/heartbeat', { tillCode: 3, revisions: { menu: 'pinned' } });
    await inPage('app.refs.invalidate(["menu", "availability"]);');
    await app.driver.executeScript(`window.__heardCatalog = [];
      window.__tillApp.orderStream({ url: '', headers: () => ({}) }, { onOpen() {}, onEvent(m) { if (m.event === 'catalog') window.__heardCatalog.push(m.data); } });`);
    // A message sent while the till's order stream is still reconnecting (after the server was
    // away) never reaches it: the change waits for the stream.
    await waitFor('the order stream open again', async () => (await app.invoke('sync_state')).value?.streamOpen === true, { timeoutMs: 90_000 });
    // The kitchen runs out: the menu learns it, the server quote of the draft stays as it was.
    await cloud.control('/__fake/menu', { stops: [{ itemId: NOODLES, until: null }] });
    await waitFor('the catalog message in the window', () => app.driver.executeScript('return window.__heardCatalog.length > 0'), { timeoutMs: 30_000 });
    assert.deepEqual(await app.driver.executeScript('return window.__heardCatalog'), ['{"kinds":["menu"]}']);
    await waitFor('the stop badge', async () => (await text()).includes('Стоп'), { timeoutMs: 30_000 });
    assert.equal((await totalText())?.replace(/\s/g, ''), '1500₸', 'the server quote stays while the server prices');
    await app.invoke('stub_clear');
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    await shows('«Лагман» на стопе — уберите его из заказа.');
    assert.equal(await buttonEnabled('send-unpaid'), false);
    assert.deepEqual((await app.invoke('stub_receipts')).value, []);
    await cloud.control('/__fake/port-up');
  });

  it('after three 503 answers the order keeps its key: the same key three times, then on the till under it', async () => {
    await cloud.control('/__fake/menu', { unstop: [NOODLES] });
    await connectionIs(inPage, 'online', { settled: true, timeoutMs: 60_000 });
    await inPage('app.refs.invalidate(["menu", "availability"]);');
    await waitFor('the noodles off the stop list', async () => !(await text()).includes('Стоп'), { timeoutMs: 30_000 });
    await tile('Лагман');
    await waitFor('the server total', async () => (await totalText())?.replace(/\s/g, '') === '1500₸', { timeoutMs: 30_000 });
    await cloud.control('/__fake/clear-log');
    await cloud.control('/__fake/script', { method: 'POST', path: '/core/orders', status: 503, body: '{}', times: 3 });
    await waitFor('the send button', () => buttonEnabled('send-unpaid'));
    await click('send-unpaid');
    await shows('сохранён на кассе', 30_000);
    const keys = (await posts('/core/orders')).map((r) => header(r, 'idempotency-key'));
    assert.equal(keys.length, 3);
    assert.equal(new Set(keys).size, 1);
    const ops = await app.outbox('unsent');
    assert.ok(ops.some((op) => op.kind === 'order.create' && op.idempotencyKey === keys[0]), JSON.stringify(ops).slice(0, 1500));
  });

  it('pays from the counter: the payment screen gets the draft, one POST carries the order with its card payment under one key', async () => {
    await connectionIs(inPage, 'online', { settled: true, timeoutMs: 60_000 });
    await click('nav-new-order');
    await closeToasts();
    await click('type-dine_in');
    await tile('Лагман');
    await tile('Чай');
    await waitFor('the server total', async () => (await totalText())?.replace(/\s/g, '') === '1900₸', { timeoutMs: 30_000 });
    await cloud.control('/__fake/clear-log');
    await waitFor('the pay button', () => buttonEnabled('pay'));
    assert.match((await text()).replace(/\s+/g, ' '), /Оплатить · 1 900 ₸/);
    // The left column is under 640 px at 1024: the two buttons share one row; at 1280 they stack.
    const buttonsRow = () => app.driver.executeScript('const [a, b] = ["pay", "send-unpaid"].map((t) => document.querySelector(`[data-testid="${t}"]`).getBoundingClientRect()); return [document.querySelector("[data-testid=order-column]").getBoundingClientRect().width, Math.abs(a.top - b.top) < 2];');
    await resize(1024, 680);
    await waitFor('one row of buttons at 1024', async () => (await buttonsRow())[1] === true);
    assert.ok((await buttonsRow())[0] < 640);
    await resize(1280, 800);
    await waitFor('stacked buttons at 1280', async () => (await buttonsRow())[1] === false);
    await shots('pay-buttons');
    await click('pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    assert.equal((await posts('/core/orders')).length, 0, 'nothing is created before the payment');
    await click('pay-method-card');
    await click('payment-pay');
    await gone('payment-screen', 30_000);
    const [post, ...more] = await posts('/core/orders');
    assert.equal(more.length, 0, 'one request');
    assert.match(header(post, 'idempotency-key'), /^till:[0-9a-f-]{36}$/);
    const body = JSON.parse(post.body);
    assert.deepEqual(
      { ...body, id: undefined, items: body.items.map(({ id, ...rest }) => rest) },
      {
        id: undefined,
        locationId: LOCATION,
        type: 'dine_in',
        source: 'pos',
        items: [{ menuItemId: NOODLES, qty: 1 }, { menuItemId: TEA, qty: 1 }],
        payments: [{ method: 'card', amount: 190_000 }],
      },
    );
    const order = await cloud.order(body.id);
    assert.equal(order.total, 190_000);
    assert.equal(order.payment.status, 'paid');
    await click('nav-new-order');
    await shows('Выберите блюда в меню справа');
    assert.equal(await lineCount(), 0);
    await closeToasts();
  });

  it('agreement: the till price, the queued payload, the native view and the server price match per line and in total', async () => {
    await cloud.control('/__fake/menu', MORE_MENU);
    await click('nav-new-order');
    await closeToasts();
    await waitFor('the new items on the counter', async () => (await text()).includes('Сет большой'), { timeoutMs: 30_000 });
    const line = (itemId, name, qty, modifierIds = []) => ({
      key: [itemId, ...modifierIds].join('+'), itemId, name, qty, modifiers: modifierIds.map((modifierId) => ({ modifierId, name: modifierId, priceDelta: 0 })),
    });
    const draft = (type, lines) => ({
      type, lines, comment: '', phone: '87011112233', name: '', scheduledFor: null, unclear: null,
      delivery: { zoneId: type === 'delivery' ? ZONE : null, text: 'Абая 1', entrance: '', floor: '', apartment: '', comment: '' },
    });
    // Each case: the draft, then each line's [unit price before modifiers, line total], the fee and the
    // total the till must reach.
    const cases = [
      ['modifier deltas', draft('pickup', [line(LATTE, 'Латте', 2, [MOD(2), MOD(3)])]), [[90000, 270000]], 0, 270000],
      ['a negative delta clamped at zero', draft('dine_in', [line(WATER, 'Вода', 3, [MOD(4)]), line(TEA, 'Чай', 1)]), [[20000, 0], [40000, 40000]], 0, 40000],
      ['quantity 99', draft('dine_in', [line(TEA, 'Чай', 99)]), [[40000, 3960000]], 0, 3960000],
      ['free delivery from minus one', draft('delivery', [line(SET_BELOW, 'Сет малый', 1)]), [[999999, 999999]], 50000, 1049999],
      ['free delivery from', draft('delivery', [line(SET_FREE, 'Сет большой', 1)]), [[1000000, 1000000]], 0, 1000000],
    ];
    await cloud.control('/__fake/port-down');
    const made = [];
    try {
      await connectionIs(inPage, 'offline');
      for (const [name, d, lines, fee, total] of cases) {
        const got = await inPage(`
          const m = window.__tillMenu;
          const local = await m.priceFromCache(args[0], args[1]);
          if (!local.ok) return { local };
          const request = m.buildOrderRequest(args[0], args[1]);
          const r = await window.__tillServices.tillOps.createOrder({ request, quote: local.quote, key: 'till:' + crypto.randomUUID(), zoneName: null });
          return { local, queued: r.queued, orderId: r.order.id };`, d, LOCATION);
        assert.equal(got.ok, true, `${name}: ${JSON.stringify(got)}`);
        const { local, queued, orderId } = got.v;
        assert.equal(local.ok, true, `${name}: ${JSON.stringify(local)}`);
        assert.deepEqual(local.quote.lines.map((l) => [l.unitPrice, l.total]), lines, name);
        assert.deepEqual([local.quote.deliveryFee, local.quote.total], [fee, total], name);
        assert.equal(queued, true, name);
        made.push({ name, orderId, lines, fee, total });
      }
      const rows = await app.outbox('unsent');
      for (const c of made) {
        const op = rows.find((r) => r.kind === 'order.create' && r.payload?.order?.id === c.orderId);
        assert.ok(op, `${c.name}: no queued operation`);
        const o = op.payload.order;
        assert.deepEqual([o.items.map((l) => [l.unitPrice, l.total]), o.deliveryFee ?? 0, o.total], [c.lines, c.fee, c.total], `${c.name}: queued payload`);
        const view = (await app.invoke('ldb_order_get', { orderId: c.orderId })).value;
        const v = view?.payload ?? view;
        assert.ok(v, `${c.name}: no native view`);
        assert.deepEqual([v.items.map((l) => [l.unitPrice, l.total]), v.deliveryFee ?? 0, v.total], [c.lines, c.fee, c.total], `${c.name}: native view`);
      }
    } finally {
      await cloud.control('/__fake/port-up');
    }
    await app.invoke('sync_wake');
    const checksOf = async () => (await cloud.read('/__fake/order-price-checks')).filter((c) => made.some((m) => m.orderId === c.orderId));
    await waitFor('the server prices of the five orders', async () => (await checksOf()).length === made.length, { timeoutMs: 60_000 });
    for (const check of await checksOf()) {
      const c = made.find((m) => m.orderId === check.orderId);
      assert.equal(check.equal, true, `${c.name}: ${JSON.stringify(check)}`);
      assert.deepEqual([check.price.lines.map((l) => [l.unitPrice, l.total]), check.price.deliveryFee, check.price.total], [c.lines, c.fee, c.total], c.name);
    }
  });

  it('instant mode: a pickup asks no quote and goes to the native side as an operation; a delivery asks the server', async () => {
    const day = (await inPage('const d = new Date(); return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, "0")).join("-");')).v;
    await cloud.control('/__fake/business-day', { day });
    assert.equal((await app.invoke('numbers_refill', { day })).ok, true);
    await cloud.control('/__fake/heartbeat', { tillCode: 3, capabilities: ['instant_ops'], settings: { instantActions: true } });
    await waitFor('instant mode', async () => (await inPage('return app.instant;')).v === true, { timeoutMs: 60_000 }).catch(async (e) => {
      const beats = (await cloud.read('/__fake/log')).filter((r) => r.path === '/device/heartbeat').map((r) => r.status);
      throw new Error(`${e.message}; heartbeats since: ${JSON.stringify(beats)}; connection: ${JSON.stringify((await inPage('return app.getConnection();')).v)}`);
    });
    await click('nav-new-order');
    await click('type-pickup');
    await click('guest-row');
    await type('guest-phone', '+7 701 555 11 22');
    await closeDialog();
    await cloud.control('/__fake/clear-log');
    await app.invoke('stub_clear');
    await tile('Лагман');
    await waitFor('the till total', async () => (await totalText())?.replace(/\s/g, '') === '1500₸').catch(async (e) => {
      throw new Error(`${e.message}; the screen reads: ${(await text()).slice(0, 800)}`);
    });
    await waitFor('the send button', () => buttonEnabled('send-unpaid'));
    await sleep(800);
    assert.equal((await posts('/core/orders/quote')).length, 0, 'a pickup in instant mode is priced on the till');
    await click('send-unpaid');
    await shows('отправлен');
    assert.equal((await posts('/core/orders')).length, 0, 'instant mode does not ask the server first');
    const rows = async () => [...(await app.outbox('unsent')), ...(await app.outbox('sent'))];
    const op = (await rows()).find((r) => r.kind === 'order.create' && r.check === false);
    assert.ok(op, JSON.stringify(await rows()).slice(0, 1500));
    await app.invoke('sync_wake');
    await waitFor('the operation at the server', async () => (await cloud.read('/__fake/applied')).some((a) => a.opId === op.opId), { timeoutMs: 20_000 });
    await waitFor('the kitchen ticket on the stub', async () => (await app.invoke('stub_receipts')).value.length >= 1);

    await startDelivery('87011112233', 'Сатпаева 5');
    await cloud.control('/__fake/clear-log');
    await quickTaps('Лагман', 'Лагман');
    await waitFor('the server total of the delivery', async () => (await totalText())?.replace(/\s/g, '') === '3500₸');
    assert.equal((await posts('/core/orders/quote')).length, 1, 'a delivery in instant mode asks the server');
    assert.equal((await text()).includes('Итог посчитан на кассе'), false);
  });

  it('screenshots: the item dialog inside the counter, and the counter in Kazakh', async () => {
    await cloud.control('/__fake/menu', MORE_MENU);
    await click('nav-new-order');
    await closeToasts();
    await click('type-dine_in');
    await waitFor('the latte tile', async () => (await text()).includes('Латте'), { timeoutMs: 30_000 });
    await tile('Латте');
    await shows('Молоко · обязательно');
    await shots('item-dialog');
    await press(Key.ESCAPE);
    await gone('[data-slot=dialog-overlay]');
    await tile('Лагман');
    assert.equal((await inPage('await app.setLanguage("kk");')).ok, true);
    await shows('Төлеу · ');
    await shows('Төлемсіз');
    await shots('kk');
    assert.equal((await inPage('await app.setLanguage("ru");')).ok, true);
  });
});
