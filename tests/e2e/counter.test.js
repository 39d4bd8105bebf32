// The counter order screen in the real window against the fake cloud over TLS: the order column
// beside the menu, the guest and delivery dialog, orders sent without payment under their key,
// refusals and lost answers, and screenshots at both sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, sleep, waitFor } from './helpers.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const SIZES = [
  [1280, 800],
  [1024, 680],
];

describe('counter order screen', { skip }, () => {
  let cloud;
  let app;

  const inPage = (script, ...args) =>
    app.driver
      .executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const args = JSON.parse(arguments[0]);
         (async (app) => { ${script} })(window.__tillApp && window.__tillApp.get()).then(
           (v) => done(JSON.stringify({ ok: true, v: v === undefined ? null : v })),
           (e) => done(JSON.stringify({ ok: false, e: String((e && e.message) || e) })));`,
        JSON.stringify(args),
      )
      .then((t) => JSON.parse(t));
  const text = () => app.driver.executeScript('return document.body.innerText');
  const shows = (wanted, timeoutMs = 15_000) => waitFor(`"${wanted}" on screen`, async () => (await text()).includes(wanted), { timeoutMs });
  const click = async (css) => (await app.driver.findElement(By.css(css))).click();

  async function shots(name) {
    for (const [width, height] of SIZES) {
      await app.driver.manage().window().setRect({ width, height });
      await sleep(400);
      await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
      const [scrollW, clientW] = await app.driver.executeScript('return [document.documentElement.scrollWidth, document.documentElement.clientWidth]');
      assert.ok(scrollW <= clientW, `${name} at ${width}x${height} scrolls sideways (${scrollW} > ${clientW})`);
      await app.screenshot(`counter-${name}-${width}x${height}`);
    }
    await app.driver.manage().window().setRect({ width: 1280, height: 800 });
    await sleep(200);
  }

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/pairing-code', { code: 'CNT-1', mode: 'rotating' });
    await cloud.control('/__fake/staff', {
      membershipId: 'm1',
      name: 'Айгуль',
      pin: PIN,
      grants: { 'orders.create': 'all', 'orders.pay': 'all', 'orders.view': 'all', 'guests.view': 'all' },
    });
    app = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile, TZ: 'Asia/Almaty' } });
    await app.ready();
    await app.driver.manage().window().setRect({ width: 1280, height: 800 });
    await waitFor('the page hooks', () => app.driver.executeScript('return !!window.__tillApp'));
    const paired = await app.invoke('device_pair', { server: cloud.url, code: 'CNT-1' });
    assert.equal(paired.ok, true, JSON.stringify(paired));
    assert.equal((await inPage('await app.completePairing(args[0]);', cloud.url)).ok, true);
    await waitFor('the staff phase', async () => ['autostart', 'staff'].includes((await inPage('return app.phase;')).v));
    await inPage('if (app.phase === "autostart") await app.finishAutostartOffer();');
    const login = await inPage('await app.loginOnline("m1", args[0]);', PIN);
    assert.equal(login.ok, true, JSON.stringify(login));
    await waitFor('the main shell', () => app.driver.executeScript('return !!document.querySelector("[data-screen=main]")'));
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('opens beside the menu with its type switch and empty order', async () => {
    await click('[data-testid="nav-new-order"]');
    await waitFor('the counter screen', () => app.driver.executeScript('return !!document.querySelector("[data-screen=new-order]")'));
    await shows('Выберите блюда в меню справа');
    await shots('empty');
  });
});
