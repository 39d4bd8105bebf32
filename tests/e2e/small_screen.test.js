// The screens a waiter meets, at 1280x800 and on a small touch screen (1024x680), in the real window
// against the fake cloud holding the sample cafe (two halls, three categories of dishes, an open
// shift): one landing after login, toasts in the main shell's top bar and never over a control of
// the screen, the table screen with six unsent lines and a sent round, the payment screen before and
// after cash is typed, the counter after a send, the keypad dialogs and the shift close. Each screen
// is photographed at both sizes (build/e2e-screenshots/small-*), with its totals and buttons checked
// in view and not covered by anything.
//
// The cases share a till. The first logs the manager in; each later one starts with the manager on
// the floor at 1280x800 and sets up the table or order it shows itself. After a failed case the
// next one starts a fresh till and cloud, so that one slow moment fails one case.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, sharedTill, PAGE_APP } from './helpers.js';
import { loginByKeypad } from './orders-fixture.js';
import { seedSampleCafe, STAFF } from './sample_cafe.js';
import { screenOf, SIZES } from './screen.js';
import { tileTextsCut } from './tile_texts.js';

const skip = skipReason() ?? false;

describe('the screens at 1280x800 and 1024x680', { skip }, () => {
  let cloud;
  let app;
  let tills = 0;

  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const screen = screenOf(() => app, 'small');
  const { shows, says, attr, navIds, areaIs, appears, gone, click, tap, keypad, press, closeToasts, resize, shots } = screen;
  const js = (script, ...args) => app.driver.executeScript(script, ...args);

  // Where `css` stands: 'ok' when it lies inside the window and the topmost thing at its centre
  // and at its four inner corners is the element itself (or inside it), else what is wrong.
  const uncovered = (css) =>
    js(
      `const e = document.querySelector(arguments[0]);
       if (!e) return 'missing';
       const r = e.getBoundingClientRect();
       if (r.width === 0 || r.height === 0) return 'not shown';
       if (r.top < -1 || r.left < -1 || r.bottom > innerHeight + 1 || r.right > innerWidth + 1) return 'out of view: ' + JSON.stringify(r);
       // The corner points stand inside a rounded corner (a pill's or a card's), where the box's
       // own drawing is; outside the curve the page below shows through.
       const radius = Math.min(parseFloat(getComputedStyle(e).borderTopLeftRadius) || 0, r.width / 2, r.height / 2);
       const inset = Math.min(Math.max(4, radius * 0.3 + 2), r.width / 4, r.height / 4);
       const points = [[(r.left + r.right) / 2, (r.top + r.bottom) / 2], [r.left + inset, r.top + inset], [r.right - inset, r.top + inset], [r.left + inset, r.bottom - inset], [r.right - inset, r.bottom - inset]];
       for (const [x, y] of points) {
         const top = document.elementFromPoint(x, y);
         if (!top || !(e === top || e.contains(top))) return 'covered at ' + Math.round(x) + ',' + Math.round(y) + ' by ' + (top ? top.outerHTML.slice(0, 160) : 'nothing');
       }
       return 'ok';`,
      css,
    );
  /** At each size, every selector in `what` is in view and not covered. */
  const allInView = async (what, at) => {
    for (const css of what) assert.equal(await uncovered(css), 'ok', `${css} in ${at}`);
  };
  /** The shown toast stands inside the main shell's top bar, whose box it keeps to. */
  const toastInTopBar = async (at) => {
    const where = await js(
      `const t = document.querySelector('[data-slot=toast][data-state=open]');
       if (!t) return 'no toast';
       const bar = t.closest('header');
       if (!bar || !bar.closest('[data-slot=app-shell]')) return 'not in the top bar: ' + t.getAttribute('data-position');
       const r = t.getBoundingClientRect(), b = bar.getBoundingClientRect();
       if (!(r.top >= b.top - 1 && r.bottom <= b.bottom + 1 && r.left >= b.left - 1 && r.right <= b.right + 1)) return 'outside the bar: ' + JSON.stringify([r, b]);
       // Nor over the bar's own controls: the member, the lock, the minimise button.
       for (const c of bar.querySelectorAll('[data-testid=person], [data-testid=person-menu], [data-testid=lock], button[aria-label]:not([data-slot=toast] *)')) {
         const o = c.getBoundingClientRect();
         if (o.width > 0 && o.left < r.right - 1 && o.right > r.left + 1 && o.top < r.bottom - 1 && o.bottom > r.top + 1) return 'over ' + c.outerHTML.slice(0, 120);
       }
       return 'ok';`,
    );
    assert.equal(where, 'ok', `the toast in ${at}`);
  };
  /** Screenshots `name` at both sizes; at each, `inView` in view and not covered (and whatever
   * `check` asks); with `toast`, the toast shown in the top bar. */
  const look = (name, { inView = [], toast = false, check = null, ...rest } = {}) =>
    shots(name, {
      ...rest,
      before: async (w, h) => {
        if (rest.before) await rest.before(w, h);
        await allInView(inView, `${name} at ${w}x${h}`);
        if (toast) await toastInTopBar(`${name} at ${w}x${h}`);
        if (check) await check(w, h);
      },
    });

  /** The box of the first element `css` finds, rounded, or null. */
  const boxOf = (css) =>
    js(`const e = document.querySelector(arguments[0]); if (!e) return null;
        const r = e.getBoundingClientRect(); return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right) };`, css);

  const tile = async (name) =>
    (await waitFor(`the tile of table ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null)).click();
  const dish = async (name) => (await waitFor(`the dish ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[starts-with(@aria-label, "${name}")]`)))[0] ?? null)).click();
  const onTable = () => waitFor('the table screen', async () => (await attr('[data-testid=table-screen]', 'data-loaded')) === 'true', { timeoutMs: 20_000 });

  // The manager on the floor: logged in by the keypad when the till waits for a login.
  const managerOnFloor = async () => {
    if ((await inPage('return app.phase;')).v !== 'main') await loginByKeypad(app, screen, STAFF.manager.membershipId, STAFF.manager.pin);
    if ((await attr('[data-screen-area]', 'data-screen-area')) !== 'floor') await click('nav-floor');
    await areaIs('floor');
  };

  // A till paired with the sample cafe, waiting for a login.
  const start = async () => {
    tills += 1;
    cloud = await startCloud();
    await seedSampleCafe(cloud);
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: `SMALL-${String(tills).padStart(4, '0')}`, inPage });
  };

  // Each case starts at 1280x800 with no notice open; a till that a failed case left behind is
  // replaced, with its cloud.
  sharedTill({
    start,
    parts: () => [app, cloud],
    ready: async () => {
      await resize(1280, 800);
      await closeToasts();
    },
  });

  it('the login; one landing on the floor with stable entries; a hall tab answers the first tap', async () => {
    await appears(`tile-${STAFF.manager.membershipId}`, 30_000);
    await look('login', { inView: [`[data-testid="tile-${STAFF.manager.membershipId}"]`] });
    await click(`tile-${STAFF.manager.membershipId}`);
    await appears('[data-slot=numpad]');
    await look('login-pin', { inView: ['[data-slot=numpad] [data-key=submit]'] });

    // Every screen the work area shows and every list of entries, from the PIN to the landing.
    await js(`
      window.__landing = { areas: [], navs: [] };
      const seen = () => {
        const area = document.querySelector('[data-screen-area]')?.dataset.screenArea;
        if (area && window.__landing.areas.at(-1) !== area) window.__landing.areas.push(area);
        const nav = [...document.querySelectorAll('[data-testid^=nav-]')].map((e) => e.dataset.testid.slice(4)).join(',');
        if (document.querySelector('[data-screen=main]') && window.__landing.navs.at(-1) !== nav) window.__landing.navs.push(nav);
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-screen-area'] });`);
    await keypad(STAFF.manager.pin);
    await waitFor('the floor after login', async () => (await attr('[data-screen-area]', 'data-screen-area')) === 'floor', { timeoutMs: 60_000 });
    await appears('[data-slot=floor-plan] [data-slot=table-tile]');
    // The floor stays: nothing replaces it while the reads behind it settle.
    await waitFor('the floor settled', async () => (await js('return document.querySelectorAll("[data-slot=table-tile]").length')) > 0);
    await tap('Терраса');
    await waitFor("the terrace's tables at the first tap", async () => (await js('return [...document.querySelectorAll("[data-slot=table-tile]")].some((t) => t.getAttribute("aria-label").startsWith("Стол Т1,"))')), { timeoutMs: 15_000 });
    const landing = await js('return window.__landing');
    assert.deepEqual(landing.areas.filter((a) => a !== 'landing'), ['floor'], `the work area after login went through ${landing.areas.join(' → ')}`);
    assert.deepEqual(landing.navs.filter((n) => n !== ''), ['floor,orders,new-order,history,shift,phones,settings'], `the entries after login: ${landing.navs.join(' | ')}`);
    await tap('Основной зал');
    await look('floor', { inView: ['[data-slot=floor-plan]'] });
  });

  it('the table with a sent round and six unsent lines: the dishes in two columns, the tabs on one line, the total and its buttons in view', async () => {
    await managerOnFloor();
    await tile('1');
    await appears('guests-dialog');
    await look('guests', { inView: ['[data-testid=guests-other]'] });
    await click('guests-other');
    await appears('[data-testid=guests-dialog] [data-slot=numpad]');
    await look('guests-keypad', { inView: ['[data-testid=guests-confirm]'] });
    await keypad('3');
    await click('guests-confirm');
    await onTable();

    // A round sent at each size, and the screen as it stands right after it, with its toast.
    for (const [[w, h], name] of [[SIZES[0], 'Плов'], [SIZES[1], 'Чай']]) {
      await resize(w, h);
      await dish(name);
      await shows('Не отправлено · 1');
      await click('table-send');
      await shows('Стол 1: отправлено на кухню');
      await toastInTopBar(`the table after a send at ${w}x${h}`);
      await allInView(['[data-testid=table-pay]', '[data-testid=table-precheck]', '[data-testid=table-totals]'], `the table after a send at ${w}x${h}`);
      await app.screenshot(`small-table-sent-toast-${w}x${h}`);
      await closeToasts();
    }
    await resize(1280, 800);
    for (const name of ['Плов', 'Борщ', 'Манты', 'Самса', 'Чизкейк', 'Айран']) await dish(name);
    await shows('Не отправлено · 6');
    await look('table', {
      inView: ['[data-testid=table-send]', '[data-testid=table-totals]', '[data-testid=table-back]', '[data-testid=table-more]'],
      check: async (w, h) => {
        const layout = await js(`
          const grid = document.querySelector('[data-slot=menu-grid]');
          const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').length;
          const tabs = [...document.querySelectorAll('[data-slot=menu-panel] [data-slot=tabs-trigger]')];
          const tops = new Set(tabs.map((t) => Math.round(t.getBoundingClientRect().top)));
          const cut = tabs.filter((t) => t.scrollHeight > t.clientHeight + 1 || t.scrollWidth > t.clientWidth + 1).map((t) => t.textContent);
          return { columns, lines: tops.size, cut, collapsed: !!document.querySelector('[data-slot=app-shell][data-collapsed]') };`);
        assert.ok(layout.columns >= 2, `${layout.columns} column(s) of dishes at ${w}x${h}`);
        assert.equal(layout.lines, 1, `the category tabs on ${layout.lines} lines at ${w}x${h}`);
        assert.deepEqual(layout.cut, [], `category tabs cut at ${w}x${h}`);
        if (w < 1280) assert.ok(layout.collapsed, `the side menu is wide at ${w}x${h}`);
        // Icon-only or not, every entry is named by its label.
        const names = await js('return [...document.querySelectorAll("[data-slot=app-shell] aside nav a")].map((a) => a.getAttribute("aria-label"))');
        assert.deepEqual(names, ['Зал', 'Заказы', 'Быстрый заказ', 'История', 'Смена', 'Телефоны официантов', 'Настройки'], `the entries' names at ${w}x${h}`);
      },
    });
    // The last tab is reached by scrolling the one line, and answers.
    await tap('Напитки');
    await waitFor('the drinks alone', async () => !(await js('return !!document.querySelector(\'button[aria-label^="Лагман"]\')')));
  });

  it('the payment: the sums and the pay button in view before and after cash is typed', async () => {
    // Two guests at table 2 and six dishes for them, sent to the kitchen.
    await managerOnFloor();
    await tile('2');
    await appears('guests-dialog');
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    await onTable();
    for (const name of ['Плов', 'Борщ', 'Манты', 'Самса', 'Чизкейк', 'Айран']) await dish(name);
    await shows('Не отправлено · 6');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    await closeToasts();
    await click('table-pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    const sums = ['[data-slot=payment-amounts] [data-row=due]', '[data-testid=payment-pay]'];
    await click('pay-method-card');
    await appears('payment-other-sum');
    await look('payment-card', { inView: [...sums, '[data-testid=payment-other-sum]'] });
    await click('pay-method-cash');
    await keypad('20000');
    await says('Сдача');
    await look('payment-cash', {
      inView: [...sums, '[data-slot=payment-amounts] [data-row=received]', '[data-slot=payment-amounts] [data-row=change]'],
      check: async (w, h) => {
        // The scrolling part leaves the amounts' column free of its scroll bar.
        const r = await js(`
          const d = document.querySelector('[data-testid=payment-details]');
          const money = [...d.querySelectorAll('[data-slot=money]')].map((m) => m.getBoundingClientRect().right);
          return { right: Math.max(...money), inner: d.getBoundingClientRect().left + d.clientWidth - parseFloat(getComputedStyle(d).paddingRight) };`);
        assert.ok(r.right <= r.inner + 1, `an amount under the scroll bar at ${w}x${h}: ${JSON.stringify(r)}`);
      },
    });
    await click('payment-pay');
    await gone('payment-screen', 30_000);
  });

  it('the counter after a send: the toast in the top bar, the order types free to tap', async () => {
    await managerOnFloor();
    // At each size a send, and the screen with its toast as it stands right after it.
    for (const [w, h] of SIZES) {
      await resize(w, h);
      await click('nav-new-order');
      await appears('[data-screen=new-order]');
      await dish('Самса');
      await waitFor('the send button', () => js('const b = document.querySelector("[data-testid=send-unpaid]"); return !!b && !b.disabled;'), { timeoutMs: 30_000 });
      await click('send-unpaid');
      await areaIs('orders');
      await appears('[data-slot=toast][data-state=open]');
      await toastInTopBar(`the orders after a counter send at ${w}x${h}`);
      // The connection stays in view beside the toast, however narrow the bar.
      await allInView(['[data-slot=status-strip] [data-slot=connection-indicator]'], `the status beside a toast at ${w}x${h}`);
      await app.screenshot(`small-counter-sent-${w}x${h}`);
      // A tap on the toast shows its whole text below it, in view and on top, until the next tap.
      await click('[data-slot=toast][data-state=open]');
      await appears('[data-slot=toast-whole]');
      await allInView(['[data-slot=toast-whole]'], `the toast's whole text at ${w}x${h}`);
      const whole = await js('return document.querySelector("[data-slot=toast-whole]").textContent');
      assert.match(whole, /^Заказ № \d+ отправлен.*кухн/, `the whole text at ${w}x${h}`);
      await app.screenshot(`small-counter-sent-whole-${w}x${h}`);
      await click('[data-slot=toast-whole]');
      await gone('[data-slot=toast-whole]');
      // Back on the counter while the toast may still show: the order types are free to tap.
      await click('nav-new-order');
      await appears('[data-screen=new-order]');
      await allInView(['[data-testid=type-delivery]', '[data-testid=type-pickup]', '[data-testid=send-unpaid]'], `the counter at ${w}x${h}`);
      await click('type-delivery');
      await waitFor('the delivery chosen', async () => (await attr('[data-testid=type-delivery]', 'data-state')) === 'active', { timeoutMs: 5_000 });
      // The delivery asks for the guest's address; the waiter closes it and goes back to the hall.
      await appears('guest-dialog');
      await press(Key.ESCAPE);
      await gone('guest-dialog');
      await click('type-dine_in');
      await closeToasts();
    }
    await resize(1280, 800);
  });

  it('the refund dialog\'s buttons in a row; the approval PIN shows six empty places before it is typed', async () => {
    // A takeaway paid by card, as the refund is offered for it in the orders.
    await managerOnFloor();
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    await click('type-pickup');
    await click('guest-row');
    await appears('guest-dialog');
    await screen.type('guest-phone', '87011112233');
    await click('guest-done');
    await gone('guest-dialog');
    await dish('Чизкейк');
    await waitFor('the pay button', () => js('const b = document.querySelector("[data-testid=pay]"); return !!b && !b.disabled;'), { timeoutMs: 30_000 });
    await click('pay');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await waitFor('the card chosen', async () => {
      const ready = await js('const b = document.querySelector("[data-testid=payment-pay]"); return !!b && !b.disabled && b.textContent.replace(/\\s/g, "").includes("1600");');
      if (!ready) await click('pay-method-card');
      return ready;
    }, { timeoutMs: 15_000, intervalMs: 500 });
    await click('payment-pay');
    await gone('payment-screen', 30_000);
    await closeToasts();
    await click('nav-orders');
    await areaIs('orders');
    // The newest order without a table: the takeaway just paid.
    const paid = (await cloud.read('/__fake/orders')).filter((o) => !o.table).reduce((a, b) => (Number(a.number) > Number(b.number) ? a : b));
    // The order's card in the feed, its "Возврат", the guest's reason.
    const refundOf = async (number) => {
      await appears(`[data-slot=order-card][data-number="${number}"]`, 20_000);
      await (await app.driver.findElement(By.xpath(`//*[@data-slot="order-card" and @data-number="${number}"]//button[normalize-space()="Возврат"]`))).click();
      await appears('refund-dialog');
      await click('[data-testid=refund-reasons] [data-reason=guest]');
    };
    await refundOf(paid.number);
    await look('refund', {
      inView: ['[data-testid=refund-confirm]', '[data-testid=refund-keep]'],
      check: async (w, h) => {
        // The buttons stand on one row at the dialog's end, as in every dialog.
        const row = await js(`
          const k = document.querySelector('[data-testid=refund-keep]').getBoundingClientRect();
          const c = document.querySelector('[data-testid=refund-confirm]').getBoundingClientRect();
          const d = document.querySelector('[data-testid=refund-dialog]').getBoundingClientRect();
          return { sameRow: Math.abs(k.top - c.top) < 2, order: k.right <= c.left, endGap: d.right - c.right };`);
        assert.ok(row.sameRow && row.order, `the refund buttons at ${w}x${h}: ${JSON.stringify(row)}`);
      },
    });
    await click('refund-keep');
    await gone('refund-dialog');

    // The waiter may not refund: the manager confirms with a PIN.
    await closeToasts();
    await click('lock');
    await loginByKeypad(app, screen, STAFF.waiter.membershipId, STAFF.waiter.pin);
    await click('nav-orders');
    await refundOf(paid.number);
    await click('refund-confirm');
    await shows(STAFF.manager.name);
    const choices = await app.driver.findElements(By.xpath(`//div[@role='list']//button[contains(normalize-space(), '${STAFF.manager.name}')]`));
    if (choices.length) await choices[0].click();
    await appears('[role=dialog] [data-slot=numpad]');
    const places = await js('return [...document.querySelectorAll("[role=dialog] [data-slot=numpad]")].at(-1).textContent');
    assert.ok(places.includes('○○○○○○') && !places.includes('•'), `the approval PIN before typing reads ${places}`);
    await look('approval-pin', { inView: ['[role=dialog] [data-slot=numpad] [data-key=submit]'] });
    // A wrong PIN: the error shows above the keypad, and no key moves from under the finger.
    for (const [w, h] of SIZES) {
      await resize(w, h);
      const before = await boxOf('[role=dialog] [data-slot=numpad] [data-key="1"]');
      await keypad('000000');
      await tap('Подтвердить');
      // The check has ended when the PIN is cleared with the error shown.
      await waitFor('the wrong PIN refused', () =>
        js(`const pad = [...document.querySelectorAll('[role=dialog] [data-slot=numpad]')].at(-1);
            const error = document.querySelector('[data-slot=approval-error]')?.textContent ?? '';
            return error.includes('Неверный PIN') && pad.textContent.includes('○○○○○○') && !pad.textContent.includes('•');`),
      );
      const after = await boxOf('[role=dialog] [data-slot=numpad] [data-key="1"]');
      assert.deepEqual(after, before, `the keypad after a wrong PIN at ${w}x${h}`);
      await allInView(['[data-slot=approval-error]', '[role=dialog] [data-slot=numpad] [data-key=submit]'], `the wrong PIN at ${w}x${h}`);
      await app.screenshot(`small-approval-pin-wrong-${w}x${h}`);
    }
    await resize(1280, 800);
    await tap('Отмена');
    await click('refund-keep');
    await gone('refund-dialog');
    await closeToasts();
    await click('lock');
    await loginByKeypad(app, screen, STAFF.manager.membershipId, STAFF.manager.pin);
    await areaIs('floor');
  });

  it('a toast raised under a dialog stands above its shade, and goes back to the top bar when the dialog closes', async () => {
    await managerOnFloor();
    await click('nav-shift');
    await areaIs('shift');
    for (const [w, h] of SIZES) {
      await resize(w, h);
      await closeToasts();
      await click('shift-x-report');
      await appears('x-report-dialog');
      await click('x-report-print');
      await appears('[data-slot=toast][data-state=open]');
      // Read as it stands, at once: the toast lives five seconds.
      await allInView(['[data-slot=toast][data-state=open]'], `the X report's toast over its dialog at ${w}x${h}`);
      await app.screenshot(`small-x-report-toast-${w}x${h}`);
      await click('x-report-close');
      await gone('x-report-dialog');
      await toastInTopBar(`the X report's toast after its dialog at ${w}x${h}`);
    }
    await resize(1280, 800);
  });

  it('the Капучино dialog tells beside "Добавить" what it waits for; the chosen category tab stands whole in view', async () => {
    await managerOnFloor();
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    // Chosen at the small size, where the row cuts it, then seen at the large one.
    for (const [w, h] of [...SIZES].reverse()) {
      await resize(w, h);
      // Tapped where a finger finds it: on the part of the tab the row shows.
      const drinks = await waitFor('the drinks tab', async () => (await app.driver.findElements(By.xpath('//*[@data-slot="menu-panel"]//button[@data-slot="tabs-trigger" and normalize-space()="Напитки"]')))[0] ?? null);
      await app.driver.actions({ async: true }).move({ origin: drinks }).press().release().perform();
      const tab = '[data-slot=menu-panel] [data-slot=tabs-trigger][data-state=active]';
      await waitFor('the drinks tab chosen', async () => (await js(`return document.querySelector(arguments[0])?.textContent`, tab)) === 'Напитки');
      // Scrolled whole into the row (which fades where more tabs lie beyond it).
      await waitFor(`the drinks tab whole in its row at ${w}x${h}`, async () => {
        const [t, row] = [await boxOf(tab), await boxOf('[data-slot=menu-panel] [data-slot=tabs-list]')];
        return t.left >= row.left - 1 && t.right <= row.right + 1;
      });
      await allInView([tab], `the chosen tab at ${w}x${h}`);
      await app.screenshot(`small-menu-tabs-${w}x${h}`);
    }
    await resize(1280, 800);
    await dish('Капучино');
    await appears('[data-slot=item-dialog]');
    const add = '[data-slot=item-dialog] [data-slot=dialog-footer] button[aria-describedby]';
    await look('cappuccino', { inView: ['[data-slot=item-dialog-problem]', add] });
    assert.equal(await js('return document.querySelector("[data-slot=item-dialog-problem]").textContent'), 'Выберите: Молоко');
    assert.equal(await js('return !!document.querySelector("[data-slot=item-dialog-problem]").closest("[data-slot=dialog-footer]")'), true);
    await tap('Отмена');
    await gone('[data-slot=item-dialog]');
  });

  it("the floor after a send: a tile's order lines and figures whole in its box, and no hint left over the table opened from it", async () => {
    await managerOnFloor();
    // The floor shows the first lines of each order on its tile.
    const withLines = await app.configure((c) => ({ ...c, floorOrders: true }));
    await inPage('await app.updateConfig(() => args[0]);', withLines);
    await tile('3');
    await appears('guests-dialog');
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    await onTable();
    for (const name of ['Плов', 'Борщ', 'Манты', 'Чай']) await dish(name);
    await shows('Не отправлено · 4');
    await click('table-send');
    await shows('Стол 3: отправлено на кухню');
    await closeToasts();
    await click('table-back');
    await areaIs('floor');
    const tileOf3 = '[data-slot=table-tile][aria-label^="Стол 3,"]';
    await appears(`${tileOf3} [data-slot=table-lines] li`, 20_000);
    await look('floor-after-send', {
      inView: [tileOf3],
      check: async (w, h) => {
        // Every text a tile draws lies whole inside its box: at 1024x680 a tile with the waiter's
        // initials, its minutes and its guests has no line cut in half at its bottom.
        assert.deepEqual(await tileTextsCut(app.driver, '[data-slot=floor-plan] [data-slot=table-tile]'), [], `text cut at the edge of a tile at ${w}x${h}`);
        const cut = await js(
          `const t = document.querySelector(arguments[0]);
           const box = t.getBoundingClientRect();
           const inner = box.bottom - parseFloat(getComputedStyle(t).paddingBottom) + 1;
           return [...t.querySelectorAll('[data-slot=table-lines] li')]
             .filter((li) => getComputedStyle(li).visibility !== 'hidden')
             .filter((li) => li.getBoundingClientRect().bottom > Math.min(inner, li.parentElement.getBoundingClientRect().bottom + 1))
             .map((li) => li.textContent);`,
          tileOf3,
        );
        assert.deepEqual(cut, [], `lines cut on the tile at ${w}x${h}`);
        assert.equal(await js('return document.querySelectorAll("[data-slot=floor-plan] [title]").length'), 0, 'a native hover text on the floor');
      },
    });
    // From the floor back to the table at the small size: nothing of the floor stays over it.
    await resize(1024, 680);
    await tile('3');
    await onTable();
    await appears('[data-testid=table-totals]');
    assert.equal(await js('return document.querySelectorAll("[data-slot=tooltip-content]").length'), 0, 'a tooltip left over the table');
    await allInView(['[data-testid=table-totals]', '[data-testid=table-pay]'], 'the table opened from the floor at 1024x680');
    await app.screenshot('small-table-from-floor-1024x680');
    await resize(1280, 800);
    const without = await app.configure((c) => ({ ...c, floorOrders: false }));
    await inPage('await app.updateConfig(() => args[0]);', without);
  });

  it('the shift close with the blind count keypad', async () => {
    await managerOnFloor();
    await click('nav-shift');
    await areaIs('shift');
    await appears('shift-close');
    await look('shift', { inView: ['[data-testid=shift-close]'] });
    await click('shift-close');
    await appears('close-dialog');
    await waitFor('the count step', async () => {
      const step = await attr('[data-testid=close-dialog]', 'data-step');
      if (step === 'tables' && (await js('return !!document.querySelector("[data-testid=close-carry]")'))) await click('close-carry');
      return step === 'count';
    });
    await look('shift-close-count', { inView: ['[data-testid=close-next]'] });
    await keypad('1000');
    await click('close-next');
    await appears('close-confirm');
    await look('shift-close-confirm', { inView: ['[data-testid=close-confirm]', '[data-testid=close-recount]'] });
    assert.deepEqual((await navIds()).includes('shift'), true);
  });
});
