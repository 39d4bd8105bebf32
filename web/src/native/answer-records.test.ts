// The server's records as the page reads them: every record but an order's own keeps only the keys
// its form names, at every depth; an order, its payments and the priced order are taken as sent,
// their extra keys kept. Each case reads a record whose every object carries a key no form names.
import { describe, expect, it } from 'vitest';
import { createServerApi } from './server-api';
import { nativeTransport } from './transport';
import { netAnswer, nativeOver, shellDouble } from '../testing/shell-double';
import { ID, sampleOrder } from '../testing/orders';
import { sampleMenu } from '../testing/menu';
import { HALL, LOCATION, STATION, TABLE, WAITER, openOrder, samplePlan } from '../tables/fixtures';
import { readFloorPlan, readRoundQuote, readTableCall, readTableRequest } from '../tables/records';
import { readTableEvent } from '../requests/records';
import { sampleReport, sampleShift, SHIFT_ID } from '../shift/fixtures';
import { shiftBackend, type ShiftServer } from '../shift/backend';
import { activeZones, readOrderQuote } from '../counter/pricing';

type Rec = Record<string, unknown>;

/** The value with `note: "extra"` added to every object in it, arrays walked. */
function withExtras<T>(value: T): T {
  if (Array.isArray(value)) return value.map(withExtras) as T;
  if (value === null || typeof value !== 'object') return value;
  const out: Rec = { note: 'extra' };
  for (const [k, v] of Object.entries(value)) out[k] = withExtras(v);
  return out as T;
}

const payment = (id: string, kind = 'payment', refundOf: string | null = null): Rec => ({
  id,
  kind,
  method: 'cash',
  amount: 3000,
  received: 5000,
  change: 2000,
  refundOf,
  reason: null,
  staffName: 'Айгуль',
  deviceId: ID(90),
  approvedBy: null,
  shiftId: SHIFT_ID,
  createdAt: '2026-12-14T15:00:00+05:00',
  fiscal: { status: 'none', ref: null },
});

const modifier = { modifierId: ID(30), name: 'Овсяное', qty: 1, priceDelta: 300 };
const requestLine = { menuItemId: ID(31), name: 'Латте', qty: 2, unitPrice: 1200, total: 3000, modifiers: [modifier], comment: null };
const request: Rec = {
  id: ID(32),
  locationId: LOCATION,
  tableId: TABLE.t1,
  tableName: '1',
  hallName: 'Основной',
  status: 'pending',
  createdAt: '2026-12-14T12:10:00Z',
  guestCount: 2,
  comment: null,
  lines: [requestLine],
  total: 3000,
  orderId: null,
  orderNumber: null,
  roundNo: null,
  decidedAt: null,
  decidedByName: null,
  reason: null,
};
const call: Rec = {
  id: ID(33),
  locationId: LOCATION,
  tableId: TABLE.t1,
  tableName: '1',
  hallName: 'Основной',
  kind: 'bill',
  status: 'open',
  createdAt: '2026-12-14T12:10:00Z',
  handledAt: null,
  handledByName: null,
};
const plan = samplePlan({
  openOrders: [
    openOrder(ID(34), TABLE.t2, {
      lines: [{ name: 'Борщ', qty: 2, roundNo: 1 }],
      lineCount: 1,
      stations: [{ stationId: STATION.hot, name: 'Кухня', state: 'cooking' }],
    }),
  ],
  tableRequests: [request],
  tableCalls: [call],
});
const roundQuote: Rec = {
  orderId: ID(35),
  currency: 'KZT',
  lines: [{ menuItemId: ID(31), name: 'Борщ', qty: 2, unitPrice: 1500, total: 3000, modifiers: [], guestNo: null }],
  roundSubtotal: 3000,
  subtotal: 6500,
  serviceChargePercent: 10,
  serviceCharge: 650,
  total: 7150,
  paid: 0,
  due: 7150,
};
const zone: Rec = { id: ID(36), locationId: LOCATION, name: 'Центр', fee: 500, minOrder: 3000, freeFrom: 15000, isActive: true };
const quote: Rec = {
  locationId: LOCATION,
  type: 'delivery',
  currency: 'KZT',
  lines: [{ menuItemId: ID(31), name: 'Латте', qty: 1, unitPrice: 1200, total: 1500, modifiers: [{ ...modifier, groupName: 'Молоко' }] }],
  subtotal: 1500,
  deliveryFee: 500,
  total: 2000,
};
const movement = {
  id: ID(37),
  shiftId: SHIFT_ID,
  kind: 'withdrawal',
  amount: 500,
  reason: 'Инкассация',
  staffName: 'Марат',
  approvedBy: null,
  approvedByMembershipId: WAITER.me,
  createdAt: '2026-12-14T12:00:00+05:00',
};
const report = sampleReport({
  byMethod: [{ method: 'cash', sales: 3000, salesCount: 1, refunds: 0, refundsCount: 0, net: 3000 }],
  movements: [movement as never],
  openTableOrders: [
    { orderId: ID(34), number: 101, tableName: '2', hallName: 'Основной', waiterName: null, total: 3000, due: 3000, prechecked: false },
  ],
});
const closed = { id: ID(38), number: 6, closedAt: '2026-12-13T23:00:00+05:00', countedCash: 0, cashDiff: 0 };

