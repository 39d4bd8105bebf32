// The settings screen in the real window against the fake cloud: the device gate for a cashier
// (manager's approval online and offline, closed again on leaving), every section for a manager,
// each switch and list reaching the settings file, Kazakh at once, lite mode on the page, start at
// login and the journal, the connection and readiness sections online and offline, and saves that
// fail for want of rights on the data folder. Screenshots of every section at both sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startCloud } from './cloud.js';
import { connectionIs, pageRunner, pairAndLogin, skipReason, startApp, waitFor } from './helpers.js';
import { screenOf } from './screen.js';
import { CASHIER, MANAGER, downloadsAt, loginAs, settingsSteps } from './settings-steps.js';

const skip = skipReason() ?? false;

let cloud;
let app;
const inPage = pageRunner(() => app);
const screen = screenOf(() => app, 'settings');
const s = settingsSteps(() => app, screen);

const ALL = [
  'Язык интерфейса',
  'Синхронизация',
  'Принтеры',
  'Чеки гостю',
  'Блокировка',
  'Принтер-заглушка для проверки',
  'Связь',
  'Работа без связи',
  'Меню на кассе',
  'Плитки столов',
  'Лёгкий режим',
  'Экран',
  'Автозапуск',
  'Журнал',
  'Касса',
];
const LOCKED = ['Язык интерфейса', 'Синхронизация', 'Оборудование и касса', ...ALL.slice(6, 12), 'Журнал', 'Касса'];

async function approveWithKeypad(pin) {
  await screen.shows('Нужно подтверждение менеджера');
  await screen.shows(`${MANAGER.name}, введите свой PIN.`);
  await screen.keypad(pin);
  await screen.tap('Подтвердить');
  await screen.gone('[role=dialog]');
}

