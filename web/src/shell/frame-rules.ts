// The rules of the screens between sessions: the pairing code's sent form, the texts of pairing
// answers and failures, the texts of a failed login, and the login tiles with and without a
// connection.
import { COLLATION_LOCALES, type Dictionary, type Language } from '../i18n';
import type { Clock } from '../app/clock';
import { isAppError } from '../native/errors';
import { HttpError, NetworkError } from '../native/net-errors';

export const DEFAULT_SERVER = 'https://app.velmor.kz';
export const PIN_LENGTH = 6;

/** The code as sent: upper-cased letters and digits, "XXXX-XXXX" when exactly eight; null when
 * it has fewer than 4 or more than 16 of them. */
export function pairingCodeToSend(typed: string): string | null {
  const plain = typed.toUpperCase().replace(/[^A-Z0-9]/g, '');
  if (plain.length < 4 || plain.length > 16) return null;
  return plain.length === 8 ? `${plain.slice(0, 4)}-${plain.slice(4)}` : plain;
}

/** The server field's first value: a saved insecure address with its scheme made https. */
export function initialServerField(saved: string | null): string {
  if (!saved) return DEFAULT_SERVER;
  return saved.replace(/^http:/i, 'https:');
}

function reasonOf(bodyText: unknown, status: number): string {
  try {
    const body = JSON.parse(String(bodyText)) as { message?: unknown };
    if (Array.isArray(body.message)) return body.message.map(String).join(', ');
    if (typeof body.message === 'string' && body.message !== '') return body.message;
  } catch {
    // not JSON
  }
  return `HTTP ${status}`;
}

/** The text of a pairing answer that was not a success. */
export function pairingAnswerText(t: Dictionary, status: number, body: unknown, address: string): string {
  const p = t.app.pairing;
  if ([400, 401, 404, 410, 422].includes(status)) return p.codeRejected;
  if (status === 429) return p.tooMany;
  if ([502, 503, 504].includes(status)) return p.serverDown(address);
  return p.failed(reasonOf(body, status));
}

/** The text of a failed pairing command (or of a failed completion). */
export function pairingFailureText(t: Dictionary, e: unknown, address: string): string {
  const p = t.app.pairing;
  if (isAppError(e)) {
    if (e.kind === 'refused') return p.insecure;
    if (e.kind === 'store') return p.failed(e.message);
    return p.serverDown(address);
  }
  return p.failed(e instanceof Error ? e.message : String(e));
}

/** The text of a failed login. */
export function loginFailureText(t: Dictionary, e: unknown): string {
  const l = t.app.login;
  if (e instanceof NetworkError) return l.noServer;
  if (e instanceof HttpError) {
    if (e.status === 401) return l.wrongPin;
    if (e.status === 423 || e.status === 429) {
      const retry = e.retryAfterSec !== undefined && e.retryAfterSec > 0 ? l.retryIn(Math.ceil(e.retryAfterSec / 60)) : '';
      return l.locked(retry);
    }
    if (e.status === 403) {
      const m = (e.body as { message?: unknown } | null)?.message;
      return typeof m === 'string' && m !== '' ? m : l.noAccess;
    }
  }
  return e instanceof Error ? e.message : String(e);
}

export interface StaffTile {
  membershipId: string;
  name: string;
  photoUrl?: string | null;
  ready?: boolean;
  note?: string;
}

export interface StaffListItem {
  membershipId: string;
  name: string;
  photoUrl?: string | null;
}

export interface PassRow {
  membershipId: string;
  name: string;
  expiresAt: number;
  lockedUntil: number | null;
}

/** Offline tiles: every member of either list, selectable first, each group sorted by name. */
export function offlineTiles(t: Dictionary, lang: Language, staff: StaffListItem[], passes: PassRow[], now: number, clock: Clock): StaffTile[] {
  const l = t.offline.passes;
  const byId = new Map<string, StaffTile>();
  for (const s of staff) byId.set(s.membershipId, { membershipId: s.membershipId, name: s.name, photoUrl: s.photoUrl ?? null });
  const passOf = new Map(passes.map((p) => [p.membershipId, p]));
  for (const p of passes) {
    const known = byId.get(p.membershipId);
    byId.set(p.membershipId, { ...(known ?? { membershipId: p.membershipId, photoUrl: null }), name: p.name || known?.name || '' });
  }
  const tiles = [...byId.values()].map((tile): StaffTile => {
    const pass = passOf.get(tile.membershipId);
    if (!pass) return { ...tile, ready: false, note: l.loginOnline };
    if (!(pass.expiresAt > now)) return { ...tile, ready: false, note: l.expiredLoginOnline };
    if (pass.lockedUntil !== null && pass.lockedUntil > now) {
      return { ...tile, ready: true, note: l.loginLocked(clock.time(pass.lockedUntil)) };
    }
    return { ...tile, ready: true };
  });
  const locale = COLLATION_LOCALES[lang];
  return tiles.sort((a, b) => {
    const ra = a.ready === false ? 1 : 0;
    const rb = b.ready === false ? 1 : 0;
    return ra - rb || a.name.localeCompare(b.name, locale);
  });
}
