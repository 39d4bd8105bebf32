// The orders feed's rules, pure: which copy of an order is shown (rank and revision), how a list
// answer merges into the shown orders and how many are kept, the status tabs, the source filter,
// the search, the visible order, the status actions a member is offered, the write and refund
// blocks of a card, and the kitchen tickets of a reprint.
import { texts } from '../i18n';
import { canMove, liveLines, type OrderStatus, type OrderView } from '../orders/records';
import { orderTicket, type TicketData } from '../orders/offline';
import { cancelRule, type Can } from '../orders/permissions';
import { offlineRefundCheck } from '../shift/rules';
import { SOURCE_FILTERS, feedSourceKey, isAggregator, isAwaiting, isFinal, type FeedSourceKey } from './records';

// ---- which copy is shown ----

const STATUS_RANK: Record<OrderStatus, number> = {
  new: 0,
  accepted: 1,
  cooking: 2,
  ready: 3,
  on_the_way: 4,
  delivered: 5,
  picked_up: 5,
  cancelled: 6,
};
const KITCHEN_RANK: Record<string, number> = { pending: 0, failed: 1, screen: 2, printed: 2 };

export const orderRank = (o: Pick<OrderView, 'status' | 'kitchen'>) => (STATUS_RANK[o.status] ?? 0) * 10 + (KITCHEN_RANK[o.kitchen?.status] ?? 0);

/** Where a copy comes from: the list (the server's, with this till's unsent orders merged in), the
 * order stream, or this till's own answer. */
export type CopyFrom = 'list' | 'stream' | 'answer';

/** Whether `incoming` replaces the shown copy. A lower revision never wins (when both are known);
 * a listed copy without unsent operations replaces one with them (the operations were confirmed
 * or refused: the server's view is the truth); otherwise the copy of at least the same rank wins,
 * so an older copy never moves an order backwards. */
export function replacesShown(shown: OrderView | undefined, incoming: OrderView, from: CopyFrom): boolean {
  if (!shown) return true;
  const a = incoming.revision;
  const b = shown.revision;
  if (typeof a === 'number' && typeof b === 'number' && a < b) return false;
  if (from === 'list' && shown.tillPending === true && incoming.tillPending !== true) return true;
  return orderRank(incoming) >= orderRank(shown);
}

export const SHOWN_LIMIT = 5000;

const createdMs = (o: OrderView) => {
  const t = Date.parse(o.createdAt);
  return Number.isFinite(t) ? t : 0;
};

/** Keeps at most `limit` orders: the oldest final ones without unsent operations go first. */
export function capShown(shown: Map<string, OrderView>, limit = SHOWN_LIMIT): Map<string, OrderView> {
  if (shown.size <= limit) return shown;
  const droppable = [...shown.values()].filter((o) => isFinal(o) && o.tillPending !== true).sort((a, b) => createdMs(a) - createdMs(b));
  const out = new Map(shown);
  for (const o of droppable) {
    if (out.size <= limit) break;
    out.delete(o.id);
  }
  return out;
}

/** The shown orders after a list answer: each listed order through the rank rule; a shown order
 * the list lacks stays unless it is final without unsent operations. */
export function mergeList(shown: ReadonlyMap<string, OrderView>, list: readonly OrderView[], limit = SHOWN_LIMIT): Map<string, OrderView> {
  const listed = new Set<string>();
  const out = new Map<string, OrderView>();
  for (const [id, o] of shown) out.set(id, o);
  for (const o of list) {
    listed.add(o.id);
    if (replacesShown(out.get(o.id), o, 'list')) out.set(o.id, o);
  }
  for (const [id, o] of out) {
    if (!listed.has(id) && isFinal(o) && o.tillPending !== true) out.delete(id);
  }
  return capShown(out, limit);
}

// ---- tabs, source filter, search, order ----

export type StatusTab = 'active' | 'all' | 'unsent' | 'new' | 'cooking' | 'ready' | 'done';
export const STATUS_TABS: readonly StatusTab[] = ['active', 'all', 'unsent', 'new', 'cooking', 'ready', 'done'];

