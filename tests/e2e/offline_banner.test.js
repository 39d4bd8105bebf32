// The offline banner over the counter order screen in the real window, the server away: at both
// window sizes and in both languages its whole text shows inside it, it stays low, and under it
// the order's two lines stay whole and uncovered with the total and both buttons in view.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, serverDown } from './helpers.js';
import { SEEN_SCRIPT, screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const LOCATION = '00000000-0000-4000-8000-00000000a001';
// The most the banner may take of the window's height: two lines of text and a short frame.
const BANNER_MAX_PX = 64;
// Beside the side menu on a 1024 px wide window the text has less room: three lines at most.
const BANNER_NARROW_MAX_PX = 88;

describe('the offline banner over the counter order', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app);
  const { shows, click, appears, closeToasts, resize, shots } = screenOf(() => app, 'offline-banner');
  const tile = async (name) => (await app.driver.findElement(By.xpath(`//button[starts-with(@aria-label, "${name}")]`))).click();
  const lineCount = () => app.driver.executeScript('return document.querySelectorAll("[data-slot=order-summary] li[data-line]").length');

  // The banner and the order column as the cashier sees them (`seen` of SEEN_SCRIPT). Answers the
  // banner's height, its words, whether they are cut (more text than its box shows) or stand
  // outside the banner, and, with the order scrolled to its top, what keeps each order line's
  // name, amount, stepper and remove button or each `pinned` box from being seen.
  const layout = (pinned) =>
    app.driver.executeScript(
      `const pinned = arguments[0];
       ${SEEN_SCRIPT}
       const words = document.querySelector('[data-testid=offline-banner]');
       const strip = words.closest('[data-slot=alert]');
       const s = strip.getBoundingClientRect();
       const w = words.getBoundingClientRect();
       // The box of the words as laid out, to their last letter (a cut paragraph's own box ends at the cut).
       const range = document.createRange();
       range.selectNodeContents(words);
       const all = range.getBoundingClientRect();
       const inside = (r) => r.top >= s.top - 1 && r.bottom <= s.bottom + 1 && r.left >= s.left - 1 && r.right <= s.right + 1;
       const problems = [];
       if (words.scrollHeight > words.clientHeight + 1) problems.push('cut: ' + words.scrollHeight + ' px of text in ' + words.clientHeight + ' px');
       if (all.bottom > w.bottom + 1) problems.push('text runs to ' + Math.round(all.bottom) + ' below its box at ' + Math.round(w.bottom));
       if (!inside(w) || !inside(all)) problems.push('text outside the banner');
       const why = seen(words);
       if (why) problems.push('words ' + why);
       const scroller = scrollerOf(document.querySelector('[data-slot=order-summary]'));
       if (scroller) scroller.scrollTop = 0;
       const notSeen = [];
       for (const li of document.querySelectorAll('[data-slot=order-summary] li[data-line]')) {
         for (const [part, e] of Object.entries(lineParts(li))) {
           const why = e ? seen(e) : 'missing';
           if (why) notSeen.push(li.querySelector('p')?.textContent + ' ' + part + ' ' + why);
         }
       }
       for (const css of pinned) {
         const e = document.querySelector(css);
         const why = e ? seen(e) : 'missing';
         if (why) notSeen.push(css + ' ' + why);
       }
       return { height: Math.round(s.height * 10) / 10, text: words.textContent, problems, notSeen };`,
      pinned,
    );

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', {
      membershipId: 'm1',
      name: 'Айгуль',
      pin: PIN,
      locationId: LOCATION,
      grants: { 'orders.create': 'all', 'orders.pay': 'all', 'orders.view': 'all', 'guests.view': 'all' },
    });
    app = await startApp({ cloud, env: { TZ: 'Asia/Almaty' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'BANNER-1', membershipId: 'm1', pin: PIN, inPage });
    await appears('[data-screen=main]');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('offline, at both sizes and in both languages: the whole text in a low banner, the two order lines whole and uncovered, the total and both buttons in view', async () => {
    await click('nav-new-order');
    await appears('[data-screen=new-order]');
    await closeToasts();
    await tile('Лагман');
    await tile('Чай');
    await waitFor('two order lines', async () => (await lineCount()) === 2);
    await serverDown(cloud, inPage);
    await shows('Нет связи.');
    await waitFor('the data of the banner', async () =>
      /Данные: .+\.$/.test(await app.driver.executeScript('return document.querySelector("[data-testid=offline-banner]")?.textContent ?? ""')),
    );

    const pinned = ['[data-row=total] dt', '[data-row=total] dd', '[data-testid=pay]', '[data-testid=send-unpaid]'];
    const check = (title, lang) => async (width, height) => {
      const at = `${lang} at ${width}x${height}`;
      const got = await layout(pinned);
      assert.ok(got.height <= BANNER_MAX_PX, `${at}: the banner takes ${got.height} px (at most ${BANNER_MAX_PX})`);
      assert.ok(got.text.startsWith(title), `${at}: the banner reads ${got.text}`);
      assert.deepEqual(got.problems, [], `${at}: the banner's text is not whole in it: ${got.text}`);
      assert.equal(await lineCount(), 2);
      assert.deepEqual(got.notSeen, [], `${at}: out of sight or covered`);
      console.log(`the offline banner in ${at}: ${got.height} px high`);
    };
    await shots('counter', { before: check('Нет связи. Заказы, оплаты и чеки', 'Russian') });
    assert.equal((await inPage('await app.setLanguage("kk");')).ok, true);
    try {
      await shows('Байланыс жоқ.');
      await shots('counter-kk', { before: check('Байланыс жоқ. Тапсырыс, төлем, чек', 'Kazakh') });
    } finally {
      assert.equal((await inPage('await app.setLanguage("ru");')).ok, true);
    }
    await shows('Нет связи.');

    // The orders screen keeps the side menu shown at 1024x680 (the counter folds it for its
    // columns): the banner's text has less room there, wraps further and still shows whole.
    await click('nav-orders');
    await appears('[data-screen-area=orders]');
    await resize(1024, 680);
    await appears('[aria-label="Скрыть меню"]');
    const got = await layout([]);
    assert.ok(got.height <= BANNER_NARROW_MAX_PX, `over the orders with the side menu: the banner takes ${got.height} px (at most ${BANNER_NARROW_MAX_PX})`);
    assert.deepEqual(got.problems, [], `over the orders with the side menu: the banner's text is not whole in it: ${got.text}`);
    console.log(`the offline banner over the orders at 1024x680 with the side menu: ${got.height} px high`);
    await shots('orders');
  });
});
