import { afterEach, describe, expect, it, vi } from 'vitest';
import { createNativeApi, describeStoreCalls, StoreNoAnswer, type NativeApi } from './api';
import { BootSnapshotCache, type BootSnapshot } from './boot-cache';
import { BrowserFallback } from './fallback';
import { serialQueue } from './queue';
import type { TillShell } from './shell';

function fakeShell(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const s: TillShell = {
    invoke: (name, args = {}) => {
      calls.push([name, args]);
      return answer(name, args);
    },
    invokeRaw: () => Promise.resolve([]),
    listen: () => () => {},
    channel: () => '__CHANNEL__:1',
  };
  return { s, calls };
}

const snapshot: BootSnapshot = {
  startedAt: 1,
  readMs: 2,
  config: { language: 'kk', printers: [{ id: 'p', name: 'P', width: 40 }] },
  refs: { menu: { payload: [1], fetchedAt: 5 } },
  meta: { location_id: 'L1', orders_stream_cursor: 'c9' },
  passes: [],
  photoKeys: ['a'],
  lite: { on: false, mode: 'auto', reason: null },
  system: {},
  device: { paired: true },
};

function setup(now: () => number, answer = (_n: string) => Promise.resolve<unknown>(null)) {
  const { s, calls } = fakeShell(answer);
  const cache = new BootSnapshotCache(now);
  const api = createNativeApi({ insideApp: true, shell: s, fallback: new BrowserFallback(), cache });
  return { api, calls, cache };
}

describe('boot snapshot cache through NativeApi', () => {
  it('serves each value once, then sends the command', async () => {
    const { api, calls, cache } = setup(() => 1000);
    cache.store(snapshot);
    expect(await api.localStore.refGet('menu')).toEqual({ payload: [1], fetchedAt: 5 });
    await api.localStore.refGet('menu');
    expect(calls.map((c) => c[0])).toEqual(['ldb_ref_get']);
  });

  it('a peek leaves the value for its one read; nothing is peeked once it was read, written or 15 s old', async () => {
    let t = 1000;
    const { api, cache } = setup(() => t);
    cache.store({ ...snapshot, refs: { menu: { payload: [1], fetchedAt: 5 }, staff: { payload: [2], fetchedAt: 6 } }, passes: [{ membershipId: 'm1' }] });
    expect(cache.peekRef('menu')).toEqual({ payload: [1], fetchedAt: 5 });
    expect(cache.peek('passes')).toEqual([{ membershipId: 'm1' }]);
    expect(await api.localStore.refGet('menu')).toEqual({ payload: [1], fetchedAt: 5 });
    expect(await api.passList()).toEqual([{ membershipId: 'm1' }]);
    await api.localStore.refPut('staff', [3], 7);
    expect([cache.peekRef('menu'), cache.peek('passes'), cache.peekRef('staff')]).toEqual([undefined, undefined, undefined]);
    cache.store(snapshot);
    t += 16_000;
    expect([cache.peekRef('menu'), cache.peek('config')]).toEqual([undefined, undefined]);
  });

  it('answers meta from the snapshot until a write, never the stream cursor', async () => {
    const { api, calls, cache } = setup(() => 1000);
    cache.store(snapshot);
    expect(await api.localStore.metaGet('missing')).toBeNull();
    expect(await api.localStore.metaGet('location_id')).toBe('L1');
    await api.localStore.metaGet('orders_stream_cursor');
    await api.localStore.metaSet({ x: '1' });
    await api.localStore.metaGet('other');
    expect(calls.map((c) => c[0])).toEqual(['ldb_meta_get', 'ldb_meta_set', 'ldb_meta_get']);
  });

  it('uses nothing older than 15 s and normalises the configuration', async () => {
    let t = 0;
    const { api, calls, cache } = setup(
      () => t,
      () => Promise.resolve({ printers: [{ id: 'q', name: 'Q', width: 40 }] }),
    );
    cache.store(snapshot);
    t = 16_000;
    const c = await api.configGet();
    expect(calls.map((x) => x[0])).toEqual(['config_get']);
    expect(c.liteMode).toBe('auto');
    expect(c.printers[0]?.width).toBe(48);
  });

  it('drops a snapshot that arrives after the limit', async () => {
    vi.useFakeTimers();
    const { api, cache } = setup(() => 0);
    const late = new Promise<BootSnapshot>((r) => setTimeout(() => r(snapshot), 2000));
    const got = api.loadBootSnapshot(() => late, 1500);
    await vi.advanceTimersByTimeAsync(1600);
    expect(await got).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(cache.whole()).toBeNull();
    vi.useRealTimers();
  });
});

