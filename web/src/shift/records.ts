// The shift records the server sends, checked as they arrive, and the two errors of the shift
// service: a refused shift request (ShiftConflict) and a server that keeps no shifts.
import { z } from 'zod';
import { texts } from '../i18n';

const uuid = z.string().regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i);
const time = z.string().regex(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})$/i);
const money = z.number().int().nonnegative();
const signed = z.number().int();
const count = z.number().int().nonnegative();
const currency = z.string().length(3);

export const PAY_METHODS = ['cash', 'card', 'transfer', 'kaspi_qr', 'halyk_qr'] as const;
export const CONFLICT_CODES = ['shift_closed', 'shift_open', 'open_orders', 'cash_short'] as const;
export type ConflictCode = (typeof CONFLICT_CODES)[number];

export const shiftPersonForm = z.lazy(() => z.object({ membershipId: uuid.nullable(), name: z.string().nullable() }));

export const shiftForm = z.lazy(() => z.object({
  id: uuid,
  locationId: uuid,
  locationName: z.string(),
  deviceId: uuid,
  deviceName: z.string(),
  number: z.number().int().positive(),
  currency,
  openedAt: time,
  openedBy: shiftPersonForm,
  openingCash: money,
  closedAt: time.nullable(),
  closedBy: shiftPersonForm.nullable(),
  expectedCash: money,
  countedCash: money.nullable(),
  cashDiff: signed.nullable(),
  revenue: signed,
  longOpen: z.boolean(),
}));
export type Shift = z.infer<typeof shiftForm>;
export type ShiftPerson = z.infer<typeof shiftPersonForm>;

export const shiftMovementForm = z.lazy(() => z.object({
  id: uuid,
  shiftId: uuid,
  kind: z.enum(['deposit', 'withdrawal']),
  amount: money,
  reason: z.string(),
  staffName: z.string().nullable(),
  approvedBy: z.string().nullable(),
  approvedByMembershipId: uuid.nullish(),
  createdAt: time,
}));
export type ShiftMovement = z.infer<typeof shiftMovementForm>;

export const methodTotalsForm = z.lazy(() => z.object({
  method: z.enum(PAY_METHODS),
  sales: money,
  salesCount: count,
  refunds: money,
  refundsCount: count,
  net: signed,
}));
export type MethodTotals = z.infer<typeof methodTotalsForm>;

export const reportTableOrderForm = z.lazy(() => z.object({
  orderId: uuid,
  number: z.number().int(),
  tableName: z.string(),
  hallName: z.string(),
  waiterName: z.string().nullable(),
  total: money,
  due: money,
  prechecked: z.boolean(),
}));
export type ReportTableOrder = z.infer<typeof reportTableOrderForm>;

export const shiftReportForm = z.lazy(() => z.object({
  kind: z.enum(['x', 'z']),
  shift: shiftForm,
  generatedAt: time,
  currency,
  byMethod: z.array(methodTotalsForm),
  totals: z.object({ sales: money, salesCount: count, refunds: money, refundsCount: count, net: signed, orders: count }),
  serviceCharge: z.object({ amount: money, orders: count }),
  voids: z.object({ count, amount: money }),
  cash: z.object({
    opening: money,
    sales: money,
    refunds: money,
    deposits: money,
    withdrawals: money,
    expected: money,
    counted: money.nullable(),
    diff: signed.nullable(),
  }),
  movements: z.array(shiftMovementForm),
  openTableOrders: z.array(reportTableOrderForm),
}));
export type ShiftReport = z.infer<typeof shiftReportForm>;

export const closedShiftSummaryForm = z.lazy(() => z.object({
  id: uuid,
  number: z.number().int().positive(),
  closedAt: time,
  countedCash: money,
  cashDiff: signed,
}));
export type ClosedShiftSummary = z.infer<typeof closedShiftSummaryForm>;
/** The closed summary inside the window: it also carries the currency of its money. */
export type ClosedSummary = ClosedShiftSummary & { currency: string };

export const currentShiftForm = z.lazy(() => z.object({
  shift: shiftForm.nullable(),
  lastClosed: closedShiftSummaryForm.nullish(),
}));

export const openAnswerForm = z.lazy(() => z.object({ shift: shiftForm, replayed: z.boolean() }));
export const closeAnswerForm = z.lazy(() => z.object({ shift: shiftForm, report: shiftReportForm }));
export type CloseAnswer = { shift: Shift; report: ShiftReport };

export const conflictForm = z.lazy(() => z.object({
  statusCode: z.literal(409),
  code: z.enum(CONFLICT_CODES),
  message: z.string(),
  shiftId: uuid.optional(),
  orders: z.array(reportTableOrderForm).optional(),
  expectedCash: money.optional(),
}));

export class ShiftConflict extends Error {
  override name = 'ShiftConflict';
  constructor(
    message: string,
    readonly code: ConflictCode | 'offline' | null,
    readonly orders: ReportTableOrder[] = [],
  ) {
    super(message);
  }
}

export class ShiftsUnavailable extends Error {
  override name = 'ShiftsUnavailable';
  constructor() {
    super(texts().shift.unavailable);
  }
}

export type ShiftState =
  | { status: 'loading' }
  | { status: 'unsupported' }
  | { status: 'open'; shift: Shift }
  | { status: 'closed'; last: ClosedSummary | null };

export interface ShiftAccess {
  open: 'allowed' | 'needs_manager';
  cash: boolean;
  cashOut: 'allowed' | 'needs_manager';
  carry: 'allowed' | 'needs_manager';
}

export type ShiftLock = 'none' | 'unknown' | 'locked' | 'open';

/** The outbox states of an operation the server has not counted yet, in this order. */
export const unsentStates = ['pending', 'sending', 'rejected', 'blocked'] as const;
