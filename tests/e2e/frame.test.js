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
import { By } from 'selenium-webdriver';
import { startApp, skipReason, waitFor, sleep, trayHostTool } from './helpers.js';
import { startCloud } from './cloud.js';

const skip = skipReason() ?? false;
const run = promisify(execFile);
// The tray's quit item, through a tray host of the test session.
const trayQuit = () => run(trayHostTool, ['Выйти из приложения'], { timeout: 20_000 });
const PIN = '735194';
const CREATOR_PIN = '461937';
const SIZES = [
  [1280, 800],
  [1024, 680],
];

const text = (till) => till.driver.executeScript('return document.body.innerText');
const screenIs = (till, name) =>
  waitFor(`screen ${name}`, () => till.driver.executeScript(`return !!document.querySelector('[data-screen="${name}"]')`), {
    timeoutMs: 15_000,
  });
const showsText = (till, wanted, timeoutMs = 15_000) =>
  waitFor(`"${wanted}" on screen`, async () => (await text(till)).includes(wanted), { timeoutMs });

// How far the screen's scrolling areas overflow their height (0 when nothing scrolls).
const verticalOverflow = (till) =>
  till.driver.executeScript(`
    let worst = document.documentElement.scrollHeight - document.documentElement.clientHeight;
    for (const el of document.querySelectorAll('main, [data-screen] *')) {
      const style = getComputedStyle(el);
      if (style.overflowY === 'auto' || style.overflowY === 'scroll') worst = Math.max(worst, el.scrollHeight - el.clientHeight);
    }
    return worst;`);

// Screenshots at both sizes; at the small one the page must not scroll sideways. With
// `fits`, nothing on the screen scrolls up and down either.
async function shots(till, name, { fits = false } = {}) {
  for (const [width, height] of SIZES) {
    await till.driver.manage().window().setRect({ width, height });
    await sleep(400);
    // Two animation frames, so that the screenshot shows the last change.
    await till.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const [scrollW, clientW] = await till.driver.executeScript(
      'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]',
    );
    assert.ok(scrollW <= clientW, `${name} at ${width}x${height} scrolls sideways (${scrollW} > ${clientW})`);
    if (fits) {
      const over = await verticalOverflow(till);
      assert.ok(over <= 0, `${name} at ${width}x${height} scrolls up and down (${over} px more than fits)`);
    }
    await till.screenshot(`frame-${name}-${width}x${height}`);
  }
  await till.driver.manage().window().setRect({ width: 1280, height: 800 });
  await sleep(200);
}

