// The shift service over the server client, and the offline wrapper the main shell puts around
// it: the wrapper adds the operations the server has not counted yet to the shift's figures,
// refuses opening and closing without a connection, and sends cash movements through the
// operations engine, which queues them while the till works without the server.
import type { z } from 'zod';
import { texts } from '../i18n';
import { logWarn } from '../log';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import type { Member } from '../orders/approval';
import type { OutboxRow } from '../orders/outbox';
import {
  ShiftConflict,
  ShiftsUnavailable,
  closeAnswerForm,
  conflictForm,
  currentShiftForm,
  shiftForm,
  shiftReportForm,
  unsentStates,
  type ClosedShiftSummary,
  type CloseAnswer,
  type Shift,
  type ShiftReport,
} from './records';

/** What the shift service needs of the server client. */
export interface ShiftServer {
  currentShift(): Promise<unknown>;
  openShift(body: Record<string, unknown>, key: string, approvalId?: string | null): Promise<unknown>;
  shiftReport(shiftId: string): Promise<unknown>;
  closeShift(shiftId: string, body: unknown, approvalId?: string | null): Promise<unknown>;
  /** The current shift as the server holds it now, never the till's copy (absent: `currentShift`). */
  currentShiftNow?(): Promise<unknown>;
  /** A shift's report as the server holds it now, never the till's copy (absent: `shiftReport`). */
  shiftReportNow?(shiftId: string): Promise<unknown>;
}

/** When a close whose answer was lost is looked up on the server: the first look at once, then
 * again after each further delay while the server cannot be reached. */
export const CLOSE_SETTLE_DELAYS_MS: readonly number[] = [0, 1_000, 3_000];

export interface ShiftBackendOptions {
  settleDelaysMs?: readonly number[];
  sleep?: (ms: number) => Promise<void>;
}

export interface CurrentShift {
  shift: Shift | null;
  lastClosed: ClosedShiftSummary | null;
}

export interface ShiftService {
  current(): Promise<CurrentShift>;
  open(openingCash: number | null, key: string, approvalId?: string | null): Promise<Shift>;
  report(shiftId: string): Promise<ShiftReport>;
  close(shiftId: string, countedCash: number, carry: boolean, approvalId?: string | null): Promise<CloseAnswer>;
}

function checked<T>(form: z.ZodType<T>, value: unknown): T {
  const r = form.safeParse(value);
  if (!r.success) throw new Error(texts().offline.server.unexpected);
  return r.data;
}

/** A refused open, report or close: a 409 becomes a ShiftConflict in the interface's words. */
export function mapShiftFailure(e: unknown): unknown {
  if (!(e instanceof HttpError) || e.status !== 409) return e;
  const body = conflictForm.safeParse(e.body);
  if (!body.success) return new ShiftConflict(e.message, null);
  const own = texts().shift.conflict[body.data.code];
  return new ShiftConflict(own ?? body.data.message, body.data.code, body.data.orders ?? []);
}

/** A refusal that may mean the shift is closed already: the close's answer was lost, or the
 * retry found the shift closed by the first attempt. A close refused on the till for want of a
 * connection was never sent. */
function mayBeClosedAlready(e: unknown): boolean {
  if (e instanceof OfflineError) return false;
  if (e instanceof NetworkError) return true;
  if (!(e instanceof HttpError) || e.status !== 409) return false;
  const body = conflictForm.safeParse(e.body);
  return body.success && body.data.code === 'shift_closed';
}

async function mapped<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (e) {
    throw mapShiftFailure(e);
  }
}