const TAB_STATUSES: Record<Exclude<StatusTab, 'all' | 'unsent'>, readonly OrderStatus[]> = {
  active: ['new', 'accepted', 'cooking', 'ready', 'on_the_way'],
  new: ['new'],
  cooking: ['accepted', 'cooking'],
  ready: ['ready', 'on_the_way'],
  done: ['delivered', 'picked_up', 'cancelled'],
};

export function inTab(o: OrderView, tab: StatusTab): boolean {
  if (tab === 'all') return true;
  if (tab === 'unsent') return o.tillPending === true;
  return TAB_STATUSES[tab].includes(o.status);
}

export type SourceFilter = 'all' | FeedSourceKey;
export const inSource = (o: OrderView, source: SourceFilter) => source === 'all' || feedSourceKey(o) === source;

const PHONE_LIKE = /^[0-9 +()-]+$/;

/** A search text as the feed compares it: null matches everything. */
export function searchKey(text: string): { digits: string } | { words: string } | null {
  const t = text.trim().toLowerCase();
  if (t === '') return null;
  if (PHONE_LIKE.test(t) && /[0-9]/.test(t)) return { digits: t.replace(/[^0-9]/g, '') };
  return { words: t };
}

export function matchesSearch(o: OrderView, key: ReturnType<typeof searchKey>): boolean {
  if (key === null) return true;
  const external = o.external?.externalNumber ?? '';
  if ('digits' in key) {
    if (String(o.number).includes(key.digits) || external.includes(key.digits)) return true;
    return key.digits.length >= 5 && (o.guest?.phone ?? '').replace(/[^0-9]/g, '').includes(key.digits);
  }
  return (o.guest?.name ?? '').toLowerCase().includes(key.words) || external.toLowerCase().includes(key.words);
}

/** The orders the feed lists: those of the tab, the source and the search; awaiting orders first,
 * the oldest first among them; then the rest, the newest first. */
export function visibleOrders(orders: Iterable<OrderView>, view: { tab: StatusTab; source: SourceFilter; search: string }): OrderView[] {
  const key = searchKey(view.search);
  const awaiting: Array<[number, OrderView]> = [];
  const rest: Array<[number, OrderView]> = [];
  for (const o of orders) {
    if (!inTab(o, view.tab) || !inSource(o, view.source) || !matchesSearch(o, key)) continue;
    (isAwaiting(o) ? awaiting : rest).push([createdMs(o), o]);
  }
  awaiting.sort((a, b) => a[0] - b[0]);
  rest.sort((a, b) => b[0] - a[0]);
  return [...awaiting, ...rest].map(([, o]) => o);
}

/** For the orders of the chosen source, how many each tab holds. */
export function tabCounts(orders: Iterable<OrderView>, source: SourceFilter): Record<StatusTab, number> {
  const counts = Object.fromEntries(STATUS_TABS.map((t) => [t, 0])) as Record<StatusTab, number>;
  for (const o of orders) {
    if (!inSource(o, source)) continue;
    for (const tab of STATUS_TABS) if (inTab(o, tab)) counts[tab] += 1;
  }
  return counts;
}

/** The tabs shown: the unsent tab only while it holds something or is chosen. */
export const shownTabs = (counts: Record<StatusTab, number>, chosen: StatusTab) =>
  STATUS_TABS.filter((t) => t !== 'unsent' || counts.unsent > 0 || chosen === 'unsent');

/** The source filter: "all" and each source present (in the fixed order), with their awaiting
 * counts; shown with two sources or more, or while a source is chosen. */
export function sourceFilter(orders: Iterable<OrderView>, chosen: SourceFilter): { shown: boolean; entries: Array<{ key: SourceFilter; awaiting: number }> } {
  const present = new Set<SourceFilter>();
  const awaiting = new Map<SourceFilter, number>();
  let all = 0;
  for (const o of orders) {
    const key = feedSourceKey(o);
    present.add(key);
    if (isAwaiting(o)) {
      all += 1;
      awaiting.set(key, (awaiting.get(key) ?? 0) + 1);
    }
  }
  if (chosen !== 'all') present.add(chosen);
  const entries = SOURCE_FILTERS.filter((k) => k === 'all' || present.has(k)).map((key) => ({ key, awaiting: key === 'all' ? all : (awaiting.get(key) ?? 0) }));
  const sources = entries.length - 1;
  return { shown: sources >= 2 || chosen !== 'all', entries };
}

