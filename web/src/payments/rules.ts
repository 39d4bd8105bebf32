// The payment screen's arithmetic and the texts it derives from failures: currency factor, the
// typed entry, the amount rule, quick cash sums, and how a refused payment, creation or refund
// reads to the cashier. Pure functions; money is always an integer of minor units.
import { currencyDigits, texts, type Dictionary } from '../i18n';
import { numpadKey, type NumpadKey } from '../kit/numpad';
import { HttpError, NetworkError } from '../native/net-errors';

export const PAY_METHODS = ['cash', 'card', 'transfer', 'kaspi_qr', 'halyk_qr'] as const;
export type PayMethod = (typeof PAY_METHODS)[number];

export const ENTRY_DIGITS = 9;

/** Minor units in one whole unit of the currency (100 for the tenge). */
export const currencyFactor = (currency: string): number => 10 ** currencyDigits(currency, 'ru-RU');

/**
 * What the cashier typed: whole units as digits, or an exact sum in minor units that a quick-sum
 * press put there (a due with a fraction cannot be typed in whole units, so it is kept exactly).
 */
export interface Entry {
  digits: string;
  exact: number | null;
}

export const EMPTY_ENTRY: Entry = { digits: '', exact: null };

/** The entry after one keypad key: at most 9 digits, no comma, a lone "0" replaced by the next
 * digit. A key pressed over an exact quick sum starts a fresh typed sum. */
export function entryKey(entry: Entry, key: NumpadKey): Entry {
  if (key === ',') return entry;
  const base = entry.exact === null ? entry.digits : '';
  return { digits: numpadKey(base, key, { mode: 'amount', allowDecimal: false, maxLength: ENTRY_DIGITS }), exact: null };
}

/** Typed text (from a keyboard or a paste) kept to its digits, capped like the keypad. */
export function entryFromText(text: string): Entry {
  let digits = '';
  for (const ch of text.replace(/\D/g, '')) digits = numpadKey(digits, ch as NumpadKey, { mode: 'amount', allowDecimal: false, maxLength: ENTRY_DIGITS });
  return { digits, exact: null };
}

/** The amount of the entry in minor units, or null when nothing is entered. */
export function entryAmount(entry: Entry, factor: number): number | null {
  if (entry.exact !== null) return entry.exact;
  const digits = entry.digits.replace(/\D/g, '');
  return digits === '' ? null : Number(digits) * factor;
}

export interface Figures {
  paid: number;
  due: number;
  total: number;
}

export function orderFigures(order: { total: number; payment: { paid: number; due: number } }): Figures {
  return { paid: order.payment.paid, due: order.payment.due, total: order.total };
}

export function newOrderFigures(total: number, pending: readonly { amount: number }[]): Figures {
  const paid = pending.reduce((s, p) => s + p.amount, 0);
  return { paid, due: Math.max(0, total - paid), total };
}

export type Problem = 'cashEmpty' | 'empty' | 'tooMuch' | null;

export interface RuleResult {
  amount: number;
  received: number | null;
  change: number;
  left: number;
  problem: Problem;
}

/** How much a press pays for the method, due and entered value (none counts as 0). */
export function amountRule(method: string, due: number, value: number | null): RuleResult {
  const v = value ?? 0;
  if (method === 'cash') {
    const amount = Math.max(0, Math.min(v, due));
    return { amount, received: v, change: Math.max(0, v - due), left: due - amount, problem: v <= 0 ? 'cashEmpty' : null };
  }
  if (v <= 0) return { amount: 0, received: null, change: 0, left: due, problem: 'empty' };
  if (v > due) return { amount: v, received: null, change: 0, left: 0, problem: 'tooMuch' };
  return { amount: v, received: null, change: 0, left: due - v, problem: null };
}

const QUICK_STEPS = [500, 1000, 2000, 5000, 10000, 20000];

/** Up to four cash sums for the due: the due itself, then the due rounded up to round steps. */
export function quickSums(due: number, factor: number): number[] {
  const list = [due];
  for (const step of QUICK_STEPS) {
    const unit = step * factor;
    const up = Math.ceil(due / unit) * unit;
    if (up > due && !list.includes(up)) list.push(up);
  }
  return list.sort((a, b) => a - b).slice(0, 4);
}

