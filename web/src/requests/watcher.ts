// The guest request watcher, one per staff session in the main shell: the location's pending
// requests and open calls from the tables' QR menus, taken from the floor answer (asked of the
// server every 30 s while the location has tables) and from the order stream's "table" messages.
// New ones are announced once (a sound and a warning notice); a call still open a minute later
// rings again; while requests wait the till rings every 30 s.
// Owns: the alerts, the announced ids (at most 1000), the ring-again timers of calls, the ring and
// poll timers, the stream subscription (useTableAlerts). `stop` ends the timers.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { subscribeOrderStream, type StreamSource } from '../app/order-stream';
import type { OrderStreamEvent } from '../app/stream-loop';
import { BoundedIds } from '../feed/bounded';
import { orderSound } from '../feed/sound';
import { showToast } from '../kit';
import { NO_ALERTS, floorAlerts, readTableEvent, type AlertChange, type TableAlerts } from './records';
import { announce, mergeChange, noticeTitle } from './rules';

export const PENDING_RING_MS = 30_000;
export const CALL_RING_MS = 60_000;
export const POLL_MS = 30_000;

/** What the watcher needs of the table service: a fresh floor answer. */
export interface AlertSource {
  floor(): Promise<unknown>;
}

export interface WatcherOptions {
  sound: { play(name: 'order'): void };
  notice: (title: string) => void;
  locationId: string;
  pendingRingMs?: number;
  callRingMs?: number;
}

export function createAlertWatcher(o: WatcherOptions) {
  let alerts: TableAlerts = NO_ALERTS;
  const announced = new BoundedIds();
  const callTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let ring: ReturnType<typeof setInterval> | null = null;
  let stopped = false;
  const listeners = new Set<() => void>();
  // The changes that came while a floor read was under way, per read: a floor answer older than
  // them keeps their verdict (a request answered meanwhile does not come back until the next poll).
  const reads = new Set<AlertChange[]>();
  const merge = (change: AlertChange) => {
    for (const r of reads) r.push(change);
    set(mergeChange(alerts, change));
  };

  const followRing = () => {
    if (alerts.requests.length > 0 && ring === null) ring = setInterval(() => o.sound.play('order'), o.pendingRingMs ?? PENDING_RING_MS);
    if (alerts.requests.length === 0 && ring !== null) {
      clearInterval(ring);
      ring = null;
    }
  };

  const set = (next: TableAlerts) => {
    if (stopped) return;
    alerts = next;
    const { messages, newCalls } = announce(next, announced);
    for (const c of newCalls) {
      callTimers.set(
        c.id,
        setTimeout(() => {
          callTimers.delete(c.id);
          if (alerts.calls.some((x) => x.id === c.id)) o.sound.play('order');
        }, o.callRingMs ?? CALL_RING_MS),
      );
    }
    if (messages.length > 0) {
      o.sound.play('order');
      o.notice(noticeTitle(messages));
    }
    for (const [id, h] of callTimers) {
      if (!next.calls.some((c) => c.id === id)) {
        clearTimeout(h);
        callTimers.delete(id);
      }
    }
    followRing();
    for (const l of [...listeners]) l();
  };

  return {
    get: () => alerts,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    apply: merge,
    /** Sets the alerts to the floor's; a failed read changes nothing. */
    async reload(source: AlertSource | null): Promise<void> {
      if (!source) return;
      const meanwhile: AlertChange[] = [];
      reads.add(meanwhile);
      try {
        let next = floorAlerts(await source.floor());
        for (const change of meanwhile) next = mergeChange(next, change);
        set(next);
      } catch {
        // the next poll or stream message catches up
      } finally {
        reads.delete(meanwhile);
      }
    },
    /** A "table" message of this location: merged; answers whether it was applied. */
    onEvent(message: OrderStreamEvent): boolean {
      if (message.event !== 'table') return false;
      const change = readTableEvent(message.data);
      if (!change) return false;
      const of = change.request ?? change.call;
      if (of.locationId !== o.locationId) return false;
      merge(change);
      return true;
    },
    stop(): void {
      stopped = true;
      if (ring !== null) clearInterval(ring);
      for (const h of callTimers.values()) clearTimeout(h);
      callTimers.clear();
      listeners.clear();
    },
  };
}

export type AlertWatcher = ReturnType<typeof createAlertWatcher>;

export interface TableAlertsInputs {
  // The table service, given only while the location has tables.
  service: AlertSource | null;
  // The order stream's source (the server client's), or null without one.
  stream: StreamSource | null;
  locationId: string | null;
  // The connection is not offline and no local session runs.
  streamFlag: boolean;
  onEvent?: () => void;
  pollMs?: number;
}

/** The watcher of the main shell's session: {alerts, apply, reload}. */
export function useTableAlerts(i: TableAlertsInputs) {
  const { service, stream, locationId, streamFlag } = i;
  const watcher = useMemo(
    () => (locationId ? createAlertWatcher({ sound: orderSound, notice: (title) => showToast({ tone: 'warning', title }), locationId }) : null),
    [locationId],
  );
  useEffect(() => () => watcher?.stop(), [watcher]);
  const alerts = useSyncExternalStore(watcher?.subscribe ?? noSubscribe, watcher?.get ?? noAlerts);
  const onEvent = useRef(i.onEvent);
  onEvent.current = i.onEvent;

  // Polling: at once and every 30 s, while the location has tables.
  const pollMs = i.pollMs ?? POLL_MS;
  useEffect(() => {
    if (!watcher || !service) return;
    void watcher.reload(service);
    const h = setInterval(() => void watcher.reload(service), pollMs);
    return () => clearInterval(h);
  }, [watcher, service, pollMs]);

  // The stream: its opening reloads; "table" messages merge one item each.
  useEffect(() => {
    if (!watcher || !service || !stream || !streamFlag) return;
    return subscribeOrderStream(stream, {
      onOpen: () => void watcher.reload(service),
      onEvent: (m) => {
        if (watcher.onEvent(m)) onEvent.current?.();
      },
    });
  }, [watcher, service, stream, streamFlag]);

  const apply = useCallback((change: AlertChange) => watcher?.apply(change), [watcher]);
  const reload = useCallback(() => void watcher?.reload(service), [watcher, service]);
  return { alerts: service ? alerts : NO_ALERTS, apply, reload };
}

const noSubscribe = () => () => {};
const noAlerts = () => NO_ALERTS;
