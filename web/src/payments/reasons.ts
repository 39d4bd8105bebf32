// The reasons of refunds, cancellations and rejections. Refund and cancel reasons travel as the
// fixed Russian texts whatever the interface language (the server and reports keep them so);
// "other" travels as the typed text. Reject reasons travel as codes.
import { dictionaries, type Dictionary } from '../i18n';

export const REFUND_REASONS = ['mistake', 'guest', 'method', 'other'] as const;
export const CANCEL_REASONS = ['guest', 'stock', 'unreachable', 'duplicate', 'other'] as const;
export type RefundReason = (typeof REFUND_REASONS)[number];
export type CancelReason = (typeof CANCEL_REASONS)[number];
export type RejectReason = 'no_item' | 'too_busy' | 'no_delivery' | 'closed' | 'other';

// Longest typed texts: refund reason, cancel reason, message to the guest.
export const TEXT_LIMITS = { refund: 500, cancel: 200, reject: 300 } as const;
export const MIN_REFUND_REASON = 3;

export const rejectReasons = (aggregator: boolean): RejectReason[] =>
  aggregator ? ['no_item', 'too_busy', 'closed', 'other'] : ['no_item', 'too_busy', 'no_delivery', 'other'];

const ru = dictionaries.ru.orders;

/** The refund reason as sent, or null while it is not valid (other: at least 3 characters after
 * trimming). */
export function refundReasonText(code: RefundReason | null, typed: string): string | null {
  if (code === null) return null;
  const text = code === 'other' ? typed.trim().slice(0, TEXT_LIMITS.refund) : ru.refundReason[code];
  return text.length >= MIN_REFUND_REASON ? text : null;
}

/** The cancel reason as sent, or null while there is none (other: trimmed, not empty). */
export function cancelReasonText(code: CancelReason | null, typed: string): string | null {
  if (code === null) return null;
  const text = code === 'other' ? typed.trim().slice(0, TEXT_LIMITS.cancel) : ru.cancelReason[code];
  return text === '' ? null : text;
}

export interface RejectAnswer {
  reason: RejectReason;
  comment?: string;
}

export function rejectAnswer(code: RejectReason, typed: string): RejectAnswer {
  const comment = code === 'other' ? typed.trim().slice(0, TEXT_LIMITS.reject) : '';
  return comment ? { reason: code, comment } : { reason: code };
}

export const reasonLabel = (t: Dictionary, list: 'refundReason' | 'cancelReason' | 'rejectReason', code: string) =>
  (t.orders[list] as Record<string, string>)[code] ?? code;
