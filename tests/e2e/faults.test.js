// Faults a cafe meets, in the real window against the fake-cloud program: WebKit's web process
// ending during a payment (the page comes back, the member logs in again and finishes the payment,
// nothing is sent twice) and ending again and again (the native message, then the page back at the
// next retry); a fresh till whose server goes away before it loaded anything (every read answers
// the system's own sentence). The restart during an outage is in outage.test.js.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { startCloud, header } from './cloud.js';
import {
  startApp,
  skipReason,
  waitFor,
  pageRunner,
  pairAndLogin,
  pairDevice,
  screenshotDir,
  PAGE_APP,
  PAGE_SERVICES,
} from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const PIN = '735194';
const CASHIER = { membershipId: 'm1', name: 'Айгуль', pin: PIN, grants: { 'orders.pay': 'all', 'orders.create': 'all', 'orders.view': 'all' } };
const LOCATION = '00000000-0000-4000-8000-00000000a001';
const DISH = { id: '00000000-0000-4000-8000-00000000b345', name: 'Сет', price: 345_000 };

// A fake cloud with the set on its menu and the cashier, and a till paired with it whose cashier has
// logged in online.
async function startPairedTill(code) {
  const cloud = await startCloud();
  await cloud.control('/__fake/order-menu-item', { id: DISH.id, name: DISH.name, price: DISH.price });
  await cloud.control('/__fake/shift', { open: true });
  await cloud.control('/__fake/staff', CASHIER);
  const app = await startApp({ cloud });
  await app.ready('__tillApp', '__tillServices');
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  await pairAndLogin(app, cloud, { code, membershipId: CASHIER.membershipId, pin: PIN, inPage });
  return { cloud, app };
}

// ---- the web process ----

// The till's web process (a child of the till named WebKitWebProcess), or null.
function webProcess(app) {
  try {
    const pid = execFileSync('pgrep', ['-P', String(app.pid()), '-f', 'WebKitWebProcess']).toString().trim().split('\n')[0];
    return pid ? Number(pid) : null;
  } catch {
    return null;
  }
}

// Ends the web process as the system would (out of memory, a driver fault); answers its pid.
function killWebProcess(app) {
  const pid = webProcess(app);
  assert.ok(pid, 'the web process is running');
  process.kill(pid, 'SIGKILL');
  return pid;
}

// Waits until the till runs a web process other than `gone`.
const newWebProcess = (app, gone, timeoutMs = 30_000) =>
  waitFor('a new web process', () => {
    const pid = webProcess(app);
    return pid && pid !== gone ? pid : null;
  }, { timeoutMs });

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

