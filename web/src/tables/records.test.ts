import { describe, expect, it } from 'vitest';
import { floorView, quoteTotals, readFloorPlan, readRoundQuote, tableConflictOf, tableOrder, TableConflict } from './records';
import { HALL, ID, LOCATION, ROUND, STATION, TABLE, line, openOrder, round, samplePlan, tableView } from './fixtures';

const call = (id: string, tableId: string, kind: 'bill' | 'waiter', status = 'open') => ({
  id,
  locationId: LOCATION,
  tableId,
  tableName: '1',
  hallName: 'Основной',
  kind,
  status,
  createdAt: '2026-12-14T12:10:00Z',
  handledAt: null,
  handledByName: null,
});
const request = (id: string, tableId: string, status: string) => ({
  id,
  locationId: LOCATION,
  tableId,
  tableName: '1',
  hallName: 'Основной',
  status,
  createdAt: '2026-12-14T12:10:00Z',
  guestCount: 2,
  comment: null,
  lines: [],
  total: 0,
  orderId: null,
  orderNumber: null,
  roundNo: null,
  decidedAt: null,
  decidedByName: null,
  reason: null,
});

describe('floor view', () => {
  it('orders each hall by sort (equal sorts keep the server order) and carries orders, pending requests and open calls', () => {
    const plan = samplePlan({
      openOrders: [openOrder(ID(41), TABLE.t2, { lines: [{ name: 'Борщ', qty: 2, roundNo: null }], lineCount: 1 })],
      tableRequests: [request(ID(61), TABLE.t1, 'pending'), request(ID(62), TABLE.t1, 'rejected')],
      tableCalls: [call(ID(71), TABLE.t1, 'waiter'), call(ID(72), TABLE.t1, 'bill'), call(ID(73), TABLE.t2, 'bill', 'handled')],
    });
    const view = floorView(readFloorPlan(plan));
    expect(view.serviceChargePercent).toBe(10);
    expect(view.halls.map((h) => h.id)).toEqual([HALL.main, HALL.terrace]);
    const [t1, t2, t10] = view.halls[0]!.tables;
    expect([t1, t2, t10].map((t) => t!.name)).toEqual(['1', '2', '10']);
    expect(t1!.requests?.map((r) => r.id)).toEqual([ID(61)]);
    expect(t1!.calls?.map((c) => c.kind)).toEqual(['waiter', 'bill']);
    expect(t2!.calls).toBeUndefined();
    expect(t2!.order).toMatchObject({ orderId: ID(41), lines: [{ name: 'Борщ', qty: 2, roundNo: null }], lineCount: 1 });
    expect(t2!.order).not.toHaveProperty('stations');
    expect(t10!.order).toBeNull();
    expect(view.halls[1]!.tables[0]!.shape).toBe('round');
  });

  it.each([
    [{ enabled: true, percent: 0 }, null],
    [{ enabled: false, percent: 12.5 }, null],
    [{ enabled: true, percent: 12.5 }, 12.5],
  ])('service charge %j gives percent %s', (serviceCharge, percent) => {
    expect(floorView(readFloorPlan(samplePlan({ serviceCharge }))).serviceChargePercent).toBe(percent);
  });

  it.each([
    [{ serviceCharge: { enabled: true, percent: 12.345 } }, 'Не больше двух знаков после запятой'],
    [{ serviceCharge: { enabled: true, percent: 51 } }, 'Сервер вернул неожиданный ответ (serviceCharge.percent)'],
    [{ currency: 'KZTT' }, 'Сервер вернул неожиданный ответ (currency)'],
    [{ openOrders: [openOrder(ID(41), TABLE.t2, { guestCount: 0 })] }, 'Сервер вернул неожиданный ответ (openOrders.0.guestCount)'],
  ])('an answer breaking a field rule fails with its place: %j', (over, text) => {
    expect(() => readFloorPlan(samplePlan(over))).toThrow(text);
  });

  it('takes 1.15 % as two decimals', () => {
    expect(readFloorPlan(samplePlan({ serviceCharge: { enabled: true, percent: 1.15 } })).serviceCharge.percent).toBe(1.15);
  });
});

