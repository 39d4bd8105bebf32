// Printers on the settings screen in the real window: the stub printer started, added as a
// printer and catching the test page and the sample (the 21st receipt drops the oldest), busy and
// bad ports; a network printer on a TCP listener of the test, saved trimmed and tested; system
// printers of the private cupsd (raw queues to the test's listener: the default one, a disabled
// one holding a job, a queue removed later); the guest receipt printer.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startCloud } from './cloud.js';
import { pageRunner, pairAndLogin, skipReason, startApp, waitFor } from './helpers.js';
import { screenOf } from './screen.js';
import { MANAGER, loginAs, settingsSteps } from './settings-steps.js';

const skip = skipReason() ?? false;
const cups = process.env.TILL_TEST_CUPS ? false : 'no private cupsd';

let cloud;
let app;
const inPage = pageRunner(() => app);
const screen = screenOf(() => app, 'printers');
const s = settingsSteps(() => app, screen);

/** A TCP listener on 127.0.0.1 that keeps what each connection sent. */
async function listener() {
  const got = [];
  const server = net.createServer((socket) => {
    const parts = [];
    socket.on('data', (d) => parts.push(d));
    socket.on('end', () => got.push(Buffer.concat(parts)));
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    got,
    text: () => got.map((b) => new TextDecoder('ibm866').decode(b)).join('\n'),
    close: () => new Promise((r) => server.close(r)),
  };
}

/** A port nothing listens on now. */
async function freePort() {
  const l = await listener();
  await l.close();
  return l.port;
}

const stubReceipts = async () => (await app.invoke('stub_receipts')).value ?? [];
const printers = () => s.readConfig()?.printers ?? [];

describe('printers on the settings screen', { skip }, () => {
  let tcp;
  let stubPort;
  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/shift', { open: true });
    await cloud.control('/__fake/staff', MANAGER);
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'PRINTERS-1', inPage });
    await loginAs(app, inPage, MANAGER);
    await app.invoke('stub_clear');
    tcp = await listener();
    await s.openSettings();
  });
  after(async () => {
    await tcp?.close();
    await app?.stop();
    await cloud?.stop();
  });

  it('the stub printer starts on its port, is saved, and is added as a printer once', async () => {
    stubPort = await freePort();
    await s.fill('Порт', String(stubPort));
    await s.flip('Принтер-заглушка для проверки');
    await s.panelShows('Принтер-заглушка для проверки', `Работает на 127.0.0.1:${stubPort}`);
    await s.configHas('the stub on', (c) => c.stub?.enabled === true && c.stub.port === stubPort);
    await s.tapIn('Принтер-заглушка для проверки', 'Добавить как принтер');
    await s.configHas('the stub as a printer', (c) => c.printers?.length === 1);
    assert.deepEqual(
      (({ name, connection, host, port, codepage, codepageTable, width, cut, stations, kitchenDefault, checkPaper }) => ({
        name, connection, host, port, codepage, codepageTable, width, cut, stations, kitchenDefault, checkPaper,
      }))(printers()[0]),
      { name: 'Принтер-заглушка', connection: 'network', host: '127.0.0.1', port: stubPort, codepage: 'cp866', codepageTable: null, width: 32, cut: true, stations: [], kitchenDefault: true, checkPaper: false },
    );
    await s.tapIn('Принтер-заглушка для проверки', 'Добавить как принтер');
    await s.toastShows('Заглушка уже есть в списке принтеров');
    assert.equal(printers().length, 1);
    await s.panelShows('Принтеры', `Принтер-заглушка\n127.0.0.1:${stubPort} · CP866 (таблица 17) · 58 мм · с отрезкой`);
    await screen.closeToasts();
  });

  it('a test from the list prints the test page, then the sample; the row prints', async () => {
    await s.tapIn('Принтеры', 'Пробная печать');
    await s.toastShows('«Принтер-заглушка»: пробная страница отправлена');
    await s.panelShows('Принтеры', 'Печатает');
    const got = await waitFor('two receipts', async () => ((await stubReceipts()).length === 2 ? stubReceipts() : null));
    // Newest first: the sample after the test page.
    assert.equal(got[0].lines.some((l) => l.includes('*** ОБРАЗЕЦ ***')), true, got[0].lines.join('\n'));
    assert.equal(got[1].lines.some((l) => l.includes('ПРОВЕРКА ПЕЧАТИ')), true, got[1].lines.join('\n'));
    await s.panelShows('Принтер-заглушка для проверки', 'Полученные чеки (2)');
    const caption = new RegExp(`\\d\\d:\\d\\d · ${got[0].bytes.toLocaleString('ru-RU').replace(/\s/g, ' ')} байт(а)? · отрезан`);
    assert.match(await s.panelText('Принтер-заглушка для проверки'), caption);
    await s.panelShots('printers-printing', 'Принтеры');
    await s.panelShots('stub-receipts', 'Принтер-заглушка для проверки');
    await screen.closeToasts();
  });

  it('a test from the dialog prints the test page only', async () => {
    await s.tapIn('Принтеры', 'Изменить');
    await screen.shows('Адрес принтера обычно печатается на странице самотеста');
    await screen.shots('dialog-network');
    await screen.tap('Пробная печать');
    await s.toastShows('«Принтер-заглушка»: пробная страница отправлена');
    const got = await waitFor('a third receipt', async () => ((await stubReceipts()).length === 3 ? stubReceipts() : null));
    assert.equal(got[0].lines.some((l) => l.includes('ПРОВЕРКА ПЕЧАТИ')), true);
    await screen.tap('Отмена');
    await screen.gone('[role=dialog]');
    await screen.closeToasts();
  });

  it('the 21st receipt drops the oldest; clearing empties the list', async () => {
    for (let n = 4; n <= 21; n++) {
      const r = await app.invoke('print_document', { printerId: printers()[0].id, lines: [`Чек ${n}`], documentKind: 'kitchen_ticket' });
      assert.equal(r.ok, true, JSON.stringify(r));
    }
    await s.panelShows('Принтер-заглушка для проверки', 'Чек 21');
    const text = await s.panelText('Принтер-заглушка для проверки');
    assert.match(text, /Полученные чеки \(20\)/);
    // The first test page went; the dialog's stays.
    assert.equal(text.split('ПРОВЕРКА ПЕЧАТИ').length - 1, 1);
    assert.match(text, /\*\*\* ОБРАЗЕЦ \*\*\*/);
    await s.tapIn('Принтер-заглушка для проверки', 'Очистить');
    await waitFor('no receipts', async () => !(await s.panelText('Принтер-заглушка для проверки')).includes('Полученные чеки'));
  });

  it('busy and bad ports start nothing and save nothing', async () => {
    await s.flip('Принтер-заглушка для проверки');
    await s.panelShows('Принтер-заглушка для проверки', 'Выключена');
    await s.configHas('the stub off', (c) => c.stub?.enabled === false);
    const held = await listener();
    try {
      await s.fill('Порт', String(held.port));
      await s.flip('Принтер-заглушка для проверки');
      await s.panelShows('Принтер-заглушка для проверки', `Порт ${held.port} уже занят — выберите другой`);
      assert.equal(s.readConfig().stub.enabled, false);
      assert.deepEqual((await s.switchState('Принтер-заглушка для проверки', null)).checked, false);
      await s.panelShots('stub-busy', 'Принтер-заглушка для проверки');
    } finally {
      await held.close();
    }
    await s.fill('Порт', '70000');
    await s.flip('Принтер-заглушка для проверки');
    await s.panelShows('Принтер-заглушка для проверки', 'Порт от 1 до 65535');
    assert.equal((await app.invoke('stub_status')).value.running, false);
    assert.deepEqual(s.readConfig().stub, { enabled: false, port: stubPort });
    // Back on for the tests after.
    await s.fill('Порт', String(stubPort));
    await s.flip('Принтер-заглушка для проверки');
    await s.panelShows('Принтер-заглушка для проверки', `Работает на 127.0.0.1:${stubPort}`);
  });

  it('a network printer is refused until valid, then saved trimmed; its test reaches the printer twice', async () => {
    await s.tapIn('Принтеры', 'Добавить принтер');
    await screen.shows('Адрес принтера обычно печатается на странице самотеста');
    await s.fill('Название', '   ');
    await screen.tap('Сохранить');
    await screen.shows('Введите название');
    await screen.shows('Введите IP-адрес принтера, например 192.168.1.50');
    await screen.shots('dialog-errors');
    assert.equal(printers().length, 1);
    await s.fill('Название', '  Бар  ');
    await s.fill('IP-адрес', ' 127.0.0.1 ');
    await s.fill('Порт', String(tcp.port));
    assert.equal(await s.fieldValue('IP-адрес'), '127.0.0.1');
    await screen.tap('Сохранить');
    await screen.gone('[role=dialog]');
    const bar = (await s.configHas('the bar printer', (c) => c.printers?.length === 2)).printers[1];
    assert.deepEqual(
      { name: bar.name, host: bar.host, port: bar.port, connection: bar.connection, codepageTable: bar.codepageTable, width: bar.width },
      { name: 'Бар', host: '127.0.0.1', port: tcp.port, connection: 'network', codepageTable: null, width: 48 },
    );
    const answer = (await app.invoke('config_get')).value.printers[1];
    assert.equal(answer.name, 'Бар');
    await s.panelShows('Принтеры', `Бар\n127.0.0.1:${tcp.port} · CP866 (таблица 17) · 80 мм · с отрезкой`);
    const before = tcp.got.length;
    const tests = await app.driver.executeScript(
      `const p = [...document.querySelectorAll('section[aria-labelledby]')].find((s) => s.querySelector('h2')?.textContent === 'Принтеры');
       return [...p.querySelectorAll('li')].find((li) => li.textContent.startsWith('Бар')).querySelector('button');`,
    );
    await tests.click();
    await s.toastShows('«Бар»: пробная страница отправлена');
    await waitFor('the test page and the sample at the listener', () => tcp.got.length >= before + 2);
    assert.match(tcp.text(), /ПРОВЕРКА ПЕЧАТИ/);
    assert.match(tcp.text(), /\*\*\* ОБРАЗЕЦ \*\*\*/);
    await screen.closeToasts();
  });

  it('the guest receipt printer: the chosen one, else the first', async () => {
    assert.deepEqual(await s.options('Принтер для чеков'), [`Принтер-заглушка · 127.0.0.1:${stubPort}`, `Бар · 127.0.0.1:${tcp.port}`]);
    await s.choose('Принтер для чеков', `Бар · 127.0.0.1:${tcp.port}`);
    const bar = printers()[1];
    await s.configHas('the bar as receipt printer', (c) => c.receipts?.printerId === bar.id);
    await s.panelShots('receipt-printer', 'Чеки гостю');
  });

  describe('system printers of the spooler', { skip: cups }, () => {
    const lp = (...args) => execFileSync(args[0], args.slice(1), { stdio: 'pipe' });
    before(() => {
      lp('lpadmin', '-p', 'till_set_a', '-E', '-v', `socket://127.0.0.1:${tcp.port}`);
      lp('lpadmin', '-d', 'till_set_a');
      lp('lpadmin', '-p', 'till_set_b', '-E', '-v', 'socket://127.0.0.1:9');
      lp('cupsdisable', 'till_set_b');
      const job = path.join(mkdtempSync(path.join(tmpdir(), 'till-job-')), 'job.bin');
      writeFileSync(job, 'held\n');
      lp('lp', '-d', 'till_set_b', '-o', 'raw', job);
    });
    after(() => {
      for (const q of ['till_set_a', 'till_set_b']) {
        try {
          lp('lpadmin', '-x', q);
        } catch {
          // already gone
        }
      }
    });

    it('the picker lists the queues with default, problem and jobs; a system printer tests at its queue', async () => {
      await s.tapIn('Принтеры', 'Добавить принтер');
      await screen.click('#printer-connection-system');
      await screen.shows('Принтер по USB сначала устанавливают в системе');
      const labels = await waitFor('the system printers', async () => {
        const o = await s.options('Принтер в системе');
        return o.length >= 2 ? o : null;
      });
      assert.ok(labels.includes('till_set_a · по умолчанию'), labels.join(' | '));
      assert.ok(labels.includes('till_set_b · очередь печати приостановлена в системе · в очереди: 1'), labels.join(' | '));
      await s.choose('Принтер в системе', 'till_set_a · по умолчанию');
      await s.fill('Название', 'Касса USB');
      await screen.shots('dialog-system');
      await screen.tap('Сохранить');
      await screen.gone('[role=dialog]');
      // The row's state line ("Печатает") comes between the name and the details once the queue is
      // read, which may be before or after this look: each is checked on its own.
      await s.panelShows('Принтеры', 'Касса USB\n');
      await s.panelShows('Принтеры', 'USB · till_set_a · CP866 (таблица 17) · 80 мм · с отрезкой');
      const before = tcp.got.length;
      const tests = await app.driver.executeScript(
        `const p = [...document.querySelectorAll('section[aria-labelledby]')].find((s) => s.querySelector('h2')?.textContent === 'Принтеры');
         return [...p.querySelectorAll('li')].find((li) => li.textContent.startsWith('Касса USB')).querySelector('button');`,
      );
      await tests.click();
      await s.toastShows('«Касса USB»: пробная страница отправлена');
      await waitFor('the test page through the queue', () => tcp.got.length >= before + 2, { timeoutMs: 30_000 });
      await screen.closeToasts();
    });

    it('a disabled queue shows its problem on the row and the strip; a removed one reads "не найден"', async () => {
      await s.tapIn('Принтеры', 'Добавить принтер');
      await screen.click('#printer-connection-system');
      await waitFor('the system printers', async () => (await s.options('Принтер в системе')).length >= 2);
      await s.choose('Принтер в системе', 'till_set_b · очередь печати приостановлена в системе · в очереди: 1');
      await s.fill('Название', 'Бар USB');
      await screen.shows('«till_set_b»: очередь печати приостановлена в системе');
      await screen.tap('Сохранить');
      await screen.gone('[role=dialog]');
      await s.panelShows('Принтеры', 'Принтер «Бар USB»: очередь печати приостановлена в системе', 15_000);
      await screen.shows('Ошибка печати: Бар USB', 15_000);
      await screen.shots('printers-problem', {
        before: () =>
          app.driver.executeScript(
            `[...document.querySelectorAll('li')].find((li) => li.textContent.startsWith('Бар USB'))?.scrollIntoView({ block: 'center' });`,
          ),
      });

      lp('lpadmin', '-x', 'till_set_b');
      const edit = await app.driver.executeScript(
        `const p = [...document.querySelectorAll('section[aria-labelledby]')].find((s) => s.querySelector('h2')?.textContent === 'Принтеры');
         return [...[...p.querySelectorAll('li')].find((li) => li.textContent.startsWith('Бар USB')).querySelectorAll('button')].find((b) => b.textContent === 'Изменить');`,
      );
      await edit.click();
      await screen.shows('Принтер «till_set_b» не найден в системе');
      assert.ok((await s.options('Принтер в системе')).includes('till_set_b · не найден'));
      await screen.shots('dialog-system-missing');
      await screen.tap('Отмена');
      await screen.gone('[role=dialog]');
    });
  });
});