// WebDriver drops its session when the page's process dies. A second driver takes the running
// till over through the inspector address the first one gave it, so the test goes on in the same
// window; answers what ends the second driver (and the first one's dropped session) after the test.
async function reattach(app) {
  const environ = readFileSync(`/proc/${app.pid()}/environ`, 'utf8').split('\0');
  const target = environ.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
  assert.ok(target, 'the till runs under a driver');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=${target}`], { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  await waitFor('the second driver', async () => {
    try {
      return (await fetch(`${url}/status`)).ok;
    } catch {
      return false;
    }
  });
  const caps = new Capabilities();
  caps.set('webkitgtk:browserOptions', {});
  const dropped = app.driver;
  app.driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
  // The first driver holds on to the dropped session until told: it would refuse the next test's.
  return {
    kill: async () => {
      await dropped.quit().catch(() => {});
      driver.kill();
    },
  };
}

// The X screen as it is (the native message is no part of the page, so WebDriver does not see it).
function screenGrab(name) {
  const file = path.join(screenshotDir, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// A counter order of one set, as the counter screen hands it to the payment screen.
const dishDraft = (key) => ({
  key,
  request: { locationId: LOCATION, type: 'pickup', source: 'pos', items: [{ menuItemId: DISH.id, qty: 1 }] },
  quote: {
    currency: 'KZT',
    type: 'pickup',
    lines: [{ menuItemId: DISH.id, name: DISH.name, unitPrice: DISH.price, qty: 1, total: DISH.price, modifiers: [] }],
    subtotal: DISH.price,
    deliveryFee: 0,
    total: DISH.price,
  },
});

describe('the web process ends', { skip }, () => {
  let cloud;
  let app;
  const drivers = [];
  const inPage = pageRunner(() => app, { s: PAGE_SERVICES, app: PAGE_APP });
  const { shows, click, appears, gone, keypad, closeToasts, shots } = screenOf(() => app, 'faults');
  const log = () => app.readLog() ?? '';

  before(async () => {
    ({ cloud, app } = await startPairedTill('FAULT-3'));
    await waitFor('the main shell and the payment hook', async () => (await inPage('return app.phase === "main" && !!s.open;')).v === true, {
      timeoutMs: 20_000,
    });
  });
  after(async () => {
    await app?.stop();
    for (const d of drivers) await d.kill();
    await cloud?.stop();
  });

  it('during a payment: the page comes back, the member logs in, finishes the payment, and nothing is sent twice', async () => {
    const draft = dishDraft('till:00000000-0000-4000-8000-0000000f0003');
    await cloud.control('/__fake/clear-log');
    await closeToasts();
    assert.equal((await inPage('s.open.payment(args[0]);', { draft })).ok, true);
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await click('pay-method-card');
    await click('payment-other-sum');
    await keypad('1000');
    await click('payment-pay');
    await shows('Карта: 1 000 ₸ принято');
    // The taken part is kept on the till (the member's work in progress) a moment after the screen
    // says so; the process ends once it is.
    await waitFor('the taken part kept on the till', async () => {
      const kept = await app.invoke('ldb_meta_get', { key: 'work_in_progress' });
      return typeof kept.value === 'string' && JSON.parse(kept.value).m1?.payment?.pending?.some((p) => p.amount === 100_000);
    });

    const killed = killWebProcess(app);
    await newWebProcess(app, killed);
    drivers.push(await reattach(app));
    await app.ready('__tillApp', '__tillServices');
    await waitFor('the login screen', async () => (await inPage('return app.phase;')).v === 'staff', { timeoutMs: 20_000 });
    await shots('page-back');
    const ended = log().split('\n').filter((l) => l.includes('[window] the web process ended'));
    assert.equal(ended.length, 1, log());
    assert.match(ended[0], /ERROR \[window\] the web process ended \(crashed\): loading the page again$/);

    assert.equal((await inPage('await app.loginOnline("m1", args[0]);', PIN)).ok, true);
    await shows('Оплата не была завершена: уже принято 1 000 ₸. Завершите её.');
    await appears('[data-testid=payment-screen][data-loaded=true]');
    await closeToasts();
    await click('pay-method-cash');
    await keypad('3000');
    await click('payment-pay');
    await shows('Сдача 550');
    await gone('payment-screen');

    const posts = await cloud.requests('/core/orders', 'POST');
    assert.equal(posts.length, 1);
    assert.equal(header(posts[0], 'idempotency-key'), draft.key);
    assert.deepEqual(JSON.parse(posts[0].body).payments, [
      { method: 'card', amount: 100_000 },
      { method: 'cash', amount: 245_000, received: 300_000 },
    ]);
    // No request went out twice: every write carries a key of its own.
    const writes = (await cloud.read('/__fake/log')).filter((r) => r.method !== 'GET' && header(r, 'idempotency-key'));
    const keys = writes.map((r) => `${r.method} ${r.path} ${header(r, 'idempotency-key')}`);
    assert.deepEqual(keys, [...new Set(keys)]);
  });
});

describe('the web process ends again and again', { skip }, () => {
  let cloud;
  let app;
  const drivers = [];
  const RETRY_MS = 8000;
  const log = () => app.readLog() ?? '';
  const lines = (part) => log().split('\n').filter((l) => l.includes(part));

  before(async () => {
    cloud = await startCloud();
    app = await startApp({ cloud, env: { TILL_AUTOMATION_WEB_RETRY_MS: String(RETRY_MS) } });
    await app.ready('__tillApp');
  });
  after(async () => {
    await app?.stop();
    for (const d of drivers) await d.kill();
    await cloud?.stop();
  });

  it('is loaded again three times, then the native message names the log file until a retry brings the page back', async () => {
    // Each end is written down, the page is loaded again, and its load is written down too.
    for (let i = 1; i <= 3; i++) {
      const gone = killWebProcess(app);
      await newWebProcess(app, gone);
      await waitFor(`the page back, ${i}`, () => lines('[window] the page is back').filter((l) => l.endsWith('back')).length === i, {
        timeoutMs: 30_000,
      });
    }
    // The fourth end within the period: the message instead of a fourth reload.
    const fourth = killWebProcess(app);
    await waitFor('the message written down', () => lines('ended too often').length === 1);
    assert.equal(webProcess(app), null, 'no page loaded while the message is up');
    screenGrab('faults-page-down-message');
    // At the retry the page comes back, and the message goes.
    await newWebProcess(app, fourth, RETRY_MS * 3);
    await waitFor('the page back after the message', () => lines('the page is back after the message').length === 1, { timeoutMs: RETRY_MS * 3 });
    assert.equal(lines('loading the page again after the message').length, 1);
    drivers.push(await reattach(app));
    await app.ready('__tillApp');
    assert.equal(lines('[window] the web process ended').length, 4);
    assert.equal(lines('ERROR [window] the web process ended').length, 4);
  });
});

describe('a fresh till whose server goes away before it loaded anything', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });

  before(async () => {
    cloud = await startCloud();
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairDevice(app, cloud, 'FAULT-5');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it("answers every reference read with the system's own sentence, never the transport's text", async () => {
    await cloud.control('/__fake/port-down');
    assert.equal((await inPage('await app.completePairing(args[0]);', cloud.url)).ok, true);
    for (const [read, text] of [
      ['menu()', 'Нет связи, а меню на этой кассе ещё не загружалось.'],
      ['availability(args[0])', 'Нет связи, а стоп-лист на этой кассе ещё не загружался.'],
      ['floor(args[0])', 'Нет связи, а схема зала на этой кассе ещё не загружалась.'],
      ['deliveryZones(args[0])', 'Нет связи, а зоны доставки на этой кассе ещё не загружались.'],
      ['orders(args[0])', 'Нет связи, а заказы на этой кассе ещё не загружались.'],
      ['staffList()', 'Нет связи — список сотрудников ещё не загружался.'],
      ['roster()', 'Нет связи — список сотрудников ещё не загружался.'],
      ['currentShift()', 'Нет связи — смена на этой кассе ещё не загружалась.'],
    ]) {
      const answer = await inPage(`return await app.api.${read};`, LOCATION);
      assert.deepEqual({ ok: answer.ok, name: answer.name, e: answer.e }, { ok: false, name: 'OfflineError', e: text }, read);
    }
  });
});
