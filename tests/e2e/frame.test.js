// The page's frame in the real window against the fake cloud: pairing by code, the start-at-login
// offer, staff tiles and PIN, the main shell with its status strip online and offline, the lock
// (by hand and after a pause), the crash view, the quit dialog, and screenshots at both sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { startApp, skipReason, waitFor, sleep, trayHostTool, pageRunner, pairAndLogin, sealPassOf, serverUp, sharedTill, outboxOp } from './helpers.js';
import { startCloud } from './cloud.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const run = promisify(execFile);
// The tray's quit item, through a tray host of the test session.
const trayQuit = () => run(trayHostTool, ['Выйти из приложения'], { timeout: 20_000 });
const PIN = '735194';
const CREATOR_PIN = '461937';

// The steps over one till's window: its screens, and screenshots at both sizes that must fit the
// window without scrolling.
function stepsOf(getTill) {
  const screen = screenOf(getTill, 'frame');
  return {
    ...screen,
    inPage: pageRunner(getTill),
    screenIs: (name) => screen.appears(`[data-screen="${name}"]`),
    shots: (name) => screen.shots(name, { fits: true }),
  };
}

// The staff of every case's fake cloud: m1 may view orders, m2 has no right, m3 may also create
// orders (the order screens and their banners are hers).
async function cloudWithStaff() {
  const cloud = await startCloud();
  await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль Серикова', pin: PIN, grants: { 'orders.view': 'all' } });
  await cloud.control('/__fake/staff', { membershipId: 'm2', name: 'Бауыржан', pin: '582046', grants: {} });
  await cloud.control('/__fake/staff', {
    membershipId: 'm3',
    name: 'Дана',
    pin: CREATOR_PIN,
    grants: { 'orders.view': 'all', 'orders.create': 'all' },
  });
  return cloud;
}

