import { describe, expect, it, vi } from 'vitest';
import { createNativeApi } from './api';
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

describe('serialQueue', () => {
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
