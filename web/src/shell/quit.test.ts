import { afterEach, describe, expect, it, vi } from 'vitest';
import { quitAfterFlush } from './quit';

afterEach(() => vi.useRealTimers());

describe('quitting', () => {
  it('writes the waiting table drafts first', async () => {
    const order: string[] = [];
    await quitAfterFlush(async () => void order.push('quit'), { flush: async () => void order.push('flush') });
    expect(order).toEqual(['flush', 'quit']);
  });

  it('quits after 2 s when the write does not end, and when it fails', async () => {
    vi.useFakeTimers();
    const quit = vi.fn(async () => {});
    const done = quitAfterFlush(quit, { flush: () => new Promise<void>(() => {}) });
    await vi.advanceTimersByTimeAsync(1999);
    expect(quit).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(quit).toHaveBeenCalledTimes(1);
    await quitAfterFlush(quit, { flush: () => Promise.reject(new Error('x')) });
    expect(quit).toHaveBeenCalledTimes(2);
  });
});
