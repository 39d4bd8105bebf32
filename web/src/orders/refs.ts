// Reference data: the freshness tracker of reference answers, the read layer that serves the last
// good answer from the local cache when the server cannot be reached, gates server writes, and the
// timers that keep references current (refresher), find the server again (probe) and catch up.
import { texts } from '../i18n';
import { NetworkError, NoSessionError, OfflineError } from '../native/net-errors';
import type { CachedEntry, LocalCache, FreshnessStamps } from '../native/local-cache';
import type { ConnectionStatus } from '../native/connection';

export type TrackerKind = 'menu' | 'availability' | 'floor' | 'zones' | 'staff' | 'roster';
export type StampKind = 'menu' | 'availability' | 'floor' | 'zones' | 'staff' | 'orders' | 'shift';

export interface ReadSpec<T = unknown> {
  live: () => Promise<T>;
  fromCache: () => Promise<CachedEntry<T> | null>;
  save: (value: T, at: number) => Promise<void>;
  expiresAt?: (value: T) => number;
}

export interface TrackedState<T = unknown> {
  value: T;
  at: number;
  fromCache: boolean;
}

interface Entry {
  kind: TrackerKind;
  state: TrackedState | null;
  checkedAt: number | null;
  stale: boolean;
  mustWait: boolean;
  gen: number;
  expiresAt: number | null;
  inflight: Promise<unknown> | null;
  json: string | null;
  spec: ReadSpec | null;
}

export const AGE_LIMIT_MS: Record<TrackerKind, number> = {
  menu: 600_000,
  availability: 60_000,
  zones: 600_000,
  staff: 600_000,
  roster: 600_000,
  floor: 2_000,
};
export const CEILING_MS = 1_800_000;

const REVISION_KINDS: Record<string, TrackerKind[]> = {
  menu: ['menu'],
  stopList: ['menu'],
  availability: ['availability'],
  floor: ['floor'],
  staff: ['staff', 'roster'],
  settings: ['menu', 'availability'],
  zones: ['zones'],
};

export const STAMP_OF: Record<TrackerKind, StampKind> = {
  menu: 'menu',
  availability: 'availability',
  floor: 'floor',
  zones: 'zones',
  staff: 'staff',
  roster: 'staff',
};

export interface ReferenceTrackerOptions {
  record?: (name: string, ms: number, fields: { cache: boolean; outcome: 'ok' | 'error' }) => void;
  onFresh?: (kind: TrackerKind, at: number) => void;
  now?: () => number;
}

const ignore = () => {};