/** The entry a quick sum puts in place: the first one ("Без сдачи") exactly, the rest as whole
 * units. */
export function quickEntry(sum: number, factor: number, exact: boolean): Entry {
  if (exact && sum % factor !== 0) return { digits: '', exact: sum };
  return { digits: String(Math.ceil(sum / factor)), exact: null };
}

/** The request body of one payment of an existing order and its key fingerprint. */
export function paymentBody(method: string, rule: RuleResult): { method: string; amount: number; received?: number } {
  return method === 'cash' ? { method, amount: rule.amount, received: rule.received ?? rule.amount } : { method, amount: rule.amount };
}

export function paymentFingerprint(orderId: string, body: { method: string; amount: number; received?: number }): string {
  return JSON.stringify(body.method === 'cash' ? { orderId, method: body.method, amount: body.amount, received: body.received } : { orderId, method: body.method, amount: body.amount });
}

export const refundFingerprint = (orderId: string, reason: string, cancelOrder: boolean) => JSON.stringify({ refundOrder: orderId, reason, cancelOrder });

// ---- failures ----

export const isUnauthorized = (e: unknown) => e instanceof HttpError && e.status === 401;

export type PayFailure = { kind: 'session' } | { kind: 'shiftClosed' } | { kind: 'message'; text: string; reload: boolean };

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * A failed payment (existing order) or creation (new order), in the order the screen checks them.
 * `reload` asks for the order list again (a conflict on an existing order).
 */
export function payFailure(e: unknown, form: 'order' | 'draft', shiftClosed: (e: unknown) => boolean, t: Dictionary = texts()): PayFailure {
  if (isUnauthorized(e)) return { kind: 'session' };
  if (shiftClosed(e)) return { kind: 'shiftClosed' };
  const p = t.payment;
  if (e instanceof NetworkError) return { kind: 'message', text: form === 'draft' ? p.draftNoConnection : p.noConnection, reload: false };
  if (e instanceof HttpError && e.status === 403) return { kind: 'message', text: p.noRight, reload: false };
  return { kind: 'message', text: messageOf(e), reload: form === 'order' && e instanceof HttpError && e.status === 409 };
}

/** A failed refund: the session, a closed shift, or the dialog's error text. */
export function refundFailure(e: unknown, shiftClosed: (e: unknown) => boolean, t: Dictionary = texts()): PayFailure {
  if (isUnauthorized(e)) return { kind: 'session' };
  if (shiftClosed(e)) return { kind: 'shiftClosed' };
  if (e instanceof NetworkError) return { kind: 'message', text: t.orders.noConnection + t.orders.noDoubleRefund, reload: false };
  if (e instanceof HttpError && e.status === 403) return { kind: 'message', text: t.orders.noRight, reload: false };
  return { kind: 'message', text: messageOf(e), reload: false };
}

// ---- finishing ----

/** The receipt printer's outcome as the toast says it; null when nothing was printed. */
export function receiptText(result: { ok: boolean; error?: string | null } | null, t: Dictionary = texts()): string {
  if (result === null) return t.payment.noReceiptPrinter;
  return result.ok ? t.payment.receiptPrinting : t.payment.receiptFailed(result.error ?? '');
}

export interface KitchenResult {
  ok: boolean;
  error?: string | null;
  stationName?: string | null;
}

/** What the kitchen printing of a new order says: nothing without results, else whether the
 * tickets printed, per station when several stations were asked. */
export function kitchenSummary(results: readonly KitchenResult[] | null | undefined, t: Dictionary = texts()): string {
  if (!results) return '';
  const o = t.order;
  if (results.length === 0) return o.kitchenNone;
  const stations = [...new Set(results.map((r) => r.stationName).filter((n): n is string => !!n))];
  if (stations.length > 1) {
    const failed = stations.filter((s) => !results.some((r) => r.stationName === s && r.ok));
    if (failed.length > 0 && failed.length < stations.length) return o.kitchenStationsFailed(failed.join(', '));
  }
  if (results.some((r) => r.ok)) return o.kitchenPrinted;
  const errors = results.map((r) => r.error).filter((e): e is string => !!e);
  return o.kitchenFailed(errors.length ? errors.join('; ') : o.printError);
}
