// The records of a location's floor as the server describes it (halls, tables on a grid, the open
// table orders, guests' requests and calls), the conflicts of table actions, and the till's two
// working forms built from them: the floor view the floor screen draws and the table order the
// table screen, the peek and the precheck show. A server answer that breaks a field rule fails
// the call that read it with the rule's place in the answer.
import { z } from 'zod';
import { texts } from '../i18n';
import { readOrderView, type OrderView } from '../orders/records';
import { stationKitchenStates, type StationKitchenState } from '../print/routing';

const uuid = z.string().regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i);
const time = z.string().regex(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})$/i);
const money = z.number().int().nonnegative();
const whole = z.number().int();
const positive = z.number().int().positive();

// The record check's words for a percent with more than two decimals (a value whose hundredfold
// is 1e-6 or more away from a whole number).
export const TWO_DECIMALS = 'Не больше двух знаков после запятой';
const percent = z
  .number()
  .min(0)
  .max(50)
  .refine((p) => Math.abs(p * 100 - Math.round(p * 100)) < 1e-6, { message: TWO_DECIMALS });

const serviceChargeSetting = z.lazy(() => z.object({ enabled: z.boolean(), percent }));

const hallTable = z.lazy(() => z.object({
  id: uuid,
  hallId: uuid,
  name: z.string(),
  seats: positive,
  shape: z.enum(['square', 'round', 'rect']),
  x: whole.nonnegative(),
  y: whole.nonnegative(),
  w: positive,
  h: positive,
  sort: whole,
}));

const hall = z.lazy(() => z.object({ id: uuid, locationId: uuid, name: z.string(), sort: whole, tables: z.array(hallTable) }));

const stationKitchenState = z.lazy(() => z.object({
  stationId: uuid,
  name: z.string(),
  state: z.enum(['waiting', 'cooking', 'ready', 'failed']),
}));

const openTableOrder = z.lazy(() => z.object({
  orderId: uuid,
  tableId: uuid,
  number: whole,
  guestCount: positive,
  waiterName: z.string().nullable(),
  waiterMembershipId: uuid.nullable(),
  total: money,
  due: money,
  openedAt: time,
  lastRoundAt: time.nullable(),
  prechecked: z.boolean(),
  kitchenProblem: z.boolean(),
  readyRounds: whole.nonnegative(),
  revision: whole.nonnegative(),
  lines: z.array(z.object({ name: z.string(), qty: positive, roundNo: positive.nullable() })).max(6).optional(),
  lineCount: whole.nonnegative().optional(),
  stations: z.array(stationKitchenState).optional(),
}));

const requestLine = z.lazy(() => z.object({
  menuItemId: uuid,
  name: z.string(),
  qty: positive,
  unitPrice: money,
  total: money,
  modifiers: z.array(z.object({ modifierId: uuid, name: z.string(), qty: positive, priceDelta: whole })),
  comment: z.string().nullable(),
}));

export const tableRequestForm = z.lazy(() => z.object({
  id: uuid,
  locationId: uuid,
  tableId: uuid,
  tableName: z.string(),
  hallName: z.string(),
  status: z.enum(['pending', 'accepted', 'rejected', 'cancelled']),
  createdAt: time,
  guestCount: positive.nullable(),
  comment: z.string().nullable(),
  lines: z.array(requestLine),
  total: money,
  orderId: uuid.nullable(),
  orderNumber: whole.nullable(),
  roundNo: whole.nullable(),
  decidedAt: time.nullable(),
  decidedByName: z.string().nullable(),
  reason: z.string().nullable(),
}));

export const tableCallForm = z.lazy(() => z.object({
  id: uuid,
  locationId: uuid,
  tableId: uuid,
  tableName: z.string(),
  hallName: z.string(),
  kind: z.enum(['bill', 'waiter']),
  status: z.enum(['open', 'handled']),
  createdAt: time,
  handledAt: time.nullable(),
  handledByName: z.string().nullable(),
}));

const floorPlanForm = z.lazy(() => z.object({
  locationId: uuid,
  currency: z.string().length(3),
  grid: z.object({ cols: positive, rows: positive }),
  serviceCharge: serviceChargeSetting,
  halls: z.array(hall),
  openOrders: z.array(openTableOrder),
  tableRequests: z.array(tableRequestForm).optional(),
  tableCalls: z.array(tableCallForm).optional(),
}));

const roundQuoteForm = z.lazy(() => z.object({
  orderId: uuid,
  currency: z.string(),
  lines: z.array(
    z.object({
      menuItemId: uuid,
      name: z.string(),
      qty: whole,
      unitPrice: money,
      total: money,
      modifiers: z.array(z.unknown()),
      guestNo: whole.nullable().optional(),
    }),
  ),
  roundSubtotal: money,
  subtotal: money,
  serviceChargePercent: z.number().nonnegative(),
  serviceCharge: money,
  total: money,
  paid: money,
  due: money,
}));

const conflictForm = z.lazy(() => z.object({
  statusCode: z.literal(409),
  code: z.enum(['table_occupied', 'stale_revision', 'prechecked', 'order_closed', 'not_your_table', 'table_has_open_order', 'below_paid']),
  message: z.string(),
  orderId: uuid.optional(),
  revision: whole.optional(),
}));

