// The orders feed's state, kept by one service while the feed is open: the shown orders (a map by
// id, at most 5000), whether the list has loaded and whether it is the till's copy, the load
// error, the fresh orders (made while the feed was open, rung for every 30 s while still new) and
// the orders with a request, a reprint or a receipt under way. List loads run one at a time with
// at most one more queued; list answers, stream messages and this till's answers all go through
// the rank rule. Owns its ring timer; `stop` ends it.
import { texts } from '../i18n';
import { isUnauthorized, NetworkError } from '../native/net-errors';
import { answeredFromCopy } from '../orders/refs';
import { readOrderView, type OrderView } from '../orders/records';
import { BoundedIds } from './bounded';
import { isAwaiting, readOrderEvent } from './records';
import { SHOWN_LIMIT, capShown, mergeList, replacesShown } from './rules';
import type { OrderStreamEvent } from '../app/stream-loop';

export const FRESH_RING_MS = 30_000;

export interface FeedSnapshot {
  orders: ReadonlyMap<string, OrderView>;
  loaded: boolean;
  fromCopy: boolean;
  error: string | null;
  fresh: ReadonlySet<string>;
  busy: ReadonlySet<string>;
  printing: ReadonlySet<string>;
  receiptPrinting: ReadonlySet<string>;
}

export interface FeedStoreOptions {
  locationId: string;
  orders: (locationId: string) => Promise<unknown[]>;
  ordersCopy?: (locationId: string) => Promise<{ orders: unknown[] } | null>;
  sound: { play(name: 'order'): void };
  onUnauthorized: () => void;
  // The list has loaded for the first time (the screen's timing mark).
  onLoaded?: (fromCopy: boolean) => void;
  ringMs?: number;
  limit?: number;
}

type Marks = 'busy' | 'printing' | 'receiptPrinting';

const readList = (list: readonly unknown[]) => list.map(readOrderView).filter((o): o is OrderView => o !== null);