describe('the boot snapshot the shell asked for as the document started', () => {
  const withEarly = (early: (() => Promise<unknown> | null) | undefined): { api: NativeApi; calls: Array<[string, Record<string, unknown>]> } => {
    const { s, calls } = fakeShell((name) => Promise.resolve(name === 'boot_snapshot' ? { ...snapshot, readMs: 99 } : null));
    const shellWith: TillShell = early ? { ...s, takeBootSnapshot: early } : s;
    const api = createNativeApi({ insideApp: true, shell: shellWith, fallback: new BrowserFallback(), cache: new BootSnapshotCache(() => 0) });
    return { api, calls };
  };

  type Case = [string, (() => Promise<unknown> | null) | undefined, number[], string[]];
  const early: Case[] = [
    ['the early answer is taken, and a later ask sends the command', () => Promise.resolve(snapshot), [2, 99], ['boot_snapshot']],
    ['a shell that asked for none: the command', () => null, [99, 99], ['boot_snapshot', 'boot_snapshot']],
    ['a shell without the early ask: the command', undefined, [99, 99], ['boot_snapshot', 'boot_snapshot']],
  ];
  it.each(early)('%s', async (_, early, readMs, sent) => {
    let taken = false;
    const once = early && ((): Promise<unknown> | null => (taken ? null : ((taken = true), early())));
    const { api, calls } = withEarly(once);
    const first = await api.loadBootSnapshot();
    const second = await api.bootSnapshot();
    expect([first?.readMs, second.readMs]).toEqual(readMs);
    expect(calls.map((c) => c[0])).toEqual(sent);
  });

  it('a failed early answer is an Error with the native text, and the page starts without a snapshot', async () => {
    const { api } = withEarly(() => Promise.reject('Данные первого экрана не прочитаны'));
    await expect(api.bootSnapshot()).rejects.toThrow('Данные первого экрана не прочитаны');
    const again = withEarly(() => Promise.reject('Данные первого экрана не прочитаны'));
    expect(await again.api.loadBootSnapshot()).toBeNull();
    expect(again.api.bootCache.whole()).toBeNull();
  });
});

describe('failure mapping', () => {
  it('keeps text failures as Error messages and AppErrors for net commands', async () => {
    const { api } = setup(
      () => 0,
      (name) =>
        Promise.reject(name === 'net_request' ? { kind: 'tls', message: 'bad' } : 'Местная база не открылась'),
    );
    await expect(api.localStore.outboxCounts()).rejects.toThrow('Местная база не открылась');
    await expect(api.netRequest({})).rejects.toEqual({ kind: 'tls', message: 'bad' });
    await expect(api.heartbeatExtras({})).rejects.toEqual({
      kind: 'other',
      message: 'Местная база не открылась',
    });
  });

  it('windowFullscreenDefault is true only for exactly true', async () => {
    const { api } = setup(() => 0, () => Promise.resolve('true'));
    expect(await api.windowFullscreenDefault()).toBe(false);
  });
});

