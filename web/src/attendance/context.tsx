// AttendanceProvider: lives above the phase router for the whole run and holds the attendance
// state of the current server client (service.ts). It owns:
// - one attendance service per server client and pairing: a new client, or a return to the
//   pairing phase, drops the old one with everything it held (late answers included);
// - the reading of what the till kept, whenever the client or the local store changes;
// - the refresh timer: at once and every 10 minutes while there is a client, the phase is
//   "staff" or "main" and the connection is not offline; it stops when any of these ends.
// It listens to the application context (api, connection, cache, phase) and tears down its
// timer and service when they change or it unmounts.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useApp } from '../app/provider';
import { ShellNativeContext } from '../shell/native-context';
import type { ServerApi } from '../native/server-api';
import { createAttendanceService, INITIAL_ATTENDANCE, type AttendanceNative, type AttendanceService, type AttendanceState } from './service';
import type { ClockSample } from './rules';
import type { SecretInfo } from './records';

export const REFRESH_MS = 600_000;

export interface AttendanceContextValue {
  available: boolean;
  isOpen: boolean;
  open: () => void;
  close: () => void;
  secret: SecretInfo | null | undefined;
  pageBase: string | null;
  stepSeconds: number;
  clock: ClockSample | null;
  fetchError: string | null;
  locationName: string | null;
  refresh: () => void;
}

const nothing = () => {};

/** What is read without a provider: nothing to open. */
export const NO_ATTENDANCE: AttendanceContextValue = {
  available: false,
  isOpen: false,
  open: nothing,
  close: nothing,
  secret: null,
  pageBase: null,
  stepSeconds: INITIAL_ATTENDANCE.stepSeconds,
  clock: null,
  fetchError: null,
  locationName: null,
  refresh: nothing,
};

const AttendanceContext = createContext<AttendanceContextValue | null>(null);

export function useAttendance(): AttendanceContextValue {
  return useContext(AttendanceContext) ?? NO_ATTENDANCE;
}

const noService = { get: () => INITIAL_ATTENDANCE, subscribe: () => nothing };

export interface AttendanceProviderProps {
  children?: ReactNode;
  refreshMs?: number;
  /** The native commands; the page's own by default. */
  native?: AttendanceNative;
}

export function AttendanceProvider({ children, refreshMs = REFRESH_MS, native: nativeProp }: AttendanceProviderProps) {
  const { api, cache, phase, connection, getConnection } = useApp();
  const shellNative = useContext(ShellNativeContext)?.api;
  const native = nativeProp ?? shellNative;
  if (!native) throw new Error('AttendanceProvider outside the page root');
  const offline = connection.mode === 'offline';
  const active = phase === 'staff' || phase === 'main';

  // Each entry into the pairing phase starts a new pairing: nothing of the former one is kept.
  const [pairing, setPairing] = useState(0);
  useEffect(() => {
    if (phase === 'pairing') setPairing((n) => n + 1);
  }, [phase]);

  // The service reads the local store the context holds now; a new store keeps the state and is
  // read again below.
  const store = useRef(cache);
  store.current = cache;
  const [held, setHeld] = useState<{ client: ServerApi; service: AttendanceService } | null>(null);
  useEffect(() => {
    if (!api) {
      setHeld(null);
      return;
    }
    const service = createAttendanceService({
      server: api,
      native,
      cache: {
        getMeta: (key) => store.current.getMeta(key),
        setMeta: (entries) => store.current.setMeta(entries),
        getRef: (kind) => store.current.getRef(kind),
      },
    });
    setHeld({ client: api, service });
    return () => service.dispose();
  }, [api, native, pairing]);
  // Until the effect has made the new client's service, the old one's state is not shown.
  const service = held && held.client === api ? held.service : null;

  useEffect(() => {
    void service?.load();
  }, [service, cache]);

  useEffect(() => {
    if (!service || !active || offline) return;
    void service.refresh();
    const id = setInterval(() => void service.refresh(), refreshMs);
    return () => clearInterval(id);
  }, [service, active, offline, refreshMs]);

  const state: AttendanceState = useSyncExternalStore((service ?? noService).subscribe, (service ?? noService).get);
  const open = useCallback(() => service?.open(getConnection().mode === 'offline'), [service, getConnection]);
  const close = useCallback(() => service?.close(), [service]);
  const refresh = useCallback(() => void service?.refresh(), [service]);

  const value = useMemo<AttendanceContextValue>(
    () => ({
      available: api !== null,
      isOpen: active && service !== null && state.open,
      open,
      close,
      secret: api === null ? null : state.secret,
      pageBase: state.pageBase,
      stepSeconds: state.stepSeconds,
      clock: state.clock,
      fetchError: state.fetchError,
      locationName: state.locationName,
      refresh,
    }),
    [api, active, service, state, open, close, refresh],
  );
  return <AttendanceContext.Provider value={value}>{children}</AttendanceContext.Provider>;
}