export function createReferenceTracker(options: ReferenceTrackerOptions = {}) {
  const now = options.now ?? Date.now;
  const entries = new Map<string, Entry>();
  const listeners = new Map<TrackerKind, Set<() => void>>();
  let revisions: Record<string, string> | null = null;

  const hasListeners = (kind: TrackerKind) => (listeners.get(kind)?.size ?? 0) > 0;

  const trackedByRevisions = (kind: TrackerKind) => {
    if (revisions === null) return false;
    return Object.entries(REVISION_KINDS).some(([key, kinds]) => kinds.includes(kind) && revisions![key] !== undefined);
  };

  const due = (e: Entry) => {
    if (e.checkedAt === null || e.stale) return true;
    const t = now();
    const age = t - e.checkedAt;
    if (e.kind === 'floor') return age >= AGE_LIMIT_MS.floor;
    if (e.expiresAt !== null && t >= e.expiresAt) return true;
    if (age >= CEILING_MS) return true;
    return !trackedByRevisions(e.kind) && age >= AGE_LIMIT_MS[e.kind];
  };

  // Returns true when the value differs from the one served before.
  const apply = (e: Entry, value: unknown, at: number, fromCache: boolean) => {
    const json = JSON.stringify(value) ?? 'null';
    const changed = e.json !== json;
    if (changed || e.state === null) {
      e.state = { value, at, fromCache };
      e.json = json;
    } else {
      e.state = { value: e.state.value, at, fromCache };
    }
    e.expiresAt = e.spec?.expiresAt ? e.spec.expiresAt(value) : null;
    return changed;
  };

  const notify = (kind: TrackerKind) => {
    for (const l of [...(listeners.get(kind) ?? [])]) l();
  };

  const refresh = (e: Entry): Promise<unknown> => {
    if (e.inflight) return e.inflight;
    const spec = e.spec!;
    const started = now();
    const hadState = e.state !== null;
    const gen = e.gen;
    const run = (async () => {
      try {
        const value = await spec.live();
        const t = now();
        e.checkedAt = t;
        if (e.gen === gen) {
          e.stale = false;
          e.mustWait = false;
        }
        const changed = apply(e, value, t, false);
        options.record?.(`refresh.${e.kind}`, t - started, { cache: hadState, outcome: 'ok' });
        options.onFresh?.(e.kind, t);
        spec.save(value, t).catch(ignore);
        if (changed && hadState) notify(e.kind);
        return value;
      } catch (err) {
        options.record?.(`refresh.${e.kind}`, now() - started, { cache: hadState, outcome: 'error' });
        throw err;
      }
    })();
    e.inflight = run;
    const settle = () => {
      e.inflight = null;
      if (e.gen !== gen && e.stale && !e.mustWait && hasListeners(e.kind)) refresh(e).catch(ignore);
    };
    run.then(settle, settle);
    return run;
  };

  const entryOf = (kind: TrackerKind, arg: string) => {
    const key = `${kind}\n${arg}`;
    let e = entries.get(key);
    if (!e) {
      e = { kind, state: null, checkedAt: null, stale: false, mustWait: false, gen: 0, expiresAt: null, inflight: null, json: null, spec: null };
      entries.set(key, e);
    }
    return e;
  };

  const invalidate = (kinds: TrackerKind[], opts: { own?: boolean } = {}) => {
    for (const e of entries.values()) {
      if (!kinds.includes(e.kind)) continue;
      e.stale = true;
      e.gen += 1;
      if (opts.own) e.mustWait = true;
      if (e.spec && e.state && !e.inflight && hasListeners(e.kind)) refresh(e).catch(ignore);
    }
  };

  return {
    async read<T>(kind: TrackerKind, arg: string, spec: ReadSpec<T>): Promise<T> {
      const e = entryOf(kind, arg);
      e.spec = spec as ReadSpec;
      if (e.state === null) {
        let cached: CachedEntry | null = null;
        try {
          cached = await spec.fromCache();
        } catch {
          cached = null;
        }
        if (e.state === null && cached) {
          apply(e, cached.payload, cached.fetchedAt, true);
          e.stale = true;
        }
      }
      if (e.state === null) return (await refresh(e)) as T;
      if (e.mustWait) {
        if (e.inflight) await e.inflight.catch(ignore);
        if (e.mustWait) {
          try {
            return (await refresh(e)) as T;
          } catch {
            e.mustWait = false;
            return e.state!.value as T;
          }
        }
      }
      if (due(e)) refresh(e).catch(ignore);
      return e.state!.value as T;
    },
    peek(kind: TrackerKind, arg: string): TrackedState | null {
      return entries.get(`${kind}\n${arg}`)?.state ?? null;
    },
    invalidate,
    setRevisions(next: Record<string, string> | null | undefined) {
      const fresh = next && typeof next === 'object' && Object.keys(next).length > 0 ? { ...next } : null;
      const previous = revisions;
      revisions = fresh;
      if (!previous || !fresh) return;
      const marked = new Set<TrackerKind>();
      for (const [key, kinds] of Object.entries(REVISION_KINDS)) {
        if (fresh[key] !== undefined && fresh[key] !== previous[key]) for (const k of kinds) marked.add(k);
      }
      if (marked.size > 0) invalidate([...marked]);
    },
    subscribe(kind: TrackerKind, listener: () => void) {
      let set = listeners.get(kind);
      if (!set) listeners.set(kind, (set = new Set()));
      set.add(listener);
      return () => {
        set!.delete(listener);
      };
    },
    clear() {
      entries.clear();
    },
  };
}

