import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FloorView } from './records';
import { createServerApi } from '../native/server-api';
import { nativeTransport } from '../native/transport';
import { freshnessStamps, storeCache } from '../native/local-cache';
import { createReferenceTracker, offlineReadLayer } from '../orders/refs';
import { netAnswer, nativeOver, shellDouble } from '../testing/shell-double';
import { LOC } from '../testing/menu';
import { tableBackend } from './backend';
import { samplePlan } from './fixtures';
import { FLOOR_READ_BOUND_MS, FLOOR_RETRY_MS, floorReadLine, watchFloorTables, type FloorReadReport } from './shell';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const floorWith = (tables: number): FloorView => ({
  currency: 'KZT',
  serviceChargePercent: null,
  halls: [{ id: 'h1', name: 'Основной', tables: Array.from({ length: tables }, (_, i) => ({ id: `t${i}`, name: String(i + 1), seats: 4, shape: 'square' as const, x: i, y: 0, w: 1, h: 1, order: null })) }],
});

// A floor read that answers from a script: an Error fails the read, a floor answers it.
function reads(...script: (FloorView | Error)[]) {
  const read = vi.fn(async () => {
    const next = script.shift() ?? new Error('Нет связи');
    if (next instanceof Error) throw next;
    return next;
  });
  return read;
}

