// Following the native sync: the page listens to sync:state and sync:applied before it asks
// sync_state, so that a state sent while the question was out is never lost (the native side
// sends sync:state only on a change). An answer is adopted only when no sync:state arrived while
// it was out; otherwise the page asks again, a few times at most, and the events hold meanwhile.
import type { ConnectionStatus } from '../native/connection';
import { listenerGroup } from './listeners';

export interface OutboxCounts {
  pending: number;
  oldestPendingAt: number | null;
  errors: number;
  issues: number;
}

export const EMPTY_COUNTS: OutboxCounts = { pending: 0, oldestPendingAt: null, errors: 0, issues: 0 };

export interface SyncStatus {
  active: boolean;
  connection: ConnectionStatus;
  counts: OutboxCounts;
  error: string | null;
  streamOpen: boolean;
}

export interface SyncApplied {
  confirmed?: Array<{ kind: string; ms: number }>;
  shiftTouched?: boolean;
}

export interface NativeSyncSource {
  syncState: () => Promise<unknown>;
  onSyncState: (handler: (status: never) => void) => Promise<() => void>;
  onSyncApplied: (handler: (applied: never) => void) => Promise<() => void>;
  // Further listening (the order stream relay) that must be in place before the question.
  alsoListening?: Promise<unknown>;
}

export interface NativeSyncSink {
  // The native sync is active (true) or the window runs it (false); called once.
  decided: (active: boolean, status: SyncStatus | null) => void;
  adopt: (status: SyncStatus) => void;
  applied: (applied: SyncApplied) => void;
  info: (message: string) => void;
}

export const MAX_STATE_ASKS = 5;

export function sameCounts(a: OutboxCounts, b: OutboxCounts): boolean {
  return a.pending === b.pending && a.oldestPendingAt === b.oldestPendingAt && a.errors === b.errors && a.issues === b.issues;
}

export function readCounts(value: unknown): OutboxCounts {
  const c = (value ?? {}) as Partial<OutboxCounts>;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    pending: n(c.pending),
    oldestPendingAt: typeof c.oldestPendingAt === 'number' ? c.oldestPendingAt : null,
    errors: n(c.errors),
    issues: n(c.issues),
  };
}

/** Starts following the native sync; answers the function that stops it. */
export function followNativeSync(source: NativeSyncSource, sink: NativeSyncSink, maxAsks = MAX_STATE_ASKS): () => void {
  const group = listenerGroup();
  let active: boolean | null = null;
  let heard = 0; // sync:state events seen so far
  let lastHeard: SyncStatus | null = null;
  const hold = group.hold;
  const listening = Promise.all([
    hold(
      source.onSyncState(((status: SyncStatus) => {
        heard += 1;
        lastHeard = status;
        if (!group.stopped() && active === true) sink.adopt(status);
      }) as (s: never) => void),
    ),
    hold(
      source.onSyncApplied(((applied: SyncApplied) => {
        if (!group.stopped()) sink.applied(applied ?? {});
      }) as (a: never) => void),
    ),
    source.alsoListening,
  ]);
  const ask = async () => {
    await listening;
    for (let i = 0; i < maxAsks && !group.stopped(); i += 1) {
      const before = heard;
      let answer: SyncStatus;
      try {
        answer = (await source.syncState()) as SyncStatus;
      } catch {
        if (!group.stopped()) sink.decided(false, null);
        return;
      }
      if (group.stopped()) return;
      if (answer?.active !== true) {
        sink.info('the window runs the sync (syncInWindow)');
        sink.decided(false, null);
        return;
      }
      // A newer state came while the question was out: this answer may be older; ask again.
      const newer = heard !== before;
      if (newer && i + 1 < maxAsks) continue;
      // The last ask still crossed an event: the event is the newer state.
      const status = newer && lastHeard ? { ...answer, ...(lastHeard as SyncStatus) } : answer;
      active = true;
      sink.decided(true, status);
      sink.adopt(status);
      return;
    }
  };
  void ask();
  return group.stop;
}
