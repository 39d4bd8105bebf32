import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { preloadChunks } from './preload';

describe('preloading the lazy chunks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const loaders = () => ({
    history: vi.fn(async () => ({})),
    settings: vi.fn(async () => Promise.reject(new Error('gone'))),
    shift: vi.fn((): Promise<unknown> => {
      throw new Error('at once');
    }),
    attendance: vi.fn(async () => ({})),
  });

  it('fetches every chunk once after 3 s; a failing fetch harms neither the others nor the page', async () => {
    const l = loaders();
    preloadChunks(l);
    await vi.advanceTimersByTimeAsync(2999);
    expect(Object.values(l).every((f) => f.mock.calls.length === 0)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(Object.values(l).map((f) => f.mock.calls.length)).toEqual([1, 1, 1, 1]);
  });

  it('a shell gone before then fetches nothing', async () => {
    const l = loaders();
    preloadChunks(l)();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(Object.values(l).every((f) => f.mock.calls.length === 0)).toBe(true);
  });
});
