import { describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { connectionLabel, createConnectionTracker, INITIAL_CONNECTION, stableConnectionSnapshot, type ConnectionStatus } from './connection';
import { freshnessStamps, memoryCache, storeCache } from './local-cache';
import { nativeOver, shellDouble } from '../testing/shell-double';
import type { BootSnapshot } from './boot-cache';

function clocked() {
  let t = 0;
  const tracker = createConnectionTracker(() => t);
  return { tracker, at: (ms: number) => (t = ms) };
}

describe('connectionTracker', () => {
  type Step = ['reached' | 'hb' | 'req' | 'synced', number] | ['pending', number, number | null];
  it.each<[string, Step[], Partial<ConnectionStatus>]>([
    ['one heartbeat failure keeps mode online', [['reached', 0], ['hb', 1]], { mode: 'online', online: false, lastError: 'e1' }],
    ['two heartbeat failures in a row go offline', [['hb', 1], ['hb', 2]], { mode: 'offline', offlineSince: 2 }],
    ['an answer between heartbeat failures resets the count', [['hb', 1], ['reached', 2], ['hb', 3]], { mode: 'online', online: false }],
    ['one failed request goes offline at once', [['req', 7]], { mode: 'offline', offlineSince: 7 }],
    ['answers at 0 s and 3 s keep the break', [['req', 0], ['reached', 10], ['reached', 3010]], { mode: 'offline', online: true }],
    ['an answer 5 s after the first ends the break', [['req', 0], ['reached', 10], ['reached', 5010]], { mode: 'syncing', offlineSince: 0 }],
    ['a failure inside the span starts it again', [['req', 0], ['reached', 10], ['req', 4000], ['reached', 5010], ['reached', 9000]], { mode: 'offline', offlineSince: 0 }],
    ['syncing with pending stays syncing', [['req', 0], ['pending', 2, 5], ['reached', 1], ['reached', 6000], ['synced', 6001]], { mode: 'syncing', pending: 2 }],
    ['synced with nothing pending is online', [['req', 0], ['pending', 2, 5], ['reached', 1], ['reached', 6000], ['pending', 0, null], ['synced', 6001]], { mode: 'online', offlineSince: null }],
    ['a failure while syncing goes offline anew', [['req', 0], ['reached', 1], ['reached', 6000], ['hb', 7000]], { mode: 'offline', offlineSince: 7000 }],
  ])('%s', (_name, steps, expected) => {
    const { tracker, at } = clocked();
    let n = 0;
    for (const step of steps) {
      at(step[1]);
      if (step[0] === 'reached') tracker.reached();
      else if (step[0] === 'hb') tracker.failed(`e${++n}`, 'heartbeat');
      else if (step[0] === 'req') tracker.failed(`e${++n}`);
      else if (step[0] === 'synced') tracker.synced();
      else tracker.setPending(step[1], step[2] ?? null);
    }
    expect(tracker.get()).toMatchObject(expected);
  });

  it('ignores its own inputs once it adopted the native state; unchanged values call nobody', () => {
    const { tracker } = clocked();
    const listener = vi.fn();
    tracker.subscribe(listener);
    tracker.setPending(0, null);
    expect(listener).not.toHaveBeenCalled();
    const native = { ...INITIAL_CONNECTION, mode: 'offline' as const, offlineSince: 3 };
    tracker.adopt(native);
    tracker.reached();
    tracker.failed('x');
    tracker.setPending(4, 1);
    expect(tracker.get()).toEqual(native);
    tracker.adopt({ ...native, mode: 'online' });
    expect(tracker.get().mode).toBe('online');
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('the stable snapshot moves only on a change of state, not on a new contact time', () => {
    const { tracker, at } = clocked();
    const read = stableConnectionSnapshot(tracker.get);
    at(1);
    tracker.reached();
    const first = read();
    at(2);
    tracker.reached();
    expect(read()).toBe(first);
    tracker.failed('x', 'heartbeat');
    expect(read()).not.toBe(first);
  });

  it.each([
    [{ mode: 'syncing', pending: 2 }, 0, 'ru', 'Отправляем…'],
    [{ mode: 'syncing', pending: 0 }, 0, 'kk', 'Жаңартып жатырмыз…'],
    [{ mode: 'online', online: true }, 0, 'kk', 'Байланыс бар'],
    [{ mode: 'offline', lastContactAt: 0 }, 150_000, 'ru', 'Нет связи · 2 мин'],
    [{ mode: 'offline', lastContactAt: 0 }, 150_000, 'kk', 'Байланыс жоқ · 2 мин'],
    [{ mode: 'offline', lastContactAt: null }, 150_000, 'ru', 'Нет связи'],
    [{ mode: 'online', online: false, lastContactAt: 100 }, 30_000, 'kk', 'Байланыс жоқ'],
  ] as const)('connectionLabel(%o) at %i in %s', (fields, now, lang, text) => {
    applyLanguage(lang);
    expect(connectionLabel({ ...INITIAL_CONNECTION, ...fields }, now)).toBe(text);
    applyLanguage('ru');
  });
});

describe('local store bridge', () => {
  it('sends one store command at a time; a failed call does not stop the next', async () => {
    let release!: () => void;
    const double = shellDouble({
      outbox_counts: () => new Promise((_, reject) => (release = () => reject('Местная база недоступна'))),
      ldb_meta_get: { answer: 'v' },
    });
    const times: Array<[string, number]> = [];
    const native = nativeOver(double);
    const timed = (await import('./api')).createNativeApi({
      insideApp: true,
      shell: double.shell,
      fallback: new (await import('./fallback')).BrowserFallback(),
      cache: native.bootCache,
      perf: { time: (n, ms) => times.push([n, ms]) },
    });
    const first = timed.localStore.outboxCounts();
    const second = timed.localStore.metaGet('k');
    await Promise.resolve();
    expect(double.names()).toEqual(['outbox_counts']);
    release();
    await expect(first).rejects.toThrow('Местная база недоступна');
    expect(await second).toBe('v');
    expect(double.names()).toEqual(['outbox_counts', 'ldb_meta_get']);
    expect(times.map((t) => t[0])).toEqual(['db.query', 'db.query']);
  });

  it('answers a key the fresh boot snapshot holds without a command or a timing', async () => {
    const double = shellDouble();
    const times: string[] = [];
    const { createNativeApi } = await import('./api');
    const { BootSnapshotCache } = await import('./boot-cache');
    const { BrowserFallback } = await import('./fallback');
    const cache = new BootSnapshotCache(() => 0);
    cache.store({ meta: { location_id: 'L1' }, refs: {} } as unknown as BootSnapshot);
    const native = createNativeApi({ insideApp: true, shell: double.shell, fallback: new BrowserFallback(), cache, perf: { time: (n) => times.push(n) } });
    const local = storeCache(native.localStore);
    expect(await local.getMeta('location_id')).toBe('L1');
    await local.setMeta({ a: '1' });
    expect(double.names()).toEqual(['ldb_meta_set']);
    expect(times).toEqual(['db.tx']);
  });
});

describe('memoryCache', () => {
  it('replaces only one location on putOrders and answers null before any', async () => {
    const c = memoryCache();
    expect(await c.getOrders('A')).toBeNull();
    await c.putOrders('A', [{ id: '1', locationId: 'A', number: 2 }, { id: '2', locationId: 'A', number: 1 }], 10);
    await c.putOrders('B', [{ id: '3', locationId: 'B' }], 11);
    await c.putOrders('A', [{ id: '4', locationId: 'A', number: 5 }], 12);
    expect(await c.getOrders('A')).toEqual({ payload: [{ id: '4', locationId: 'A', number: 5 }], fetchedAt: 12 });
    expect((await c.getOrders('B'))?.payload).toHaveLength(1);
    expect(await c.getMeta('orders_fetched_at:A')).toBe('12');
  });

  it('keeps a newer stored revision but still moves the cursor; stores copies', async () => {
    const c = memoryCache();
    const order = { id: 'o', revision: 5, note: 'a' };
    await c.putOrder(order, 1);
    order.note = 'changed';
    await c.putStreamOrder({ id: 'o', revision: 3 }, 'c3', 2);
    expect((await c.getOrder('o'))?.payload).toEqual({ id: 'o', revision: 5, note: 'a' });
    expect(JSON.parse((await c.getMeta('orders_stream_cursor'))!)).toEqual({ cursor: 'c3', at: 2 });
    await c.putStreamOrder({ id: 'o', revision: 5, note: 'b' }, 'c5', 3);
    expect((await c.getOrder('o'))?.payload).toMatchObject({ note: 'b' });
  });

  it('freshness stamps call listeners only on a real change', () => {
    const s = freshnessStamps();
    const l = vi.fn();
    s.subscribe(l);
    s.mark('menu', { fetchedAt: 1, fromCache: false });
    s.mark('menu', { fetchedAt: 1, fromCache: false });
    s.mark('menu', { fetchedAt: 1, fromCache: true });
    expect(l).toHaveBeenCalledTimes(2);
    expect(s.get().menu).toEqual({ fetchedAt: 1, fromCache: true });
  });
});
