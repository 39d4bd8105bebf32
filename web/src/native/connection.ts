// connectionTracker: the page's view of the link to the server. Fed by the server client (and the
// window's own sync when it runs it), or a mirror of the native sync's state once adopted.
import { texts } from '../i18n';

export type SyncMode = 'online' | 'offline' | 'syncing';

export interface ConnectionStatus {
  lastContactAt: number | null;
  online: boolean;
  lastError: string | null;
  mode: SyncMode;
  offlineSince: number | null;
  pending: number;
  oldestPendingAt: number | null;
}

export const INITIAL_CONNECTION: ConnectionStatus = {
  lastContactAt: null,
  online: false,
  lastError: null,
  mode: 'online',
  offlineSince: null,
  pending: 0,
  oldestPendingAt: null,
};

// Answers spanning this long with no failure between them end a break.
export const RECOVERY_SPAN_MS = 5000;

export function createConnectionTracker(now: () => number = Date.now) {
  let status: ConnectionStatus = INITIAL_CONNECTION;
  let recoveryStart: number | null = null;
  let heartbeatFailures = 0;
  let adopted = false;
  const listeners: Array<() => void> = [];

  const change = (fields: Partial<ConnectionStatus>) => {
    const next = { ...status, ...fields };
    const keys = Object.keys(next) as Array<keyof ConnectionStatus>;
    if (keys.every((k) => next[k] === status[k])) return;
    status = next;
    for (const l of [...listeners]) l();
  };

  return {
    get: () => status,
    subscribe(listener: () => void) {
      listeners.push(listener);
      return () => {
        const i = listeners.indexOf(listener);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
    adopt(native: ConnectionStatus) {
      adopted = true;
      change({
        lastContactAt: native.lastContactAt,
        online: native.online,
        lastError: native.lastError,
        mode: native.mode,
        offlineSince: native.offlineSince,
        pending: native.pending,
        oldestPendingAt: native.oldestPendingAt,
      });
    },
    reached() {
      if (adopted) return;
      heartbeatFailures = 0;
      const t = now();
      if (status.mode !== 'offline') {
        change({ lastContactAt: t, online: true, lastError: null });
        return;
      }
      if (recoveryStart === null) recoveryStart = t;
      if (t - recoveryStart >= RECOVERY_SPAN_MS) {
        recoveryStart = null;
        change({ lastContactAt: t, online: true, lastError: null, mode: 'syncing' });
      } else {
        change({ lastContactAt: t, online: true, lastError: null });
      }
    },
    failed(message: string, cls: 'heartbeat' | 'request' = 'request') {
      if (adopted) return;
      if (cls === 'heartbeat' && status.mode === 'online') {
        heartbeatFailures += 1;
        if (heartbeatFailures < 2) {
          change({ online: false, lastError: message });
          return;
        }
      }
      heartbeatFailures = 0;
      recoveryStart = null;
      change({
        online: false,
        lastError: message,
        mode: 'offline',
        offlineSince: status.mode === 'offline' ? status.offlineSince : now(),
      });
    },
    synced() {
      if (adopted) return;
      if (status.mode === 'syncing' && status.pending === 0) change({ mode: 'online', offlineSince: null });
    },
    setPending(count: number, oldestAt: number | null) {
      if (adopted) return;
      change({ pending: count, oldestPendingAt: oldestAt });
    },
  };
}

export type ConnectionTracker = ReturnType<typeof createConnectionTracker>;

const steadyOnline = (s: ConnectionStatus) => s.mode === 'online' && s.online && s.lastContactAt !== null;

// A selector that hands out the same record while only the contact time of a steady online state
// moved, so that screens do not redraw on every successful request.
export function stableConnectionSnapshot(get: () => ConnectionStatus) {
  let handed: ConnectionStatus | null = null;
  return (): ConnectionStatus => {
    const current = get();
    if (handed !== null && handed !== current && steadyOnline(handed) && steadyOnline(current)) {
      const keys = Object.keys(current) as Array<keyof ConnectionStatus>;
      if (keys.every((k) => k === 'lastContactAt' || current[k] === handed![k])) return handed;
    }
    handed = current;
    return current;
  };
}

export function isSteadyOnline(s: ConnectionStatus): boolean {
  return s.mode === 'online' && s.pending === 0;
}

export function connectionLabel(s: ConnectionStatus, now: number): string {
  const t = texts().offline.connection;
  if (s.mode === 'syncing') return s.pending > 0 ? t.sending : t.refreshing;
  if (s.mode === 'online' && s.online) return t.online;
  const minutes = s.lastContactAt === null ? 0 : Math.floor((now - s.lastContactAt) / 60000);
  return minutes >= 1 ? t.offlineFor(minutes) : t.offline;
}