describe('the settings screen', { skip }, () => {
  let downloads;
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    for (const m of [CASHIER, MANAGER]) await cloud.control('/__fake/staff', m);
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    downloads = downloadsAt(app, path.join(app.dir, 'Downloads'));
    mkdirSync(downloads, { recursive: true });
    await pairAndLogin(app, cloud, { code: 'SETTINGS-1', inPage });
    // The manager logged in here once: an offline approval finds the pass.
    await loginAs(app, inPage, MANAGER);
    await loginAs(app, inPage, CASHIER);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a cashier sees eleven panels: the gate in place of the equipment, no start at login, a full-screen switch for the manager', async () => {
    await s.openSettings();
    assert.deepEqual(await s.panels(), LOCKED);
    await s.panelShows('Оборудование и касса', 'Принтеры, чек гостю, автоблокировку, тестовый принтер, полный экран, автозапуск и отвязку кассы меняет менеджер.');
    await s.panelShows('Экран', 'Меняет менеджер');
    await s.switchShows('Экран', 'На весь экран', { checked: true, disabled: true });
    await s.panelShots('gate', 'Оборудование и касса');
  });

  it('a manager approves online: the equipment and start at login open; the server saw devices.manage without an order', async () => {
    await s.tapIn('Оборудование и касса', 'Открыть с PIN менеджера');
    await screen.shows('Настройки кассы: нужно право на настройку кассы и оборудования.');
    await screen.shots('approval', { before: async () => {} });
    await approveWithKeypad(MANAGER.pin);
    assert.deepEqual(await s.panels(), ALL);
    const [approval] = (await cloud.requests('/device-auth/approvals', 'POST')).slice(-1);
    const body = JSON.parse(approval.body);
    assert.equal(body.permission, 'devices.manage');
    assert.equal(body.membershipId, MANAGER.membershipId);
    assert.equal('orderId' in body, false);
    await s.switchShows('Экран', 'На весь экран', { checked: true, disabled: false });
  });

  it('leaving the screen closes the gate again', async () => {
    await s.openScreen('Новый заказ');
    await screen.gone('section[aria-labelledby]');
    await s.openSettings();
    assert.deepEqual(await s.panels(), LOCKED);
  });

  it('offline, the manager approves from the pass kept on this till', async () => {
    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    await s.tapIn('Оборудование и касса', 'Открыть с PIN менеджера');
    await approveWithKeypad(MANAGER.pin);
    assert.deepEqual(await s.panels(), ALL);
    // No approval was asked of the server.
    await cloud.control('/__fake/port-up');
    await connectionIs(inPage, 'online');
    assert.equal((await cloud.requests('/device-auth/approvals', 'POST')).length, 1);
  });

  it('the manager sees every section; each switch and list reaches the settings file', async () => {
    await loginAs(app, inPage, MANAGER);
    await s.openSettings();
    assert.deepEqual(await s.panels(), ALL);

    await s.choose('Блокировать без касаний', 'Через 30 с');
    await s.configHas('the lock after 30 s', (c) => c.lock?.autoLockSeconds === 30);
    // The screenshots and the cases after this one touch nothing for a while: on a busy machine
    // 30 s without a touch would lock the till under them.
    await s.choose('Блокировать без касаний', 'Не блокировать');
    await s.configHas('no lock', (c) => c.lock?.autoLockSeconds === 0);
    await s.pick('Меню на кассе', 'С фото');
    await s.configHas('menu photos', (c) => c.menuPhotos === true);
    await s.pick('Плитки столов', 'С заказом');
    await s.configHas('order tiles', (c) => c.floorOrders === true);
    await s.flip('Чеки гостю', 'Печатать чек сразу после оплаты');
    await s.configHas('receipts not printed at once', (c) => c.receipts?.autoPrint === false);
    // With no choice stored the switch shows the native default: on.
    await s.switchShows('Экран', 'На весь экран', { checked: true, disabled: false });
    await s.flip('Экран', 'На весь экран');
    await s.configHas('full screen off', (c) => c.fullscreen === false);
    await s.switchShows('Экран', 'На весь экран', { checked: false, disabled: false });
    for (const [title, section] of [
      ['language', 'Язык интерфейса'],
      ['sync', 'Синхронизация'],
      ['printers', 'Принтеры'],
      ['receipts', 'Чеки гостю'],
      ['lock', 'Блокировка'],
      ['stub', 'Принтер-заглушка для проверки'],
      ['menu-view', 'Меню на кассе'],
      ['floor-tiles', 'Плитки столов'],
      ['screen', 'Экран'],
      ['till', 'Касса'],
    ]) {
      await s.panelShots(title, section);
    }
  });

  it('lite mode: the page follows the choice and the state line tells why', async () => {
    const lite = () => app.driver.executeScript('return document.documentElement.hasAttribute("data-lite")');
    await s.pick('Лёгкий режим', 'Вкл');
    await s.configHas('lite mode on', (c) => c.liteMode === 'on');
    await s.panelShows('Лёгкий режим', 'Сейчас включён');
    assert.equal(await lite(), true);
    await s.panelShots('lite-on', 'Лёгкий режим');
    await s.pick('Лёгкий режим', 'Выкл');
    await s.panelShows('Лёгкий режим', 'Сейчас выключен');
    await waitFor('the page without lite mode', async () => !(await lite()));
    await (await app.driver.executeScript(
      `const l = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Без фото в меню'); return document.getElementById(l.htmlFor);`,
    )).click();
    await s.configHas('no photos in lite mode', (c) => c.liteNoPhotos === true && c.liteMode === 'off');
    await s.pick('Лёгкий режим', 'Авто');
    await s.configHas('lite mode auto', (c) => c.liteMode === 'auto');
    await s.panelShots('lite', 'Лёгкий режим');
  });

  it('start at login and the journal', async () => {
    const entry = path.join(app.env.XDG_CONFIG_HOME, 'autostart', 'kz.velmor.revor.desktop');
    await waitFor('start at login read', async () => (await s.switchState('Автозапуск', 'Запускать кассу при включении компьютера')).disabled === false);
    await s.flip('Автозапуск', 'Запускать кассу при включении компьютера');
    await waitFor('the autostart entry', () => existsSync(entry));
    await waitFor('the switch on', async () => (await s.switchState('Автозапуск', 'Запускать кассу при включении компьютера')).checked);
    await s.panelShots('autostart', 'Автозапуск');
    await s.flip('Автозапуск', 'Запускать кассу при включении компьютера');
    await waitFor('no autostart entry', () => !existsSync(entry));

    await s.tapIn('Журнал', 'Сохранить журнал в файл');
    const toast = await s.toastShows('Журнал сохранён: ');
    const saved = toast.slice(toast.indexOf(': ') + 2);
    assert.equal(path.dirname(saved), downloads);
    assert.match(readFileSync(saved, 'utf8'), /start/);
    await s.panelShots('journal', 'Журнал');
    await screen.closeToasts();
  });

  it('Kazakh at once, saved', async () => {
    await screen.click('language-kk');
    await screen.shows('Баптаулар');
    await screen.shows('Интерфейс тілі');
    await s.configHas('Kazakh', (c) => c.language === 'kk');
    await screen.shots('kazakh', { before: () => app.driver.executeScript('document.querySelector("[data-screen-area]")?.parentElement?.scrollTo(0, 0)') });
    await screen.click('language-ru');
    await screen.shows('Настройки');
    await s.configHas('Russian', (c) => c.language === 'ru');
  });

  it('connection and readiness online, then offline', async () => {
    await s.panelShows('Связь', `Сервер\n${cloud.url}`);
    await s.panelShows('Связь', 'Состояние\nНа связи');
    await s.panelShows('Связь', 'Версия\ndesktop 1.0.0');
    const info = (await app.invoke('system_info')).value;
    await s.panelShows('Связь', `Встроенный браузер\n${info.webview} ${info.webviewVersion}`);
    assert.doesNotMatch(await s.panelText('Связь'), /устарел/);
    await s.panelShows('Работа без связи', 'Меню\n');
    await s.panelShows('Работа без связи', 'Не отправлено\nничего');
    await s.panelShows('Работа без связи', 'Последняя досылка\n—');
    await s.panelShows('Работа без связи', `${CASHIER.name}\nдо `);
    await s.panelShows('Работа без связи', `${MANAGER.name}\nдо `);
    await s.panelShots('connection', 'Связь');
    await s.panelShots('offline-readiness', 'Работа без связи');

    await cloud.control('/__fake/port-down');
    await connectionIs(inPage, 'offline');
    await s.panelShows('Связь', 'Состояние\nНет связи');
    await s.panelShows('Связь', 'Ошибка\n');
    await s.panelShots('connection-offline', 'Связь');
    await cloud.control('/__fake/port-up');
    await connectionIs(inPage, 'online');
    await s.panelShows('Связь', 'Состояние\nНа связи');
    assert.doesNotMatch(await s.panelText('Связь'), /Ошибка\n/);
  });

  it('a settings file that cannot be written: each save shows the native text and the window keeps the saved value', async () => {
    const blocker = path.join(app.dataFolder, 'config.json.tmp');
    mkdirSync(blocker);
    try {
      const before = s.readConfig();
      await s.pick('Меню на кассе', 'Компактно');
      await s.toastShows('Не удалось сохранить настройки: Is a directory');
      await waitFor('the saved choice again', () => s.picked('Меню на кассе', 'С фото'));
      await screen.closeToasts();
      await screen.click('language-kk');
      await s.toastShows('Не удалось сохранить настройки: Is a directory');
      await screen.shows('Язык интерфейса');
      assert.deepEqual(s.readConfig(), before);
      await screen.closeToasts();
    } finally {
      rmSync(blocker, { recursive: true, force: true });
    }
  });

  it('a Downloads folder that is missing: the journal is not saved, and says why', async () => {
    downloadsAt(app, path.join(mkdtempSync(path.join(tmpdir(), 'till-gone-')), 'missing'));
    try {
      await s.tapIn('Журнал', 'Сохранить журнал в файл');
      const toast = await s.toastShows('Журнал не сохранён');
      assert.match(toast, /Журнал не сохранён: No such file or directory/);
      assert.deepEqual(readdirSync(downloads).filter((f) => f.includes('journal')).length, 1);
      await screen.closeToasts();
    } finally {
      downloadsAt(app, downloads);
    }
  });

  it('a pass that failed to seal shows in the readiness section after a restart', async () => {
    const at = Date.now() - 60_000;
    await app.invoke('ldb_meta_set', {
      entries: { pass_seal_error: JSON.stringify([{ membershipId: CASHIER.membershipId, name: CASHIER.name, reason: 'Хранилище ключей недоступно.', at }]) },
    });
    await app.stop({ keepFolders: true });
    app = await startApp({ cloud, reuse: app });
    await app.ready('__tillApp');
    await waitFor('the login screen', async () => (await inPage('return app.phase;')).v === 'staff', { timeoutMs: 30_000 });
    await loginAs(app, inPage, MANAGER);
    await s.openSettings();
    await s.panelShows('Работа без связи', `Вход без связи для ${CASHIER.name} не подготовлен: хранилище ключей недоступно. Войдите ещё раз со связью. (`);
    await s.panelShots('seal-issue', 'Работа без связи');
  });
});
