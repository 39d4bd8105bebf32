// Staff session pieces that need no React: the offline-login texts, seal issues, signers, the
// permission test, the offline session record and the unpair guard.
import { texts } from '../i18n';
import type { Clock } from './clock';
import type { StaffSession } from '../native/server-api';
import type { WorkInProgressEntry } from './wip';
import { takenIn } from './wip';

export const OFFLINE_SESSION_MS = 57_600_000;
export const SEAL_LIMIT_MS = 30_000;

export interface PassOpenAnswer {
  status: string;
  handle?: string;
  passId?: string;
  name?: string;
  grants?: Record<string, unknown>;
  expiresAt?: number;
  attemptsLeft?: number;
  until?: number;
  scope?: string;
  reason?: string;
}

// The text of a pass_open answer that is not "ok" (shared with the approval dialog).
export function passCheckText(answer: PassOpenAnswer, clock: Clock): string {
  const t = texts().offline.passes;
  switch (answer.status) {
    case 'wrong':
      return (answer.attemptsLeft ?? 0) > 1 ? t.wrongPin(answer.attemptsLeft!) : t.wrongPinLast;
    case 'locked': {
      const time = clock.time(answer.until ?? 0);
      return answer.scope === 'device' ? t.lockedDevice(time) : t.lockedPerson(time);
    }
    case 'expired':
      return t.passExpired;
    case 'noPass':
      return t.noPass;
    case 'stale':
      return t.stale;
    default:
      return texts().app.errors.loginFailed;
  }
}

export interface SealIssue {
  membershipId: string;
  name: string;
  reason: string;
  at: number;
}

// The stored list: anything not a list is empty; entries without a text id or reason are dropped.
export function readSealIssues(text: string | null): SealIssue[] {
  let v: unknown;
  try {
    v = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is SealIssue =>
      typeof e === 'object' && e !== null && typeof e.membershipId === 'string' && typeof e.reason === 'string',
  );
}

// The seal-issue text for a notice (shared with the settings screen).
export function sealIssueText(issue: SealIssue): string {
  let reason = issue.reason.trim().replace(/\.+$/, '');
  reason = reason.charAt(0).toLowerCase() + reason.slice(1);
  return texts().offline.passes.sealIssue(issue.name, reason);
}

export interface OfflineSigner {
  passId: string;
  handle?: string;
  sign(message: string): Promise<string>;
  release?(): void;
}

export function nativeSigner(
  passId: string,
  handle: string,
  calls: { passSign(h: string, m: string): Promise<string>; passRelease(h: string): Promise<unknown> },
): OfflineSigner {
  return {
    passId,
    handle,
    sign: (message) => calls.passSign(handle, message),
    release: () => {
      calls.passRelease(handle).catch(() => {});
    },
  };
}

const b64url = (bytes: ArrayBuffer) =>
  btoa(String.fromCharCode(...new Uint8Array(bytes)))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');

// Outside the app: the secret becomes a non-extractable HMAC key and the text itself is not kept.
export async function pageSigner(passId: string, secret: string): Promise<OfflineSigner> {
  const padded = secret.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (secret.length % 4)) % 4);
  const raw = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  const key = await crypto.subtle.importKey('raw', raw, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  raw.fill(0);
  return {
    passId,
    sign: async (message) => b64url(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(message))),
  };
}

// At most one signer; a different value (or null) first releases the one held.
export function signerHolder() {
  let held: OfflineSigner | null = null;
  return {
    get: () => held,
    set(next: OfflineSigner | null) {
      if (next === held) return;
      held?.release?.();
      held = next;
    },
  };
}

export function can(session: StaffSession | null, right: string, locationId?: string): boolean {
  const grant = session?.grants?.[right];
  if (grant === undefined) return false;
  if (grant === 'all') return true;
  if (!Array.isArray(grant)) return false;
  return locationId !== undefined ? grant.includes(locationId) : grant.length > 0;
}

export interface SessionTemplate {
  organization: StaffSession['organization'];
  locationId: string;
}

export function readTemplate(text: string | null): SessionTemplate | null {
  if (text === null) return null;
  try {
    const t = JSON.parse(text) as Partial<SessionTemplate> | null;
    const o = t?.organization;
    if (!o || typeof o.id !== 'string' || typeof o.name !== 'string' || typeof o.slug !== 'string') return null;
    if (typeof t.locationId !== 'string') return null;
    return { organization: { id: o.id, name: o.name, slug: o.slug }, locationId: t.locationId };
  } catch {
    return null;
  }
}

export function offlineSession(
  membershipId: string,
  answer: PassOpenAnswer,
  template: SessionTemplate,
  now: number,
): StaffSession {
  const passEnd = typeof answer.expiresAt === 'number' ? answer.expiresAt : now + OFFLINE_SESSION_MS;
  const grants: StaffSession['grants'] = {};
  for (const [right, value] of Object.entries(answer.grants ?? {})) {
    if (value === 'all') grants[right] = 'all';
    else if (Array.isArray(value) && value.every((x) => typeof x === 'string')) grants[right] = value as string[];
  }
  return {
    sessionToken: '',
    expiresAt: new Date(Math.min(now + OFFLINE_SESSION_MS, passEnd)).toISOString(),
    user: { id: membershipId, name: answer.name ?? '' },
    organization: template.organization,
    membershipId,
    locationId: template.locationId,
    grants,
  };
}

// A pass expiry as milliseconds since 1970, from an ISO 8601 text or a number.
export function expiryMs(value: string | number): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

export interface UnpairRefusal {
  unsent: number;
  takenOrders: number;
  takenSum: number;
}

export function unpairGuard(
  counts: { pending: number; errors: number },
  entries: WorkInProgressEntry[],
): { allowed: true } | ({ allowed: false } & UnpairRefusal) {
  const unsent = (counts.pending ?? 0) + (counts.errors ?? 0);
  const taken = entries.map(takenIn).filter((sum) => sum > 0);
  const takenSum = taken.reduce((a, b) => a + b, 0);
  if (unsent === 0 && taken.length === 0) return { allowed: true };
  return { allowed: false, unsent, takenOrders: taken.length, takenSum };
}
