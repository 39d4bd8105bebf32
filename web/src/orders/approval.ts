// Manager approval: the texts of failed checks, the offline candidates from the passes stored on
// this till, and the offline approver, whose opened pass signs only the one approved action.
import { texts } from '../i18n';
import { HttpError, NetworkError } from '../native/net-errors';
import type { Clock } from '../app/clock';
import { passCheckText, type OfflineSigner, type PassOpenAnswer } from '../app/session';

// A member acting on the till: the one who works, or a manager who approves; `key` is the opened
// offline pass that signs the member's operations (null: the server session signs).
export interface Member {
  membershipId: string;
  name: string;
  key: OfflineSigner | null;
}

export const APPROVER_PASS_MS = 300_000;
export const PASS_CLOSED = 'Пропуск закрыт: войдите по PIN ещё раз';

export interface Candidate {
  membershipId: string;
  name: string;
}

export interface ApprovalGrant {
  approvalId: string;
  permission: string;
  orderId: string | null;
  approver: { membershipId: string; name: string };
  expiresAt: string;
}

// The words for a failed online check or a failed candidate list.
export function approvalErrorText(e: unknown): string {
  const t = texts().order.approval;
  if (e instanceof NetworkError) return t.noConnection;
  if (e instanceof HttpError) {
    if (e.status === 401) return t.wrongPin;
    if (e.status === 423 || e.status === 429)
      return t.locked(e.retryAfterSec !== undefined ? t.retryIn(Math.ceil(e.retryAfterSec / 60)) : '');
    if (e.status === 403) return e.message || t.noRight;
    return e.message;
  }
  return e instanceof Error ? e.message : String(e);
}

const KNOWN_CHECKS = new Set(['wrong', 'locked', 'expired', 'noPass', 'stale']);
export const passFailureText = (answer: PassOpenAnswer, clock: Clock) =>
  KNOWN_CHECKS.has(answer.status) ? passCheckText(answer, clock) : texts().order.approval.pinFailed;

interface StoredPass {
  membershipId: string;
  name: string;
  expiresAt: number;
  grants: Record<string, unknown> | null;
}

// Colleagues (never the member who asks) whose stored, unexpired pass holds the grant here.
export function offlineCandidates(
  passes: readonly StoredPass[],
  o: { me: string | null; permission: string; locationId: string | null; now: number },
): Candidate[] {
  const here = o.locationId ?? '';
  return passes
    .filter((p) => {
      if (p.expiresAt <= o.now || p.membershipId === o.me || !p.grants) return false;
      const g = p.grants[o.permission];
      return g === 'all' || (Array.isArray(g) && g.includes(here));
    })
    .map((p) => ({ membershipId: p.membershipId, name: p.name }));
}

export interface OfflineApprover extends Member {
  key: OfflineSigner & { release(): void };
}

// The approver's opened pass, signing for one approved action only: released once the action
// queued, failed or was dropped (see finishApproval), and at the latest after five minutes. A
// released approver is refused instead of signing again.
export function openedApprover(
  candidate: Candidate,
  opened: { passId: string; handle: string },
  calls: { passSign(h: string, m: string): Promise<string>; passRelease(h: string): Promise<unknown> },
  o: { releaseAfterMs?: number; setTimer?: (f: () => void, ms: number) => unknown; clearTimer?: (t: unknown) => void } = {},
): OfflineApprover {
  const setTimer = o.setTimer ?? ((f, ms) => setTimeout(f, ms));
  const clearTimer = o.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    clearTimer(timer);
    calls.passRelease(opened.handle).catch(() => {});
  };
  const timer = setTimer(release, o.releaseAfterMs ?? APPROVER_PASS_MS);
  return {
    membershipId: candidate.membershipId,
    name: candidate.name,
    key: {
      passId: opened.passId,
      handle: opened.handle,
      sign: async (message) => {
        if (released) throw new Error(PASS_CLOSED);
        return calls.passSign(opened.handle, message);
      },
      release,
    },
  };
}

// Runs the approved action and then releases the approver's pass, whatever the outcome.
export async function withApprover<T>(approver: Member | null | undefined, action: () => Promise<T>): Promise<T> {
  try {
    return await action();
  } finally {
    approver?.key?.release?.();
  }
}