async function inPage(till, expr) {
  return till.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const app = window.__tillApp.get();
     Promise.resolve().then(() => (${expr})).then((v) => done(v === undefined ? null : v), (e) => done({ failed: String(e) }));`,
  );
}

const logins = async (cloud) => (await cloud.read('/__fake/log')).filter((r) => r.path === '/device-auth/login').length;

async function enterPin(till, pin, enter = false) {
  const body = await till.driver.findElement(By.css('body'));
  await body.sendKeys(pin);
  if (enter) await body.sendKeys('\uE007');
}

describe('page frame in the window', { skip }, () => {
  let cloud;
  let till;
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/pairing-code', { code: 'R2VD-8HTN', mode: 'rotating' });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль Серикова', pin: PIN, grants: { 'orders.view': 'all' } });
    await cloud.control('/__fake/staff', { membershipId: 'm2', name: 'Бауыржан', pin: '582046', grants: {} });
    await cloud.control('/__fake/staff', {
      membershipId: 'm3',
      name: 'Дана',
      pin: CREATOR_PIN,
      grants: { 'orders.view': 'all', 'orders.create': 'all' },
    });
    till = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile } });
    await till.ready();
    await till.driver.manage().window().setRect({ width: 1280, height: 800 });
  });
  after(async () => {
    await till?.stop();
    await cloud?.stop();
  });

  it('pairs by a code typed in lower case without the hyphen, then offers start at login', async () => {
    await screenIs(till, 'pairing');
    await shots(till, 'pairing', { fits: true });
    await till.driver.findElement(By.css('[data-testid=pairing-code]')).sendKeys('r2vd8htn');
    const server = await till.driver.findElement(By.css('[data-testid=pairing-server]'));
    await server.clear();
    await server.sendKeys(cloud.url);
    await cloud.control('/__fake/clear-log');
    await till.driver.findElement(By.css('[data-testid=pairing-submit]')).click();
    await screenIs(till, 'autostart');
    const pair = (await cloud.read('/__fake/log')).find((r) => r.path === '/device/pair');
    assert.ok(pair, 'a pairing request');
    assert.equal(JSON.parse(pair.body).code, 'R2VD-8HTN');
    await shots(till, 'autostart', { fits: true });
    await till.driver.findElement(By.css('[data-testid=autostart-yes]')).click();
    await screenIs(till, 'login');
    const entry = path.join(till.env.XDG_CONFIG_HOME, 'autostart', 'kz.velmor.revor.desktop');
    assert.ok(existsSync(entry), 'the start-at-login entry');
    assert.match(readFileSync(entry, 'utf8'), /--autostart/);
  });

  it('shows the tiles, switches the language, and logs in with six digits and Enter once', async () => {
    await waitFor('the tiles', () => till.driver.executeScript('return !!document.querySelector("[data-testid=tile-m1]")'));
    await shots(till, 'tiles', { fits: true });
    await till.driver.findElement(By.css('[data-testid=language-kk]')).click();
    await showsText(till, 'Кім жұмыста?');
    assert.equal(await till.driver.executeScript('return document.documentElement.lang'), 'kk');
    assert.equal((await till.invoke('config_get')).value.language, 'kk');
    await till.driver.findElement(By.css('[data-testid=language-ru]')).click();
    await showsText(till, 'Кто работает?');
    await till.driver.findElement(By.css('[data-testid=tile-m1]')).click();
    await showsText(till, 'Введите PIN-код (6 цифр)');
    await shots(till, 'pin', { fits: true });
    await enterPin(till, '000000');
    await showsText(till, 'Неверный PIN. Попробуйте ещё раз.');
    await cloud.control('/__fake/clear-log');
    await enterPin(till, PIN, true);
    await screenIs(till, 'main');
    await sleep(300);
    assert.equal(await logins(cloud), 1, 'one login request');
  });

  it('the strip shows the connection and the unsent queue', async () => {
    await showsText(till, 'На связи');
    await shots(till, 'main-online', { fits: true });
    await cloud.control('/__fake/port-down');
    const op = {
      opId: 'frame-op-1',
      idempotencyKey: 'frame-key-1',
      kind: 'note',
      v: 1,
      entityKeys: ['order-frame'],
      payload: { note: 1 },
      actor: { membershipId: 'm1', passId: 'p1', proof: 'sig' },
      createdAt: Date.now(),
    };
    assert.equal((await till.invoke('outbox_enqueue', { op })).ok, true);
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
    await shots(till, 'main-offline', { fits: true });
    await cloud.control('/__fake/port-up');
    await till.fire('sync_wake');
    await showsText(till, 'На связи', 60_000);
    await waitFor('no offline banner', () => till.driver.executeScript('return document.querySelector("[data-testid=offline-banner]") === null'), { timeoutMs: 30_000 });
    await waitFor('no counter', () => till.driver.executeScript('return document.querySelector("[data-testid=queue-counter]") === null'), { timeoutMs: 30_000 });
  });

  it('a screen crash shows the crash view; the quit dialog opens over it; restart remounts', async () => {
    await till.driver.executeScript('window.__tillCrash("e2e crash")');
    await screenIs(till, 'crash');
    await shots(till, 'crash', { fits: true });
    await waitFor('the crash line in the log', () => (till.readLog() ?? '').includes('the screen crashed: Error: e2e crash'));
    await till.driver.findElement(By.css('[data-testid=crash-restart]')).click();
    await screenIs(till, 'main');
  });

  it('locks by the button: notice, logout at the server', async () => {
    await cloud.control('/__fake/clear-log');
    await till.driver.findElement(By.css('[data-testid=lock]')).click();
    await screenIs(till, 'login');
    await showsText(till, 'Касса заблокирована — выберите себя и введите PIN.');
    await waitFor('a logout', async () => (await cloud.read('/__fake/log')).some((r) => r.path === '/device-auth/logout'));
    // The PIN view with the lock notice above it still fits without scrolling.
    await till.driver.findElement(By.css('[data-testid=tile-m1]')).click();
    await showsText(till, 'Введите PIN-код (6 цифр)');
    await shots(till, 'pin-after-lock', { fits: true });
    await till.driver.findElement(By.css('[data-testid=other-staff]')).click();
    await waitFor('the tiles again', () => till.driver.executeScript('return !!document.querySelector("[data-testid=tile-m1]")'));
  });

  it("another member's unfinished payment shows as a strip after login, and stays stored", async () => {
    const other = {
      membershipId: 'm2',
      name: 'Бауыржан',
      savedAt: Date.now(),
      cart: null,
      payment: { draft: { lines: [{ name: 'Чай' }] }, pending: [{ method: 'cash', amount: 250000 }] },
    };
    await inPage(till, `app.wip.save(${JSON.stringify(other)})`);
    await till.driver.findElement(By.css('[data-testid=tile-m1]')).click();
    await enterPin(till, PIN);
    await screenIs(till, 'main');
    await waitFor('the strip', async () => (await text(till)).replace(/[\u00a0\u202f]/g, ' ').includes('Незавершённый заказ Бауыржан: принято 2 500 ₸'));
    await showsText(till, 'Продолжить его может только Бауыржан — после входа со своим PIN-кодом.');
    // Without the refund right there is no reset.
    assert.equal(await till.driver.executeScript('return document.querySelector("[data-testid=discard-m2]")'), null);
    await shots(till, 'main-others-work', { fits: true });
    const kept = await inPage(till, `app.wip.all()`);
    assert.deepEqual(kept.map((e) => e.membershipId), ['m2']);
    await inPage(till, `app.wip.clear('m2')`);
    await till.driver.findElement(By.css('[data-testid=lock]')).click();
    await screenIs(till, 'login');
  });

  it('offline, the tiles come from the passes: a member never logged in here cannot be chosen', async () => {
    await cloud.control('/__fake/port-down');
    try {
      await till.fire('sync_wake');
      await showsText(till, 'Нет связи с сервером', 30_000);
      await waitFor('the offline tiles', () =>
        till.driver.executeScript(
          'const m2 = document.querySelector("[data-testid=tile-m2]"); const m1 = document.querySelector("[data-testid=tile-m1]"); return !!m1 && !m1.disabled && !!m2 && m2.disabled && m2.textContent.includes("Войдите со связью хотя бы раз")',
        ),
      );
      await shots(till, 'tiles-offline', { fits: true });
    } finally {
      await cloud.control('/__fake/port-up');
      await till.fire('sync_wake');
    }
    await showsText(till, 'На связи', 60_000);
  });

  // The work area is never empty: a member who may create orders lands on the new order, one with
  // no screen in this build sees why.
  it('after login the work area shows a screen at both sizes', async () => {
    for (const [member, pin, area, reason] of [
      ['m3', CREATOR_PIN, 'new-order', null],
      ['m1', PIN, 'none', 'no-screens'],
    ]) {
      await till.driver.findElement(By.css(`[data-testid=tile-${member}]`)).click();
      await enterPin(till, pin);
      await screenIs(till, 'main');
      await waitFor(`the ${area} work area with something in it`, () =>
        till.driver.executeScript(
          `const a = document.querySelector('[data-screen-area]'); return a?.dataset.screenArea === '${area}' && a.innerText.trim() !== '';`,
        ),
      );
      if (reason) {
        assert.equal(await till.driver.executeScript('return document.querySelector("[data-testid=no-screen]")?.dataset.reason ?? null'), reason);
      }
      await shots(till, `landing-${area}`);
      await till.driver.findElement(By.css('[data-testid=lock]')).click();
      await screenIs(till, 'login');
    }
  });

  it('locks after a pause of autoLockSeconds without input', async () => {
    await inPage(till, 'app.updateConfig((c) => ({ ...c, lock: { autoLockSeconds: 2 } }))');
    await till.driver.findElement(By.css('[data-testid=tile-m1]')).click();
    await enterPin(till, PIN);
    await screenIs(till, 'main');
    // Input restarts the pause.
    for (let i = 0; i < 3; i += 1) {
      await sleep(1000);
      await till.driver.findElement(By.css('body')).sendKeys('\uE00C');
    }
    assert.ok(await till.driver.executeScript('return !!document.querySelector("[data-screen=main]")'), 'still unlocked');
    await screenIs(till, 'login');
    await showsText(till, 'Касса заблокирована — выберите себя и введите PIN.');
  });

  it('the quit dialog opens over the crash view, and "Выйти" ends the program with 0', async () => {
    await till.driver.executeScript('window.__tillCrash("before quitting")');
    await screenIs(till, 'crash');
    await trayQuit();
    await showsText(till, 'Выйти из приложения?');
    await shots(till, 'quit-over-crash', { fits: true });
    await till.driver.findElement(By.xpath("//button[normalize-space()='Остаться']")).click();
    await waitFor('the dialog to close', async () => !(await text(till)).includes('Выйти из приложения?'));
    await till.driver.findElement(By.css('[data-testid=crash-restart]')).click();
    await screenIs(till, 'login');
    await trayQuit();
    await showsText(till, 'Выйти из приложения?');
    await till.driver.findElement(By.css('[data-testid=quit-confirm]')).click().catch(() => {});
    assert.equal(await till.waitForExit(15_000), 0);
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
  before(async () => {
    await bus.ready();
    till = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' } });
    await till.driver.manage().window().setRect({ width: 1280, height: 800 });
  });
  after(async () => {
    await till?.stop();
    bus?.stop();
  });

  it('waits with its own words, then shows the failure with a retry that waits again', async () => {
    await screenIs(till, 'boot');
    await showsText(till, 'Система ждёт подтверждения доступа к хранилищу ключей', 15_000);
    await showsText(till, 'Касса продолжит сама, как только доступ будет разрешён.');
    await shots(till, 'boot-waiting', { fits: true });
    assert.ok((await text(till)).includes('Касса продолжит сама'), 'still waiting after both screenshots');
    await waitFor('the retry button', () => till.driver.executeScript('return !!document.querySelector("[data-testid=boot-retry]")'), {
      timeoutMs: 30_000,
    });
    const failed = await text(till);
    assert.match(failed, /Не удалось прочитать ключ кассы из хранилища: /);
    assert.ok(!failed.includes('Касса продолжит сама'), 'no waiting hint after the failure');
    await shots(till, 'boot-failed', { fits: true });
    await till.driver.findElement(By.css('[data-testid=boot-retry]')).click();
    await showsText(till, 'Касса продолжит сама, как только доступ будет разрешён.', 15_000);
    assert.equal(await till.driver.executeScript('return document.querySelector("[data-testid=boot-retry]")'), null);
  });
});

describe('refusal bar in the window in instant mode', { skip }, () => {
  let cloud;
  let till;
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/pairing-code', { code: 'BAR1-BAR2', mode: 'rotating' });
    await cloud.control('/__fake/staff', { membershipId: 'm1', name: 'Айгуль Серикова', pin: PIN, grants: { 'orders.view': 'all' } });
    await cloud.control('/__fake/heartbeat', { capabilities: ['instant_ops'], settings: { instantActions: true } });
    // The server refuses every payment the till sends.
    await cloud.control('/__fake/op-outcome', {
      kind: 'payment.record',
      result: { status: 'rejected', rejection: { code: 'shift_closed', message: 'Смена уже закрыта' } },
    });
    till = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.caFile } });
    await till.ready();
    await till.driver.manage().window().setRect({ width: 1280, height: 800 });
    await waitFor('the page hooks', () => till.driver.executeScript('return !!window.__tillApp'));
    const paired = await till.invoke('device_pair', { server: cloud.url, code: 'BAR1-BAR2' });
    assert.equal(paired.ok, true, JSON.stringify(paired));
    await inPage(till, `app.completePairing(${JSON.stringify(cloud.url)}).then(() => app.finishAutostartOffer())`);
    await waitFor('the tiles', () => till.driver.executeScript('return !!document.querySelector("[data-testid=tile-m1]")'), { timeoutMs: 20_000 });
    await till.driver.findElement(By.css('[data-testid=tile-m1]')).click();
    await enterPin(till, PIN);
    await screenIs(till, 'main');
  });
  after(async () => {
    await till?.stop();
    await cloud?.stop();
  });

  it('a refused payment shows what it was, why, and calls the manager; retry sends it again; hide closes it', async () => {
    await waitFor('instant mode', () => inPage(till, 'app.instant'), { timeoutMs: 60_000 });
    const op = {
      opId: 'bar-op-1',
      idempotencyKey: 'bar-key-1',
      kind: 'payment.record',
      v: 1,
      entityKeys: ['order-bar'],
      payload: { id: 'pay-bar', orderId: 'order-bar', method: 'cash', amount: 100000 },
      display: { orderNumber: 7, currency: 'KZT' },
      actor: { membershipId: 'm1', passId: 'p1', proof: 'sig' },
      createdAt: Date.now(),
    };
    const queued = await till.invoke('outbox_enqueue', { op });
    assert.equal(queued.ok, true, JSON.stringify(queued));
    await till.fire('sync_wake');
    const bar = () => till.driver.executeScript('return document.querySelector("[data-testid=refusal-bar]")?.textContent ?? null');
    await waitFor('the refusal bar', async () => (await bar()) !== null, { timeoutMs: 30_000 });
    assert.equal(
      (await bar()).replace(/[\u00a0\u202f]/g, ' '),
      'Сервер не принял: Оплата 1 000 ₸, наличные · заказ 7 — Смена уже закрыта Позовите управляющего: это деньги.',
    );
    // No send queue screen yet: nothing offers to show it.
    assert.equal(await till.driver.executeScript('return document.querySelector("[data-testid=refusal-show]")'), null);
    await shots(till, 'main-refusal', { fits: true });
    const sent = async () => (await cloud.read('/__fake/log')).filter((r) => r.path === '/device-sync/ops').length;
    const before = await sent();
    await till.driver.findElement(By.css('[data-testid=refusal-retry]')).click();
    await waitFor('the operation sent again', async () => (await sent()) > before, { timeoutMs: 30_000 });
    await waitFor('refused again', async () => (await bar()) !== null, { timeoutMs: 30_000 });
    await till.driver.findElement(By.css('[data-testid=refusal-hide]')).click();
    await waitFor('no bar', async () => (await bar()) === null);
  });
});
