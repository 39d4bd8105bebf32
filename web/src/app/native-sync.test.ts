import { describe, expect, it, vi } from 'vitest';
import { followNativeSync, type SyncStatus } from './native-sync';
import { INITIAL_CONNECTION } from '../native/connection';

const status = (mode: 'online' | 'offline', pending = 0): SyncStatus => ({
  active: true,
  connection: { ...INITIAL_CONNECTION, mode, online: mode === 'online', pending },
  counts: { pending, oldestPendingAt: null, errors: 0, issues: 0 },
  error: null,
  streamOpen: false,
});

// A native side whose sync_state answers are resolved by the test, with events it can raise.
function source() {
  const handlers: { state: Array<(p: never) => void>; applied: Array<(p: never) => void> } = { state: [], applied: [] };
  const asks: Array<(s: unknown) => void> = [];
  return {
    handlers,
    asks,
    src: {
      syncState: () => new Promise<unknown>((res) => asks.push(res)),
      onSyncState: async (h: (p: never) => void) => {
        handlers.state.push(h);
        return () => (handlers.state = handlers.state.filter((x) => x !== h));
      },
      onSyncApplied: async (h: (p: never) => void) => {
        handlers.applied.push(h);
        return () => (handlers.applied = handlers.applied.filter((x) => x !== h));
      },
    },
    emit: (kind: 'state' | 'applied', p: unknown) => handlers[kind].forEach((h) => h(p as never)),
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function sink() {
  return { decided: vi.fn(), adopt: vi.fn(), applied: vi.fn(), info: vi.fn() };
}

describe('following the native sync', () => {
  it('listens before it asks', async () => {
    const s = source();
    const k = sink();
    followNativeSync(s.src, k);
    await tick();
    expect(s.handlers.state).toHaveLength(1);
    expect(s.asks).toHaveLength(1);
  });

  it('asks again when a state arrived while the question was out, and adopts the later answer', async () => {
    const s = source();
    const k = sink();
    followNativeSync(s.src, k);
    await tick();
    s.emit('state', status('offline', 1)); // newer than the answer below
    s.asks[0]!(status('online'));
    await tick();
    expect(k.adopt).not.toHaveBeenCalled();
    expect(s.asks).toHaveLength(2);
    s.asks[1]!(status('offline', 1));
    await tick();
    expect(k.adopt).toHaveBeenLastCalledWith(status('offline', 1));
    // Later events are adopted as they come.
    s.emit('state', status('online'));
    expect(k.adopt).toHaveBeenLastCalledWith(status('online'));
  });

  it('after the last ask crossed by an event, the event wins', async () => {
    const s = source();
    const k = sink();
    followNativeSync(s.src, k, 2);
    await tick();
    for (let i = 0; i < 2; i += 1) {
      s.emit('state', status('offline', 3));
      s.asks[i]!(status('online'));
      await tick();
    }
    expect(k.adopt).toHaveBeenCalledTimes(1);
    expect(k.adopt.mock.calls[0]![0].connection.mode).toBe('offline');
    expect(k.adopt.mock.calls[0]![0].counts.pending).toBe(3);
  });

  it.each([
    ['an inactive answer', (res: (s: unknown) => void) => res({ ...status('online'), active: false }), true],
    ['a failed ask', (_: unknown, rej: () => void) => rej(), false],
  ])('%s leaves the window to run the sync', async (_n, settle, logged) => {
    const s = source();
    const k = sink();
    let reject: () => void = () => {};
    s.src.syncState = () =>
      new Promise((res, rej) => {
        reject = () => rej(new Error('x'));
        s.asks.push(res);
      });
    followNativeSync(s.src, k);
    await tick();
    (settle as (r: (s: unknown) => void, j: () => void) => void)(s.asks[0]!, reject);
    await tick();
    expect(k.decided).toHaveBeenCalledWith(false, null);
    expect(k.info).toHaveBeenCalledTimes(logged ? 1 : 0);
    s.emit('state', status('offline'));
    expect(k.adopt).not.toHaveBeenCalled();
  });

  it('passes applied batches on and stops listening when stopped', async () => {
    const s = source();
    const k = sink();
    const stop = followNativeSync(s.src, k);
    await tick();
    s.emit('applied', { shiftTouched: true });
    expect(k.applied).toHaveBeenCalledWith({ shiftTouched: true });
    stop();
    expect(s.handlers.state).toHaveLength(0);
    expect(s.handlers.applied).toHaveLength(0);
  });
});