export function shiftBackend(server: ShiftServer, options: ShiftBackendOptions = {}): ShiftService {
  const settleDelays = options.settleDelaysMs ?? CLOSE_SETTLE_DELAYS_MS;
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)));
  const current = async (): Promise<CurrentShift> => {
    let answer: unknown;
    try {
      answer = await server.currentShift();
    } catch (e) {
      if (e instanceof HttpError && e.status === 404) throw new ShiftsUnavailable();
      throw e;
    }
    const a = checked(currentShiftForm, answer);
    return { shift: a.shift, lastClosed: a.lastClosed ?? null };
  };
  const report = async (shiftId: string) => checked(shiftReportForm, await server.shiftReport(shiftId));

  // A close carries no idempotency key: when its answer is lost after the server closed the
  // shift, a retry is refused as "shift_closed". The server's last closed shift tells whether it
  // was this close (same shift, same count); then its Z report finishes the close. Both are read
  // from the server itself: the lost answer has just marked the till offline, so the till's copy
  // would still show the shift open. While the server cannot be reached it is asked again.
  const readNow = () => (server.currentShiftNow ? server.currentShiftNow() : server.currentShift());
  const reportNow = (id: string) => (server.shiftReportNow ? server.shiftReportNow(id) : server.shiftReport(id));
  const closedByUs = async (shiftId: string, countedCash: number): Promise<CloseAnswer | null> => {
    for (const delay of settleDelays) {
      if (delay > 0) await sleep(delay);
      try {
        const { lastClosed } = checked(currentShiftForm, await readNow());
        if (lastClosed?.id !== shiftId || lastClosed.countedCash !== countedCash) return null;
        const z = checked(shiftReportForm, await reportNow(shiftId));
        return z.kind === 'z' && z.shift.id === shiftId ? { shift: z.shift, report: z } : null;
      } catch (e) {
        if (!(e instanceof NetworkError)) return null;
      }
    }
    return null;
  };

  return {
    current,
    open: (openingCash, key, approvalId) =>
      mapped(async () =>
        checked(shiftForm, await server.openShift(openingCash === null ? {} : { openingCash }, key, approvalId)),
      ),
    report: (shiftId) => mapped(() => report(shiftId)),
    close: (shiftId, countedCash, carry, approvalId) =>
      mapped(async () => {
        try {
          return checked(
            closeAnswerForm,
            await server.closeShift(shiftId, { countedCash, ...(carry ? { carryOpenOrders: true } : {}) }, approvalId),
          );
        } catch (e) {
          if (!mayBeClosedAlready(e)) throw e;
          const done = await closedByUs(shiftId, countedCash);
          if (done) return done;
          throw e;
        }
      }),
  };
}

export interface MovementBody {
  shiftId: string;
  kind: 'deposit' | 'withdrawal';
  amount: number;
  reason: string;
}

export type MovementApproval = null | { approvalId: string; approvedBy: string } | { approver: Member };

/** What the wrapper needs of the operations engine. */
export interface ShiftOps {
  queueing(): boolean;
  shiftMovement(
    shift: { id: string; number?: number },
    movement: { kind: 'deposit' | 'withdrawal'; amount: number; reason: string },
    key: string,
    opts?: { approvalId?: string | null; approver?: Member | null },
  ): Promise<{ shift: unknown; queued: boolean }>;
}

export interface ShiftOutbox {
  ofShift(shiftId: string): Promise<OutboxRow[]>;
}

export interface OfflineShiftOptions {
  tillOps: ShiftOps;
  outbox?: ShiftOutbox | null;
  /** The time the shift figures were last read from the server (ms since 1970, 0 when never). */
  baseAt: () => number;
}

export interface OfflineShiftService extends ShiftService {
  movement(shiftId: string, body: MovementBody, key: string, approval?: MovementApproval): Promise<Shift>;
}

const rec = (v: unknown) => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});

/** The effect of one outbox row on the shift's expected cash and revenue. An amount counts only
 * as a whole number of minor units that adds up exactly (a safe integer); any other given amount
 * counts 0 and the row is logged once, so that one odd row neither breaks the money display nor
 * skews the sums. An absent amount counts 0 silently. */
export function rowEffect(row: OutboxRow, shiftId: string): { cash: number; revenue: number } {
  const odd: unknown[] = [];
  const num = (v: unknown) => {
    if (Number.isSafeInteger(v)) return v as number;
    if (v !== undefined && v !== null) odd.push(v);
    return 0;
  };
  const effect = figures(row, shiftId, num);
  if (odd.length > 0) {
    logWarn('shift', `outbox row ${row.opId} (${row.kind}) has an amount that is not a whole number of minor units; counted 0`, {
      amounts: [...new Set(odd.map(String))],
    });
  }
  return effect;
}