export type ReferenceTracker = ReturnType<typeof createReferenceTracker>;

const ISO_START = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;

// The earliest time in the value after now, within the horizon; now + horizon when none.
export function expiryWithin(value: unknown, now: number, horizon: number): number {
  let result = now + horizon;
  const walk = (v: unknown, depth: number) => {
    if (depth > 6) return;
    if (typeof v === 'string') {
      if (!ISO_START.test(v)) return;
      const t = Date.parse(v);
      if (Number.isFinite(t) && t > now && t < result) result = t;
      return;
    }
    if (v === null || typeof v !== 'object') return;
    for (const x of Array.isArray(v) ? v : Object.values(v)) walk(x, depth + 1);
  };
  walk(value, 0);
  return result;
}

// The stopUntil values of every location's items.
function menuStopTimes(menu: unknown): string[] {
  const out: string[] = [];
  const locations = (menu as { locations?: unknown })?.locations;
  if (!Array.isArray(locations)) return out;
  for (const loc of locations) {
    const items = (loc as { items?: unknown })?.items;
    if (!Array.isArray(items)) continue;
    for (const item of items) {
      const s = (item as { stopUntil?: unknown })?.stopUntil;
      if (typeof s === 'string') out.push(s);
    }
  }
  return out;
}

export const menuExpiry = (menu: unknown, now: number) => expiryWithin(menuStopTimes(menu), now, 86_400_000);
export const availabilityExpiry = (value: unknown, now: number) => expiryWithin(value, now, 300_000);

// The kinds an order-stream "catalog" message invalidates.
export function catalogKinds(data: string): TrackerKind[] {
  let kinds: unknown;
  try {
    kinds = (JSON.parse(data) as { kinds?: unknown })?.kinds;
  } catch {
    return ['menu', 'availability'];
  }
  if (!Array.isArray(kinds) || kinds.length === 0) return ['menu', 'availability'];
  return kinds.includes('menu') ? ['menu', 'availability'] : ['menu'];
}

// How long an unchanged answer waits before its time is written to the till's copy.
export const UNCHANGED_SAVE_DELAY_MS = 60_000;

export interface RefSaveTimers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

/** The reference cache's writes, each sent only when the kind's stored copy would change. The
 * page stores an answer each time it fetches one, and most answers repeat what is stored; each
 * write is a call in the local store's one queue, ahead of the floor's and every other read. A
 * payload that differs from what the kind's row was last written or read with is written at once.
 * An unchanged one only moves the row's fetch time, which the offline banner shows: that write
 * waits `delayMs` and carries the newest time of the answers that came meanwhile, so the copy's
 * time trails by at most that much. A failed write forgets what the row holds, so the next one is
 * written whole. */
