// The awaiting orders' rules, pure: how urgent an order is by the overlay's clock (the till's time
// plus the server offset), which orders stay visible, their order, how often and with which sound
// the till rings, how the overlay shows them (side, blink, full), what the side region holds, the
// accept kind of a card, its timer line, and the notices of orders accepted automatically or
// cancelled by the aggregator.
import { texts } from '../i18n';
import type { OrderView } from '../orders/records';
import { appendBounded } from './bounded';
import { isAggregator, providerName } from './records';

export type Urgency = 'last' | 'urgent' | 'calm' | 'expired';

export const CALM_MS = 60_000;
export const LAST_MS = 60_000;
export const AFTER_DEADLINE_MS = 600_000;
export const PREP_PRESETS = [10, 15, 20, 30, 45] as const;
export const DEFAULT_PREP = 20;

const ms = (iso: string | null | undefined) => {
  if (!iso) return null;
  const t = Date.parse(iso);
  return Number.isFinite(t) ? t : null;
};

/** The urgency of an awaiting order at `now`, and the time left (null without a deadline). */
export function urgencyOf(o: Pick<OrderView, 'createdAt' | 'external'>, now: number): { urgency: Urgency; left: number | null; waited: number } {
  const waited = Math.max(0, now - (ms(o.createdAt) ?? now));
  const deadline = ms(o.external?.acceptBy);
  if (deadline === null) return { urgency: waited < CALM_MS ? 'calm' : 'urgent', left: null, waited };
  const left = deadline - now;
  if (left <= 0) return { urgency: 'expired', left, waited };
  if (left <= LAST_MS) return { urgency: 'last', left, waited };
  return { urgency: waited < CALM_MS ? 'calm' : 'urgent', left, waited };
}

/** The visible awaiting orders: all while live; otherwise those without a deadline and those whose
 * deadline plus ten minutes lies after the current minute. */
export function visibleAwaiting(orders: Iterable<OrderView>, live: boolean, now: number): OrderView[] {
  const list = [...orders];
  if (live) return list;
  const minute = Math.floor(now / 60_000) * 60_000;
  return list.filter((o) => {
    const deadline = ms(o.external?.acceptBy);
    return deadline === null || deadline + AFTER_DEADLINE_MS > minute;
  });
}

const RANK: Record<Urgency, number> = { last: 0, urgent: 1, calm: 2, expired: 3 };

/** Last, then urgent, then calm, then expired; within one the least time left, then the oldest. */
export function sortAwaiting(orders: readonly OrderView[], now: number): OrderView[] {
  const keyed = orders.map((o) => {
    const u = urgencyOf(o, now);
    return { o, rank: RANK[u.urgency], left: u.left ?? Number.POSITIVE_INFINITY, created: ms(o.createdAt) ?? 0 };
  });
  keyed.sort((a, b) => a.rank - b.rank || a.left - b.left || a.created - b.created);
  return keyed.map((k) => k.o);
}

/** The repeat ring: the shortest period of the visible orders, and the sound. */
export function repeatRing(visible: readonly OrderView[], now: number): { period: number; sound: 'order' | 'aggregator' } | null {
  if (visible.length === 0) return null;
  let period = Number.POSITIVE_INFINITY;
  let aggregator = false;
  for (const o of visible) {
    if (isAggregator(o)) {
      aggregator = true;
      const u = urgencyOf(o, now).urgency;
      period = Math.min(period, u === 'urgent' || u === 'last' ? 8000 : 15_000);
    } else period = Math.min(period, 30_000);
  }
  return { period, sound: aggregator ? 'aggregator' : 'order' };
}

export type Screen = 'orders' | 'payment' | 'shift-closed' | 'other';
export type DisplayMode = 'side' | 'blink' | 'full';

/** How the overlay shows the orders, from the first card. */
export function displayMode(first: OrderView | undefined, now: number, s: { locked: boolean; screen: Screen }): DisplayMode {
  if (!first || s.locked || urgencyOf(first, now).urgency !== 'last') return 'side';
  return s.screen === 'payment' ? 'blink' : 'full';
}

export interface FeedReport {
  showsAwaiting: boolean;
  reveal: () => void;
}

/** What the side region shows of the cards. */
export function sideContent(mode: DisplayMode, screen: Screen, feed: FeedReport | null): 'nothing' | 'chip' | 'cards' {
  if (mode === 'full') return 'nothing';
  if (screen === 'orders' && feed) return feed.showsAwaiting ? 'nothing' : 'chip';
  return 'cards';
}

export type AcceptKind = 'none' | 'prep' | 'direct';

/** An order with aggregator warnings must be opened first; an unscheduled aggregator order takes
 * a preparation time; any other is accepted directly. */
export function acceptKind(o: OrderView): AcceptKind {
  if (isAggregator(o) && (o.external?.warnings.length ?? 0) > 0) return 'none';
  if (isAggregator(o) && !o.scheduledFor) return 'prep';
  return 'direct';
}

/** m:ss of a duration in whole seconds rounded up, minutes unpadded. */
export function clockText(duration: number): string {
  const s = Math.max(0, Math.ceil(duration / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The card's timer line. */
export function timerText(o: OrderView, now: number): string {
  const t = texts().orders.overlay;
  const u = urgencyOf(o, now);
  if (u.urgency === 'expired') return t.expired(providerName(o.external?.provider));
  if (u.left === null) return t.waiting(clockText(u.waited));
  return t.acceptIn(clockText(u.left));
}

/** The item count of a card: the sum of quantities, each at least 1. */
export const itemCount = (o: Pick<OrderView, 'items'>) =>
  o.items.filter((l) => !l.voided).reduce((sum, l) => sum + Math.max(1, l.qty), 0);

// ---- notices ----

export interface Notice {
  id: string;
  kind: 'auto' | 'cancel';
  order: OrderView;
  afterAccept: boolean;
}

export const AUTO_NOTICE_MS = 8000;

/** The notices with `notice` added: one of the same id leaves first, so it moves to the end. */
export const withNotice = (notices: readonly Notice[], notice: Notice): Notice[] =>
  appendBounded(
    notices.filter((n) => n.id !== notice.id),
    notice,
  );

/** The notice an "order" message brings, if any. */
export function noticeOf(kind: string, o: OrderView): Notice | null {
  if (!isAggregator(o)) return null;
  if (kind === 'created' && o.status === 'accepted' && o.awaitingConfirmation === undefined) return { id: `auto:${o.id}`, kind: 'auto', order: o, afterAccept: false };
  if (o.status === 'cancelled' && o.external?.cancelledBy) return { id: `cancel:${o.id}`, kind: 'cancel', order: o, afterAccept: !!o.confirmedAt };
  return null;
}