function figures(row: OutboxRow, shiftId: string, num: (v: unknown) => number): { cash: number; revenue: number } {
  const p = row.payload ?? {};
  switch (row.kind) {
    case 'order.create': {
      const payments = Array.isArray(p.payments) ? p.payments.map(rec).filter((x) => x.shiftId === shiftId) : [];
      const cash = payments.filter((x) => x.method === 'cash').reduce((s, x) => s + num(x.amount), 0);
      return { cash, revenue: payments.reduce((s, x) => s + num(x.amount), 0) };
    }
    case 'payment.record':
      if (p.shiftId !== shiftId) break;
      return { cash: p.method === 'cash' ? num(p.amount) : 0, revenue: num(p.amount) };
    case 'payment.refund': {
      if (row.shiftId !== shiftId) break;
      const d = rec(row.display);
      return { cash: d.method === 'cash' ? -num(d.amount) : 0, revenue: -num(d.amount) };
    }
    case 'shift.movement':
      if (p.shiftId !== shiftId) break;
      return { cash: p.kind === 'deposit' ? num(p.amount) : p.kind === 'withdrawal' ? -num(p.amount) : 0, revenue: 0 };
  }
  return { cash: 0, revenue: 0 };
}

/** Whether a row is not yet in the shift figures read at `base`. */
export function rowCounts(row: OutboxRow, base: number): boolean {
  if ((unsentStates as readonly string[]).includes(row.state)) return true;
  return (row.state === 'done' || row.state === 'issues') && row.doneAt !== null && row.doneAt > base;
}

/** The shift with the unsent operations of the outbox added to its expected cash and revenue. */
export function adjustShift(shift: Shift, rows: readonly OutboxRow[], base: number): Shift {
  let cash = 0;
  let revenue = 0;
  for (const row of rows) {
    if (row.state === 'dismissed' || !rowCounts(row, base)) continue;
    const e = rowEffect(row, shift.id);
    cash += e.cash;
    revenue += e.revenue;
  }
  if (cash === 0 && revenue === 0) return shift;
  return { ...shift, expectedCash: shift.expectedCash + cash, revenue: shift.revenue + revenue };
}

export function offlineShiftBackend(service: ShiftService, o: OfflineShiftOptions): OfflineShiftService {
  let lastSeen: Shift | null = null;
  // The last open shift as the server answered it, before the adjustment.
  let lastAnswered: Shift | null = null;

  const adjusted = async (shift: Shift): Promise<Shift> => {
    if (!o.outbox) return shift;
    let rows: OutboxRow[] = [];
    try {
      rows = await o.outbox.ofShift(shift.id);
    } catch {
      rows = [];
    }
    return adjustShift(shift, rows, o.baseAt());
  };

  const offlineRefusal = () => new ShiftConflict(texts().offline.shift.offline, 'offline');

  const current = async (): Promise<CurrentShift> => {
    const a = await service.current();
    if (!a.shift) return a;
    lastAnswered = a.shift;
    const shift = await adjusted(a.shift);
    lastSeen = shift;
    return { shift, lastClosed: a.lastClosed };
  };

  return {
    current,
    async open(openingCash, key, approvalId) {
      if (o.tillOps.queueing()) throw offlineRefusal();
      return service.open(openingCash, key, approvalId);
    },
    async close(shiftId, countedCash, carry, approvalId) {
      if (o.tillOps.queueing()) throw offlineRefusal();
      return service.close(shiftId, countedCash, carry, approvalId);
    },
    report: (shiftId) => service.report(shiftId),
    async movement(shiftId, body, key, approval = null) {
      const number = lastSeen?.id === shiftId ? lastSeen.number : 0;
      const opts =
        approval === null ? {} : 'approver' in approval ? { approver: approval.approver } : { approvalId: approval.approvalId };
      const answer = await o.tillOps.shiftMovement(
        { id: shiftId, number },
        { kind: body.kind, amount: body.amount, reason: body.reason },
        key,
        opts,
      );
      if (answer.shift) return checked(shiftForm, answer.shift);
      // The movement is stored: a failed re-read must not report it as failed (a second press
      // would take the cash twice), so the last answered shift is adjusted instead.
      let now: CurrentShift;
      try {
        now = await current();
      } catch (e) {
        const known = lastAnswered;
        if (known?.id !== shiftId) throw e;
        return adjusted(known);
      }
      if (!now.shift) throw new ShiftConflict(texts().shift.conflict.shift_closed, 'shift_closed');
      return now.shift;
    },
  };
}