// ---- actions ----

export interface CardAction {
  status: OrderStatus;
  label: string;
  primary: boolean;
  kind?: 'accept' | 'reject';
  approval: boolean;
}

const step = (status: OrderStatus, label: string): CardAction => ({ status, label, primary: true, approval: false });

/** The status actions a member is offered on an order, for the grants at the order's location. */
export function orderActions(o: OrderView, can: Can): CardAction[] {
  const a = texts().orders.action;
  const at = o.locationId;
  const setStatus = can('orders.set_status', at);
  const cancel = cancelRule(can, at);
  const out: CardAction[] = [];
  if (isAwaiting(o)) {
    if (setStatus) out.push({ ...step('accepted', a.accept), kind: 'accept' });
    if (cancel && canMove(o.status, 'cancelled')) out.push({ status: 'cancelled', label: a.reject, primary: false, kind: 'reject', approval: cancel === 'approval' });
    return out;
  }
  const forward = (status: OrderStatus, label: string) => {
    if (setStatus && canMove(o.status, status)) out.push(step(status, label));
  };
  if (isAggregator(o)) {
    const fulfilment = o.external?.fulfilment;
    if (o.status === 'accepted' || o.status === 'cooking') forward('ready', a.ready);
    else if (o.status === 'ready') {
      if (fulfilment === 'takeaway') forward('picked_up', a.pickedUp);
      else forward('on_the_way', a.courier);
    } else if (o.status === 'on_the_way' && fulfilment === 'own_courier') forward('delivered', a.delivered);
    return out;
  }
  if (o.status === 'new') forward('accepted', a.accept);
  else if (o.status === 'accepted' || o.status === 'cooking') forward('ready', a.ready);
  else if (o.status === 'ready') {
    if (o.type === 'delivery') forward('on_the_way', a.courier);
    else forward('picked_up', a.pickedUp);
  } else if (o.status === 'on_the_way') forward('delivered', a.delivered);
  if (cancel && canMove(o.status, 'cancelled')) out.push({ status: 'cancelled', label: a.cancel, primary: false, approval: cancel === 'approval' });
  return out;
}

// ---- blocks ----

export interface BlockState {
  // The till sends its writes as operations (offline, a backlog, a local session).
  queueing: boolean;
  // Offline or in a session opened with an offline pass: nothing reaches the server now.
  cutOff: boolean;
  // The operations engine's general block reason.
  engineBlock: string | null;
}

/** What disables a card's pay, actions and refund, or null. An awaiting order is answered by the
 * server alone and goes out whenever the server can be reached, a backlog of operations or not;
 * a table order needs the server while the till queues. */
export function cardWriteBlock(o: OrderView, s: BlockState): string | null {
  if (isAwaiting(o)) return s.cutOff ? texts().offline.writeOffline : null;
  if (s.queueing && o.table) return texts().offline.writeOffline;
  return s.engineBlock;
}

/** What disables a card's refund while the till queues, or null. */
export const cardRefundBlock = (o: OrderView, queueing: boolean, openShiftId: string | null): string | null =>
  queueing ? offlineRefundCheck(o as unknown as Parameters<typeof offlineRefundCheck>[0], openShiftId) : null;

// ---- reprint ----

/** The kitchen tickets of a reprint: one per kitchen station of the order's lines when they span
 * two stations or more (lines without a station make one group), else one with every line. */
export function reprintTickets(o: OrderView): TicketData[] {
  const base = orderTicket(o);
  const lines = liveLines(o.items);
  const groups = new Map<string, { station: { id: string; name: string } | null; indexes: number[] }>();
  lines.forEach((l, i) => {
    const s = l.station ?? null;
    const key = s ? s.id : '';
    const g = groups.get(key) ?? { station: s ? { id: s.id, name: s.name } : null, indexes: [] };
    g.indexes.push(i);
    groups.set(key, g);
  });
  if (groups.size < 2) {
    const only = [...groups.values()][0]?.station;
    return [only ? { ...base, station: only } : base];
  }
  return [...groups.values()].map((g) => ({
    ...base,
    items: g.indexes.map((i) => base.items[i]!),
    ...(g.station ? { station: g.station } : {}),
  }));
}
