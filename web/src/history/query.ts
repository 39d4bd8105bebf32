// The history's filter and what it asks the server for: the business day (the location's date by
// the server's clock, since order numbers and the server's days count in the location's zone),
// the query of one page and how a further page merges into the list.
import { businessDay } from '../orders/offline';
import type { OrderView } from '../orders';

export type DayChoice = 'today' | 'yesterday' | 'pick';
export const STATES = ['open', 'closed', 'cancelled'] as const;
export const TYPES = ['delivery', 'pickup', 'dine_in'] as const;
export const PAYMENTS = ['cash', 'card', 'transfer', 'kaspi_qr', 'halyk_qr', 'unpaid'] as const;
export const CHANNELS = ['till', 'online', 'aggregator'] as const;

export interface HistoryFilter {
  day: DayChoice;
  picked: string;
  q: string;
  state: 'all' | (typeof STATES)[number];
  type: 'all' | (typeof TYPES)[number];
  payment: 'all' | (typeof PAYMENTS)[number];
  channel: 'all' | (typeof CHANNELS)[number];
}

export const PAGE_SIZE = 30;

export function initialFilter(today: string): HistoryFilter {
  return { day: 'today', picked: today, q: '', state: 'all', type: 'all', payment: 'all', channel: 'all' };
}

/** Today's business day: the date, in the location's zone (the system's when none is known), of
 * the server's clock (this computer's clock plus the offset the heartbeat measured). */
export function businessToday(nowMs: number, serverOffsetMs: number, zone: string | null): string {
  return businessDay(nowMs + (Number.isFinite(serverOffsetMs) ? serverOffsetMs : 0), zone);
}

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The calendar day before a date, computed on the date itself. */
export function dayBefore(day: string): string {
  const m = DATE.exec(day);
  if (!m) return day;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) - 1));
  return d.toISOString().slice(0, 10);
}

const validDate = (text: string) => {
  const m = DATE.exec(text);
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.toISOString().slice(0, 10) === text;
};

/** The business day a filter asks for: a picked day never later than today. */
export function filterDay(f: Pick<HistoryFilter, 'day' | 'picked'>, today: string): string {
  if (f.day === 'yesterday') return dayBefore(today);
  if (f.day === 'pick' && validDate(f.picked)) return f.picked > today ? today : f.picked;
  return today;
}

export const selectsActive = (f: HistoryFilter) => f.state !== 'all' || f.type !== 'all' || f.payment !== 'all' || f.channel !== 'all';

/** The query of one page; a value that is absent or empty is left out. */
export function historyQuery(f: HistoryFilter, locationId: string, today: string, cursor: string | null = null): Record<string, string | number> {
  const day = filterDay(f, today);
  const q: Record<string, string | number> = { locationId, from: day, to: day, limit: PAGE_SIZE };
  const search = f.q.trim();
  if (search !== '') q.q = search;
  if (f.state !== 'all') q.state = f.state;
  if (f.type !== 'all') q.type = f.type;
  if (f.payment !== 'all') q.payment = f.payment;
  if (f.channel !== 'all') q.channel = f.channel;
  if (cursor) q.cursor = cursor;
  return q;
}

/** A further page merged into the list: listed orders it repeats are replaced in place, the
 * others appended in the page's order. */
export function mergePage(list: readonly OrderView[], page: readonly OrderView[]): OrderView[] {
  const fresh = new Map(page.map((o) => [o.id, o]));
  const merged = list.map((o) => fresh.get(o.id) ?? o);
  const listed = new Set(list.map((o) => o.id));
  const added = new Set<string>();
  for (const o of page) {
    if (listed.has(o.id) || added.has(o.id)) continue;
    added.add(o.id);
    merged.push(o);
  }
  return merged;
}
