// Small shift records for the shift tests.
import type { OutboxRow } from '../orders/outbox';
import type { Shift, ShiftReport } from './records';

export const SHIFT_ID = '11111111-1111-4111-8111-111111111111';
export const OTHER_SHIFT = '22222222-2222-4222-8222-222222222222';
const PLACE = '33333333-3333-4333-8333-333333333333';
const TILL = '44444444-4444-4444-8444-444444444444';

export function sampleShift(over: Partial<Shift> = {}): Shift {
  return {
    id: SHIFT_ID,
    locationId: PLACE,
    locationName: 'Центр',
    deviceId: TILL,
    deviceName: 'Касса 1',
    number: 7,
    currency: 'KZT',
    openedAt: '2026-12-14T08:00:00+05:00',
    openedBy: { membershipId: null, name: 'Айгерим' },
    openingCash: 1_000_000,
    closedAt: null,
    closedBy: null,
    expectedCash: 2_000_000,
    countedCash: null,
    cashDiff: null,
    revenue: 500_000,
    longOpen: false,
    ...over,
  };
}

let seq = 0;
export function row(kind: string, payload: Record<string, unknown>, over: Partial<OutboxRow> = {}): OutboxRow {
  seq += 1;
  return {
    opId: `op-${seq}`,
    idempotencyKey: `key-${seq}`,
    kind,
    entityKeys: [],
    payload,
    display: {},
    actor: { membershipId: 'm', passId: 'p', proof: 'x' },
    approver: null,
    clientTime: 0,
    serverTimeEstimate: 0,
    createdAt: 0,
    orderId: null,
    shiftId: null,
    seq,
    v: 1,
    state: 'pending',
    attempts: 0,
    lastError: null,
    doneAt: null,
    ...over,
  } as OutboxRow;
}

/** An X report of the sample shift with nothing in it but what `over` sets. */
export function sampleReport(over: Partial<ShiftReport> = {}): ShiftReport {
  return {
    kind: 'x',
    shift: sampleShift(),
    generatedAt: '2026-12-14T15:00:00+05:00',
    currency: 'KZT',
    byMethod: [],
    totals: { sales: 0, salesCount: 0, refunds: 0, refundsCount: 0, net: 0, orders: 0 },
    serviceCharge: { amount: 0, orders: 0 },
    voids: { count: 0, amount: 0 },
    cash: { opening: 0, sales: 0, refunds: 0, deposits: 0, withdrawals: 0, expected: 0, counted: null, diff: null },
    movements: [],
    openTableOrders: [],
    ...over,
  };
}
