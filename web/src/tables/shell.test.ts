import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FloorView } from './records';
import { watchFloorTables } from './shell';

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

  it('a change of the floor reference tries again at once; a floor without tables ends the reads', async () => {
    const listeners = new Set<() => void>();
    const read = reads(new Error('Нет связи'), floorWith(0));
    const found = vi.fn();
    watchFloorTables(read, found, { subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) });
    await vi.advanceTimersByTimeAsync(0);
    for (const l of listeners) l();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(2);
    expect(found).not.toHaveBeenCalled();
    expect(listeners.size).toBe(0);
    await vi.advanceTimersByTimeAsync(120_000);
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