describe('whether the location has tables', () => {
  it('reads the floor again after failures, waiting longer each time, until it answers', async () => {
    const read = reads(new Error('Нет связи'), new Error('Нет связи'), floorWith(2));
    const found = vi.fn();
    watchFloorTables(read, found, { delays: [2000, 4000] });
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3999);
    expect(found).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(found).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(read).toHaveBeenCalledTimes(3);
  });

  it('a change of the floor reference tries again at once; a floor without tables is read again until the waits run out, then on changes', async () => {
    const listeners = new Set<() => void>();
    const read = reads(new Error('Нет связи'), floorWith(0), floorWith(0), floorWith(3));
    const found = vi.fn();
    watchFloorTables(read, found, { delays: [2000, 4000], subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) });
    await vi.advanceTimersByTimeAsync(0);
    for (const l of [...listeners]) l();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(2);
    expect(found).not.toHaveBeenCalled();
    // The empty answers: again after the second wait, then no more timed reads.
    await vi.advanceTimersByTimeAsync(4000);
    expect(read).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(read).toHaveBeenCalledTimes(3);
    expect(found).not.toHaveBeenCalled();
    // Still listening: the floor changed, and now it has tables.
    expect(listeners.size).toBe(1);
    for (const l of [...listeners]) l();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(4);
    expect(found).toHaveBeenCalledTimes(1);
    expect(listeners.size).toBe(0);
  });

  it('a read that hangs counts as failed after its bound and the floor is read again', async () => {
    const reports: FloorReadReport[] = [];
    let call = 0;
    const read = vi.fn(() => (++call === 1 ? new Promise<FloorView>(() => {}) : Promise.resolve(floorWith(2))));
    const found = vi.fn();
    const settled = vi.fn();
    watchFloorTables(read, found, { boundMs: 20_000, delays: [2000], settled, report: (r) => reports.push(r) });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toHaveBeenCalledTimes(1);
    expect(reports).toEqual([{ attempt: 1, outcome: 'no-answer', ms: 20_000 }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(read).toHaveBeenCalledTimes(2);
    expect(found).toHaveBeenCalledTimes(1);
    expect(reports[1]).toMatchObject({ attempt: 2, outcome: 'tables' });
  });

  it('a change during a read is kept and read again right after it', async () => {
    const listeners = new Set<() => void>();
    const answers: Array<(f: FloorView | Error) => void> = [];
    const read = vi.fn(
      () => new Promise<FloorView>((resolve, reject) => answers.push((f) => (f instanceof Error ? reject(f) : resolve(f)))),
    );
    const found = vi.fn();
    watchFloorTables(read, found, { delays: [60_000], subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) });
    await vi.advanceTimersByTimeAsync(0);
    for (const l of [...listeners]) l();
    expect(read).toHaveBeenCalledTimes(1);
    answers[0]!(new Error('Нет связи'));
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(2);
    // The same after an empty answer.
    for (const l of [...listeners]) l();
    answers[1]!(floorWith(0));
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(3);
    answers[2]!(floorWith(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(found).toHaveBeenCalledTimes(1);
  });

  it('a read given up on that answers with tables still ends the watch', async () => {
    const reports: FloorReadReport[] = [];
    let first!: (f: FloorView) => void;
    let call = 0;
    const read = vi.fn(() => (++call === 1 ? new Promise<FloorView>((r) => (first = r)) : new Promise<FloorView>(() => {})));
    const found = vi.fn();
    watchFloorTables(read, found, { boundMs: 1000, delays: [10], report: (r) => reports.push(r) });
    await vi.advanceTimersByTimeAsync(1010);
    expect(read).toHaveBeenCalledTimes(2);
    first(floorWith(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(found).toHaveBeenCalledTimes(1);
    expect(reports.map((r) => [r.outcome, r.late ?? false])).toEqual([
      ['no-answer', false],
      ['tables', true],
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('stopped, it reads no more and reports nothing', async () => {
    let answer!: (f: FloorView) => void;
    const read = vi.fn(() => new Promise<FloorView>((resolve) => (answer = resolve)));
    const found = vi.fn();
    const stop = watchFloorTables(read, found);
    stop();
    answer(floorWith(1));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(found).not.toHaveBeenCalled();
    expect(read).toHaveBeenCalledTimes(1);
  });
});

describe('the log line of a floor read', () => {
  it.each([
    [{ attempt: 1, outcome: 'tables', ms: 812.4 }, 'floor read 1: answered with tables after 812 ms; store: no calls'],
    [{ attempt: 2, outcome: 'empty', ms: 40 }, 'floor read 2: answered without tables after 40 ms; store: no calls'],
    [{ attempt: 3, outcome: 'no-answer', ms: 20_000 }, 'floor read 3: no answer yet, counted as failed after 20000 ms; store: no calls'],
    [{ attempt: 4, outcome: 'failed', ms: 9, error: new Error('Нет связи'), late: true }, 'floor read 4 (given up before): failed: Нет связи after 9 ms; store: no calls'],
  ] as const)('%o', (r, line) => {
    expect(floorReadLine(r as FloorReadReport, 'store: no calls')).toBe(line);
  });
});

describe('the floor behind a store call that never answers', () => {
  it('shows within the read bound plus one retry', async () => {
    const double = shellDouble({
      // The cached floor's read is the call the native side never answers.
      ldb_ref_get: () => new Promise(() => {}),
      outbox_unsent_orders: { answer: [] },
      net_request: (args) =>
        (args.request as { path: string }).path.startsWith('/core/floor') ? netAnswer(200, samplePlan()) : netAnswer(404, {}),
    });
    const native = nativeOver(double);
    const api = createServerApi({
      baseUrl: 'https://till.example',
      transport: nativeTransport(native.netRequest, {}),
      streamFetch: () => Promise.reject(new Error('unused')),
      getStaffToken: () => 'tok',
      connection: { reached: () => {}, failed: () => {} },
    });
    const online = { lastContactAt: 1, online: true, lastError: null, mode: 'online', offlineSince: null, pending: 0, oldestPendingAt: null } as const;
    const layer = offlineReadLayer(api, {
      cache: storeCache(native.localStore),
      connection: { get: () => online, subscribe: () => () => {} },
      stamps: freshnessStamps(),
      isLocalSession: () => false,
      unsentOrders: (l) => native.localStore.outboxUnsentOrders(l) as Promise<Array<{ id: string }>>,
      refs: createReferenceTracker(),
    });
    const backend = tableBackend(layer, LOC, null);
    const found = vi.fn();
    const reports: FloorReadReport[] = [];
    watchFloorTables(() => backend.floor(), found, { report: (r) => reports.push(r) });
    await vi.advanceTimersByTimeAsync(FLOOR_READ_BOUND_MS + FLOOR_RETRY_MS[0]);
    expect(found).toHaveBeenCalledTimes(1);
    expect(reports.at(-1)).toMatchObject({ outcome: 'tables' });
  });
});
