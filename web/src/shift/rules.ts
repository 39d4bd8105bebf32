// Small shift rules the money screens share: why a shift cannot be opened or closed now, why money
// cannot be written now, whether a refund may be queued without a connection, whether a server
// refusal means the shift is closed, the member's shift rights and the lock of a shift state.
import { currentLanguage, texts } from '../i18n';
import { HttpError } from '../native/net-errors';
import { refundablePayments } from '../orders/records';
import type { ShiftAccess, ShiftLock, ShiftState } from './records';

// A payment of instant mode is still being stored on the till: the shift waits a moment.
const PAYMENT_SAVING = { ru: 'Оплата ещё сохраняется — секунду…', kk: 'Төлем әлі сақталып жатыр — бір сәт…' } as const;

type RefundablePayment = { id: string; kind: string; method: string; amount: number; refundOf?: string | null; shiftId?: string | null };

/** What the block reasons are computed from: the connection, the local-session and instant flags. */
export interface BlockInputs {
  mode: 'online' | 'offline' | 'syncing';
  pending: number;
  localSession: boolean;
  instant: boolean;
}

/** True for a server refusal 409 whose body's code is "shift_closed" (a payment's, a refund's). */
export function isShiftClosedConflict(e: unknown): boolean {
  if (!(e instanceof HttpError) || e.status !== 409) return false;
  const body = e.body as { code?: unknown } | null;
  return typeof body === 'object' && body !== null && body.code === 'shift_closed';
}

/** Why the shift cannot be opened or closed now, or null. */
export function shiftBlockReason(s: BlockInputs): string | null {
  if (s.mode === 'online' && s.pending === 0 && !s.localSession) return null;
  if (s.instant && s.mode !== 'offline' && !s.localSession) return PAYMENT_SAVING[currentLanguage()];
  if (s.mode === 'online' && s.localSession) return texts().app.banner.restoring;
  return texts().offline.shift.offline;
}

/** Why money cannot be written now, or null: the engine's own block reason when there is an
 * engine, else a plain "no connection" unless the till is plainly online. */
export function writeBlockReason(s: BlockInputs, engine: { blockReason(): string | null } | null): string | null {
  if (engine) return engine.blockReason();
  if (s.mode === 'online' && s.pending === 0 && !s.localSession) return null;
  return texts().offline.writeOffline;
}

/** Whether a refund of the order may be queued without a connection: null, or why not. */
export function offlineRefundCheck(
  order: { payments: readonly RefundablePayment[] },
  openShiftId: string | null,
): string | null {
  const t = texts().offline.refund;
  if (!openShiftId) return t.noShift;
  const live = refundablePayments(order.payments);
  if (live.length === 0) return t.nothing;
  if (live.some((p) => p.shiftId !== openShiftId)) return t.pastShift;
  return null;
}

/** The lock of a shift state: a closed shift locks the order and payment screens. */
export function lockOf(state: ShiftState): ShiftLock {
  switch (state.status) {
    case 'unsupported':
      return 'none';
    case 'loading':
      return 'unknown';
    case 'closed':
      return 'locked';
    case 'open':
      return 'open';
  }
}

/** The member's shift rights from the grant check at the session's location. */
export function shiftAccess(can: (right: string, locationId?: string) => boolean, locationId?: string): ShiftAccess {
  const need = (right: string) => (can(right, locationId) ? 'allowed' : 'needs_manager') as 'allowed' | 'needs_manager';
  return { open: need('shifts.open'), cash: can('shifts.cash', locationId), cashOut: need('shifts.cash_out'), carry: need('orders.correct') };
}

export const OPEN_ACCESS: ShiftAccess = { open: 'allowed', cash: true, carry: 'allowed', cashOut: 'allowed' };
