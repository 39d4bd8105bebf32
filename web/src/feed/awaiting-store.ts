// The awaiting orders' state, kept by one service for the page's life: the orders waiting for
// acceptance (a map by id), the notices of orders accepted automatically or cancelled by the
// aggregator (at most 20), the orders being answered, the accept noted on a locked till until the
// PIN login, the overlay's clock (the till's time plus the server offset) and where the member is.
// It rings once for each order the first time it is seen and again every 8, 15 or 30 s while
// orders stay visible. A reload that began before stream messages keeps their verdict for the
// orders they touched, so an order answered elsewhere never comes back from an older list; and a
// reload's list is taken only while no reload that began after it has been taken or is still
// under way, so the list of an earlier opening of the stream, answered late, never replaces (nor
// rings for) what a later one brought: messages sent while the stream was reconnecting reach
// neither reload, only the later list.
// Owns its clock, ring and notice timers; `stop` ends them.
import type { OrderStreamEvent } from '../app/stream-loop';
import { answeredFromCopy } from '../orders/refs';
import { readOrderView, type OrderView } from '../orders/records';
import { BoundedIds } from './bounded';
import {
  AUTO_NOTICE_MS,
  displayMode,
  noticeOf,
  repeatRing,
  sideContent,
  sortAwaiting,
  visibleAwaiting,
  withNotice,
  type DisplayMode,
  type FeedReport,
  type Notice,
  type Screen,
} from './awaiting-rules';
import { isAggregator, isAwaiting, readOrderEvent } from './records';
import type { OrderSoundName } from './sound';

export const CLOCK_TICK_MS = 1000;

export interface Conditions {
  live: boolean;
  locked: boolean;
  screen: Screen;
  feed: FeedReport | null;
}

export interface AwaitingSnapshot {
  orders: ReadonlyMap<string, OrderView>;
  notices: readonly Notice[];
  busy: ReadonlySet<string>;
  pendingPin: { orderId: string; prep: number | null } | null;
  loadedToken: string | null;
  clock: number;
  conditions: Conditions;
}

export interface AwaitingView {
  // Visible awaiting orders in card order.
  cards: OrderView[];
  mode: DisplayMode;
  side: 'nothing' | 'chip' | 'cards';
}

export interface AwaitingStoreOptions {
  sound: { play(name: OrderSoundName): void };
  locationId: () => string | null;
  now?: () => number;
  tickMs?: number;
  autoNoticeMs?: number;
}

