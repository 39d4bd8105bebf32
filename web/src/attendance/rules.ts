// The attendance QR's pure rules: which step a moment belongs to, when the next code is due,
// whether the till's clock is off, the countdown, which code may be shown and what the view
// shows. Times are milliseconds; the wall clock since 1970, the monotonic clock the page's own.
import type { SecretInfo } from './records';
import { keyIdentity } from './records';

/** Past the step boundary, the next code is asked for this much later. */
export const NEXT_CODE_LEAD_MS = 30;
/** A server clock this many seconds apart from the till's still makes codes that pass. */
export const CLOCK_TOLERANCE_S = 25;

export const stepOf = (wallMs: number, stepSeconds: number): number => Math.floor(wallMs / 1000 / stepSeconds);

/** How long after `wallMs` the code after `step` is asked for: the next boundary plus the lead;
 * never below 0. */
export function nextCodeWait(wallMs: number, step: number, stepSeconds: number): number {
  return Math.max(0, (step + 1) * stepSeconds * 1000 - wallMs + NEXT_CODE_LEAD_MS);
}

export interface ClockSample {
  serverMs: number;
  monoMs: number;
}

/** Minutes the till's clock is off (at least 1), or null when it is fine or nothing says. */
export function clockOffMinutes(wallMs: number, monoMs: number, clock: ClockSample | null): number | null {
  if (!clock) return null;
  const skew = (wallMs - (clock.serverMs + (monoMs - clock.monoMs))) / 1000;
  if (Math.abs(skew) <= CLOCK_TOLERANCE_S) return null;
  return Math.max(1, Math.round(Math.abs(skew) / 60));
}

/** Seconds until the next code and the ring's filled share. */
export function countdown(wallMs: number, stepSeconds: number): { seconds: number; fill: number } {
  const length = stepSeconds * 1000;
  const left = length - (((wallMs % length) + length) % length);
  return { seconds: Math.min(stepSeconds, Math.max(1, Math.ceil(left / 1000))), fill: left / length };
}

/** A code as the native side gave it, with the step it is for and the key that made it. */
export interface StepCode {
  text: string;
  step: number;
  identity: string;
}

/** The code to show now: one of the current key, for the step the wall clock is in. */
export function codeNow(code: StepCode | null, wallMs: number, stepSeconds: number, secret: SecretInfo | null | undefined): string | null {
  if (!code || !secret || code.identity !== keyIdentity(secret)) return null;
  return code.step === stepOf(wallMs, stepSeconds) ? code.text : null;
}

export type AttendanceView =
  | { kind: 'clock'; minutes: number }
  | { kind: 'preparing' }
  | { kind: 'needsLink' }
  | { kind: 'unavailable'; error: string }
  | { kind: 'spinner' }
  | { kind: 'qr'; code: string };

export interface ViewInput {
  secret: SecretInfo | null | undefined;
  pageBase: string | null;
  offline: boolean;
  fetchError: string | null;
  clockOff: number | null;
  code: string | null;
}

/** What the QR view shows, the first rule that applies winning. */
export function attendanceView(v: ViewInput): AttendanceView {
  const ready = !!v.secret && v.pageBase !== null;
  if (v.clockOff !== null) return { kind: 'clock', minutes: v.clockOff };
  if (v.secret === undefined || (ready && v.code === null)) return { kind: 'preparing' };
  if (!ready && v.offline) return { kind: 'needsLink' };
  if (!ready && v.fetchError !== null) return { kind: 'unavailable', error: v.fetchError };
  if (!ready || v.code === null) return { kind: 'spinner' };
  return { kind: 'qr', code: v.code };
}