export function savingChangedRefs(
  cache: LocalCache,
  options: { delayMs?: number; timers?: RefSaveTimers } = {},
): LocalCache {
  const delayMs = options.delayMs ?? UNCHANGED_SAVE_DELAY_MS;
  const timers: RefSaveTimers = options.timers ?? {
    set: (run, ms) => setTimeout(run, ms),
    clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  interface Row {
    // The payload's JSON text the row holds once every write sent has landed; null when unknown.
    json: string | null;
    writes: number;
    // The unchanged answer waiting to move the row's time.
    timed: { handle: unknown; payload: unknown; at: number } | null;
  }
  const rows = new Map<string, Row>();
  const rowOf = (kind: string) => {
    let r = rows.get(kind);
    if (!r) rows.set(kind, (r = { json: null, writes: 0, timed: null }));
    return r;
  };
  const write = async (kind: string, r: Row, json: string, payload: unknown, at: number) => {
    r.json = json;
    r.writes += 1;
    try {
      await cache.putRef(kind, payload, at);
    } catch (e) {
      r.json = null;
      throw e;
    } finally {
      r.writes -= 1;
    }
  };
  return {
    ...cache,
    async putRef(kind, payload, at) {
      const r = rowOf(kind);
      const json = JSON.stringify(payload) ?? 'null';
      if (r.json !== json) {
        if (r.timed) timers.clear(r.timed.handle);
        r.timed = null;
        return write(kind, r, json, payload, at);
      }
      if (r.timed) {
        r.timed.payload = payload;
        r.timed.at = Math.max(r.timed.at, at);
        return;
      }
      const timed = {
        payload,
        at,
        handle: timers.set(() => {
          if (r.timed !== timed) return;
          r.timed = null;
          if (r.json === json) write(kind, r, json, timed.payload, timed.at).catch(() => {});
        }, delayMs),
      };
      r.timed = timed;
    },
    async getRef(kind) {
      const entry = await cache.getRef(kind);
      const r = rowOf(kind);
      const json = entry ? (JSON.stringify(entry.payload) ?? 'null') : null;
      // An answer read while a write was on its way may predate it: what the row holds is the write's.
      if (r.writes === 0 && r.timed === null) r.json = json;
      // The row's time as it stands once the waiting write of an unchanged answer has landed.
      if (entry && r.timed && json === r.json) return { ...entry, fetchedAt: Math.max(entry.fetchedAt, r.timed.at) };
      return entry;
    },
  };
}

// What the read layer needs of the server client.
export interface ReadApi {
  menu(): Promise<unknown>;
  availability(locationId: string): Promise<unknown>;
  floor(locationId: string): Promise<unknown>;
  deliveryZones(locationId: string): Promise<unknown>;
  staffList(): Promise<unknown>;
  roster(): Promise<unknown>;
  orders(locationId: string): Promise<unknown[]>;
  order(id: string): Promise<unknown>;
  currentShift(): Promise<unknown>;
  shiftReport(shiftId: string): Promise<unknown>;
  orderHistory(query: Record<string, unknown>): Promise<unknown>;
  logout(): Promise<unknown>;
}

export interface ConnectionSource {
  get(): ConnectionStatus;
  subscribe(listener: () => void): () => void;
  synced?(): void;
}

export interface OfflineReadLayerOptions {
  cache: LocalCache;
  connection: ConnectionSource;
  stamps: FreshnessStamps;
  isLocalSession: () => boolean;
  unsentOrders?: (locationId: string) => Promise<Array<{ id: string }>>;
  onMenu?: (menu: unknown) => void;
  refs?: ReferenceTracker;
  now?: () => number;
}

// Writes refused unless the till is plainly online: a request the server would see out of order
// with the till's queued operations.
const GATED_WRITES = [
  'quote',
  'quoteRound',
  'guestLookup',
  'approve',
  'createOrder',
  'openShift',
  'shiftMovement',
  'closeShift',
] as const;
// Accepting and rejecting an order that waits for confirmation: no operation saved on the till
// touches such an order, and the aggregator's deadline runs meanwhile, so they go out whenever the
// server can be reached, whatever is still queued, and are refused only offline or in a local
// session.
const ANSWER_WRITES = ['acceptOrder', 'rejectOrder'] as const;
const FLOOR_WRITES = [
  'changeStatus',
  'recordPayment',
  'refundPayment',
  'refundOrder',
  'openTable',
  'sendRound',
  'tableAction',
  'acceptTableRequest',
  'rejectTableRequest',
  'handleTableCall',
] as const;

type AnyFn = (...args: never[]) => Promise<unknown>;

// The order lists the read layer answered from the till's copy rather than from the server.
const copyAnswers = new WeakSet<object>();

/** Whether an order list of the read layer came from the till's copy (offline, or the server
 * could not be reached), not from the server. */
export const answeredFromCopy = (list: unknown): boolean => typeof list === 'object' && list !== null && copyAnswers.has(list);

export function offlineReadLayer<A extends ReadApi>(api: A, options: OfflineReadLayerOptions): A {
  const { cache, connection, stamps, isLocalSession, refs } = options;
  const now = options.now ?? Date.now;
  const nl = () => texts().offline.neverLoaded;

  const offline = () => connection.get().mode === 'offline';
  const writesAllowed = () => {
    const s = connection.get();
    return s.mode === 'online' && s.pending === 0 && !isLocalSession();
  };

  async function through<T>(
    stamp: StampKind,
    strict: boolean,
    live: () => Promise<T>,
    fromCache: () => Promise<CachedEntry<T> | null>,
    save: (value: T, at: number) => Promise<void>,
    tracked?: { kind: TrackerKind; arg: string; expiresAt?: (value: T) => number },
  ): Promise<T> {
    let cause: unknown = null;
    if (!(offline() || (strict && isLocalSession()))) {
      try {
        if (tracked && refs) {
          const value = await refs.read(tracked.kind, tracked.arg, { live, fromCache, save, expiresAt: tracked.expiresAt });
          const st = refs.peek(tracked.kind, tracked.arg);
          if (st) stamps.mark(stamp, { fetchedAt: st.at, fromCache: st.fromCache });
          return value;
        }
        const value = await live();
        const t = now();
        stamps.mark(stamp, { fetchedAt: t, fromCache: false });
        await save(value, t).catch(ignore);
        return value;
      } catch (e) {
        // A read the server client would not send for want of a staff session (a locked till's
        // background work) answers from the till's copy, as a read the network did not carry.
        if (!(e instanceof NetworkError || e instanceof NoSessionError)) throw e;
        cause = e;
      }
    }
    let cached: CachedEntry<T> | null = null;
    try {
      cached = await fromCache();
    } catch {
      cached = null;
    }
    if (!cached) {
      if (cause === null || cause instanceof NetworkError || cause instanceof NoSessionError) throw new OfflineError(nl()[stamp]);
      throw cause;
    }
    stamps.mark(stamp, { fetchedAt: cached.fetchedAt, fromCache: true });
    return cached.payload;
  }

  const ref = <T>(kind: string) => ({
    fromCache: () => cache.getRef(kind) as Promise<CachedEntry<T> | null>,
    save: (value: T, at: number) => cache.putRef(kind, value, at),
  });

  const unsent = async (locationId: string) => {
    try {
      return options.unsentOrders ? await options.unsentOrders(locationId) : [];
    } catch {
      return [];
    }
  };

  const mergeUnsent = (orders: unknown[], extra: Array<{ id: string }>) => {
    const byId = new Map(extra.map((o) => [o.id, o]));
    const seen = new Set<string>();
    const merged = orders.map((o) => {
      const id = (o as { id?: string })?.id;
      if (id !== undefined && byId.has(id)) {
        seen.add(id);
        return byId.get(id)!;
      }
      return o;
    });
    for (const o of extra) if (!seen.has(o.id)) merged.push(o);
    return merged;
  };

  const layer: Record<string, unknown> = { ...(api as unknown as Record<string, unknown>) };

  Object.assign(layer, {
    menu: async () => {
      const value = await through('menu', true, () => api.menu(), ref('menu').fromCache, ref('menu').save, {
        kind: 'menu',
        arg: '',
        expiresAt: (v: unknown) => menuExpiry(v, now()),
      });
      options.onMenu?.(value);
      return value;
    },
    availability: (locationId: string) =>
      through('availability', true, () => api.availability(locationId), ref('availability').fromCache, ref('availability').save, {
        kind: 'availability',
        arg: locationId,
        expiresAt: (v: unknown) => availabilityExpiry(v, now()),
      }),
    floor: (locationId: string) =>
      through('floor', true, () => api.floor(locationId), ref('floor').fromCache, ref('floor').save, { kind: 'floor', arg: locationId }),
    // The floor as the server has it now, never the tracker's copy in memory: the guests' requests
    // and calls must not be answered from a minute-old floor. Offline or in a local session the
    // till's copy; a failure is a failure (no copy in its place).
    floorNow: async (locationId: string) => {
      if (offline() || isLocalSession()) {
        const cached = await cache.getRef('floor').catch(() => null);
        if (!cached) throw new OfflineError(nl().floor);
        return cached.payload;
      }
      const value = await api.floor(locationId);
      await cache.putRef('floor', value, now()).catch(ignore);
      return value;
    },
    deliveryZones: (locationId: string) =>
      through('zones', true, () => api.deliveryZones(locationId), ref('delivery_zones').fromCache, ref('delivery_zones').save, {
        kind: 'zones',
        arg: locationId,
      }),
    staffList: () => through('staff', false, () => api.staffList(), ref('staff').fromCache, ref('staff').save, { kind: 'staff', arg: '' }),
    roster: () => through('staff', false, () => api.roster(), ref('roster').fromCache, ref('roster').save, { kind: 'roster', arg: '' }),
    orders: async (locationId: string) => {
      let fromCopy = false;
      // When the list was asked for: what the till stored since is newer than the list.
      let askedAt: number | undefined;
      const list = await through(
        'orders',
        true,
        () => {
          askedAt = now();
          return api.orders(locationId);
        },
        () => {
          fromCopy = true;
          return cache.getOrders(locationId);
        },
        (v: unknown[], at: number) => cache.putOrders(locationId, v, at, askedAt),
      );
      const merged = mergeUnsent(list, await unsent(locationId));
      if (fromCopy) copyAnswers.add(merged);
      return merged;
    },
    order: (id: string) =>
      through('orders', true, () => api.order(id), () => cache.getOrder(id), (v: unknown, at: number) => cache.putOrder(v, at)),
    currentShift: () => through('shift', true, () => api.currentShift(), ref('current_shift').fromCache, ref('current_shift').save),
    shiftReport: (shiftId: string) =>
      through(
        'shift',
        true,
        () => api.shiftReport(shiftId),
        async () => {
          const c = await cache.getRef('shift_report');
          const id = (c?.payload as { shift?: { id?: unknown } } | null)?.shift?.id;
          return c && id === shiftId ? c : null;
        },
        ref('shift_report').save,
      ),
    // The shift and its report as the server holds them now, never the till's copy: a close
    // whose answer was lost is settled by what the server says. The shift read keeps the copy
    // current for the offline screens.
    currentShiftNow: async () => {
      const value = await api.currentShift();
      await ref('current_shift').save(value, now()).catch(ignore);
      return value;
    },
    shiftReportNow: (shiftId: string) => api.shiftReport(shiftId),
    ordersCopy: async (locationId: string) => {
      try {
        const c = await cache.getOrders(locationId);
        if (!c) return null;
        stamps.mark('orders', { fetchedAt: c.fetchedAt, fromCache: true });
        return { orders: mergeUnsent(c.payload, await unsent(locationId)), fetchedAt: c.fetchedAt };
      } catch {
        return null;
      }
    },
    orderCopy: async (id: string) => {
      try {
        return (await cache.getOrder(id))?.payload ?? null;
      } catch {
        return null;
      }
    },
    currentShiftCopy: async () => {
      try {
        return (await cache.getRef('current_shift'))?.payload ?? null;
      } catch {
        return null;
      }
    },
    orderHistory: async (query: Record<string, unknown>) => {
      if (offline() || isLocalSession()) throw new OfflineError(texts().history.offline);
      return api.orderHistory(query);
    },
    logout: async () => (isLocalSession() ? undefined : api.logout()),
  });

  const apiFns = api as unknown as Record<string, AnyFn | undefined>;
  for (const name of GATED_WRITES) {
    const fn = apiFns[name];
    if (!fn) continue;
    layer[name] = async (...args: never[]) => {
      if (!writesAllowed()) throw new OfflineError();
      return fn(...args);
    };
  }
  for (const name of ANSWER_WRITES) {
    const fn = apiFns[name];
    if (!fn) continue;
    layer[name] = async (...args: never[]) => {
      if (offline() || isLocalSession()) throw new OfflineError();
      return fn(...args);
    };
  }
  for (const name of FLOOR_WRITES) {
    const fn = apiFns[name];
    if (!fn) continue;
    layer[name] = async (...args: never[]) => {
      if (!writesAllowed()) throw new OfflineError();
      try {
        return await fn(...args);
      } finally {
        refs?.invalidate(['floor'], { own: true });
      }
    };
  }
  return layer as A;
}

const REFERENCE_KINDS: TrackerKind[] = ['menu', 'availability', 'floor', 'zones', 'staff', 'roster'];

// Invalidate every reference when the connection mode leaves offline.
export function invalidateOnReturn(connection: ConnectionSource, refs: ReferenceTracker) {
  let last = connection.get().mode;
  return connection.subscribe(() => {
    const mode = connection.get().mode;
    if (last === 'offline' && mode !== 'offline') refs.invalidate(REFERENCE_KINDS);
    last = mode;
  });
}

export interface RefresherIntervals {
  menu: number;
  availability: number;
  floor: number;
  roster: number;
  zones: number;
}

export const REFRESH_INTERVALS: RefresherIntervals = {
  menu: 600_000,
  availability: 60_000,
  floor: 60_000,
  roster: 600_000,
  zones: 600_000,
};

type RefresherLayer = Pick<ReadApi, 'menu' | 'availability' | 'floor' | 'deliveryZones' | 'roster' | 'orders' | 'currentShift' | 'shiftReport'>;

export function startReferenceRefresher(
  layer: RefresherLayer,
  locationId: string,
  options: { connection: ConnectionSource; onRoster?: (roster: unknown) => void; intervals?: Partial<RefresherIntervals> },
): () => void {
  const iv = { ...REFRESH_INTERVALS, ...options.intervals };
  const tasks: Array<[number, () => Promise<unknown>]> = [
    [iv.menu, () => layer.menu()],
    [iv.availability, () => layer.availability(locationId)],
    [
      iv.floor,
      () =>
        Promise.all([
          layer.orders(locationId),
          layer.currentShift().then((s) => {
            const shift = (s as { shift?: { id?: string; status?: string } } | null)?.shift ?? (s as { id?: string; status?: string } | null);
            if (shift?.id && shift.status !== 'closed') return layer.shiftReport(shift.id);
            return null;
          }),
          layer.floor(locationId),
        ]),
    ],
    [iv.roster, () => layer.roster().then((r) => options.onRoster?.(r))],
    [iv.zones, () => layer.deliveryZones(locationId)],
  ];
  const runAll = () => {
    for (const [, task] of tasks) task().catch(ignore);
  };
  runAll();
  const timers = tasks.map(([ms, task]) => setInterval(() => task().catch(ignore), ms));
  let last = options.connection.get().mode;
  const unsubscribe = options.connection.subscribe(() => {
    const mode = options.connection.get().mode;
    if (last === 'offline' && mode !== 'offline') runAll();
    last = mode;
  });
  return () => {
    for (const t of timers) clearInterval(t);
    unsubscribe();
  };
}

export function startOfflineProbe(connection: ConnectionSource, probe: () => Promise<unknown>, everyMs = 5000): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const check = () => {
    if (connection.get().mode === 'offline') {
      if (timer === null) timer = setInterval(() => probe().catch(ignore), everyMs);
    } else if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  check();
  const unsubscribe = connection.subscribe(check);
  return () => {
    unsubscribe();
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
}

export function startCatchUp(connection: ConnectionSource, task: () => Promise<unknown>): () => void {
  let running = false;
  const check = () => {
    if (connection.get().mode !== 'syncing' || running) return;
    running = true;
    const settle = () => {
      running = false;
      connection.synced?.();
    };
    task().then(settle, settle);
  };
  const unsubscribe = connection.subscribe(check);
  check();
  return unsubscribe;
}
