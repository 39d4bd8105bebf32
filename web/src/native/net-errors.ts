// The page's error classes for server work. Screens test with the class: a NetworkError means
// the server was not reached (the till counts as offline), an HttpError that it answered.
import { texts } from '../i18n';

export class HttpError extends Error {
  override name = 'HttpError';
  constructor(
    message: string,
    readonly status: number,
    readonly retryAfterSec: number | undefined,
    readonly body: unknown,
  ) {
    super(message);
  }
}

export class NetworkError extends Error {
  override name = 'NetworkError';
}

// The default text is taken in the language current when the error is made.
export class OfflineError extends NetworkError {
  override name = 'OfflineError';
  constructor(message?: string) {
    super(message ?? texts().offline.writeOffline);
  }
}

// A staff request that concerns no current session: it was not sent because no session is
// held, or its 401 answered a session that has ended since. Unlike a 401 of the current session
// it ends nothing: the session it was made for is over already.
export class NoSessionError extends Error {
  override name = 'NoSessionError';
  constructor() {
    super(texts().app.main.sessionGone);
  }
}

export class InsecureServerError extends Error {
  override name = 'InsecureServerError';
  constructor() {
    super(texts().app.pairing.insecure);
  }
}

// A failure of the native request proxy, of the same class a browser fetch uses for network
// failures; netKind is the native failure's kind ("timeout", "dns", "tls", "connect", ...).
export class NetFailure extends TypeError {
  override name = 'NetFailure';
  constructor(
    message: string,
    readonly netKind: string,
  ) {
    super(message);
  }
}

export function isUnauthorized(e: unknown): boolean {
  return e instanceof HttpError && e.status === 401;
}

const VALIDATION_CODES = new Set([
  'item_unavailable',
  'item_stopped',
  'modifier_stopped',
  'modifier_not_allowed',
  'modifier_group_min',
  'modifier_group_max',
  'location_closed',
  'scheduled_time_unavailable',
  'delivery_address_required',
  'outside_zone',
  'below_minimum',
  'payment_total_mismatch',
]);

export interface ValidationDetails {
  statusCode: 422;
  code: string;
  message: string;
  details: Record<string, unknown>;
}

export function validationDetails(e: unknown): ValidationDetails | null {
  if (!(e instanceof HttpError) || e.status !== 422) return null;
  const b = e.body as Record<string, unknown> | null;
  if (typeof b !== 'object' || b === null) return null;
  if (typeof b.code !== 'string' || !VALIDATION_CODES.has(b.code)) return null;
  const details =
    typeof b.details === 'object' && b.details !== null && !Array.isArray(b.details)
      ? (b.details as Record<string, unknown>)
      : {};
  return {
    statusCode: 422,
    code: b.code,
    message: typeof b.message === 'string' ? b.message : '',
    details,
  };
}

// The server address rules that pairing and boot apply: https only, a host, no user name.
export function normalizeServerUrl(text: string): string {
  let s = text.trim().replace(/\/+$/, '');
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(s)) s = `https://${s}`;
  return s;
}

export type ServerUrlCheck =
  | { ok: true; url: string }
  | { ok: false; reason: 'insecure' | 'invalid' };

export function checkServerUrl(text: string): ServerUrlCheck {
  const url = normalizeServerUrl(text);
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { ok: false, reason: 'invalid' };
  }
  if (!parsed.hostname || parsed.username !== '' || parsed.password !== '') {
    return { ok: false, reason: 'invalid' };
  }
  if (parsed.protocol === 'https:') return { ok: true, url };
  if (parsed.protocol === 'http:') return { ok: false, reason: 'insecure' };
  return { ok: false, reason: 'invalid' };
}
