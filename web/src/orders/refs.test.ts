import { describe, expect, it, vi } from 'vitest';
import { memoryCache, freshnessStamps } from '../native/local-cache';
import { INITIAL_CONNECTION, type ConnectionStatus } from '../native/connection';
import { HttpError, NetworkError, NoSessionError, OfflineError } from '../native/net-errors';
import {
  answeredFromCopy,
  catalogKinds,
  createReferenceTracker,
  expiryWithin,
  invalidateOnReturn,
  startReferenceRefresher,
  menuExpiry,
  offlineReadLayer,
  savingChangedRefs,
  startCatchUp,
  startOfflineProbe,
  type ReadApi,
  type ReadSpec,
  type RefSaveTimers,
} from './refs';
import type { CachedEntry, LocalCache } from '../native/local-cache';

const MIN = 60_000;
const T0 = Date.parse('2026-12-14T10:00:00Z');
const iso = (ms: number) => new Date(ms).toISOString();

function clock(start = T0) {
  let t = start;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

function connection(fields: Partial<ConnectionStatus> = {}) {
  let status: ConnectionStatus = { ...INITIAL_CONNECTION, online: true, lastContactAt: T0, ...fields };
  const listeners = new Set<() => void>();
  return {
    get: () => status,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    set(f: Partial<ConnectionStatus>) {
      status = { ...status, ...f };
      for (const l of [...listeners]) l();
    },
    synced: vi.fn(),
  };
}

// A server whose answers are scripted per call; counts calls per method.
function server(values: Record<string, unknown> = {}) {
  const calls: string[] = [];
  const answer = (name: string) => async () => {
    calls.push(name);
    const v = values[name];
    if (v instanceof Error) throw v;
    return typeof v === 'function' ? (v as () => unknown)() : v;
  };
  const api = {
    menu: answer('menu'),
    availability: answer('availability'),
    floor: answer('floor'),
    deliveryZones: answer('deliveryZones'),
    staffList: answer('staffList'),
    roster: answer('roster'),
    orders: answer('orders') as () => Promise<unknown[]>,
    order: answer('order'),
    currentShift: answer('currentShift'),
    shiftReport: answer('shiftReport'),
    orderHistory: answer('orderHistory'),
    logout: answer('logout'),
    quote: answer('quote'),
    createOrder: answer('createOrder'),
    approve: answer('approve'),
    openShift: answer('openShift'),
    acceptOrder: answer('acceptOrder'),
    rejectOrder: answer('rejectOrder'),
    recordPayment: answer('recordPayment'),
  };
  return { api, calls, values };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function readSpec(live: () => Promise<unknown>, cached: unknown = null, expiresAt?: (v: unknown) => number): ReadSpec {
  return {
    live,
    fromCache: async () => (cached === null ? null : { payload: cached, fetchedAt: T0 - MIN }),
    save: async () => {},
    expiresAt,
  };
}

describe('when a tracked reference is due again', () => {
  // kind, revisions record (null = not tracked by revisions), expiry (from the value), age → due?
  const cases: Array<[string, 'menu' | 'availability' | 'floor' | 'staff', Record<string, string> | null, ((v: unknown) => number) | undefined, number, boolean]> = [
    ['menu without revisions, 9 min', 'menu', null, undefined, 9 * MIN, false],
    ['menu without revisions, 10 min', 'menu', null, undefined, 10 * MIN, true],
    ['menu tracked by revisions, 29 min', 'menu', { menu: 'a' }, undefined, 29 * MIN, false],
    ['menu tracked by revisions, 30 min ceiling', 'menu', { menu: 'a' }, undefined, 30 * MIN, true],
    ['menu with a stop ending in 15 min, at 15 min', 'menu', { stopList: 'a' }, () => T0 + 15 * MIN, 15 * MIN, true],
    ['menu with a stop ending in 15 min, at 14 min', 'menu', { stopList: 'a' }, () => T0 + 15 * MIN, 14 * MIN, false],
    ['availability without revisions, 1 min', 'availability', null, undefined, MIN, true],
    ['availability tracked by settings, 2 min', 'availability', { settings: 'a' }, undefined, 2 * MIN, false],
    ['floor at 1.9 s even when tracked', 'floor', { floor: 'a' }, undefined, 1900, false],
    ['floor at 2 s even when tracked', 'floor', { floor: 'a' }, undefined, 2000, true],
    ['staff tracked by revisions, 20 min', 'staff', { staff: 'a' }, undefined, 20 * MIN, false],
  ];
  it.each(cases)('%s', async (_name, kind, revisions, expiresAt, age, due) => {
    const c = clock();
    const refs = createReferenceTracker({ now: c.now });
    refs.setRevisions(revisions);
    const live = vi.fn(async () => ({ v: 1 }));
    await refs.read(kind, '', readSpec(live, null, expiresAt));
    c.advance(age);
    await refs.read(kind, '', readSpec(live, null, expiresAt));
    await flush();
    expect(live).toHaveBeenCalledTimes(due ? 2 : 1);
  });
});

describe('expiry scan', () => {
  it.each([
    ['earliest future time wins', { a: iso(T0 + 2 * MIN), b: [iso(T0 + MIN)] }, T0 + MIN],
    ['a time in the past is ignored', { a: iso(T0 - MIN) }, T0 + 5 * MIN],
    ['no time gives the horizon', { closesAt: 'soon' }, T0 + 5 * MIN],
    ['a time beyond the horizon is ignored', { a: iso(T0 + 10 * MIN) }, T0 + 5 * MIN],
    ['deeper than six levels is not walked', { a: { b: { c: { d: { e: { f: { g: iso(T0 + MIN) } } } } } } }, T0 + 5 * MIN],
  ])('%s', (_n, value, expected) => {
    expect(expiryWithin(value, T0, 5 * MIN)).toBe(expected);
  });

  it('the menu expires at the earliest future stopUntil of any location item', () => {
    const menu = {
      locations: [
        { items: [{ stopUntil: iso(T0 - MIN) }, { stopUntil: iso(T0 + 15 * MIN) }] },
        { items: [{ stopUntil: null }], note: iso(T0 + MIN) },
      ],
    };
    expect(menuExpiry(menu, T0)).toBe(T0 + 15 * MIN);
  });
});

describe('revisions', () => {
  // previous record, next record → kinds invalidated
  it.each([
    ['same menu revision', { menu: 'a' }, { menu: 'a' }, []],
    ['changed menu revision', { menu: 'a' }, { menu: 'b' }, ['menu']],
    ['changed staff revision', { staff: 'a' }, { staff: 'b' }, ['staff', 'roster']],
    ['changed settings revision', { settings: 'a' }, { settings: 'b' }, ['menu', 'availability']],
    ['a key that disappears', { menu: 'a', floor: 'x' }, { menu: 'a' }, []],
    ['the first record after none', null, { menu: 'a' }, []],
    ['a cleared record', { menu: 'a' }, null, []],
  ] as Array<[string, Record<string, string> | null, Record<string, string> | null, string[]]>)('%s', async (_n, prev, next, invalidated) => {
    const c = clock();
    const refs = createReferenceTracker({ now: c.now });
    refs.setRevisions(prev);
    const lives: Record<string, ReturnType<typeof vi.fn>> = {};
    for (const k of ['menu', 'availability', 'staff', 'roster', 'floor'] as const) {
      lives[k] = vi.fn(async () => ({ k }));
      await refs.read(k, '', readSpec(lives[k]!));
    }
    refs.setRevisions(next);
    c.advance(1000); // floor stays fresh below its 2 s limit
    for (const k of ['menu', 'availability', 'staff', 'roster', 'floor'] as const) await refs.read(k, '', readSpec(lives[k]!));
    await flush();
    const refreshed = Object.keys(lives).filter((k) => lives[k]!.mock.calls.length > 1);
    // availability without revisions is due at 1 min, not at 1 s: only invalidation refreshes it
    expect(refreshed.sort()).toEqual([...invalidated].sort());
  });
});

describe('catalog messages', () => {
  it.each([
    ['{"kinds":["menu"]}', ['menu', 'availability']],
    ['{"kinds":["availability","menu"]}', ['menu', 'availability']],
    ['{"kinds":["staff"]}', ['menu']],
    ['{"kinds":[]}', ['menu', 'availability']],
    ['not json', ['menu', 'availability']],
    ['{"kinds":"menu"}', ['menu', 'availability']],
  ])('%s', (data, kinds) => {
    expect(catalogKinds(data)).toEqual(kinds);
  });
});

describe('tracker reads', () => {
  it('serves the cached answer at once, marked from cache, and refreshes behind it', async () => {
    const refs = createReferenceTracker();
    let release!: (v: unknown) => void;
    const live = vi.fn(() => new Promise((r) => (release = r)));
    expect(await refs.read('menu', '', readSpec(live, { items: 1 }))).toEqual({ items: 1 });
    expect(refs.peek('menu', '')).toMatchObject({ fromCache: true });
    expect(live).toHaveBeenCalledTimes(1);
    release({ items: 2 });
    await flush();
    expect(refs.peek('menu', '')).toMatchObject({ value: { items: 2 }, fromCache: false });
  });

  it('an unchanged answer keeps the served object and calls no listener', async () => {
    const c = clock();
    const refs = createReferenceTracker({ now: c.now });
    const listener = vi.fn();
    refs.subscribe('menu', listener);
    const s = readSpec(async () => ({ a: 1 }));
    const first = await refs.read('menu', '', s);
    c.advance(10 * MIN);
    await refs.read('menu', '', s);
    await flush();
    expect(refs.peek('menu', '')!.value).toBe(first);
    expect(listener).not.toHaveBeenCalled();
  });

  it('a floor refresh started before an own write is served, and the next read waits for a new answer', async () => {
    const c = clock();
    const refs = createReferenceTracker({ now: c.now });
    const answers: Array<(v: unknown) => void> = [];
    const live = vi.fn(() => new Promise((r) => answers.push(r)));
    const s = readSpec(live);
    const first = refs.read('floor', 'L1', s);
    await flush();
    answers[0]!({ tables: 'before' });
    await first;
    c.advance(2000);
    await refs.read('floor', 'L1', s); // due: background refresh starts
    await flush();
    refs.invalidate(['floor'], { own: true }); // the payment lands meanwhile
    answers[1]!({ tables: 'stale' });
    await flush();
    expect(refs.peek('floor', 'L1')!.value).toEqual({ tables: 'stale' });
    const next = refs.read('floor', 'L1', s);
    await flush();
    expect(live).toHaveBeenCalledTimes(3);
    answers[2]!({ tables: 'after' });
    expect(await next).toEqual({ tables: 'after' });
  });

  it('a must-wait read whose refresh fails answers the served value', async () => {
    const refs = createReferenceTracker();
    let fail = false;
    const s = readSpec(async () => {
      if (fail) throw new NetworkError('down');
      return { v: 1 };
    });
    await refs.read('floor', '', s);
    refs.invalidate(['floor'], { own: true });
    fail = true;
    expect(await refs.read('floor', '', s)).toEqual({ v: 1 });
  });

  it('one refresh in flight is shared by all readers', async () => {
    const refs = createReferenceTracker();
    let release!: (v: unknown) => void;
    const live = vi.fn(() => new Promise((r) => (release = r)));
    const a = refs.read('staff', '', readSpec(live));
    const b = refs.read('staff', '', readSpec(live));
    await flush();
    release(['x']);
    expect(await Promise.all([a, b])).toEqual([['x'], ['x']]);
    expect(live).toHaveBeenCalledTimes(1);
  });
});

function layerOf(values: Record<string, unknown>, conn = connection(), local = false) {
  const s = server(values);
  const cache = memoryCache();
  const stamps = freshnessStamps();
  const refs = createReferenceTracker();
  const layer = offlineReadLayer(s.api as typeof s.api & ReadApi, {
    cache,
    connection: conn,
    stamps,
    isLocalSession: () => local,
    refs,
    unsentOrders: async () => [{ id: 'o2', unsent: true } as { id: string }, { id: 'o9', unsent: true } as { id: string }],
  });
  return { layer, s, cache, stamps, refs, conn };
}

describe('reads through the layer', () => {
  it('a first menu read with no cache and no connection fails with the never-loaded text', async () => {
    const { layer, s } = layerOf({}, connection({ mode: 'offline' }));
    await expect(layer.menu()).rejects.toThrow(new OfflineError('Нет связи, а меню на этой кассе ещё не загружалось.'));
    expect(s.calls).toEqual([]);
  });

  it('offline, a cached menu is served with a from-cache stamp', async () => {
    const { layer, cache, stamps, s } = layerOf({}, connection({ mode: 'offline' }));
    await cache.putRef('menu', { items: [1] }, T0);
    expect(await layer.menu()).toEqual({ items: [1] });
    expect(stamps.get().menu).toEqual({ fetchedAt: T0, fromCache: true });
    expect(s.calls).toEqual([]);
  });

  it('a lost connection falls back to the cache; a refusal passes through', async () => {
    const { layer, cache, s } = layerOf({ availability: new NetworkError('down') });
    await cache.putRef('availability', { open: true }, T0);
    expect(await layer.availability('L1')).toEqual({ open: true });
    s.values.currentShift = new HttpError('no', 403, undefined, null);
    await cache.putRef('current_shift', { shift: null }, T0);
    await expect(layer.currentShift()).rejects.toBeInstanceOf(HttpError);
  });

  it('a read not sent for want of a staff session answers the copy, or the never-loaded text', async () => {
    const { layer, cache } = layerOf({ menu: new NoSessionError(), availability: new NoSessionError() });
    await expect(layer.menu()).rejects.toThrow(new OfflineError('Нет связи, а меню на этой кассе ещё не загружалось.'));
    await cache.putRef('availability', { open: true }, T0);
    expect(await layer.availability('L1')).toEqual({ open: true });
  });

  it('in a local session staff is read from the server while the menu reads only the cache', async () => {
    const { layer, s, cache } = layerOf({ staffList: [{ id: 'm1' }] }, connection(), true);
    await cache.putRef('menu', { items: [] }, T0);
    expect(await layer.staffList()).toEqual([{ id: 'm1' }]);
    expect(await layer.menu()).toEqual({ items: [] });
    expect(s.calls).toEqual(['staffList']);
  });

  it('a report for another shift than the cached one fails offline with the shift text', async () => {
    const { layer, cache } = layerOf({}, connection({ mode: 'offline' }));
    await cache.putRef('shift_report', { shift: { id: 's1' } }, T0);
    expect(await layer.shiftReport('s1')).toEqual({ shift: { id: 's1' } });
    await expect(layer.shiftReport('s2')).rejects.toThrow('Нет связи — смена на этой кассе ещё не загружалась.');
  });

  it('offline, the shift read "now" asks the server, not the copy, and keeps its answer as the copy', async () => {
    const closed = { shift: null, lastClosed: { id: 's1' } };
    const { layer, cache, s } = layerOf({ currentShift: closed, shiftReport: { kind: 'z' } }, connection({ mode: 'offline' }));
    await cache.putRef('current_shift', { shift: { id: 's1' }, lastClosed: null }, T0);
    const now = layer as typeof layer & { currentShiftNow(): Promise<unknown>; shiftReportNow(id: string): Promise<unknown> };
    expect(await layer.currentShift()).toEqual({ shift: { id: 's1' }, lastClosed: null });
    expect(await now.currentShiftNow()).toEqual(closed);
    expect(await now.shiftReportNow('s1')).toEqual({ kind: 'z' });
    expect(s.calls).toEqual(['currentShift', 'shiftReport']);
    expect((await cache.getRef('current_shift'))?.payload).toEqual(closed);
  });

  it('orders carry the unsent copies in their places and unsent new orders at the end', async () => {
    const { layer } = layerOf({ orders: [{ id: 'o1' }, { id: 'o2' }, { id: 'o3' }] });
    expect(await layer.orders('L1')).toEqual([{ id: 'o1' }, { id: 'o2', unsent: true }, { id: 'o3' }, { id: 'o9', unsent: true }]);
  });

  it.each([
    ['the server answered', { orders: [{ id: 'o1' }] }, 'online', false],
    ['the server was not reached: the copy', { orders: new NetworkError('down') }, 'online', true],
    ['offline: the copy', { orders: [{ id: 'o1' }] }, 'offline', true],
  ] as const)('an order list says whether it is the till\'s copy: %s', async (_, values, mode, copy) => {
    const { layer, cache } = layerOf({ ...values }, connection({ mode }));
    await cache.putOrders('L1', [{ id: 'o1', locationId: 'L1' }], T0);
    expect(answeredFromCopy(await layer.orders('L1'))).toBe(copy);
  });

  // A fresh till whose reference data never loaded, and whose server stops answering while the
  // connection still reads online: every read answers the never-loaded sentence, not the
  // transport's text.
  it.each([
    ['menu', () => [], 'Нет связи, а меню на этой кассе ещё не загружалось.'],
    ['availability', () => ['L1'], 'Нет связи, а стоп-лист на этой кассе ещё не загружался.'],
    ['floor', () => ['L1'], 'Нет связи, а схема зала на этой кассе ещё не загружалась.'],
    ['deliveryZones', () => ['L1'], 'Нет связи, а зоны доставки на этой кассе ещё не загружались.'],
    ['staffList', () => [], 'Нет связи — список сотрудников ещё не загружался.'],
    ['roster', () => [], 'Нет связи — список сотрудников ещё не загружался.'],
    ['orders', () => ['L1'], 'Нет связи, а заказы на этой кассе ещё не загружались.'],
    ['order', () => ['o1'], 'Нет связи, а заказы на этой кассе ещё не загружались.'],
    ['currentShift', () => [], 'Нет связи — смена на этой кассе ещё не загружалась.'],
    ['shiftReport', () => ['s1'], 'Нет связи — смена на этой кассе ещё не загружалась.'],
  ])('%s with nothing cached and the server away answers the never-loaded text', async (name, args, text) => {
    const lost = new NetworkError('Нет связи с сервером (error sending request for url (https://cloud.example/device/token))');
    const values = Object.fromEntries(
      ['menu', 'availability', 'floor', 'deliveryZones', 'staffList', 'roster', 'orders', 'order', 'currentShift', 'shiftReport'].map((n) => [n, lost]),
    );
    const { layer } = layerOf(values, connection({ online: false, lastContactAt: null }));
    const read = (layer as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[name]!;
    const failure = await read(...args()).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(OfflineError);
    expect((failure as Error).message).toBe(text);
  });

  it('history is refused offline with its own text', async () => {
    const { layer, s } = layerOf({}, connection({ mode: 'offline' }));
    await expect(layer.orderHistory({})).rejects.toThrow(
      'Нет связи с сервером — историю заказов загрузить нельзя. Текущие заказы — в «Заказах».',
    );
    expect(s.calls).toEqual([]);
  });
});

describe('the write gate', () => {
  const OFFLINE_TEXT = 'Нет связи с сервером — станет доступно, когда связь вернётся.';
  // connection fields, local session → [the other online-only writes sent, accept/reject sent].
  // Accepting and rejecting an awaiting order go out while operations wait to be sent (a backlog,
  // instant mode, a stalled sync): the aggregator's deadline does not wait for the queue.
  it.each([
    ['online, nothing pending', {}, false, true, true],
    ['online with one operation pending', { pending: 1 }, false, false, true],
    ['syncing', { mode: 'syncing' as const, pending: 3 }, false, false, true],
    ['offline', { mode: 'offline' as const }, false, false, false],
    ['offline with operations pending', { mode: 'offline' as const, pending: 2 }, false, false, false],
    ['local session', {}, true, false, false],
    ['local session with operations pending', { pending: 1 }, true, false, false],
  ])('%s', async (_n, fields, local, writes, answers) => {
    const { layer, s } = layerOf({ createOrder: { order: {} }, quote: {}, approve: {}, openShift: {}, acceptOrder: {}, rejectOrder: {} }, connection(fields), local);
    const l = layer as unknown as Record<string, () => Promise<unknown>>;
    for (const [name, sent] of [
      ['createOrder', writes],
      ['quote', writes],
      ['approve', writes],
      ['openShift', writes],
      ['acceptOrder', answers],
      ['rejectOrder', answers],
    ] as const) {
      if (sent) await expect(l[name]!()).resolves.toBeDefined();
      else await expect(l[name]!()).rejects.toThrow(new OfflineError(OFFLINE_TEXT));
      expect(s.calls.includes(name)).toBe(sent);
    }
  });

  it('a floor-changing write makes the next floor read wait, success or failure', async () => {
    const { layer, s } = layerOf({ floor: { t: 1 }, recordPayment: new HttpError('no', 409, undefined, null) });
    await layer.floor('L1');
    await expect((layer as unknown as { recordPayment: () => Promise<unknown> }).recordPayment()).rejects.toBeInstanceOf(HttpError);
    s.values.floor = { t: 2 };
    expect(await layer.floor('L1')).toEqual({ t: 2 });
  });
});

describe('refresher', () => {
  it('runs every task at start, each on its interval, all again when leaving offline, nothing after stop', async () => {
    vi.useFakeTimers();
    try {
      const conn = connection();
      const calls: string[] = [];
      const task = (name: string, answer: unknown = {}) => async () => {
        calls.push(name);
        return answer;
      };
      const layer = {
        menu: task('menu'),
        availability: task('availability'),
        floor: task('floor'),
        deliveryZones: task('zones'),
        roster: task('roster', { staff: [] }),
        orders: task('orders', []) as () => Promise<unknown[]>,
        currentShift: task('currentShift', { shift: { id: 's1', status: 'open' } }),
        shiftReport: task('shiftReport'),
      };
      const onRoster = vi.fn();
      const stop = startReferenceRefresher(layer, 'L1', { connection: conn, onRoster, intervals: { availability: 100, floor: 1000, menu: 5000, roster: 5000, zones: 5000 } });
      await vi.advanceTimersByTimeAsync(0);
      expect(calls.sort()).toEqual(['availability', 'currentShift', 'floor', 'menu', 'orders', 'roster', 'shiftReport', 'zones']);
      expect(onRoster).toHaveBeenCalledWith({ staff: [] });
      calls.length = 0;
      await vi.advanceTimersByTimeAsync(250);
      expect(calls).toEqual(['availability', 'availability']);
      calls.length = 0;
      conn.set({ mode: 'offline' });
      conn.set({ mode: 'syncing' });
      expect(calls).toContain('menu');
      stop();
      await vi.advanceTimersByTimeAsync(0); // the runs already started finish
      calls.length = 0;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(calls).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('leaving offline invalidates every reference', async () => {
    const conn = connection({ mode: 'offline' });
    const refs = createReferenceTracker();
    const live = vi.fn(async () => ({ v: 1 }));
    await refs.read('staff', '', readSpec(live));
    invalidateOnReturn(conn, refs);
    conn.set({ mode: 'syncing' });
    await refs.read('staff', '', readSpec(live));
    await flush();
    expect(live).toHaveBeenCalledTimes(2);
  });
});

describe('probe and catch-up', () => {
  it('the probe runs only while offline', async () => {
    vi.useFakeTimers();
    try {
      const conn = connection({ mode: 'offline' });
      const probe = vi.fn(async () => {});
      const stop = startOfflineProbe(conn, probe, 100);
      vi.advanceTimersByTime(250);
      expect(probe).toHaveBeenCalledTimes(2);
      conn.set({ mode: 'syncing' });
      vi.advanceTimersByTime(500);
      expect(probe).toHaveBeenCalledTimes(2);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it('catch-up runs once per syncing spell, then tells the tracker, even when it fails', async () => {
    const conn = connection();
    let release!: () => void;
    const task = vi.fn(() => new Promise<void>((_r, reject) => (release = () => reject(new Error('x')))));
    startCatchUp(conn, task);
    conn.set({ mode: 'syncing' });
    conn.set({ pending: 2 });
    expect(task).toHaveBeenCalledTimes(1);
    release();
    await flush();
    expect(conn.synced).toHaveBeenCalledTimes(1);
  });
});

// A till's copy whose every call is recorded and answered when the test says so, in call order,
// as the local store's one queue answers; and timers the test fires.
function storeCopy() {
  const rows = new Map<string, CachedEntry>();
  const log: string[] = [];
  const waiting: Array<() => void> = [];
  let failNext = false;
  const queued = <T>(run: () => T) =>
    new Promise<T>((resolve, reject) =>
      waiting.push(() => {
        try {
          resolve(run());
        } catch (e) {
          reject(e);
        }
      }),
    );
  const inner = {
    ...memoryCache(),
    putRef: (kind: string, payload: unknown, at: number) => {
      log.push(`put ${kind} ${JSON.stringify(payload)} ${at - T0}`);
      const fail = failNext;
      failNext = false;
      return queued(() => {
        if (fail) throw new Error('disk full');
        rows.set(kind, { payload: JSON.parse(JSON.stringify(payload)), fetchedAt: at });
      });
    },
    getRef: (kind: string) => queued(() => rows.get(kind) ?? null),
  } as LocalCache;
  const armed: Array<{ run: () => void; ms: number } | null> = [];
  const timers: RefSaveTimers = {
    set: (run, ms) => armed.push({ run, ms }) - 1,
    clear: (h) => {
      armed[h as number] = null;
    },
  };
  const cache = savingChangedRefs(inner, { delayMs: MIN, timers });
  return {
    cache,
    rows,
    log,
    failNextWrite: () => (failNext = true),
    // Answers every call sent so far, oldest first.
    answer: async () => {
      while (waiting.length > 0) waiting.shift()!();
      await flush();
    },
    fireTimers: async () => {
      for (let i = 0; i < armed.length; i++) {
        const t = armed[i];
        armed[i] = null;
        t?.run();
      }
      await flush();
    },
    armedCount: () => armed.filter((t) => t !== null).length,
  };
}

describe("the reference cache's writes", () => {
  type Step =
    | ['put', string, unknown, number]
    | ['get', string]
    | ['answer']
    | ['fire']
    | ['failNext'];
  // name, steps, the writes sent to the store (kind, payload, ms after T0), the row at the end
  const cases: Array<[string, Step[], string[], { payload: unknown; fetchedAt: number } | null]> = [
    [
      'a first answer is written at once; the same again only moves the time, once, after the delay, with the newest time',
      [['put', 'menu', { a: 1 }, 1], ['answer'], ['put', 'menu', { a: 1 }, 2], ['put', 'menu', { a: 1 }, 3], ['answer'], ['fire'], ['answer']],
      ['put menu {"a":1} 1', 'put menu {"a":1} 3'],
      { payload: { a: 1 }, fetchedAt: T0 + 3 },
    ],
    [
      'a changed answer is written at once and the waiting time-only write is dropped',
      [['put', 'menu', { a: 1 }, 1], ['answer'], ['put', 'menu', { a: 1 }, 2], ['put', 'menu', { a: 2 }, 3], ['answer'], ['fire'], ['answer']],
      ['put menu {"a":1} 1', 'put menu {"a":2} 3'],
      { payload: { a: 2 }, fetchedAt: T0 + 3 },
    ],
    [
      'going back to an earlier answer is a change',
      [['put', 'menu', { a: 1 }, 1], ['put', 'menu', { a: 2 }, 2], ['put', 'menu', { a: 1 }, 3], ['answer']],
      ['put menu {"a":1} 1', 'put menu {"a":2} 2', 'put menu {"a":1} 3'],
      { payload: { a: 1 }, fetchedAt: T0 + 3 },
    ],
    [
      'what was read from the copy counts as stored: the same answer is not written at once',
      [['put', 'floor', { t: 1 }, 1], ['answer'], ['get', 'floor'], ['answer'], ['put', 'floor', { t: 1 }, 5], ['answer']],
      ['put floor {"t":1} 1'],
      { payload: { t: 1 }, fetchedAt: T0 + 1 },
    ],
    [
      'after a failed write the same answer is written whole again',
      [['failNext'], ['put', 'menu', { a: 1 }, 1], ['answer'], ['put', 'menu', { a: 1 }, 2], ['answer']],
      ['put menu {"a":1} 1', 'put menu {"a":1} 2'],
      { payload: { a: 1 }, fetchedAt: T0 + 2 },
    ],
    [
      'a read answered before a write that was sent after it does not hide that write',
      [['put', 'menu', { a: 1 }, 1], ['answer'], ['get', 'menu'], ['put', 'menu', { a: 2 }, 2], ['answer'], ['put', 'menu', { a: 1 }, 3], ['answer']],
      ['put menu {"a":1} 1', 'put menu {"a":2} 2', 'put menu {"a":1} 3'],
      { payload: { a: 1 }, fetchedAt: T0 + 3 },
    ],
    [
      'kinds are kept apart',
      [['put', 'menu', { a: 1 }, 1], ['put', 'staff', { a: 1 }, 2], ['answer']],
      ['put menu {"a":1} 1', 'put staff {"a":1} 2'],
      { payload: { a: 1 }, fetchedAt: T0 + 1 },
    ],
  ];
  it.each(cases)('%s', async (_name, steps, writes, row) => {
    const c = storeCopy();
    const pending: Array<Promise<unknown>> = [];
    for (const step of steps) {
      if (step[0] === 'put') pending.push(c.cache.putRef(step[1], step[2], T0 + step[3]).catch(() => {}));
      else if (step[0] === 'get') pending.push(c.cache.getRef(step[1]));
      else if (step[0] === 'answer') await c.answer();
      else if (step[0] === 'fire') await c.fireTimers();
      else c.failNextWrite();
    }
    await Promise.all(pending);
    expect(c.log).toEqual(writes);
    expect(c.rows.get(String((steps.find((s) => s[0] === 'put') as Step)[1])) ?? null).toEqual(row);
  });

  it('a failed write fails for its caller', async () => {
    const c = storeCopy();
    c.failNextWrite();
    const put = c.cache.putRef('menu', { a: 1 }, T0).then(
      () => 'written',
      (e: Error) => e.message,
    );
    await c.answer();
    expect(await put).toBe('disk full');
  });

  it('the copy read while an unchanged answer waits carries that answer\'s time', async () => {
    const c = storeCopy();
    c.cache.putRef('floor', { t: 1 }, T0);
    await c.answer();
    c.cache.putRef('floor', { t: 1 }, T0 + 30_000);
    const read = c.cache.getRef('floor');
    await c.answer();
    expect(await read).toEqual({ payload: { t: 1 }, fetchedAt: T0 + 30_000 });
  });

  it('a start whose answers repeat the copy sends no write through the store before the delay', async () => {
    const c = storeCopy();
    const copy = { menu: { items: [1] }, floor: { tables: [1] }, staff: [{ id: 's1' }], roster: [{ id: 's1' }] };
    for (const [kind, payload] of Object.entries(copy)) c.rows.set(kind, { payload, fetchedAt: T0 - 60 * MIN });
    const s = server({ menu: copy.menu, floor: copy.floor, staffList: copy.staff, roster: copy.roster });
    const refs = createReferenceTracker();
    const layer = offlineReadLayer(s.api as typeof s.api & ReadApi, {
      cache: c.cache,
      connection: connection(),
      stamps: freshnessStamps(),
      isLocalSession: () => false,
      refs,
    });
    const reads = Promise.all([layer.menu(), layer.floor('L1'), layer.staffList(), layer.roster()]);
    for (let i = 0; i < 5; i++) await c.answer();
    await reads;
    await flush();
    expect(s.calls.sort()).toEqual(['floor', 'menu', 'roster', 'staffList']);
    expect(c.log).toEqual([]);
    await c.fireTimers();
    await c.answer();
    expect(c.log.length).toBe(4);
    for (const kind of Object.keys(copy)) expect(c.rows.get(kind)!.fetchedAt).toBeGreaterThan(T0 - 60 * MIN);
  });
});
