// Waiter phones in the real window against the fake cloud: the person menu's "Войти с телефона"
// logs the member out under a QR window that decodes to the fake's invitation address; the phone's
// scan shows "… подключился(ась)" and the window goes 2 s later without a close request; the
// address is renewed at 59 s and the old one refused; "Закрыть", Escape and a login at the till
// each close it with one close request; "#phones" lists the phones, disconnects one (a list answer
// held meanwhile never brings it back), shows a member without the right no buttons, and a failed
// load its error view. Each case logs in the member it needs and makes the phones it lists.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, sleep, pageRunner, pairAndLogin, decodeQr, sharedTill, PAGE_APP } from './helpers.js';
import { screenOf, SIZES } from './screen.js';

const skip = skipReason() ?? false;
const WAITER = '00000000-0000-4000-8000-00000000e041';
const CASHIER = '00000000-0000-4000-8000-00000000e042';
const PINS = { [WAITER]: '735194', [CASHIER]: '582046' };

describe('waiter phones in the window', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { shows, click, tap, press, keypad, present, appears, gone, resize, shots, closeToasts } = screenOf(() => app, 'phones');
  const phase = async () => (await inPage('return app.phase;')).v;
  const phonesOf = () => cloud.read('/__fake/phones');
  const closes = async (inviteId) => (await cloud.requests(`/device-auth/phone-invites/${inviteId}/close`, 'POST')).length;

  async function login(who) {
    const r = await inPage('await app.loginOnline(args[0], args[1]);', who, PINS[who]);
    assert.equal(r.ok, true, JSON.stringify(r));
    await appears('[data-screen=main]');
  }

  // The member `who` on the main screen, from whatever the till shows: another member logs out
  // first.
  async function loggedIn(who) {
    const now = (await inPage('return app.phase === "main" ? app.session?.membershipId ?? null : null;')).v;
    if (now === who) return;
    if (now !== null) {
      await inPage('app.endSession();');
      await waitFor('the login screen', async () => (await phase()) === 'staff');
    }
    await login(who);
  }

  // The person menu's start: the member goes, the QR window stays over the login screen; answers
  // the invitation as the fake holds it (its id and live url).
  async function startPhoneLogin() {
    await appears('person-menu');
    await click('person-menu');
    await appears('phone-login');
    await click('phone-login');
    await appears('phone-invite');
    await waitFor('the login screen', async () => (await phase()) === 'staff');
    const { invites } = await phonesOf();
    return invites.at(-1);
  }

  // A screenshot once what the page holds is painted (two animation frames).
  async function paintedShot(name) {
    await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    return app.screenshot(`phones-${name}`);
  }

  // The QR on screen, decoded, once the window shows it: on a busy machine the first pictures
  // after a resize or the dialog's opening can still be the frame before.
  async function shownQr(name) {
    await appears('[data-testid=phone-invite] [data-slot=qr-code]');
    return waitFor('a QR that reads', async () => decodeQr(await paintedShot(name)), { timeoutMs: 20_000 });
  }

  // A till paired with the waiter logged in; one that a failed case left behind is replaced, with
  // its cloud.
  const start = async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', {
      membershipId: WAITER,
      name: 'Айгуль Нурланова',
      pin: PINS[WAITER],
      role: 'waiter',
      grants: { 'waiter.phone': 'all', 'orders.create': 'all' },
    });
    await cloud.control('/__fake/staff', {
      membershipId: CASHIER,
      name: 'Ерлан Сейтов',
      pin: PINS[CASHIER],
      role: 'cashier',
      grants: { 'waiter.phone': 'all', 'orders.create': 'all' },
    });
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'PHN-1', membershipId: WAITER, pin: PINS[WAITER], inPage });
    await appears('[data-screen=main]');
  };
  sharedTill({ start, parts: () => [app, cloud] });

  it('the person menu offers "Войти с телефона"', async () => {
    await loggedIn(WAITER);
    await appears('person-menu');
    const label = await app.driver.executeScript('return document.querySelector("[data-testid=person-menu]").getAttribute("aria-label")');
    assert.equal(label, 'Меню сотрудника: Айгуль Нурланова');
    await click('person-menu');
    await appears('phone-login');
    await shots('person-menu');
    await press(Key.ESCAPE);
    await gone('phone-login');
  });

  for (const [width, height] of SIZES) {
    it(`at ${width}x${height}: the QR over the login tiles decodes to the invitation; the scan connects and the window goes without a close request`, async () => {
      await resize(width, height);
      await loggedIn(WAITER);
      const invite = await startPhoneLogin();
      await shows('QR для: Айгуль Нурланова');
      assert.equal(await present('staff-tiles'), true, 'the login tiles are under the window');
      assert.equal(await shownQr(`invite-qr-${width}x${height}`), invite.url);
      const scan = await cloud.control('/__fake/phone-scan', { url: invite.url, pin: PINS[WAITER] });
      assert.ok(scan.sessionId, JSON.stringify(scan));
      await shows('Айгуль Нурланова подключился(ась)');
      await appears('[data-testid=phone-invite][data-state=connected]');
      await paintedShot(`connected-${width}x${height}`);
      await gone('phone-invite', 5_000);
      assert.equal(await closes(invite.inviteId), 0);
      await resize(1280, 800);
    });
  }

  it('the address is renewed at 59 s and the old one refused; "Закрыть" closes it once', async () => {
    await loggedIn(WAITER);
    const invite = await startPhoneLogin();
    const first = await shownQr('renew-1');
    assert.equal(first, invite.url);
    const second = await waitFor('a renewed QR', async () => {
      const text = await shownQr('renew-2');
      return text && text !== first ? text : null;
    }, { timeoutMs: 75_000, intervalMs: 1000 });
    assert.equal((await cloud.open(first)).status, 404, 'the old address is refused');
    assert.equal((await cloud.open(second)).status, 200);
    await click('phone-invite-close');
    await gone('phone-invite');
    await waitFor('one close request', async () => (await closes(invite.inviteId)) === 1);
    assert.equal((await cloud.open(second)).status, 404);
  });

  it('Escape closes it once, and the address is refused', async () => {
    await loggedIn(WAITER);
    const invite = await startPhoneLogin();
    await press(Key.ESCAPE);
    await gone('phone-invite');
    await waitFor('one close request', async () => (await closes(invite.inviteId)) === 1);
    assert.equal((await cloud.open(invite.url)).status, 404);
  });

  it('a login at the till while the QR shows closes it once; the tiles and the keypad stay usable', async () => {
    await loggedIn(WAITER);
    const invite = await startPhoneLogin();
    await click(`tile-${CASHIER}`);
    await appears('pin-view');
    await shots('invite-beside-pin', { inView: ['[data-slot=numpad] [data-key="9"]'] });
    // Nothing of the keypad is under the window.
    const covered = await app.driver.executeScript(`
      return [...document.querySelectorAll('[data-slot=numpad] [data-key]')].filter((k) => {
        const r = k.getBoundingClientRect();
        return !k.contains(document.elementFromPoint(r.right - 4, r.top + r.height / 2));
      }).map((k) => k.dataset.key);`);
    assert.deepEqual(covered, []);
    await keypad(PINS[CASHIER]);
    await appears('[data-screen=main]');
    await gone('phone-invite');
    await waitFor('one close request', async () => (await closes(invite.inviteId)) === 1);
    await sleep(500);
    assert.equal(await closes(invite.inviteId), 1);
    assert.equal((await cloud.open(invite.url)).status, 404);
  });

  it('"#phones": the phones within 20 s; a disconnection shows its toast, the row goes, the fake drops the session, and a held answer never brings it back', async () => {
    // Two phones connected before, the cashier (who may disconnect them) at the till.
    const [first, second] = (await cloud.control('/__fake/phones', { connected: [WAITER, CASHIER] })).sessions;
    await loggedIn(CASHIER);
    await click('nav-phones');
    await appears('phones-list', 20_000);
    await shows('Айгуль Нурланова · подключился(ась) в ');
    await shows('Ерлан Сейтов · подключился(ась) в ');
    await shots('rows');

    await cloud.control('/__fake/phones', { hold: true });
    const asked = (await cloud.requests('/device-auth/phones')).length;
    await waitFor('a held reload', async () => (await cloud.requests('/device-auth/phones')).length > asked, { timeoutMs: 30_000, intervalMs: 250 });
    await click(`disconnect-${first.id}`);
    await shows(`Отключить телефон: ${first.person.name}?`);
    await tap('Отключить');
    await shows(`Телефон отключён: ${first.person.name}`);
    await gone(`[data-testid="phone-${first.id}"]`);
    assert.deepEqual((await phonesOf()).sessions.map((s) => s.id), [second.id]);
    await cloud.control('/__fake/phones', { hold: false });
    // The held answer (taken with the row in it) lands now: nothing may come back.
    await sleep(1500);
    assert.equal(await present(`[data-testid="phone-${first.id}"]`), false);
    await closeToasts();

    await click(`disconnect-${second.id}`);
    await tap('Отключить');
    await shows('Сейчас никто не работает с телефона');
    await closeToasts();
    await shots('empty');
  });

  it('a member without the right sees the rows without buttons and the note', async () => {
    await loggedIn(WAITER);
    const invite = await startPhoneLogin();
    await cloud.control('/__fake/phone-scan', { url: invite.url, pin: PINS[WAITER] });
    await gone('phone-invite', 5_000);
    await login(WAITER);
    await click('nav-phones');
    await appears('phones-list');
    await shows('Отключать телефоны могут кассир, управляющий и владелец.');
    assert.equal(await present('[data-testid^=disconnect-]'), false);
    await shots('no-right');
  });

  it('a failed load shows the error view; "Повторить" loads the list', async () => {
    await loggedIn(WAITER);
    await click('nav-new-order');
    await cloud.script({ method: 'GET', path: '/device-auth/phones', status: 500, body: JSON.stringify({ message: 'Internal error' }) });
    await click('nav-phones');
    await shows('Список не загрузился: Internal error');
    await shots('error');
    await tap('Повторить');
    await appears('phones-list');
  });

  it('no invitation address reaches the till\'s log or the page\'s storage', async () => {
    await loggedIn(WAITER);
    const invite = await startPhoneLogin();
    await appears('[data-testid=phone-invite] [data-slot=qr-code]');
    await cloud.control('/__fake/phone-scan', { url: invite.url, pin: PINS[WAITER] });
    await gone('phone-invite', 5_000);
    const log = await waitFor('the window in the log', () => {
      const text = app.readLog() ?? '';
      return /the phone login window opened/.test(text) ? text : null;
    });
    const stored = await app.driver.executeScript('return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });');
    // Every address the fake gave out has "/p/" and a token of 24 characters.
    for (const text of [log, stored]) assert.doesNotMatch(text, /\/p\/[A-Za-z0-9_-]{24}/);
  });
});
