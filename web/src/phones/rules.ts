// Waiter phones' pure rules: the texts of failures, the invite window's countdown, the minutes
// since a phone was last active, and whether an invitation's address fits a QR code.
import type { Dictionary } from '../i18n';
import { HttpError, NetworkError } from '../native/net-errors';
import { MAX_QR_BYTES, QrTooLongError } from '../kit/qr';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The text of a failed start from the person menu (a 401 ends the session instead). */
export function startFailureText(t: Dictionary, e: unknown): string {
  const p = t.phones.errors;
  if (e instanceof NetworkError) return p.offline;
  if (e instanceof HttpError) {
    switch (e.status) {
      case 403:
        return p.noRight;
      case 409:
        return p.shiftClosed;
      case 429:
        return p.tooMany;
      case 404:
        return p.notSupported;
      case 401:
        return p.sessionGone;
    }
  }
  return p.failed(message(e));
}

/** The error view's text of a failed list load (a 401 ends the session instead). */
export function listFailureText(t: Dictionary, e: unknown): string {
  const l = t.phones.list;
  if (e instanceof NetworkError) return l.offline;
  if (e instanceof HttpError && e.status === 404) return l.notSupported;
  return l.loadFailed(message(e));
}

/** The toast of a failed disconnection (a 404 is a success: the phone is gone already). */
export function disconnectFailureText(t: Dictionary, e: unknown): string {
  if (e instanceof HttpError && e.status === 403) return t.phones.list.noRight;
  return t.phones.list.disconnectFailed(message(e));
}

/** Whole minutes from `lastActiveAt` to the load; 0 when it does not parse, never below 0. */
export function minutesAgo(lastActiveAt: string, loadedAt: number): number {
  const at = Date.parse(lastActiveAt);
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.floor((loadedAt - at) / 60_000));
}

/** The QR's error for an invitation's address, or null when it fits: the window never draws
 * an address that would throw. The address itself is a credential and goes nowhere. */
export function inviteQrProblem(url: string): QrTooLongError | null {
  const bytes = new TextEncoder().encode(url).length;
  return bytes > MAX_QR_BYTES ? new QrTooLongError(bytes) : null;
}

/** Seconds left on the invite window's code and the ring's filled share. */
export function inviteCountdown(codeFrom: number, codeUntil: number, now: number): { seconds: number; fill: number } {
  const n = Math.max(1, codeUntil - codeFrom);
  const left = Math.min(n, Math.max(0, codeUntil - now));
  return { seconds: Math.ceil(left / 1000), fill: left / n };
}