describe('table drafts commands', () => {
  it('go through the local store queue with their arguments, a read waiting for the write before it', async () => {
    let release!: () => void;
    const { api, calls } = setup(
      () => 0,
      (name) => (name === 'table_drafts_put' ? new Promise((r) => (release = () => r(null))) : Promise.resolve({ t1: [] })),
    );
    const put = api.localStore.tableDraftsPut('t1', [{ key: 'k' }]);
    const load = api.localStore.tableDraftsLoad();
    await Promise.resolve();
    expect(calls).toEqual([['table_drafts_put', { tableId: 't1', lines: [{ key: 'k' }] }]]);
    release();
    await put;
    expect(await load).toEqual({ t1: [] });
    expect(calls.map(([n]) => n)).toEqual(['table_drafts_put', 'table_drafts_load']);
  });
});

describe('a store call that gets no answer', () => {
  // A shell whose commands named in `hang` never answer (or answer when told), the rest at once.
  function stalled(hang: string[]) {
    vi.useFakeTimers();
    const answers = new Map<string, (v: unknown) => void>();
    const { s, calls } = fakeShell((name) =>
      hang.includes(name) ? new Promise((r) => answers.set(name, r)) : Promise.resolve(`${name} ok`),
    );
    const lines: string[] = [];
    const api = createNativeApi({
      insideApp: true,
      shell: s,
      fallback: new BrowserFallback(),
      cache: new BootSnapshotCache(() => 0),
      now: () => Date.now(),
      storeBounds: { readMs: 10_000, writeMs: 10_000 },
      storeLog: (level, message) => lines.push(`${level} ${message}`),
    });
    return { api, calls, lines, answer: (name: string) => answers.get(name)!(`${name} late`) };
  }
  afterEach(() => vi.useRealTimers());

  it('a read fails after its bound with a clear error, is logged, and the calls behind it go on', async () => {
    const { api, calls, lines, answer } = stalled(['ldb_ref_get']);
    const read = api.localStore.refGet('floor');
    const failed = expect(read).rejects.toBeInstanceOf(StoreNoAnswer);
    const next = api.localStore.outboxUnsentOrders('L1');
    await vi.advanceTimersByTimeAsync(9_999);
    expect(calls.map((c) => c[0])).toEqual(['ldb_ref_get']);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    await expect(read).rejects.toThrow('Местная база не ответила за 10 с');
    expect(await next).toBe('outbox_unsent_orders ok');
    expect(lines).toEqual(['error ldb_ref_get: no answer 10000 ms after it was sent (0 ms in the queue before); the read fails and later calls go on']);
    // The broken promise is kept after all: told once more, nothing else changes.
    await vi.advanceTimersByTimeAsync(5_000);
    answer('ldb_ref_get');
    await vi.advanceTimersByTimeAsync(0);
    expect(lines[1]).toBe('warn ldb_ref_get: answered 15000 ms after it was sent, past its bound');
  });

  it('a write is not failed by its bound: its caller gets its own answer, later calls do not wait for it', async () => {
    const { api, lines, answer } = stalled(['outbox_enqueue']);
    let outcome: string | null = null;
    api.localStore.outboxEnqueue({ id: 'op' }, [], null).then(
      (v) => (outcome = String(v)),
      () => (outcome = 'failed'),
    );
    const counts = api.localStore.outboxCounts();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await counts).toBe('outbox_counts ok');
    expect(outcome).toBeNull();
    expect(lines).toEqual(['error outbox_enqueue: no answer 10000 ms after it was sent (0 ms in the queue before); the write is still awaited, later calls go on']);
    answer('outbox_enqueue');
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome).toBe('outbox_enqueue late');
  });

  it('a call that answers in time leaves nothing in the log, and the queue keeps its order', async () => {
    const { api, calls, lines } = stalled([]);
    await Promise.all([api.localStore.metaSet({ a: '1' }), api.localStore.ordersGet('L1')]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.map((c) => c[0])).toEqual(['ldb_meta_set', 'ldb_orders_get']);
    expect(lines).toEqual([]);
  });

  it('the order numbers\' refill, a server request, never holds the store queue', async () => {
    const { api, calls } = stalled(['numbers_refill']);
    void api.numbersRefill('2026-12-16');
    expect(await api.localStore.refGet('floor')).toBe('ldb_ref_get ok');
    expect(calls.map((c) => c[0])).toEqual(['numbers_refill', 'ldb_ref_get']);
  });

  it('the queue activity tells what held it', async () => {
    const { api } = stalled(['ldb_ref_put']);
    void api.localStore.refPut('menu', {}, 1);
    void api.localStore.refGet('floor').catch(() => {});
    await vi.advanceTimersByTimeAsync(3_000);
    expect(api.localStore.activity(5_000)).toBe('store: 2 calls (ldb_ref_get 1, ldb_ref_put 1); longest queue wait 3000 ms (ldb_ref_get); running ldb_ref_put 3000 ms; 1 waiting');
    await vi.advanceTimersByTimeAsync(7_000);
    expect(api.localStore.activity(5_000)).toBe(
      'store: 2 calls (ldb_ref_get 1, ldb_ref_put 1); longest queue wait 10000 ms (ldb_ref_get); slowest answer 0 ms (ldb_ref_get); running ldb_ref_put 10000 ms; 1 past the bound',
    );
  });
});

