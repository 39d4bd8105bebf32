// What the counter order screen says about its answers: the quote's failures, a failed creation,
// the kitchen tickets of an order saved on the till, the local total note, and the texts of the
// actions on a guest's order from the table menu.
import { texts } from '../i18n';
import type { Clock } from '../app/clock';
import { HttpError, NetworkError, validationDetails } from '../native/net-errors';

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type QuoteFailure = { kind: 'unauthorized' } | { kind: 'refused' | 'offline' | 'error'; message: string };

/** How a failed quote request is shown. */
export function quoteFailure(e: unknown): QuoteFailure {
  if (e instanceof HttpError && e.status === 401) return { kind: 'unauthorized' };
  const refusal = validationDetails(e);
  if (refusal) return { kind: 'refused', message: refusal.message };
  if (e instanceof NetworkError) return { kind: 'offline', message: texts().order.quoteOffline };
  return { kind: 'error', message: messageOf(e) };
}

export type SubmitFailure = { kind: 'unauthorized' } | { kind: 'kept'; message: string; unclear: boolean };

/** How a failed creation is shown; unclear when the server may have created the order. */
export function submitFailure(e: unknown): SubmitFailure {
  const t = texts().order;
  if (e instanceof HttpError && e.status === 401) return { kind: 'unauthorized' };
  const refusal = validationDetails(e);
  if (refusal) return { kind: 'kept', message: refusal.message, unclear: false };
  if (e instanceof NetworkError) return { kind: 'kept', message: t.submitOffline, unclear: true };
  if (e instanceof HttpError && e.status === 403) return { kind: 'kept', message: t.submitForbidden, unclear: false };
  return { kind: 'kept', message: messageOf(e), unclear: false };
}

export interface KitchenResult {
  ok: boolean;
  error?: string | null;
  stationName?: string | null;
}

/** One sentence about the kitchen tickets of an order saved on the till. */
export function kitchenSummary(results: readonly KitchenResult[] | null | undefined): string {
  const t = texts().order;
  if (!results) return '';
  if (results.length === 0) return t.kitchenNone;
  const stations: string[] = [];
  for (const r of results) if (r.stationName && !stations.includes(r.stationName)) stations.push(r.stationName);
  const failed = stations.filter((s) => !results.some((r) => r.stationName === s && r.ok));
  if (stations.length > 1 && failed.length > 0 && failed.length < stations.length) return t.kitchenStationsFailed(failed.join(', '));
  if (results.some((r) => r.ok)) return t.kitchenPrinted;
  const errors = results.map((r) => r.error).filter((e): e is string => !!e);
  return t.kitchenFailed(errors.length ? errors.join('; ') : t.printError);
}

/** "Итог посчитан на кассе" with the times of the menu and stop list the price was made from. */
export function localTotalNote(stamps: Record<string, { fetchedAt: number } | undefined>, clock: Clock): string {
  const t = texts().order;
  const parts: string[] = [];
  if (stamps.menu) parts.push(t.pricesAt(clock.time(stamps.menu.fetchedAt)));
  if (stamps.availability) parts.push(t.stopListAt(clock.time(stamps.availability.fetchedAt)));
  return parts.length ? `${t.localTotal} · ${parts.join(', ')}` : t.localTotal;
}

// Errors of the table requests that carry their own text for the staff.
const OWN_TEXT_ERRORS = new Set(['RequestClosed', 'TableConflict']);

type AcceptError = unknown | { status: number; body?: unknown } | { network: true };

interface AcceptRequest {
  items?: readonly { menuItemId?: string | null; name?: string }[];
}

/** The text of a failed action on a guest's order from the table menu (accept, reject, a call).
 * Takes the error itself, or its plain form: {status, body} or {network: true}. */
export function acceptErrorText(error: AcceptError, request?: AcceptRequest | null): string {
  const t = texts();
  let e = error;
  if (typeof e === 'object' && e !== null && !(e instanceof Error)) {
    const plain = e as { status?: unknown; body?: unknown; network?: unknown };
    if (plain.network === true) e = new NetworkError(t.orders.noConnection);
    else if (typeof plain.status === 'number') {
      const said = (plain.body as { message?: unknown } | null)?.message;
      e = new HttpError(typeof said === 'string' && said !== '' ? said : `HTTP ${plain.status}`, plain.status, undefined, plain.body ?? null);
    }
  }
  if (e instanceof Error && OWN_TEXT_ERRORS.has(e.name)) return e.message;
  if (e instanceof NetworkError) return t.orders.noConnection;
  if (e instanceof HttpError && e.status === 403) return t.orders.noRight;
  if (e instanceof HttpError && e.status === 404) return t.tables.gone;
  const refusal = validationDetails(e);
  if (refusal?.code === 'item_stopped') {
    const items = refusal.details.items;
    const names = Array.isArray(items)
      ? items.map((i) => (i as { name?: unknown } | null)?.name).filter((n): n is string => typeof n === 'string' && n !== '')
      : [];
    if (names.length) return t.tables.stopped(names.join(', '));
  }
  if (refusal?.code === 'item_unavailable') {
    const ids = refusal.details.menuItemIds;
    const listed = new Set(Array.isArray(ids) ? ids : []);
    const names: string[] = [];
    for (const line of request?.items ?? []) {
      if (line.menuItemId && listed.has(line.menuItemId) && line.name && !names.includes(line.name)) names.push(line.name);
    }
    if (names.length) return t.tables.unavailable(names.join(', '));
  }
  if (refusal?.code === 'location_closed') return t.tables.closedNow;
  if (refusal && refusal.message) return refusal.message;
  return messageOf(e);
}