// Each case sets up the state it needs. Pairing needs a till never paired, and has its own; the
// other cases share a paired till, and each starts on the staff tiles online, with nothing left to
// send, no one logged in and the till's own lock settings. m1 has logged in on that till once (the
// till keeps m1's pass), m2 never has. After a failed case the next one starts a fresh till and
// cloud, so that one slow moment fails one case.
describe('page frame in the window', { skip }, () => {
  let cloud;
  let till;
  let tills = 0;
  const { inPage, text, shows, screenIs, click, tap, press, present, appears, gone, type, shots } = stepsOf(() => till);
  const logins = async () => (await cloud.requests('/device-auth/login')).length;
  // Logs `member` in by the tiles and the keypad; answers once the main shell is there.
  const loginAs = async (member, pin) => {
    await click(`tile-${member}`);
    await press(pin);
    await screenIs('main');
  };
  const stop = async () => {
    await till?.stop();
    await cloud?.stop();
    till = null;
    cloud = null;
  };

  describe('a till never paired', () => {
    before(async () => {
      cloud = await cloudWithStaff();
      await cloud.control('/__fake/pairing-code', { code: 'R2VD-8HTN', mode: 'rotating' });
      till = await startApp({ cloud });
      await till.ready();
    });
    after(stop);

    it('pairs by a code typed in lower case without the hyphen, then offers start at login', async () => {
      await screenIs('pairing');
      await shots('pairing');
      await type('pairing-code', 'r2vd8htn');
      await type('pairing-server', cloud.url);
      await cloud.control('/__fake/clear-log');
      await click('pairing-submit');
      await screenIs('autostart');
      const [pair] = await cloud.requests('/device/pair');
      assert.ok(pair, 'a pairing request');
      assert.equal(JSON.parse(pair.body).code, 'R2VD-8HTN');
      await shots('autostart');
      await click('autostart-yes');
      await screenIs('login');
      const entry = path.join(till.env.XDG_CONFIG_HOME, 'autostart', 'kz.velmor.revor.desktop');
      assert.ok(existsSync(entry), 'the start-at-login entry');
      assert.match(readFileSync(entry, 'utf8'), /--autostart/);
    });
  });

  describe('a paired till', () => {
    let lock;
    const start = async () => {
      tills += 1;
      cloud = await cloudWithStaff();
      till = await startApp({ cloud });
      await till.ready('__tillApp');
      await pairAndLogin(till, cloud, { code: `FRAME-${tills}`, inPage });
      await sealPassOf(till, inPage, { membershipId: 'm1', pin: PIN });
      lock = (await inPage('return app.config.lock;')).v;
    };
    sharedTill({
      start,
      parts: () => [till, cloud],
      ready: async () => {
        await serverUp(cloud, till, inPage);
        await inPage('if (app.phase === "main") app.endSession();');
        await inPage('if (app.config.lock.autoLockSeconds !== args[0].autoLockSeconds) await app.updateConfig((c) => ({ ...c, lock: args[0] }));', lock);
        await screenIs('login');
      },
    });

    it('shows the tiles, switches the language, and logs in with six digits and Enter once', async () => {
      await appears('tile-m1');
      await shots('tiles');
      await click('language-kk');
      await shows('Кім жұмыста?');
      assert.equal(await till.driver.executeScript('return document.documentElement.lang'), 'kk');
      // The choice is saved to the settings file after the texts change; a busy till writes it a
      // moment later.
      await waitFor('the language saved', async () => (await till.invoke('config_get')).value.language === 'kk', { timeoutMs: 30_000 });
      await click('language-ru');
      await shows('Кто работает?');
      await click('tile-m1');
      await shows('Введите PIN-код (6 цифр)');
      await shots('pin');
      await press('000000');
      await shows('Неверный PIN. Попробуйте ещё раз.');
      await cloud.control('/__fake/clear-log');
      await press(PIN);
      await press(Key.ENTER);
      await screenIs('main');
      await sleep(300);
      assert.equal(await logins(), 1, 'one login request');
    });

    // The banners stand over the order screens: the member who may create orders, on the orders feed
    // where the shell lands.
    it('the strip shows the connection and the unsent queue', async () => {
      await click('tile-m3');
      await press(CREATOR_PIN);
      await appears('[data-screen-area=orders]');
      await shows('На связи');
      await screenOf(() => till, 'frame').shots('main-online');
      await cloud.control('/__fake/port-down');
      assert.equal((await till.invoke('outbox_enqueue', { op: outboxOp('frame') })).ok, true);
      await till.fire('sync_wake');
      await waitFor('the indicator offline', () =>
        till.driver.executeScript('return document.querySelector("[data-slot=status-strip] [data-state=offline]") !== null && document.querySelector("[data-slot=status-strip]").textContent.includes("Нет связи")'),
        { timeoutMs: 30_000 },
      );
      // Full or compact, the counter reads "ждёт отправки" and the count (the long label may be
      // only for screen readers).
      await waitFor(
        'the counter',
        async () => {
          const counter = await till.driver.executeScript('return document.querySelector("[data-testid=queue-counter]")?.textContent ?? ""');
          return /ждёт отправки(: )?(ждёт )?1$/.test(counter.replace(/\s+/g, ' ').trim());
        },
        { timeoutMs: 30_000 },
      );
      await waitFor('the offline banner', () =>
        till.driver.executeScript('return document.querySelector("[data-testid=offline-banner]")?.textContent ?? ""').then((t) => /Данные(: .+| с кассы)\./.test(t)),
      );
      await screenOf(() => till, 'frame').shots('main-offline');
      await cloud.control('/__fake/port-up');
      await till.fire('sync_wake');
      await shows('На связи', 60_000);
      await gone('offline-banner', 30_000);
      await gone('queue-counter', 30_000);
    });

    it('a screen crash shows the crash view; the quit dialog opens over it; restart remounts', async () => {
      await loginAs('m3', CREATOR_PIN);
      await till.driver.executeScript('window.__tillCrash("e2e crash")');
      await screenIs('crash');
      await shots('crash');
      await waitFor('the crash line in the log', () => (till.readLog() ?? '').includes('the screen crashed: Error: e2e crash'));
      await click('crash-restart');
      await screenIs('main');
    });

    it('locks by the button: notice, logout at the server', async () => {
      await loginAs('m3', CREATOR_PIN);
      await cloud.control('/__fake/clear-log');
      await click('lock');
      await screenIs('login');
      await shows('Касса заблокирована — выберите себя и введите PIN.');
      await waitFor('a logout', async () => (await cloud.requests('/device-auth/logout')).length > 0);
      // The PIN view with the lock notice above it still fits without scrolling.
      await click('tile-m1');
      await shows('Введите PIN-код (6 цифр)');
      await shots('pin-after-lock');
      await click('other-staff');
      await appears('tile-m1');
    });

    it("another member's unfinished payment shows as a strip after login, and stays stored", async () => {
      const other = {
        membershipId: 'm2',
        name: 'Бауыржан',
        savedAt: Date.now(),
        cart: null,
        payment: { draft: { lines: [{ name: 'Чай' }] }, pending: [{ method: 'cash', amount: 250000 }] },
      };
      await inPage('return app.wip.save(args[0]);', other);
      // The strips stand over the order screens: the member who may create orders, on the orders feed.
      await click('tile-m3');
      await press(CREATOR_PIN);
      await appears('[data-screen-area=orders]');
      await shows('Незавершённый заказ Бауыржан: принято 2 500 ₸');
      await shows('Продолжить его может только Бауыржан — после входа со своим PIN-кодом.');
      // Without the refund right there is no reset.
      assert.equal(await present('discard-m2'), false);
      await screenOf(() => till, 'frame').shots('main-others-work');
      const kept = (await inPage('return app.wip.all();')).v;
      assert.deepEqual(kept.map((e) => e.membershipId), ['m2']);
      await inPage("return app.wip.clear('m2');");
      await click('lock');
      await screenIs('login');
    });

    it('offline, the tiles come from the passes: a member never logged in here cannot be chosen', async () => {
      await cloud.control('/__fake/port-down');
      try {
        await till.fire('sync_wake');
        await shows('Нет связи с сервером', 30_000);
        await waitFor('the offline tiles', () =>
          till.driver.executeScript(
            'const m2 = document.querySelector("[data-testid=tile-m2]"); const m1 = document.querySelector("[data-testid=tile-m1]"); return !!m1 && !m1.disabled && !!m2 && m2.disabled && m2.textContent.includes("Войдите со связью хотя бы раз")',
          ),
        );
        await shots('tiles-offline');
      } finally {
        await cloud.control('/__fake/port-up');
        await till.fire('sync_wake');
      }
      await shows('На связи', 60_000);
    });

    // The work area is never empty: with the orders feed in the build every member lands on it (it
    // needs no right), drawn once its list is read; with no right at all as well.
    it('after login the work area shows a screen at both sizes', async () => {
      for (const [member, pin] of [
        ['m3', CREATOR_PIN],
        ['m1', PIN],
        ['m2', '582046'],
      ]) {
        await click(`tile-${member}`);
        await press(pin);
        await screenIs('main');
        await waitFor('the orders feed read', () =>
          till.driver.executeScript(
            `const a = document.querySelector('[data-screen-area]');
             return a?.dataset.screenArea === 'orders' && a.innerText.trim() !== '' && !a.querySelector('[data-slot=spinner]');`,
          ),
        );
        await screenOf(() => till, 'frame').shots(`landing-orders-${member}`);
        await click('lock');
        await screenIs('login');
      }
    });

    it('locks after a pause of autoLockSeconds without input', async () => {
      await inPage('return app.updateConfig((c) => ({ ...c, lock: { autoLockSeconds: 4 } }));');
      await click('tile-m1');
      await press(PIN);
      await screenIs('main');
      // Input restarts the pause: a key every second for longer than the pause. The pause leaves
      // three seconds for a slow key press on a busy machine.
      for (let i = 0; i < 6; i += 1) {
        await sleep(1000);
        await press(Key.ESCAPE);
      }
      assert.ok(await present('[data-screen=main]'), 'still unlocked');
      await screenIs('login');
      await shows('Касса заблокирована — выберите себя и введите PIN.');
    });

    it('the quit dialog opens over the crash view, and "Выйти" ends the program with 0', async () => {
      await till.driver.executeScript('window.__tillCrash("before quitting")');
      await screenIs('crash');
      await trayQuit();
      await shows('Выйти из приложения?');
      await shots('quit-over-crash');
      await tap('Остаться');
      await waitFor('the dialog to close', async () => !(await text()).includes('Выйти из приложения?'));
      await click('crash-restart');
      await screenIs('login');
      await trayQuit();
      await shows('Выйти из приложения?');
      await click('quit-confirm').catch(() => {});
      assert.equal(await till.waitForExit(15_000), 0);
    });
  });
});

