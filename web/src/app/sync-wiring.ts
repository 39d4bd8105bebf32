// The sync wiring: who sends the outbox. Inside the shell the page listens to the native sync
// first and asks its state after (its connection mirrored into the tracker, its counts and last
// error kept, applied batches counted), and relays the native order stream to the screens; the
// open server session's staff token goes to the native sync on every change. When the native side
// does not run the sync, the window's own outbox sender does.
// Owns: whether the native sync runs (null until known), the outbox counts, the last sync error,
// the count of applied batches, and the window's sender while it runs (written to the frame
// services' sender holder); the window's sending failures go to the sync change reporter and each
// applied batch stamps meta last_sync_at. Listens to sync:state, sync:applied and orders:stream inside the
// shell; tears down those listeners, the stream relay (the window's own stream hub comes back)
// and the sender.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { NativeApi } from '../native/api';
import type { LocalCache } from '../native/local-cache';
import type { StaffSession } from '../native/server-api';
import type { PerfSink } from '../native/transport';
import { createOutboxSender } from '../orders';
import type { FrameServices, PageLog } from './frame-services';
import { EMPTY_COUNTS, followNativeSync, readCounts, sameCounts, type OutboxCounts } from './native-sync';
import { installOrderStreamHub, nativeOrderStreamHub } from './order-stream';
import type { ServerClient } from './server-client';

const noop = () => {};

/** The window's outbox state for the heartbeat while the window runs the sync; else null. */
export interface WindowSync {
  pending: number;
  oldestPendingAt: number | null;
  claimPaused: boolean;
}

export interface SyncWiringDeps {
  native: NativeApi;
  insideApp: boolean;
  perf: PerfSink;
  log: PageLog;
  now: () => number;
  services: Pick<FrameServices, 'tracker' | 'shiftSignal' | 'sender' | 'claimFlag' | 'till' | 'syncReport'>;
  cache: LocalCache;
  session: StaffSession | null;
  localSession: boolean;
  wired: ServerClient['wired'];
  mode: string;
}

export function useSyncWiring(d: SyncWiringDeps) {
  const { native, insideApp, perf, log, now, services, cache, session, localSession, wired, mode } = d;
  const { tracker, till } = services;
  const [nativeSync, setNativeSync] = useState<boolean | null>(insideApp ? null : false);
  const [outboxCounts, setOutboxCounts] = useState<OutboxCounts>(EMPTY_COUNTS);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [syncVersion, setSyncVersion] = useState(0);
  useEffect(() => {
    if (!insideApp) return;
    // The relay listens to the native stream before sync_state is asked, so that no stream state
    // sent meanwhile is lost; the answer's open state counts only when none was heard.
    const relay = nativeOrderStreamHub({
      listen: native.onOrdersStream,
      gap: (ms) => perf.time?.('net.gap', ms),
      warn: (message) => log.warn('stream', message),
      now,
    });
    let restore: (() => void) | null = null;
    const stop = followNativeSync(
      {
        syncState: native.syncState,
        onSyncState: native.onSyncState,
        onSyncApplied: native.onSyncApplied,
        alsoListening: relay.ready,
      },
      {
        decided: (active, status) => {
          if (active) {
            relay.seed(status?.streamOpen === true);
            restore = installOrderStreamHub(relay);
          } else {
            relay.stop();
          }
          setNativeSync(active);
        },
        adopt: (status) => {
          tracker.adopt(status.connection);
          const counts = readCounts(status.counts);
          setOutboxCounts((old) => (sameCounts(old, counts) ? old : counts));
          setSyncError(status.error ?? null);
        },
        applied: (applied) => {
          for (const c of applied.confirmed ?? []) perf.time?.(`op.confirm:${c.kind}`, c.ms);
          if (applied.shiftTouched === true) services.shiftSignal.emit();
          setSyncVersion((v) => v + 1);
        },
        info: (message) => log.info('sync', message),
      },
    );
    return () => {
      stop();
      relay.stop();
      restore?.();
    };
  }, [insideApp, native, tracker, perf, log, services, now]);

  // The staff token for the native sync: an online session's token, else null, on every change.
  const syncToken = nativeSync === true && session !== null && !localSession ? session.sessionToken : null;
  useEffect(() => {
    if (nativeSync !== true) return;
    native.syncSession(syncToken).catch(noop);
  }, [nativeSync, syncToken, native]);

  // When the native side does not run the sync, the window sends the outbox itself.
  const senderWanted = nativeSync === false && till.outbox !== null && wired !== null;
  useEffect(() => {
    if (!senderWanted || !wired || !till.outbox) return;
    const outbox = till.outbox;
    const sender = createOutboxSender({
      outbox,
      send: (batch) => wired.api.syncOps(batch as never),
      connection: { mode: () => tracker.get().mode, setPending: tracker.setPending },
      serverOffsetMs: async () => {
        const n = Number(await cache.getMeta('server_offset_ms').catch(() => null));
        return Number.isFinite(n) ? n : 0;
      },
      appVersion: 'desktop 1.0.0',
      onCounts: (counts) => setOutboxCounts((old) => (sameCounts(old, counts) ? old : counts)),
      onError: (text) => {
        setSyncError(text);
        services.syncReport('sending', text);
      },
      onApplied: (applied) => {
        for (const id of applied.orderIds) till.confirmed(id);
        for (const c of applied.confirmed) perf.time?.(`op.confirm:${c.kind}`, c.ms);
        if (applied.shiftTouched) services.shiftSignal.emit();
        setSyncVersion((v) => v + 1);
        // The connection section shows when the till last synced.
        cache.setMeta({ last_sync_at: String(now()) }).catch(noop);
      },
    });
    services.sender.set(sender);
    void outbox.purge().catch(noop);
    void sender.start();
    return () => {
      sender.stop();
      if (services.sender.get() === sender) services.sender.set(null);
    };
  }, [senderWanted, wired, till, tracker, cache, perf, services, now]);

  // The window's outbox state for the heartbeat, while the window runs the sync.
  const senderRunning = useRef(false);
  senderRunning.current = senderWanted;
  const windowSync = useCallback((): WindowSync | null => {
    if (!senderRunning.current) return null;
    const c = tracker.get();
    return { pending: c.pending, oldestPendingAt: c.oldestPendingAt, claimPaused: c.mode === 'syncing' && !services.claimFlag.get() };
  }, [tracker, services]);

  // Leaving offline wakes the window's sender at once.
  useEffect(() => {
    if (mode !== 'offline') services.sender.get()?.wake();
  }, [mode, services]);

  const syncNow = useCallback(async () => {
    if (nativeSync === true) await native.syncWake().catch(noop);
    else await services.sender.get()?.flush();
  }, [nativeSync, native, services]);

  return { nativeSync, outboxCounts, syncError, syncVersion, syncNow, windowSync };
}
