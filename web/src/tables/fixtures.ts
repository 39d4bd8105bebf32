// Small floor and table-order records for the table tests. Ids are UUID texts built from a number.
import { ID, sampleOrder } from '../testing/orders';
import type { OrderView } from '../orders/records';

export { ID };
export const LOCATION = ID(500);
export const HALL = { main: ID(510), terrace: ID(511) };
export const TABLE = { t1: ID(521), t2: ID(522), t10: ID(530), terrace: ID(540) };
export const ROUND = { r1: ID(601), r2: ID(602) };
export const STATION = { hot: ID(701), bar: ID(702) };
export const WAITER = { me: ID(801), colleague: ID(802) };

type Rec = Record<string, unknown>;

export const hallTable = (id: string, name: string, over: Rec = {}): Rec => ({
  id,
  hallId: HALL.main,
  name,
  seats: 4,
  shape: 'square',
  x: 0,
  y: 0,
  w: 1,
  h: 1,
  sort: 0,
  ...over,
});

export const openOrder = (orderId: string, tableId: string, over: Rec = {}): Rec => ({
  orderId,
  tableId,
  number: 101,
  guestCount: 2,
  waiterName: 'Айгуль Серикова',
  waiterMembershipId: WAITER.me,
  total: 350_000,
  due: 350_000,
  openedAt: '2026-12-14T12:00:00Z',
  lastRoundAt: null,
  prechecked: false,
  kitchenProblem: false,
  readyRounds: 0,
  revision: 3,
  ...over,
});

export function samplePlan(over: Rec = {}): Rec {
  return {
    locationId: LOCATION,
    currency: 'KZT',
    grid: { cols: 12, rows: 8 },
    serviceCharge: { enabled: true, percent: 10 },
    halls: [
      {
        id: HALL.main,
        locationId: LOCATION,
        name: 'Основной',
        sort: 0,
        tables: [hallTable(TABLE.t10, '10', { sort: 2, x: 2 }), hallTable(TABLE.t1, '1', { sort: 1 }), hallTable(TABLE.t2, '2', { sort: 1, x: 1 })],
      },
      { id: HALL.terrace, locationId: LOCATION, name: 'Терраса', sort: 1, tables: [hallTable(TABLE.terrace, 'T1', { hallId: HALL.terrace, shape: 'round' })] },
    ],
    openOrders: [],
    ...over,
  };
}

const kitchen = (status: string) => ({ status, reason: null, message: null, printedBy: null, updatedAt: null });

export const round = (id: string, no: number, over: Rec = {}): Rec => ({
  id,
  no,
  sentAt: '2026-12-14T12:05:00Z',
  staffName: 'Айгуль',
  comment: null,
  kitchen: kitchen('printed'),
  readyAt: null,
  servedAt: null,
  ...over,
});

export const line = (id: string, name: string, over: Rec = {}): Rec => ({
  id,
  menuItemId: ID(900),
  name,
  unitPrice: 150_000,
  qty: 1,
  total: 150_000,
  comment: null,
  modifiers: [],
  ...over,
});

/** A table order view: table 2 of the main hall, one round with two lines. */
export function tableView(over: Rec = {}): OrderView {
  return sampleOrder({
    id: ID(900 + 1),
    type: 'dine_in',
    number: 101,
    status: 'accepted',
    table: { id: TABLE.t2, name: '2', hallName: 'Основной' },
    guestCount: 3,
    waiter: { membershipId: WAITER.me, name: 'Айгуль' },
    revision: 4,
    subtotal: 350_000,
    total: 385_000,
    serviceCharge: { percent: 10, amount: 35_000 },
    payment: { status: 'unpaid', paid: 0, due: 385_000, method: null },
    rounds: [round(ROUND.r1, 1)],
    items: [
      line(ID(911), 'Борщ', { qty: 2, total: 300_000, roundId: ROUND.r1 }),
      line(ID(912), 'Айран', { unitPrice: 50_000, total: 50_000, roundNo: 1 }),
    ],
    ...over,
  }) as OrderView;
}