export type FloorPlan = z.infer<typeof floorPlanForm>;
export type HallTable = z.infer<typeof hallTable>;
export type OpenTableOrder = z.infer<typeof openTableOrder>;
export type TableRequest = z.infer<typeof tableRequestForm>;
export type TableCall = z.infer<typeof tableCallForm>;
export type RoundQuote = z.infer<typeof roundQuoteForm>;
export type ConflictCode = z.infer<typeof conflictForm>['code'];

/** An answer that breaks the field rules; its message names the first broken place. */
export class TableFormError extends Error {
  override name = 'TableFormError';
}

function read<T>(form: z.ZodType<T>, value: unknown): T {
  const r = form.safeParse(value);
  if (r.success) return r.data;
  const issue = r.error.issues[0];
  const unexpected = texts().offline.server.unexpected;
  if (issue?.message === TWO_DECIMALS) throw new TableFormError(TWO_DECIMALS);
  const path = issue && issue.path.length > 0 ? issue.path.map(String).join('.') : '';
  throw new TableFormError(path ? `${unexpected} (${path})` : unexpected);
}

export const readFloorPlan = (value: unknown): FloorPlan => read(floorPlanForm, value);
export const readRoundQuote = (value: unknown): RoundQuote => read(roundQuoteForm, value);
export const readTableRequest = (value: unknown): TableRequest => read(tableRequestForm, value);
export const readTableCall = (value: unknown): TableCall => read(tableCallForm, value);

// ---- conflicts ----

/** The error of a 409 answer to a table action: its text, the order in the way and the code. */
export class TableConflict extends Error {
  override name = 'TableConflict';
  constructor(
    message: string,
    readonly orderId: string | null,
    readonly code: ConflictCode | null,
  ) {
    super(message);
  }
}

/** A 409 failure as a TableConflict: the till's text of the code (the server's for codes without
 * one); a body that is no conflict answer keeps the failure's own message, no order, no code. */
export function tableConflictOf(body: unknown, fallbackMessage: string): TableConflict {
  const r = conflictForm.safeParse(body);
  if (!r.success) return new TableConflict(fallbackMessage, null, null);
  const own = (texts().hall.conflict as Record<string, string | undefined>)[r.data.code];
  return new TableConflict(own ?? r.data.message, r.data.orderId ?? null, r.data.code);
}

// ---- the working forms ----

export interface TableSummary {
  orderId: string;
  number: number;
  guestCount: number;
  waiterName: string | null;
  waiterMembershipId: string | null;
  total: number;
  due: number;
  openedAt: string;
  lastRoundAt: string | null;
  prechecked: boolean;
  kitchenProblem: boolean;
  readyRounds: number;
  lines?: { name: string; qty: number; roundNo: number | null }[];
  lineCount?: number;
  stations?: StationKitchenState[];
  /** Known only from this till's unsent operations. */
  pending?: true;
}

export interface FloorTable {
  id: string;
  name: string;
  seats: number;
  shape: 'square' | 'round' | 'rect';
  x: number;
  y: number;
  w: number;
  h: number;
  order: TableSummary | null;
  requests?: TableRequest[];
  calls?: TableCall[];
}

export interface FloorHall {
  id: string;
  name: string;
  tables: FloorTable[];
}

export interface FloorView {
  currency: string;
  serviceChargePercent: number | null;
  halls: FloorHall[];
}

export function summaryOf(o: OpenTableOrder): TableSummary {
  return {
    orderId: o.orderId,
    number: o.number,
    guestCount: o.guestCount,
    waiterName: o.waiterName,
    waiterMembershipId: o.waiterMembershipId,
    total: o.total,
    due: o.due,
    openedAt: o.openedAt,
    lastRoundAt: o.lastRoundAt,
    prechecked: o.prechecked,
    kitchenProblem: o.kitchenProblem,
    readyRounds: o.readyRounds,
    ...(o.lines ? { lines: o.lines.map((l) => ({ name: l.name, qty: l.qty, roundNo: l.roundNo })) } : {}),
    ...(o.lineCount !== undefined ? { lineCount: o.lineCount } : {}),
    ...(o.stations ? { stations: o.stations.map((s) => ({ stationId: s.stationId, name: s.name, state: s.state })) } : {}),
  };
}

/** The floor view of a plan: halls in the server's order, each hall's tables by `sort` (equal
 * sorts keep the server's order), each table with its open order, pending requests and open
 * calls. */