export function createFeedStore(o: FeedStoreOptions) {
  const limit = o.limit ?? SHOWN_LIMIT;
  const fresh = new BoundedIds();
  let snap: FeedSnapshot = {
    orders: new Map(),
    loaded: false,
    fromCopy: false,
    error: null,
    fresh: new Set(),
    busy: new Set(),
    printing: new Set(),
    receiptPrinting: new Set(),
  };
  let served = false;
  let stopped = false;
  // Copies saved on the till, numbered in the order they were shown: a list read that began
  // before such a copy was shown cannot know its operation, so its copy without unsent
  // operations does not replace it (a later read decides).
  let tillSaves = 0;
  const savedAt = new Map<string, number>();
  let announced = false;
  const listeners = new Set<() => void>();

  const emit = (next: Partial<FeedSnapshot>) => {
    if (stopped) return;
    snap = { ...snap, ...next };
    followRing();
    if (snap.loaded && !announced) {
      announced = true;
      o.onLoaded?.(snap.fromCopy);
    }
    for (const l of [...listeners]) l();
  };

  // A fresh mark lasts while the order is still new (and not awaiting).
  const freshNow = (orders: ReadonlyMap<string, OrderView>) => {
    for (const id of [...fresh.values()]) {
      const order = orders.get(id);
      if (!order || order.status !== 'new' || isAwaiting(order)) fresh.delete(id);
    }
    return new Set(fresh.values());
  };
  const showOrders = (orders: Map<string, OrderView>, extra: Partial<FeedSnapshot> = {}) =>
    emit({ orders, fresh: freshNow(orders), ...extra });

  // ---- the list ----

  const loadOnce = async (): Promise<boolean> => {
    const began = tillSaves;
    try {
      const list = await o.orders(o.locationId);
      const fromCopy = answeredFromCopy(list);
      if (!fromCopy) served = true;
      const listed = readList(list).filter((x) => x.tillPending === true || (savedAt.get(x.id) ?? -1) < began);
      for (const [id, at] of savedAt) if (at < began) savedAt.delete(id);
      showOrders(mergeList(snap.orders, listed, limit), {
        loaded: true,
        fromCopy,
        error: fromCopy ? texts().orders.loadOffline : null,
      });
      return !fromCopy;
    } catch (e) {
      if (isUnauthorized(e)) {
        o.onUnauthorized();
        throw e;
      }
      const t = texts().orders;
      emit({ loaded: true, error: e instanceof NetworkError ? t.loadOffline : t.loadFailed(e instanceof Error ? e.message : String(e)) });
      return false;
    }
  };
  let running: Promise<boolean> | null = null;
  let queued: Promise<boolean> | null = null;
  const load = (): Promise<boolean> => {
    if (!running) {
      running = loadOnce().finally(() => {
        running = null;
      });
      return running;
    }
    queued ??= running
      .catch(() => false)
      .then(() => {
        queued = null;
        return load();
      });
    return queued;
  };

  // ---- the ring for fresh orders: every 30 s from the first fresh order while any is still new ----

  let ring: ReturnType<typeof setInterval> | null = null;
  const followRing = () => {
    if (stopped) return;
    if (fresh.size > 0 && ring === null) {
      ring = setInterval(() => {
        const still = freshNow(snap.orders);
        if (still.size !== snap.fresh.size) emit({ fresh: still });
        if (still.size > 0) o.sound.play('order');
      }, o.ringMs ?? FRESH_RING_MS);
    } else if (fresh.size === 0 && ring !== null) {
      clearInterval(ring);
      ring = null;
    }
  };

  const mark = (which: Marks, id: string, on: boolean) => {
    const set = new Set(snap[which]);
    if (on) set.add(id);
    else set.delete(id);
    emit({ [which]: set });
  };

  return {
    get: (): FeedSnapshot => snap,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    load,
    /** The till's copy, asked once at opening: taken while nothing is shown and no server answer came. */
    async openCopy(): Promise<void> {
      if (!o.ordersCopy) return;
      let copy: { orders: unknown[] } | null = null;
      try {
        copy = await o.ordersCopy(o.locationId);
      } catch {
        return;
      }
      if (!copy || served || snap.orders.size > 0) return;
      showOrders(capShown(new Map(readList(copy.orders).map((x) => [x.id, x])), limit), { loaded: true, fromCopy: true });
    },
    /** The stream went down: whatever is shown counts as loaded. */
    streamDown(): void {
      if (!snap.loaded) emit({ loaded: true });
    },
    /** One message of the order stream. */
    onEvent(message: OrderStreamEvent): void {
      if (message.event !== 'order') return;
      const e = readOrderEvent(message.data);
      if (!e) return;
      const orders = new Map(snap.orders);
      if (e.order.locationId !== o.locationId) {
        if (!orders.delete(e.order.id)) return;
        showOrders(orders);
        return;
      }
      if (!replacesShown(orders.get(e.order.id), e.order, 'stream')) return;
      orders.set(e.order.id, e.order);
      const created = e.kind === 'created' && e.order.status === 'new' && !isAwaiting(e.order);
      if (created && !fresh.has(e.order.id)) {
        fresh.add(e.order.id);
        o.sound.play('order');
      }
      showOrders(capShown(orders, limit));
    },
    /** This till's answer to an action: a copy saved on the till replaces the shown one directly,
     * the server's goes through the rank rule. Acting on an order ends its fresh mark. */
    answer(order: OrderView, savedOnTill: boolean): void {
      fresh.delete(order.id);
      const orders = new Map(snap.orders);
      if (savedOnTill && order.tillPending === true) savedAt.set(order.id, tillSaves++);
      if (savedOnTill || replacesShown(orders.get(order.id), order, 'answer')) orders.set(order.id, order);
      showOrders(orders);
    },
    /** An order answered in the awaiting overlay replaces its shown copy at once. */
    replace(order: OrderView): void {
      fresh.delete(order.id);
      if (order.locationId !== o.locationId) return;
      const orders = new Map(snap.orders);
      orders.set(order.id, order);
      showOrders(orders);
    },
    unfresh(id: string): void {
      if (fresh.delete(id)) emit({ fresh: new Set(fresh.values()) });
    },
    mark,
    stop(): void {
      stopped = true;
      if (ring !== null) clearInterval(ring);
      listeners.clear();
    },
  };
}

export type FeedStore = ReturnType<typeof createFeedStore>;
