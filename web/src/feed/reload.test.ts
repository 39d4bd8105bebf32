import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HttpError, NetworkError } from '../native/net-errors';
import { createReloader } from './reload';

describe('the reload on stream openings', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A load whose answers are scripted in turn: 'server', 'copy', or an error; records call times.
  const scripted = (answers: Array<'server' | 'copy' | Error>) => {
    const at: number[] = [];
    const load = vi.fn(async () => {
      at.push(Date.now());
      const a = answers.shift() ?? 'copy';
      if (a instanceof Error) throw a;
      return a === 'server';
    });
    return { load, at };
  };

  it('a failed or copied answer is tried again after 1, 2, 4, 8, 15, 15 s until the server answers', async () => {
    const start = Date.now();
    const { load, at } = scripted([new NetworkError('down'), 'copy', 'copy', 'copy', 'copy', 'copy', 'server']);
    createReloader({ load }).start();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(at.map((t) => t - start)).toEqual([0, 1000, 3000, 7000, 15_000, 30_000, 45_000]);
  });

  it('401 ends the session and tries no more', async () => {
    const onUnauthorized = vi.fn();
    const { load } = scripted([new HttpError('no', 401, undefined, null)]);
    createReloader({ load, onUnauthorized }).start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect([load.mock.calls.length, onUnauthorized.mock.calls.length]).toEqual([1, 1]);
  });

  it('stopping (the stream went down) ends the retries; a new opening starts from 1 s again', async () => {
    const { load } = scripted(['copy', 'copy', 'copy', 'server']);
    const r = createReloader({ load });
    r.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(load).toHaveBeenCalledTimes(2);
    r.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(load).toHaveBeenCalledTimes(2);
    r.start();
    await vi.advanceTimersByTimeAsync(999);
    expect(load).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(load).toHaveBeenCalledTimes(4);
  });
});