describe('describeStoreCalls', () => {
  it.each([
    [[], 'store: no calls'],
    [
      [
        { name: 'ldb_ref_put', queuedAt: 0, sentAt: 0, doneAt: 2500, late: false },
        { name: 'outbox_unsent_orders', queuedAt: 10, sentAt: 2500, doneAt: 2600, late: false },
        { name: 'ldb_ref_put', queuedAt: 2600, sentAt: 2600, doneAt: 2700, late: false },
      ],
      'store: 3 calls (ldb_ref_put 2, outbox_unsent_orders 1); longest queue wait 2490 ms (outbox_unsent_orders); slowest answer 2500 ms (ldb_ref_put)',
    ],
  ])('%#', (calls, line) => {
    expect(describeStoreCalls(calls, 3000)).toBe(line);
  });
});

describe('serialQueue', () => {
  it('a task that lets go of the queue lets the next one start before it settles', async () => {
    const q = serialQueue();
    let release!: () => void;
    const first = q((r) => {
      release = r;
      return new Promise<number>(() => {});
    });
    const second = q(async () => 2);
    let done = false;
    void second.then(() => (done = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(done).toBe(false);
    release();
    expect(await second).toBe(2);
    void first;
  });

  it('starts a task only after the previous one settled, failures included', async () => {
    const q = serialQueue();
    const order: string[] = [];
    let release!: () => void;
    const first = q(
      () =>
        new Promise<void>((_, reject) => {
          release = () => {
            order.push('first');
            reject(new Error('x'));
          };
        }),
    );
    const second = q(async () => {
      order.push('second');
      return 2;
    });
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    await expect(first).rejects.toThrow('x');
    expect(await second).toBe(2);
    expect(order).toEqual(['first', 'second']);
  });
});

describe('browser fallback', () => {
  const api = createNativeApi({
    insideApp: false,
    shell: undefined,
    fallback: new BrowserFallback(() => Promise.reject(new Error('offline'))),
    cache: new BootSnapshotCache(),
  });
  it.each([
    ['printDocument', () => api.printDocument({ id: 'p' } as never, []), 'Печать работает только в приложении кассы'],
    ['outbox', () => api.localStore.outboxCounts(), 'Местная база есть только в приложении кассы'],
    ['logSave', () => api.logSave(), 'Файлы сохраняются только в приложении кассы'],
  ])('%s refuses outside the app', async (_n, call, text) => {
    await expect(call()).rejects.toThrow(text);
  });
  it('net_request before pairing fails with not_paired; photoUrl is null', async () => {
    await expect(api.netRequest({ method: 'GET', path: '/x' })).rejects.toMatchObject({
      kind: 'not_paired',
    });
    expect(api.photoUrl('k')).toBeNull();
    const off = await api.onSyncState(() => {});
    expect(off()).toBeUndefined();
  });
});