// A session bus of the test's own on which the keyring's service can be started but never takes
// its name: every call to it waits, as when the system waits for the user to allow access to the
// keyring, until the bus gives up on the start after `startTimeoutMs` and the call fails.
function keyringThatNeverAnswers(startTimeoutMs) {
  const dir = mkdtempSync(path.join(tmpdir(), 'till-bus-'));
  mkdirSync(path.join(dir, 'services'));
  writeFileSync(
    path.join(dir, 'services', 'org.freedesktop.secrets.service'),
    '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/true\n',
  );
  writeFileSync(
    path.join(dir, 'bus.conf'),
    `<busconfig>
  <type>session</type>
  <listen>unix:path=${dir}/bus</listen>
  <servicedir>${dir}/services</servicedir>
  <limit name="service_start_timeout">${startTimeoutMs}</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const daemon = spawn('dbus-daemon', [`--config-file=${path.join(dir, 'bus.conf')}`, '--nofork'], { stdio: 'ignore' });
  return {
    address: `unix:path=${dir}/bus`,
    ready: () => waitFor('the test bus', () => existsSync(path.join(dir, 'bus'))),
    stop: () => {
      daemon.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('boot screen in the window while the keyring does not answer', { skip }, () => {
  // The till waits 3 s for the keyring before it says it is waiting; the bus fails the start at
  // 20 s, long enough for both screenshots of the waiting state.
  const bus = skip ? null : keyringThatNeverAnswers(20_000);
  let till;
  const { text, shows, screenIs, click, present, appears, shots } = stepsOf(() => till);
  before(async () => {
    await bus.ready();
    till = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' } });
    // On a busy machine the page may take longer to load than a screen takes to appear.
    await till.ready();
  });
  after(async () => {
    await till?.stop();
    bus?.stop();
  });

  it('waits with its own words, then shows the failure with a retry that waits again', async () => {
    await screenIs('boot');
    await shows('Система ждёт подтверждения доступа к хранилищу ключей', 15_000);
    await shows('Касса продолжит сама, как только доступ будет разрешён.');
    await shots('boot-waiting');
    assert.ok((await text()).includes('Касса продолжит сама'), 'still waiting after both screenshots');
    await appears('boot-retry', 30_000);
    const failed = await text();
    assert.match(failed, /Не удалось прочитать ключ кассы из хранилища: /);
    assert.ok(!failed.includes('Касса продолжит сама'), 'no waiting hint after the failure');
    await shots('boot-failed');
    await click('boot-retry');
    await shows('Касса продолжит сама, как только доступ будет разрешён.', 15_000);
    assert.equal(await present('boot-retry'), false);
  });
});

describe('refusal bar in the window in instant mode', { skip }, () => {
  let cloud;
  let till;
  const { inPage, screenIs, click, press, present, shows, appears, shots } = stepsOf(() => till);
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль Серикова', pin: PIN, grants: { 'orders.view': 'all' } });
    await cloud.control('/__fake/heartbeat', { capabilities: ['instant_ops'], settings: { instantActions: true } });
    // The server refuses every payment the till sends.
    await cloud.control('/__fake/op-outcome', {
      kind: 'payment.record',
      result: { status: 'rejected', rejection: { code: 'shift_closed', message: 'Смена уже закрыта' } },
    });
    till = await startApp({ cloud });
    await till.ready('__tillApp');
    await pairAndLogin(till, cloud, { code: 'BAR1-BAR2', inPage });
    await appears('tile-m1', 20_000);
    await click('tile-m1');
    await press(PIN);
    await screenIs('main');
  });
  after(async () => {
    await till?.stop();
    await cloud?.stop();
  });

  it('a refused payment shows what it was, why, and calls the manager; retry sends it again; hide closes it', async () => {
    await waitFor('instant mode', async () => (await inPage('return app.instant;')).v, { timeoutMs: 60_000 });
    const op = outboxOp('bar', {
      kind: 'payment.record',
      payload: { id: 'pay-bar', orderId: 'order-bar', method: 'cash', amount: 100000 },
      display: { orderNumber: 7, currency: 'KZT' },
    });
    const queued = await till.invoke('outbox_enqueue', { op });
    assert.equal(queued.ok, true, JSON.stringify(queued));
    await till.fire('sync_wake');
    const bar = () => till.driver.executeScript('return document.querySelector("[data-testid=refusal-bar]")?.textContent ?? null');
    await waitFor('the refusal bar', async () => (await bar()) !== null, { timeoutMs: 30_000 });
    assert.equal(
      (await bar()).replace(/[\u00a0\u202f]/g, ' '),
      'Сервер не принял: Оплата 1 000 ₸, наличные · заказ 7 — Смена уже закрыта Позовите управляющего: это деньги.',
    );
    await shots('main-refusal');
    // "Показать" opens the send queue on its unsent tab.
    await click('refusal-show');
    await shows('Синхронизация');
    await waitFor('the unsent tab chosen', async () =>
      ((await till.driver.executeScript('return document.querySelector("[role=tab][aria-selected=true]")?.textContent ?? ""')) ?? '').startsWith('Не отправлено'));
    const sent = async () => (await cloud.requests('/device-sync/ops')).length;
    const before = await sent();
    await click('refusal-retry');
    await waitFor('the operation sent again', async () => (await sent()) > before, { timeoutMs: 30_000 });
    await waitFor('refused again', async () => (await bar()) !== null, { timeoutMs: 30_000 });
    await click('refusal-hide');
    await waitFor('no bar', async () => (await bar()) === null);
  });
});
