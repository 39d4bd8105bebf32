// What a table shows on the floor: its state and rank, its guests' alert, its figures, whether the
// member may only look; the sort order and the filter of the member's own tables.
import { texts } from '../i18n';
import type { TableStatus } from '../kit/floor';
import type { FloorTable, FloorView, TableSummary } from './records';

export type { TableStatus };

export function tileState(summary: TableSummary | null | undefined): TableStatus {
  if (!summary) return 'free';
  if (summary.kitchenProblem) return 'kitchen_problem';
  if (summary.readyRounds > 0) return 'ready';
  if (summary.prechecked) return 'precheck';
  return 'busy';
}

const RANK: Record<TableStatus, number> = { kitchen_problem: 0, ready: 1, precheck: 2, busy: 3, free: 4 };
export const stateRank = (state: TableStatus) => RANK[state];

export type AlertKind = 'order' | 'bill' | 'waiter';

export function alertKind(table: Pick<FloorTable, 'requests' | 'calls'>): AlertKind | null {
  if (table.requests && table.requests.length > 0) return 'order';
  const calls = table.calls ?? [];
  if (calls.some((c) => c.kind === 'bill')) return 'bill';
  return calls.length > 0 ? 'waiter' : null;
}

export interface FloorViewer {
  membershipId: string | null;
  canLeadOthers: boolean;
}

/** The member may lead the table's order: no order, nobody's, the member's, or others may be led. */
export function mayLead(table: Pick<FloorTable, 'order'>, viewer: FloorViewer): boolean {
  const o = table.order;
  return !o || o.waiterMembershipId === null || o.waiterMembershipId === viewer.membershipId || viewer.canLeadOthers;
}

/** Initials of a name: of its words that begin with a letter, the first letters of the first two,
 * or the first two characters of a single one; upper case; null when no word begins with a letter. */
export function waiterInitials(name: string | null | undefined): string | null {
  const words = (name ?? '').trim().split(/\s+/).filter((w) => /^\p{L}/u.test(w));
  if (words.length === 0) return null;
  const picked = words.length >= 2 ? [...words[0]!][0]! + [...words[1]!][0]! : [...words[0]!].slice(0, 2).join('');
  return picked.toUpperCase();
}

export function minutesSince(openedAt: string, now: number): number {
  const at = Date.parse(openedAt);
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.floor((now - at) / 60_000));
}

export interface TileModel {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  name: string;
  shape: FloorTable['shape'];
  seats: number;
  status: TableStatus;
  currency: string;
  readOnly: boolean;
  alert?: { kind: AlertKind; label: string };
  guests?: number;
  minutes?: number;
  total?: number;
  waiterName?: string;
  waiterInitials?: string;
  onSelect: () => void;
}

export function tileModel(table: FloorTable, viewer: FloorViewer, now: number, currency: string, onSelect: () => void): TileModel {
  const o = table.order;
  const kind = alertKind(table);
  const initials = o ? waiterInitials(o.waiterName) : null;
  return {
    id: table.id,
    x: table.x,
    y: table.y,
    w: table.w,
    h: table.h,
    name: table.name,
    shape: table.shape,
    seats: table.seats,
    status: tileState(o),
    currency,
    readOnly: o !== null && !mayLead(table, viewer),
    ...(kind ? { alert: { kind, label: texts().tables.marker[kind] } } : {}),
    ...(o
      ? {
          guests: o.guestCount,
          minutes: minutesSince(o.openedAt, now),
          total: o.total,
          ...(o.waiterName ? { waiterName: o.waiterName } : {}),
          ...(initials ? { waiterInitials: initials } : {}),
        }
      : {}),
    onSelect,
  };
}

/** Tables that ask for attention: an alert, or a state above busy. */
export const attentionCount = (tables: readonly FloorTable[]) =>
  tables.filter((t) => alertKind(t) !== null || stateRank(tileState(t.order)) < RANK.busy).length;

export const hasTables = (floor: Pick<FloorView, 'halls'> | null | undefined) => !!floor && floor.halls.some((h) => h.tables.length > 0);

export type Whose = 'mine' | 'all';

/** "all": every table; "mine": free tables, the member's and those nobody leads. */
export function visibleTables<T extends Pick<FloorTable, 'order'>>(tables: readonly T[], whose: Whose, viewer: Pick<FloorViewer, 'membershipId'>): T[] {
  if (whose === 'all') return [...tables];
  return tables.filter((t) => !t.order || t.order.waiterMembershipId === null || t.order.waiterMembershipId === viewer.membershipId);
}

// Made at first use, not while the page's modules load.
let collator: Intl.Collator | null = null;

/** Tables with an alert first, then by state rank, then by name ("2" before "10"). */
export function sortedTables<T extends FloorTable>(tables: readonly T[]): T[] {
  const key = (t: T) => [alertKind(t) !== null ? 0 : 1, stateRank(tileState(t.order))] as const;
  const names = (collator ??= new Intl.Collator('ru', { numeric: true }));
  return [...tables].sort((a, b) => {
    const [ka, kb] = [key(a), key(b)];
    return ka[0] - kb[0] || ka[1] - kb[1] || names.compare(a.name, b.name);
  });
}