describe('table order', () => {
  it('puts items into rounds by id, else by number, leaves out items of no round, and lists modifiers with their count', () => {
    const order = tableOrder(
      tableView({
        rounds: [round(ROUND.r1, 1), round(ROUND.r2, 2, { kitchen: { status: 'failed', reason: null, message: null, printedBy: null, updatedAt: null }, viaPhone: true })],
        items: [
          line(ID(911), 'Борщ', {
            roundId: ROUND.r1,
            modifiers: [
              { name: 'Сметана', qty: 2, modifierId: null, groupName: 'Добавки', priceDelta: 0 },
              { name: 'Хлеб', qty: 1, modifierId: null, groupName: 'Добавки', priceDelta: 0 },
            ],
          }),
          line(ID(912), 'Айран', { roundNo: 2, voided: { at: '2026-12-14T12:30:00Z', reason: 'Гость отказался', by: 'Дана', writeOff: true } }),
          line(ID(913), 'Чай', { roundId: ID(699) }),
        ],
      }),
    );
    expect(order.rounds.map((r) => [r.no, r.kitchen, r.items.map((i) => i.name)])).toEqual([
      [1, 'printed', ['Борщ']],
      [2, 'failed', ['Айран']],
    ]);
    expect(order.rounds[0]!.items[0]!.modifiers).toEqual(['Сметана ×2', 'Хлеб']);
    expect(order.rounds[1]!.items[0]!.voided).toEqual({ reason: 'Гость отказался', by: 'Дана', writeOff: true });
    expect(order.rounds[1]!.viaPhone).toBe(true);
    expect(order.rounds[0]).not.toHaveProperty('viaPhone');
    expect(order).toMatchObject({ tableId: TABLE.t2, tableName: '2', hallName: 'Основной', guestCount: 3, revision: 4, paid: 0, due: 385_000, closed: false });
  });

  it('names the stations of a round sent to two or more, and none for one', () => {
    const station = (stationId: string, name: string, roundId: string, status: string) => ({
      stationId,
      stationName: name,
      roundId,
      kitchen: { status, reason: null, message: null, printedBy: null, updatedAt: null },
      readyAt: null,
    });
    const order = tableOrder(
      tableView({
        rounds: [round(ROUND.r1, 1), round(ROUND.r2, 2)],
        stations: [station(STATION.hot, 'Горячий цех', ROUND.r1, 'printed'), station(STATION.bar, 'Бар', ROUND.r1, 'pending'), station(STATION.bar, 'Бар', ROUND.r2, 'printed')],
      }),
    );
    expect(order.rounds[0]!.stations).toEqual([
      { stationId: STATION.hot, name: 'Горячий цех', state: 'cooking' },
      { stationId: STATION.bar, name: 'Бар', state: 'waiting' },
    ]);
    expect(order.rounds[1]).not.toHaveProperty('stations');
  });

  it.each([
    [{ guestCount: undefined, waiter: undefined, prechecked: undefined, revision: undefined }, { guestCount: 1, waiterName: null, waiterMembershipId: null, prechecked: false, revision: 0 }],
    [{ status: 'picked_up' }, { closed: true }],
    [{ status: 'cancelled' }, { closed: true }],
    [{ status: 'ready' }, { closed: false }],
  ])('fills %j as %j', (over, want) => {
    expect(tableOrder(tableView(over))).toMatchObject(want);
  });

  it('refuses an order without a table', () => {
    expect(() => tableOrder(tableView({ table: null, number: 55 }))).toThrow('Заказ № 55 не привязан к столу');
  });
});

describe('conflicts and quotes', () => {
  it.each([
    [{ statusCode: 409, code: 'stale_revision', message: 'stale' }, 'Заказ только что изменили на другой кассе — он обновлён. Проверьте и повторите.', 'stale_revision', null],
    [{ statusCode: 409, code: 'table_occupied', message: 'Стол занят', orderId: ID(7) }, 'Стол занят', 'table_occupied', ID(7)],
    [{ statusCode: 409, code: 'below_paid', message: 'x' }, 'Нельзя отменить: сумма заказа станет меньше уже оплаченного. Сначала оформите возврат оплаты.', 'below_paid', null],
    [{ code: 'whatever', message: 'x' }, 'HTTP 409', null, null],
  ])('409 body %j reads as its conflict', (body, message, code, orderId) => {
    const c = tableConflictOf(body, 'HTTP 409');
    expect(c).toBeInstanceOf(TableConflict);
    expect([c.message, c.code, c.orderId]).toEqual([message, code, orderId]);
  });

  it('a round quote gives the totals with a service charge only above 0 %', () => {
    const q = {
      orderId: ID(1),
      currency: 'KZT',
      lines: [{ menuItemId: ID(2), name: 'Борщ', qty: 2, unitPrice: 150_000, total: 300_000, modifiers: [], guestNo: null }],
      roundSubtotal: 300_000,
      subtotal: 650_000,
      serviceChargePercent: 10,
      serviceCharge: 65_000,
      total: 715_000,
      paid: 0,
      due: 715_000,
    };
    expect(quoteTotals(readRoundQuote(q))).toEqual({ lines: [{ unitPrice: 150_000, total: 300_000 }], subtotal: 650_000, serviceCharge: { percent: 10, amount: 65_000 }, total: 715_000 });
    expect(quoteTotals(readRoundQuote({ ...q, serviceChargePercent: 0, serviceCharge: 0 })).serviceCharge).toBeNull();
  });
});