function api(answer: (path: string) => unknown) {
  const double = shellDouble({ net_request: (args) => netAnswer(200, answer((args.request as { path: string }).path)) });
  return createServerApi({
    baseUrl: 'https://till.example',
    transport: nativeTransport(nativeOver(double).netRequest, {}),
    streamFetch: () => Promise.reject(new Error('unused')),
    getStaffToken: () => 'tok',
    connection: { reached: () => {}, failed: () => {} },
  });
}

const shifts = (answers: Partial<Record<keyof ShiftServer, unknown>>) =>
  shiftBackend({
    currentShift: async () => answers.currentShift,
    openShift: async () => answers.openShift,
    shiftReport: async () => answers.shiftReport,
    closeShift: async () => answers.closeShift,
  });

describe('records other than orders keep only the keys their forms name', () => {
  it.each<[string, (extras: <T>(v: T) => T) => Promise<unknown>, unknown]>([
    ['the menu', (x) => api(() => x(sampleMenu())).menu(), sampleMenu()],
    ['the floor', async (x) => readFloorPlan(x(plan)), plan],
    ['a round quote', async (x) => readRoundQuote(x(roundQuote)), roundQuote],
    ['a guest request', async (x) => readTableRequest(x(request)), request],
    ['a table call', async (x) => readTableCall(x(call)), call],
    ['the request of a "table" message', async (x) => readTableEvent(JSON.stringify(x({ kind: 'request', request }))), { request }],
    ['the delivery zones', async (x) => activeZones(x([zone])), [zone]],
    ['the current shift', async (x) => shifts({ currentShift: x({ shift: sampleShift(), lastClosed: closed }) }).current(), { shift: sampleShift(), lastClosed: closed }],
    ['a shift report', async (x) => shifts({ shiftReport: x(report) }).report(SHIFT_ID), report],
    ['an opened shift', async (x) => shifts({ openShift: x(sampleShift()) }).open(null, 'till:s'), sampleShift()],
    ['a closed shift and its report', async (x) => shifts({ closeShift: x({ shift: sampleShift(), report }) }).close(SHIFT_ID, 0, false), { shift: sampleShift(), report }],
  ])('%s', async (_name, read, expected) => {
    // The plain record reads as itself, and with extra keys everywhere reads the same.
    expect(await read((v) => v)).toEqual(expected);
    expect(await read(withExtras)).toEqual(expected);
  });

});

describe("an order's records keep every key the server sent", () => {
  const order = sampleOrder({ payments: [payment(ID(40))] });
  const refund = payment(ID(41), 'refund', ID(40));
  it.each<[string, (extras: <T>(v: T) => T) => Promise<unknown>, unknown]>([
    ['the payment of a recorded payment', async (x) => (await api(() => ({ order, payment: x(payment(ID(40))), replayed: false })).recordPayment(ID(1), {}, 'till:p')).payment, payment(ID(40))],
    ['the refund of a refunded payment', async (x) => (await api(() => ({ order, refund: x(refund), replayed: false })).refundPayment(ID(1), ID(40), 'r', 'till:r')).refund, refund],
    ['the refunds of a refunded order', async (x) => (await api(() => ({ order, refunds: x([refund]), replayed: false })).refundOrder(ID(1), {}, 'till:o')).refunds, [refund]],
    ['an order quote', async (x) => readOrderQuote(x(quote)), quote],
  ])('%s', async (_name, read, expected) => {
    expect(await read((v) => v)).toEqual(expected);
    expect(await read(withExtras)).toEqual(withExtras(expected));
  });

  it('an order keeps its extra keys and those of its lines and payments, also in a payment answer', async () => {
    const sent = withExtras(sampleOrder({ payments: [payment(ID(40))], table: { id: TABLE.t1, name: '1', hallName: HALL.main } }));
    const client = api((path) => (path.endsWith('/payments') ? { order: sent, payment: withExtras(payment(ID(40))), replayed: false } : { order: sent }));
    expect(await client.order(ID(1))).toEqual(sent);
    const paid = await client.recordPayment(ID(1), {}, 'till:p');
    expect(paid.order).toEqual(sent);
    expect(paid.payment).toEqual(withExtras(payment(ID(40))));
  });

  it('a refund that does not fit its form fails naming the field', async () => {
    const order = sampleOrder();
    const client = api(() => ({ order, refund: { ...payment(ID(41), 'refund'), amount: -1 }, replayed: false }));
    await expect(client.refundPayment(ID(1), ID(40), 'r', 'till:r')).rejects.toThrow('Сервер вернул неожиданный ответ (refund.amount)');
  });
});