export function createAwaitingStore(o: AwaitingStoreOptions) {
  const now = o.now ?? Date.now;
  const rung = new BoundedIds();
  const cancelNotified = new BoundedIds();
  let offset = 0;
  let snap: AwaitingSnapshot = {
    orders: new Map(),
    notices: [],
    busy: new Set(),
    pendingPin: null,
    loadedToken: null,
    clock: now(),
    conditions: { live: false, locked: false, screen: 'other', feed: null },
  };
  let stopped = false;
  const listeners = new Set<() => void>();
  // The verdicts of stream messages that came while a reload was under way, per reload.
  const reloads = new Set<Map<string, OrderView | null>>();
  // Reloads numbered in the order they began: those under way, and the last one whose list was taken.
  let begun = 0;
  let taken = 0;
  const underWay = new Set<number>();
  const noticeTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let ticker: ReturnType<typeof setInterval> | null = null;
  let ringTimer: { handle: ReturnType<typeof setInterval>; key: string } | null = null;

  const view = (s: AwaitingSnapshot = snap): AwaitingView => {
    const cards = sortAwaiting(visibleAwaiting(s.orders.values(), s.conditions.live, s.clock), s.clock);
    const mode = displayMode(cards[0], s.clock, s.conditions);
    return { cards, mode, side: sideContent(mode, s.conditions.screen, s.conditions.feed) };
  };

  // The clock runs while there is something to time; the ring timer follows the visible orders.
  const follow = () => {
    const timing = snap.orders.size > 0 || snap.notices.length > 0;
    if (timing && ticker === null) ticker = setInterval(() => set({ clock: now() + offset }), o.tickMs ?? CLOCK_TICK_MS);
    if (!timing && ticker !== null) {
      clearInterval(ticker);
      ticker = null;
    }
    const ring = repeatRing(view().cards, snap.clock);
    const key = ring ? `${ring.period}:${ring.sound}` : '';
    if (ringTimer && ringTimer.key === key) return;
    if (ringTimer) clearInterval(ringTimer.handle);
    ringTimer = ring ? { key, handle: setInterval(() => o.sound.play(ring.sound), ring.period) } : null;
  };

  function set(next: Partial<AwaitingSnapshot>) {
    if (stopped) return;
    snap = { ...snap, ...next };
    follow();
    for (const l of [...listeners]) l();
  }

  /** Rings once for each order not rung for before: one sound per kind however many came. */
  const firstRings = (orders: Iterable<OrderView>) => {
    const sounds = new Set<OrderSoundName>();
    for (const x of orders) {
      if (rung.has(x.id)) continue;
      rung.add(x.id);
      sounds.add(isAggregator(x) ? 'aggregator' : 'order');
    }
    for (const s of sounds) o.sound.play(s);
  };

  const addNotice = (n: Notice) => {
    const old = noticeTimers.get(n.id);
    if (old) clearTimeout(old);
    noticeTimers.delete(n.id);
    const notices = withNotice(snap.notices, n);
    for (const id of [...noticeTimers.keys()]) if (!notices.some((x) => x.id === id)) noticeTimers.delete(id);
    if (n.kind === 'auto') {
      noticeTimers.set(
        n.id,
        setTimeout(() => {
          noticeTimers.delete(n.id);
          set({ notices: snap.notices.filter((x) => x.id !== n.id) });
        }, o.autoNoticeMs ?? AUTO_NOTICE_MS),
      );
    }
    return notices;
  };

  return {
    get: () => snap,
    view: () => view(),
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setConditions(c: Partial<Conditions>): void {
      const conditions = { ...snap.conditions, ...c };
      const same = (Object.keys(conditions) as (keyof Conditions)[]).every((k) => conditions[k] === snap.conditions[k]);
      if (!same) set({ conditions });
    },
    setOffset(ms: number): void {
      offset = Number.isFinite(ms) ? ms : 0;
      set({ clock: now() + offset });
    },
    /** Loads the location's list and keeps its awaiting orders; answers whether the server itself
     * answered (a list from the till's copy changes nothing). A list is dropped when a reload that
     * began later has already been taken or is still under way: that one is newer. */
    async reload(load: () => Promise<unknown[]>, token: string | null): Promise<boolean> {
      const mine = ++begun;
      const touched = new Map<string, OrderView | null>();
      reloads.add(touched);
      underWay.add(mine);
      try {
        const list = await load();
        if (answeredFromCopy(list)) return false;
        if (taken > mine || [...underWay].some((n) => n > mine)) return true;
        const loc = o.locationId();
        const orders = new Map<string, OrderView>();
        for (const raw of list) {
          const x = readOrderView(raw);
          if (x && isAwaiting(x) && (loc === null || x.locationId === loc)) orders.set(x.id, x);
        }
        for (const [id, verdict] of touched) {
          if (verdict) orders.set(id, verdict);
          else orders.delete(id);
        }
        taken = mine;
        firstRings(orders.values());
        set({ orders, loadedToken: token });
        return true;
      } finally {
        reloads.delete(touched);
        underWay.delete(mine);
      }
    },
    onEvent(message: OrderStreamEvent): void {
      if (message.event !== 'order') return;
      const e = readOrderEvent(message.data);
      if (!e) return;
      const x = e.order;
      const orders = new Map(snap.orders);
      const mine = x.locationId === o.locationId();
      const verdict = mine && isAwaiting(x) ? x : null;
      for (const r of reloads) r.set(x.id, verdict);
      if (verdict) {
        orders.set(x.id, x);
        firstRings([x]);
      } else orders.delete(x.id);
      let notices = snap.notices;
      const notice = mine ? noticeOf(e.kind, x) : null;
      if (notice?.kind === 'auto' && !rung.has(x.id)) {
        rung.add(x.id);
        o.sound.play('aggregator');
        notices = addNotice(notice);
      } else if (notice?.kind === 'cancel' && !cancelNotified.has(x.id)) {
        cancelNotified.add(x.id);
        o.sound.play('cancel');
        notices = addNotice(notice);
      }
      if (notices === snap.notices && !snap.orders.has(x.id) && !verdict) return;
      set({ orders, notices });
    },
    /** An order answered on this till leaves at once. */
    answered(order: OrderView): void {
      for (const r of reloads) r.set(order.id, null);
      if (!snap.orders.has(order.id)) return;
      const orders = new Map(snap.orders);
      orders.delete(order.id);
      set({ orders });
    },
    dismiss(noticeId: string): void {
      const t = noticeTimers.get(noticeId);
      if (t) clearTimeout(t);
      noticeTimers.delete(noticeId);
      set({ notices: snap.notices.filter((n) => n.id !== noticeId) });
    },
    setBusy(orderId: string, on: boolean): void {
      const busy = new Set(snap.busy);
      if (on) busy.add(orderId);
      else busy.delete(orderId);
      set({ busy });
    },
    setPendingPin(pending: { orderId: string; prep: number | null } | null): void {
      set({ pendingPin: pending });
    },
    stop(): void {
      stopped = true;
      if (ticker !== null) clearInterval(ticker);
      if (ringTimer) clearInterval(ringTimer.handle);
      for (const t of noticeTimers.values()) clearTimeout(t);
      noticeTimers.clear();
      listeners.clear();
    },
  };
}

export type AwaitingStore = ReturnType<typeof createAwaitingStore>;
