// The main shell's side of the shift: it builds the shift service from the server client, keeps
// the shift state, reloads it when the member moves, the operations were synced or the shift
// changed elsewhere, and every 30 s while the till is locked by a closed shift; when the shift
// opens while the member looks at the shift screen it goes back to work.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { texts } from '../i18n';
import { useApp } from '../app/provider';
import type { OutboxFacade } from '../orders/outbox';
import type { OutboxRow } from '../orders/outbox';
import { adjustShift, offlineShiftBackend, shiftBackend, type ShiftOps, type ShiftServer } from './backend';
import { reportView } from './report';
import { useShiftState, type ShiftContextValue } from './context';
import { lockOf, shiftAccess } from './rules';
import type { Shift, ShiftLock, ShiftReport } from './records';

export const LOCKED_RELOAD_MS = 30_000;

export interface ShellShiftOptions {
  /** The screen the member chose. */
  screen: string;
  /** Switches the chosen screen. */
  go: (screen: 'floor' | 'orders') => void;
  /** The location has a floor plan. */
  hasFloor: boolean;
  /** Shows the open-shift dialog; null while the shell has none. */
  requestOpen: (() => void) | null;
  lockedReloadMs?: number;
}

/** Where the member goes when the lock changes: from locked to open on the shift screen, back
 * to the floor (or the orders feed without a floor plan); otherwise nowhere. */
export function screenAfterUnlock(was: ShiftLock, now: ShiftLock, screen: string, hasFloor: boolean): 'floor' | 'orders' | null {
  if (was !== 'locked' || now !== 'open' || screen !== 'shift') return null;
  return hasFloor ? 'floor' : 'orders';
}

export interface ShiftReloads {
  refresh: () => void;
  lock: ShiftLock;
  screen: string;
  syncVersion: number;
  signal: { subscribe: (listener: () => void) => () => void };
  everyMs: number;
  go: (screen: 'floor' | 'orders') => void;
  hasFloor: boolean;
}

/** When the main shell reloads the shift, and where it goes when a closed shift opens. */
export function useShiftReloads(o: ShiftReloads): void {
  const { refresh, lock, signal, everyMs } = o;
  // The chosen screen or the synced operations changed: reload on a zero-delay timer. The
  // state's own first reload covers the mount.
  const mounted = useRef(false);
  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    const id = setTimeout(refresh, 0);
    return () => clearTimeout(id);
  }, [o.screen, o.syncVersion, refresh]);

  // The shift changed elsewhere (a write of this window, an applied batch): reload at once.
  useEffect(() => signal.subscribe(refresh), [signal, refresh]);

  useEffect(() => {
    if (lock !== 'locked') return;
    const id = setInterval(refresh, everyMs);
    return () => clearInterval(id);
  }, [lock, everyMs, refresh]);

  // From locked to open while on the shift screen: back to the floor, or the orders feed.
  const previous = useRef(lock);
  const latest = useRef(o);
  latest.current = o;
  useEffect(() => {
    const was = previous.current;
    previous.current = lock;
    const { screen, go, hasFloor } = latest.current;
    const next = screenAfterUnlock(was, lock, screen, hasFloor);
    if (next) go(next);
  }, [lock]);
}

export function useShellShift(o: ShellShiftOptions): { shift: ShiftContextValue; lock: ShiftLock } {
  const app = useApp();
  const { api, tillOps, outbox, getStamps, can, session, endSession, syncVersion, shiftSignal } = app;
  // The context's client is the offline read layer already: without a connection (or in a local
  // session) the current shift and its report come from the till's copy, stamped "shift".
  const backend = useMemo(() => {
    if (!api || !tillOps) return null;
    const baseAt = () => getStamps().shift?.fetchedAt ?? 0;
    return offlineShiftBackend(shiftBackend(api as unknown as ShiftServer), {
      tillOps: tillOps as ShiftOps,
      outbox: (outbox as OutboxFacade | null) ?? null,
      baseAt,
    });
  }, [api, tillOps, outbox, getStamps]);
  const location = session?.locationId ?? undefined;
  const access = useMemo(() => shiftAccess(can, location), [can, location]);
  const onSessionGone = useCallback(() => endSession(texts().app.main.sessionGone), [endSession]);
  const shift = useShiftState({ backend, access, onSessionGone, requestOpen: o.requestOpen });
  const lock = lockOf(shift.state);
  const { refresh } = shift;

  useShiftReloads({
    refresh,
    lock,
    screen: o.screen,
    syncVersion,
    signal: shiftSignal,
    everyMs: o.lockedReloadMs ?? LOCKED_RELOAD_MS,
    go: o.go,
    hasFloor: o.hasFloor,
  });

  // Under WebDriver only: the end-to-end tests read the shift state and call its service.
  const current = useRef(shift);
  current.current = shift;
  useEffect(() => {
    if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
    const w = window as unknown as { __tillShift?: unknown };
    w.__tillShift = {
      get: () => current.current,
      // The shift with unsent rows counted, as the offline wrapper adjusts it.
      adjust: (s: Shift, rows: OutboxRow[], baseAt: number) => adjustShift(s, rows, baseAt),
      // The report as the screen shows it.
      reportView: (report: ShiftReport) => reportView(report),
    };
    return () => {
      delete w.__tillShift;
    };
  }, []);

  return { shift, lock };
}

export { ShiftProvider } from './context';
