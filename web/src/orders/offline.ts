// Orders made without the server: this till's order numbers, kitchen tickets printed at once,
// and the first view of an order created as an operation.
import { texts } from '../i18n';
import { hasZoneRules, wallClock } from '../i18n/time';
import { OfflineError } from '../native/net-errors';
import { serialQueue } from '../native/queue';
import { liveLines, paymentSummary, type OrderView } from './records';
import type { OutboxFacade } from './outbox';

export class OfflineNumberError extends Error {
  override name = 'OfflineNumberError';
}

export const COUNTER_MAX = 999;
export const PRINT_WAIT_MS = 2000;
export const REFILL_AT = 5;

const knownZone = (zone: string) => {
  if (hasZoneRules(zone)) return true;
  try {
    new Intl.DateTimeFormat('en', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
};

// The calendar date of an instant in a zone, YYYY-MM-DD; the local date for a zone the system lacks.
export function businessDay(ms: number, zone?: string | null): string {
  const w = wallClock(ms, zone && knownZone(zone) ? zone : null);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${String(w.year).padStart(4, '0')}-${two(w.month + 1)}-${two(w.day)}`;
}

export interface CounterStore {
  counterNext(day: string, max: number): Promise<unknown>;
}

// Numbers from the local day counter: till code x 1000 + the day's counter, one call at a time.
export function createOfflineNumbers(store: CounterStore) {
  const queue = serialQueue();
  return {
    next: (o: { tillCode: number | null | undefined; timeZone?: string | null; nowMs: number }) =>
      queue(async () => {
        const code = o.tillCode;
        if (typeof code !== 'number' || !Number.isInteger(code) || code < 1 || code > 9)
          throw new OfflineNumberError(texts().offline.numbers.noTillCode);
        const n = await store.counterNext(businessDay(o.nowMs, o.timeZone), COUNTER_MAX);
        if (typeof n !== 'number') throw new OfflineNumberError(texts().offline.numbers.exhausted(COUNTER_MAX));
        return code * 1000 + n;
      }),
  };
}
export type OfflineNumbers = ReturnType<typeof createOfflineNumbers>;

export interface NumberContext {
  tillCode: number | null;
  timeZone: string | null;
  serverOffsetMs: number;
}

// A number for an order made as an operation: a reserved server number in instant mode, else
// the local day counter; outside the shell (no allocator) the write cannot be made offline.
export async function takeOrderNumber(o: {
  context: NumberContext;
  now: number;
  instant: boolean;
  outbox?: Pick<OutboxFacade, 'reservedNumber'> | null;
  numbers?: OfflineNumbers | null;
}): Promise<number> {
  const serverNow = o.now + o.context.serverOffsetMs;
  if (o.instant && o.outbox) {
    const day = businessDay(serverNow, o.context.timeZone);
    const reserved = await o.outbox.reservedNumber(day, REFILL_AT).catch(() => null);
    if (typeof reserved === 'number') return reserved;
  }
  if (!o.numbers) throw new OfflineError();
  return o.numbers.next({ tillCode: o.context.tillCode, timeZone: o.context.timeZone, nowMs: serverNow });
}

// ---- tickets ----

export interface Station {
  id: string;
  name: string;
}

export interface TicketItem {
  name: string;
  qty: number;
  comment: string | null;
  modifiers: { name: string; qty: number }[];
}

export interface TicketData {
  ticketId: string;
  orderId: string;
  number: number;
  orderType: string;
  orderedAt: string;
  scheduledFor: string | null;
  comment: string | null;
  customerName: string | null;
  items: TicketItem[];
  external?: { provider: string; number: string | null; readyBy: string | null };
  tableName?: string | null;
  hallName?: string | null;
  roundNo?: number;
  waiterName?: string | null;
  guestCount?: number | null;
  roundId?: string;
  kind?: 'order' | 'void';
  voidReason?: string;
  station?: Station;
}

export interface PrinterResult {
  printerId: string;
  ok: boolean;
  error: string | null;
  at: number;
}

export type PrintKitchen = (ticket: TicketData) => Promise<PrinterResult[]>;

interface LineLike {
  name: string;
  qty: number;
  comment?: string | null;
  modifiers?: { name: string; qty: number }[] | null;
  voided?: unknown;
  stationId?: string | null;
  station?: { id: string } | null;
}

export const ticketItem = (l: LineLike): TicketItem => ({
  name: l.name,
  qty: Math.max(1, l.qty),
  comment: l.comment ?? null,
  modifiers: (l.modifiers ?? []).map((m) => ({ name: m.name, qty: m.qty })),
});

export function orderTicket(order: OrderView): TicketData {
  const ext = order.external;
  return {
    ticketId: order.id,
    orderId: order.id,
    number: order.number,
    orderType: order.type,
    orderedAt: order.createdAt,
    scheduledFor: order.scheduledFor ?? null,
    comment: order.comment ?? null,
    customerName: order.guest?.name ?? null,
    items: liveLines(order.items).map(ticketItem),
    ...(ext ? { external: { provider: ext.provider, number: ext.externalNumber, readyBy: order.readyBy ?? null } } : {}),
  };
}

/** The ticket of a round sent, or of lines voided, at `at` (ms): the kitchen reads that time as
 * when the round was sent or the lines cancelled, not when the table's order opened. */
export function roundTicket(
  order: OrderView,
  round: { ticketId: string; roundId: string; roundNo: number; kind: 'order' | 'void'; at: number; comment?: string | null; voidReason?: string; station?: Station },
  lines: LineLike[],
): TicketData {
  return {
    ticketId: round.ticketId,
    orderId: order.id,
    number: order.number,
    orderType: 'dine_in',
    orderedAt: iso(round.at),
    scheduledFor: null,
    comment: round.comment ?? null,
    customerName: null,
    items: lines.map(ticketItem),
    tableName: order.table?.name ?? null,
    hallName: order.table?.hallName ?? null,
    roundNo: round.roundNo,
    waiterName: order.waiter?.name ?? null,
    guestCount: order.guestCount ?? null,
    roundId: round.roundId,
    kind: round.kind,
    ...(round.voidReason !== undefined ? { voidReason: round.voidReason } : {}),
    ...(round.station ? { station: round.station } : {}),
  };
}

const lineStation = (l: LineLike) => l.stationId ?? l.station?.id ?? null;

// Lines by station: the group without a known station first, then the stations in their order.
export function splitByStation<L extends LineLike>(lines: readonly L[], stations: readonly Station[]) {
  const known = new Map(stations.map((s) => [s.id, s]));
  const none = lines.filter((l) => !known.has(lineStation(l) ?? ''));
  const groups: { station: Station | null; lines: L[] }[] = none.length ? [{ station: null, lines: none }] : [];
  for (const s of stations) {
    const own = lines.filter((l) => lineStation(l) === s.id);
    if (own.length) groups.push({ station: s, lines: own });
  }
  return groups;
}

const sleep = (ms: number) => new Promise<null>((r) => setTimeout(() => r(null), ms));

// Prints one ticket and waits at most waitMs (the printing goes on after that); a failure or a
// late answer counts as not printed.
export async function printAndWait(
  printKitchen: PrintKitchen,
  ticket: TicketData,
  o: { waitMs?: number | null; now: () => number },
): Promise<{ ok: boolean; results: PrinterResult[]; at: number }> {
  const printing = printKitchen(ticket).catch(() => [] as PrinterResult[]);
  const results = (o.waitMs == null ? await printing : await Promise.race([printing, sleep(o.waitMs)])) ?? [];
  return { ok: results.some((r) => r.ok), results, at: o.now() };
}

// The order's tickets, one station group after another.
export async function printOrderByStation(
  printKitchen: PrintKitchen,
  order: OrderView,
  lines: readonly LineLike[],
  stations: readonly Station[],
  o: { waitMs?: number | null; now: () => number },
) {
  const groups = splitByStation(lines, stations);
  const out: { station: Station | null; results: PrinterResult[]; at: number }[] = [];
  for (const g of groups) {
    const base = orderTicket(order);
    const ticket: TicketData = {
      ...base,
      ...(groups.length > 1 ? { items: g.lines.map(ticketItem) } : {}),
      ...(g.station ? { station: g.station } : {}),
    };
    const r = await printAndWait(printKitchen, ticket, o);
    out.push({ station: g.station, results: r.results, at: r.at });
  }
  return out;
}

// ---- first view ----

interface CreatePayment {
  id: string;
  method: string;
  amount: number;
  received?: number;
  shiftId?: string;
}

export const iso = (ms: number) => new Date(ms).toISOString();

// A payment entry as an order shows it before the server has seen the payment.
export function paymentEntry(p: CreatePayment, createdAt: string) {
  const received = p.method === 'cash' ? (p.received ?? p.amount) : null;
  return {
    id: p.id,
    kind: 'payment' as const,
    method: p.method,
    amount: p.amount,
    received,
    change: received === null ? null : received - p.amount,
    refundOf: null,
    reason: null,
    staffName: null,
    deviceId: null,
    approvedBy: null,
    shiftId: p.shiftId,
    createdAt,
    fiscal: { status: 'none' as const, ref: null },
  };
}

// The view of an order created as an operation, shown until the native view comes back.
export function firstView(
  payload: { order: Record<string, unknown>; payments?: CreatePayment[] },
  display: { currency?: string; zoneName?: string | null },
  clientTime: number,
): OrderView {
  const o = payload.order as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
  const createdAt = iso(clientTime);
  const delivery = o.delivery as Record<string, string | undefined> | undefined;
  const customer = o.customer as { phone: string; name?: string } | undefined;
  const payments = (payload.payments ?? []).map((p) => paymentEntry(p, createdAt));
  const printedAt = o.kitchenPrintedAt as string | null | undefined;
  const words = texts().offline.kitchenLocal;
  return {
    id: o.id,
    number: o.number,
    locationId: o.locationId,
    locationName: '',
    type: o.type,
    status: 'new',
    source: 'pos',
    currency: display.currency ?? 'KZT',
    subtotal: o.subtotal,
    deliveryFee: o.deliveryFee ?? 0,
    total: o.total,
    comment: o.comment ?? null,
    createdAt,
    scheduledFor: null,
    address: null,
    zoneId: delivery?.zoneId ?? null,
    unverifiedAddress: delivery
      ? {
          text: delivery.text ?? null,
          entrance: delivery.entrance ?? null,
          floor: delivery.floor ?? null,
          apartment: delivery.apartment ?? null,
          comment: delivery.comment ?? null,
          zoneName: display.zoneName ?? null,
        }
      : null,
    guest: customer ? { id: o.id, name: customer.name ?? null, phone: customer.phone, phoneMasked: false, orderNo: 1 } : null,
    kitchen: printedAt
      ? { status: 'printed', reason: null, message: null, printedBy: words.printedBy, updatedAt: printedAt }
      : {
          status: 'failed',
          reason: 'print_failed',
          message: words.notPrinted,
          printedBy: null,
          updatedAt: createdAt,
        },
    items: ((o.items ?? []) as Record<string, unknown>[]).map((l) => ({ ...l, comment: l.comment ?? null })),
    payments,
    payment: paymentSummary(payments, o.total),
    tillPending: true,
  } as unknown as OrderView;
}