export function floorView(plan: FloorPlan): FloorView {
  const byTable = new Map<string, TableSummary>();
  for (const o of plan.openOrders) byTable.set(o.tableId, summaryOf(o));
  const requests = (plan.tableRequests ?? []).filter((r) => r.status === 'pending');
  const calls = (plan.tableCalls ?? []).filter((c) => c.status === 'open');
  const sc = plan.serviceCharge;
  return {
    currency: plan.currency,
    serviceChargePercent: sc.enabled && sc.percent > 0 ? sc.percent : null,
    halls: plan.halls.map((h) => ({
      id: h.id,
      name: h.name,
      tables: h.tables
        .map((t, i) => ({ t, i }))
        .sort((a, b) => a.t.sort - b.t.sort || a.i - b.i)
        .map(({ t }) => {
          const own = requests.filter((r) => r.tableId === t.id);
          const ownCalls = calls.filter((c) => c.tableId === t.id);
          return {
            id: t.id,
            name: t.name,
            seats: t.seats,
            shape: t.shape,
            x: t.x,
            y: t.y,
            w: t.w,
            h: t.h,
            order: byTable.get(t.id) ?? null,
            ...(own.length ? { requests: own } : {}),
            ...(ownCalls.length ? { calls: ownCalls } : {}),
          };
        }),
    })),
  };
}

export interface TableLine {
  id: string;
  name: string;
  qty: number;
  unitPrice: number;
  total: number;
  modifiers: string[];
  voided: { reason: string; by: string | null; writeOff: boolean | null } | null;
}

export type RoundKitchen = 'pending' | 'printed' | 'failed' | 'screen';

export interface TableRound {
  id: string;
  no: number;
  sentAt: string;
  kitchen: RoundKitchen;
  readyAt: string | null;
  items: TableLine[];
  stations?: StationKitchenState[];
  viaPhone?: true;
}

export interface TableOrder {
  orderId: string;
  number: number;
  tableId: string;
  tableName: string;
  hallName: string;
  guestCount: number;
  waiterName: string | null;
  waiterMembershipId: string | null;
  openedAt: string;
  prechecked: boolean;
  revision: number;
  currency: string;
  rounds: TableRound[];
  subtotal: number;
  total: number;
  serviceCharge: { percent: number; amount: number } | null;
  paid: number;
  due: number;
  closed: boolean;
  source: OrderView;
}

export const modifierText = (m: { name: string; qty: number }) => (m.qty > 1 ? `${m.name} ×${m.qty}` : m.name);

/** The table order of an order view; an order without a table fails with the till's text. An item
 * that matches no round (by id, else by number) is left out of the rounds. */
export function tableOrder(order: OrderView): TableOrder {
  const table = order.table;
  if (!table) throw new Error(texts().hall.notAtTable(String(order.number)));
  const rounds: TableRound[] = (order.rounds ?? []).map((r) => {
    const stations = stationKitchenStates(order, r.id);
    return {
      id: r.id,
      no: r.no,
      sentAt: r.sentAt,
      kitchen: r.kitchen.status,
      readyAt: r.readyAt,
      items: [],
      ...(stations.length ? { stations } : {}),
      ...(r.viaPhone === true ? { viaPhone: true as const } : {}),
    };
  });
  for (const item of order.items) {
    const round = rounds.find((r) => item.roundId != null && r.id === item.roundId) ?? rounds.find((r) => item.roundNo != null && r.no === item.roundNo);
    if (!round) continue;
    round.items.push({
      id: item.id,
      name: item.name,
      qty: item.qty,
      unitPrice: item.unitPrice,
      total: item.total,
      modifiers: item.modifiers.map(modifierText),
      voided: item.voided ? { reason: item.voided.reason, by: item.voided.by, writeOff: item.voided.writeOff ?? null } : null,
    });
  }
  return {
    orderId: order.id,
    number: order.number,
    tableId: table.id,
    tableName: table.name,
    hallName: table.hallName,
    guestCount: order.guestCount ?? 1,
    waiterName: order.waiter?.name ?? null,
    waiterMembershipId: order.waiter?.membershipId ?? null,
    openedAt: order.createdAt,
    prechecked: order.prechecked ?? false,
    revision: order.revision ?? 0,
    currency: order.currency,
    rounds,
    subtotal: order.subtotal,
    total: order.total,
    serviceCharge: order.serviceCharge ? { percent: order.serviceCharge.percent, amount: order.serviceCharge.amount } : null,
    paid: order.payment.paid,
    due: order.payment.due,
    closed: order.status === 'picked_up' || order.status === 'cancelled',
    source: order,
  };
}

/** An answer's order (by the lenient order rule) as a table order; an unreadable one fails. */
export function tableOrderOf(value: unknown): TableOrder {
  const order = readOrderView(value);
  if (!order) throw new TableFormError(texts().offline.server.unexpected);
  return tableOrder(order);
}

// ---- totals while lines wait to be sent ----

export interface QuoteTotals {
  lines: { unitPrice: number; total: number }[];
  subtotal: number;
  serviceCharge: { percent: number; amount: number } | null;
  total: number;
}

export function quoteTotals(q: RoundQuote): QuoteTotals {
  return {
    lines: q.lines.map((l) => ({ unitPrice: l.unitPrice, total: l.total })),
    subtotal: q.subtotal,
    serviceCharge: q.serviceChargePercent > 0 ? { percent: q.serviceChargePercent, amount: q.serviceCharge } : null,
    total: q.total,
  };
}

/** The guests' pending requests and open calls, of a location or of one table. */
export interface TableAlerts {
  requests: TableRequest[];
  calls: TableCall[];
}

export const NO_ALERTS: TableAlerts = { requests: [], calls: [] };
