// One clock in the real window: the computer keeps UTC while the cafe is in Almaty (UTC+5). A round
// sent to the kitchen reads the same time of day on the table screen, in the floor's peek and on
// its kitchen ticket; the precheck, the receipt, the settings' connection times and the shift
// screen write Almaty's wall clock as well, its date included.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairAndLogin, PAGE_APP } from './helpers.js';
import { screenOf } from './screen.js';
import { settingsSteps } from './settings-steps.js';
import { STAFF, floorSetup } from './tables_world.js';

const skip = skipReason() ?? false;

// Almaty's wall clock of an instant: UTC+5 all year since March 2024.
const almaty = (ms) => new Date(ms + 5 * 3_600_000).toISOString().slice(11, 16);
// The wall-clock minutes a span of the test may show (a minute may turn while it runs).
const minutesOf = (from, to) => {
  const out = new Set();
  for (let t = from - 60_000; t <= to + 60_000; t += 30_000) out.add(almaty(t));
  return out;
};

describe('one clock: a cafe in Almaty on a computer that keeps UTC', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const screen = screenOf(() => app, 'clock');
  const { text, shows, click, appears, tap, closeToasts } = screen;
  const settings = settingsSteps(() => app, screen);
  const stubText = async () => ((await app.invoke('stub_receipts')).value ?? []).map((r) => r.lines.join('\n'));
  const tileOf = (name) =>
    waitFor(`the tile of table ${name}`, async () => (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null);
  const roundTime = (scope) =>
    app.driver.executeScript(
      'return document.querySelector(arguments[0] + " [data-slot=round-block] header p span")?.textContent ?? null;',
      scope,
    );
  let started;

  before(async () => {
    started = Date.now();
    cloud = await startCloud();
    await floorSetup(cloud);
    app = await startApp({ cloud, env: { TZ: 'UTC' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'CLK-1', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
    const printer = await app.stubPrinter();
    const next = await app.configure((c) => ({
      ...c,
      printers: [printer('receipt', { name: 'Чеки', kitchenDefault: false }), printer('kitchen', { name: 'Кухня', kitchenDefault: true })],
      receipts: { ...c.receipts, autoPrint: true, printerId: 'receipt' },
    }));
    await inPage('await app.updateConfig(() => args[0]);', next);
    await appears('[data-screen=floor]');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('a round reads Almaty\'s time of its send on the table screen, in the peek and on the kitchen ticket', async () => {
    await (await tileOf('2')).click();
    await appears('guests-dialog');
    await click('[data-testid=guests-dialog] button[data-guests="2"]');
    await appears('[data-testid=table-screen][data-loaded=true]');
    await app.invoke('stub_clear');
    await (await app.driver.findElement(By.xpath('//button[starts-with(@aria-label, "Борщ")]'))).click();
    await shows('Не отправлено · 1');
    await click('table-send');
    await shows('Стол 2: отправлено на кухню');
    const orderId = await app.driver.executeScript('return document.querySelector("[data-testid=table-screen]").dataset.order;');
    const order = await waitFor('the round on the server', async () => {
      const o = await cloud.order(orderId);
      return o.rounds?.length === 1 ? o : null;
    });
    const sent = almaty(Date.parse(order.rounds[0].sentAt));

    await waitFor('the round\'s time on the table screen', async () => (await roundTime('[data-testid=table-screen]')) === sent);
    const ticket = await waitFor('the kitchen ticket', async () => (await stubText()).find((t) => t.includes('Борщ')), { timeoutMs: 30_000 });
    assert.match(ticket, new RegExp(`Отправлено\\s+\\d\\d\\.\\d\\d ${sent}`), ticket);

    await click('table-back');
    await closeToasts();
    const tile = await tileOf('2');
    await app.driver.actions({ async: true }).move({ origin: tile }).press().pause(800).release().perform();
    await appears('peek');
    await waitFor('the round\'s time in the peek', async () => (await roundTime('[data-testid=peek]')) === sent);

    // The precheck from the peek, and the receipt of the payment that follows.
    await app.invoke('stub_clear');
    await click('peek-precheck');
    const precheck = await waitFor('the precheck on paper', async () => (await stubText()).find((t) => t.includes('ПРЕЧЕК')), { timeoutMs: 30_000 });
    const shown = minutesOf(Date.parse(order.rounds[0].sentAt), Date.now());
    const dated = (paper) => /Дата\s+\d\d\.\d\d\.\d{4} (\d\d:\d\d)/.exec(paper)?.[1];
    assert.ok(shown.has(dated(precheck)), precheck);
    await waitFor('the pay button', () => app.driver.executeScript('return document.querySelector("[data-testid=peek-pay]")?.disabled === false;'));
    await app.invoke('stub_clear');
    await click('peek-pay');
    await appears('payment-pay');
    await tap('Без сдачи');
    await shows('Оплатить · 1 650');
    await click('payment-pay');
    const receipt = await waitFor('the receipt on paper', async () => (await stubText()).find((t) => t.includes('ИТОГО') && !t.includes('ПРЕЧЕК')), { timeoutMs: 30_000 }).catch(async (e) => {
      throw new Error(`${e.message}; the page reads: ${(await text()).slice(0, 800)}; the paper: ${(await stubText()).join('\n---\n')}`);
    });
    assert.ok(minutesOf(Date.parse(order.rounds[0].sentAt), Date.now()).has(dated(receipt)), receipt);
  });

  it('the settings\' last answer of the server and the shift screen write Almaty\'s time', async () => {
    await closeToasts();
    await settings.openSettings();
    const contact = /Последний ответ сервера\n(\d\d:\d\d)/.exec(await settings.panelText('Связь'))?.[1];
    assert.ok(minutesOf(started, Date.now()).has(contact), `last contact ${contact}`);
    // The shift opened late in the UTC evening: in Almaty it is already the next day.
    await cloud.control('/__fake/shift', { openedAt: '2026-12-15T20:10:00.000Z' });
    await click('nav-shift');
    await waitFor('the shift\'s opening in Almaty', async () => /Открыл\(а\) [^·]+ · 16\.12, 01:10 · /.test(await text()), { timeoutMs: 20_000 });
  });
});

describe('one clock: the business day of a cafe at UTC−11 on a computer that keeps UTC', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const { click, appears } = screenOf(() => app, 'clock-day');
  // Pago Pago's date of an instant: UTC−11 all year.
  const day = (ms) => new Date(ms - 11 * 3_600_000).toISOString().slice(0, 10);

  before(async () => {
    cloud = await startCloud();
    await floorSetup(cloud);
    await cloud.control('/__fake/menu', { timeZone: 'Pacific/Pago_Pago' });
    app = await startApp({ cloud, env: { TZ: 'UTC' } });
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'CLK-2', membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
    await appears('[data-screen=floor]');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('the history asks for the cafe\'s day from its first request', async () => {
    await cloud.control('/__fake/clear-log');
    const from = day(Date.now());
    await click('nav-history');
    const asked = await waitFor('the history\'s requests', async () => {
      const list = (await cloud.requests('/core/orders/history', 'GET')).map((r) => new URL(r.target, 'https://x').searchParams.get('from'));
      return list.length > 0 ? list : null;
    }, { timeoutMs: 20_000 });
    const to = day(Date.now());
    assert.ok([from, to].includes(asked[0]), `the first request asked for ${asked[0]}, the cafe's day is ${from}`);
    assert.ok(asked.every((d) => d === asked[0]), asked.join(', '));
  });
});
