// The shift screen without the server: opening and closing are refused with their text and send
// nothing; a cash payment queued on the till and a withdrawal (approved with a colleague's offline
// pass) move the cash card at once, the withdrawal listed as not sent; when the server is back
// both are sent, listed once, and the Z counts the same cash as the card showed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { connectionIs, pageRunner, pairAndLogin, sealPassOf, skipReason, startApp, waitFor, PAGE_APP, PAGE_SERVICES, PAGE_SHIFT } from './helpers.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const LOC = '00000000-0000-4000-8000-00000000a001';
const DISH = { id: '00000000-0000-4000-8000-00000000b345', name: 'Сет', price: 345_000 };
// May open and close, but needs a colleague to take cash out.
const CASHIER = {
  membershipId: '00000000-0000-4000-8000-00000000e041',
  name: 'Айгуль',
  pin: '735194',
  grants: { 'orders.view': 'all', 'orders.create': 'all', 'orders.pay': 'all', 'shifts.open': 'all', 'shifts.cash': 'all' },
};
const BOSS = { membershipId: '00000000-0000-4000-8000-00000000e042', name: 'Данияр', pin: '482915', grants: { 'shifts.cash': 'all', 'shifts.cash_out': 'all' } };

describe('shift screen without the server', { skip }, () => {
  let cloud;
  let app;
  let order;

  const inPage = pageRunner(() => app, { app: PAGE_APP, shift: PAGE_SHIFT, s: PAGE_SERVICES });
  const { text, shows, says, attr, appears, click, keypad, closeToasts, shots, approveAs } = screenOf(() => app, 'shift');
  const fakeShift = async () => (await cloud.read('/__fake/shift')).shifts.at(-1);
  const cashCard = async () => (await app.driver.executeScript('return document.querySelector("[data-testid=shift-cash]")?.innerText ?? ""')).replace(/[\u00a0\u202f]/g, ' ');

  before(async () => {
    cloud = await startCloud();
    for (const m of [CASHIER, BOSS]) await cloud.control('/__fake/staff', { ...m, locationId: LOC });
    await cloud.control('/__fake/order-menu-item', DISH);
    // The open shift holds 10 000 ₸ and has been open since yesterday.
    await cloud.control('/__fake/shift', { openingCash: 1_000_000, openedAt: new Date(Date.now() - 26 * 3_600_000).toISOString(), longOpen: true });
    app = await startApp({ cloud, env: { TZ: 'Asia/Tashkent' } });
    await app.ready('__tillApp', '__tillServices');
    await pairAndLogin(app, cloud, { code: 'SHO-1', inPage });
    // The colleague logs in once with the server, so that the till holds the colleague's pass.
    await sealPassOf(app, inPage, BOSS);
    assert.equal((await inPage('await app.loginOnline(args[0], args[1]);', CASHIER.membershipId, CASHIER.pin)).ok, true);
    await waitFor("the cashier's sealed pass", async () => ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === CASHIER.membershipId));
    await appears('[data-screen=main]');
    order = await inPage.value('return (await window.__tillApp.server().createOrder({ locationId: args[0], type: "pickup", items: [{ menuItemId: args[1], qty: 1 }] }, "e2e-shift-off-order")).order;', LOC, DISH.id);
    await click('nav-shift');
    await appears('[data-view=open]');
    await says('Наличные в ящике по расчёту 10 000 ₸');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('opening and closing are refused without the server, with their text, and send nothing', async () => {
    await cloud.control('/__fake/port-down');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'offline');
    await shows('Открыть или закрыть смену без связи пока нельзя — дождитесь связи.');
    assert.equal(await attr('[data-testid=shift-close]', 'disabled'), '');
    const refused = await inPage('return await shift.backend.close(shift.state.shift.id, 1000, false);');
    assert.deepEqual([refused.ok, refused.name, refused.code, refused.e], [false, 'ShiftConflict', 'offline', 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.']);
    assert.equal((await cloud.requests(`/core/shifts/${(await fakeShift()).id}/close`, 'POST')).length, 0);
  });

  it('a queued cash payment and a withdrawal approved with the colleague\'s offline pass move the cash card at once', async () => {
    const shiftId = (await fakeShift()).id;
    const paid = await inPage('return await s.tillOps.recordPayment(args[0], { method: "cash", amount: args[1], received: args[1] }, "till:e2e-shift-off-pay", args[2]);', order, DISH.price, shiftId);
    assert.equal(paid.ok, true, JSON.stringify(paid));
    assert.equal(paid.v.queued, true);
    // Back on the shift screen (as after taking the payment on the payment screen) the cash card
    // counts the queued payment.
    await click(`nav-${(await app.driver.executeScript('return document.querySelector("[data-testid^=nav-]").dataset.testid.slice(4)'))}`);
    await click('nav-shift');
    await waitFor('the payment in the cash card', async () => (await cashCard()).includes('13 450 ₸'));

    await click('shift-withdrawal');
    await appears('movement-dialog');
    await keypad('1000');
    await click('[data-testid=movement-reasons] [data-reason=collection]');
    await click('movement-save');
    await approveAs(BOSS);
    await shows('Изъятие: 1 000 ₸ · сохранено на кассе');
    await shows('В ящике по расчёту 12 450 ₸. Связи нет — сохранено на кассе, уйдёт само.');
    await waitFor('the withdrawal in the cash card', async () => (await cashCard()).includes('12 450 ₸'));
    await says('Изъятие · Инкассация');
    await shows('не отправлено');
    const rows = (await app.outbox('unsent')).filter((r) => r.kind === 'shift.movement');
    assert.equal(rows.length, 1);
    assert.equal(rows[0].approver?.membershipId, BOSS.membershipId);
    // The automation hook counts the same rows into the server's shift as the card shows.
    const adjusted = await inPage.value(
      'return window.__tillShift.adjust(args[0], await window.__till.invoke("outbox_of_shift", { shiftId: args[0].id }), 0).expectedCash;',
      await fakeShift(),
    );
    assert.equal(adjusted, 1_245_000);
    await closeToasts();
    await shots('open-offline', { inView: ['[data-testid=shift-close]'] });
  });

  it('back online: sent and listed once; the Z counts the cash the card showed', async () => {
    await cloud.control('/__fake/port-up');
    await inPage('await app.syncNow();');
    await connectionIs(inPage, 'online', { settled: true });
    await waitFor('the withdrawal sent', async () => !(await text()).includes('не отправлено'), { timeoutMs: 30_000 });
    const listed = await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=shift-movement]")].map((e) => e.innerText)');
    assert.equal(listed.length, 1, JSON.stringify(listed));
    assert.ok((await cashCard()).includes('12 450 ₸'));

    await click('shift-close');
    await waitFor('the count step', async () => (await attr('[data-testid=close-dialog]', 'data-step')) === 'count');
    await keypad('12450');
    await click('close-next');
    await says('По расчёту 12 450 ₸');
    await click('close-confirm');
    await shows('Наличные сходятся.');
    const z = await inPage.value('return shift.lastReport;');
    assert.equal(z.cash.expected, 1_245_000);
    const view = await inPage.value('return window.__tillShift.reportView(shift.lastReport);');
    const cash = view.find((section) => section.title === 'Наличные в ящике');
    assert.deepEqual(cash.rows.find((r) => r.label === 'По расчёту'), { label: 'По расчёту', value: 1_245_000, strong: true });
    assert.deepEqual(cash.rows.find((r) => r.label === 'Изъятия'), { label: 'Изъятия', value: -100_000, strong: false });
    assert.equal(z.movements.length, 1);
    assert.equal(z.cash.sales, DISH.price);
  });
});
