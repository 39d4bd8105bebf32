// LocalCache: the cached server data the screens' data layer keeps. Inside the app an adapter over
// the local-store bridge (its one ordered queue); outside it memoryCache in page memory.
// freshnessStamps: per kind of data, when it was fetched and whether it came from the cache.

export interface CachedEntry<T = unknown> {
  payload: T;
  fetchedAt: number;
}

export interface LocalCache {
  putRef(kind: string, payload: unknown, at: number): Promise<void>;
  getRef(kind: string): Promise<CachedEntry | null>;
  /** The location's list as the server answered it at `at`. With `askedAt` (when it was asked
   * for), an order stored since then is newer than the list and stays as it is: an order whose
   * operation the server took while the list was on its way is missing from it. */
  putOrders(locationId: string, orders: unknown[], at: number, askedAt?: number): Promise<void>;
  putOrder(order: unknown, at: number): Promise<void>;
  putStreamOrder(order: unknown, cursor: string, at: number): Promise<void>;
  getOrders(locationId: string): Promise<CachedEntry<unknown[]> | null>;
  getOrder(orderId: string): Promise<CachedEntry | null>;
  getMeta(key: string): Promise<string | null>;
  setMeta(entries: Record<string, string | null>): Promise<void>;
}

export const ORDERS_STREAM_CURSOR_KEY = 'orders_stream_cursor';
export const ordersFetchedAtKey = (locationId: string) => `orders_fetched_at:${locationId}`;

// The local-store methods the adapter uses (NativeApi's localStore has them all).
export interface LocalStoreCalls {
  refPut(kind: string, payload: unknown, at: number): Promise<unknown>;
  refGet(kind: string): Promise<unknown>;
  ordersPut(locationId: string, orders: unknown[], at: number, askedAt?: number): Promise<unknown>;
  orderPut(order: unknown, at: number): Promise<unknown>;
  orderStreamPut(order: unknown, cursor: string, at: number): Promise<unknown>;
  ordersGet(locationId: string): Promise<unknown>;
  orderGet(orderId: string): Promise<unknown>;
  metaGet(key: string): Promise<string | null>;
  metaSet(entries: Record<string, string | null>): Promise<unknown>;
}

export function storeCache(store: LocalStoreCalls): LocalCache {
  const done = async (p: Promise<unknown>) => {
    await p;
  };
  return {
    putRef: (kind, payload, at) => done(store.refPut(kind, payload, at)),
    getRef: async (kind) => ((await store.refGet(kind)) as CachedEntry | null) ?? null,
    putOrders: (locationId, orders, at, askedAt) => done(store.ordersPut(locationId, orders, at, askedAt)),
    putOrder: (order, at) => done(store.orderPut(order, at)),
    putStreamOrder: (order, cursor, at) => done(store.orderStreamPut(order, cursor, at)),
    getOrders: async (locationId) => ((await store.ordersGet(locationId)) as CachedEntry<unknown[]> | null) ?? null,
    getOrder: async (orderId) => ((await store.orderGet(orderId)) as CachedEntry | null) ?? null,
    getMeta: async (key) => (await store.metaGet(key)) ?? null,
    setMeta: (entries) => done(store.metaSet(entries)),
  };
}

const copy = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

interface OrderLike {
  id?: unknown;
  locationId?: unknown;
  number?: unknown;
  revision?: unknown;
}

export function memoryCache(): LocalCache {
  const refs = new Map<string, CachedEntry>();
  const orders = new Map<string, { order: OrderLike; at: number }>();
  const meta = new Map<string, string | null>();
  const keep = (order: unknown, at: number) => {
    const o = copy(order) as OrderLike;
    orders.set(String(o.id), { order: o, at });
  };
  return {
    async putRef(kind, payload, at) {
      refs.set(kind, { payload: copy(payload), fetchedAt: at });
    },
    async getRef(kind) {
      return refs.get(kind) ?? null;
    },
    async putOrders(locationId, list, at, askedAt) {
      const newer = (id: string) => askedAt !== undefined && (orders.get(id)?.at ?? -Infinity) >= askedAt;
      for (const [id, e] of orders) if (e.order.locationId === locationId && !newer(id)) orders.delete(id);
      for (const o of list) if (!newer(String((o as OrderLike).id))) keep(o, at);
      meta.set(ordersFetchedAtKey(locationId), String(at));
    },
    async putOrder(order, at) {
      keep(order, at);
    },
    async putStreamOrder(order, cursor, at) {
      const o = order as OrderLike;
      const stored = orders.get(String(o.id));
      const oldRev = stored?.order.revision;
      const newRev = o.revision;
      if (
        !stored ||
        typeof oldRev !== 'number' ||
        typeof newRev !== 'number' ||
        newRev >= oldRev
      ) {
        keep(order, at);
      }
      meta.set(ORDERS_STREAM_CURSOR_KEY, JSON.stringify({ cursor, at }));
    },
    async getOrders(locationId) {
      const fetched = meta.get(ordersFetchedAtKey(locationId));
      if (fetched === undefined || fetched === null) return null;
      const list = [...orders.values()]
        .filter((e) => e.order.locationId === locationId)
        .map((e) => e.order)
        .sort((a, b) => Number(a.number ?? 0) - Number(b.number ?? 0));
      return { payload: list, fetchedAt: Number(fetched) };
    },
    async getOrder(orderId) {
      const e = orders.get(orderId);
      return e ? { payload: e.order, fetchedAt: e.at } : null;
    },
    async getMeta(key) {
      return meta.get(key) ?? null;
    },
    async setMeta(entries) {
      for (const [k, v] of Object.entries(entries)) meta.set(k, v);
    },
  };
}

export interface FreshnessStamp {
  fetchedAt: number;
  fromCache: boolean;
}

export function freshnessStamps() {
  let stamps: Record<string, FreshnessStamp> = {};
  const listeners: Array<() => void> = [];
  return {
    get: () => stamps,
    subscribe(listener: () => void) {
      listeners.push(listener);
      return () => {
        const i = listeners.indexOf(listener);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
    mark(kind: string, stamp: FreshnessStamp) {
      const old = stamps[kind];
      if (old && old.fetchedAt === stamp.fetchedAt && old.fromCache === stamp.fromCache) return;
      stamps = { ...stamps, [kind]: { ...stamp } };
      for (const l of [...listeners]) l();
    },
  };
}

export type FreshnessStamps = ReturnType<typeof freshnessStamps>;
