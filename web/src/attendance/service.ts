// The attendance state of one server client: the identity of the key the native side keeps, the
// page address the QR leads to, the step length, the last sample of the server's clock and the
// last refresh's failure, plus whether the screen was opened with this client and the name of
// its location. The provider makes one per client and drops it with the client: dispose() makes
// every answer that is still on its way land nowhere.
//
// load() reads what the till kept (the key identity, the stored page address and step); refresh()
// asks the server for the device record, one at a time; open() and close() mark the screen.
import { texts } from '../i18n';
import type { LocalCache } from '../native/local-cache';
import type { ClockSample } from './rules';
import {
  DEFAULT_STEP_SECONDS,
  pageBaseProblem,
  secretInfoForm,
  storedPageBase,
  storedStepSeconds,
  type AttendanceDevice,
  type SecretInfo,
} from './records';

export interface AttendanceState {
  /** undefined while the till's answer is not known yet; null: no key. */
  secret: SecretInfo | null | undefined;
  pageBase: string | null;
  stepSeconds: number;
  clock: ClockSample | null;
  fetchError: string | null;
  locationName: string | null;
  open: boolean;
}

export const INITIAL_ATTENDANCE: AttendanceState = {
  secret: undefined,
  pageBase: null,
  stepSeconds: DEFAULT_STEP_SECONDS,
  clock: null,
  fetchError: null,
  locationName: null,
  open: false,
};

export interface AttendanceServer {
  attendanceDevice(): Promise<AttendanceDevice>;
}

export interface AttendanceNative {
  attendanceSecretInfo(): Promise<unknown>;
}

export interface AttendanceDeps {
  server: AttendanceServer;
  native: AttendanceNative;
  cache: Pick<LocalCache, 'getMeta' | 'setMeta' | 'getRef'>;
  /** The monotonic clock the clock sample is read with. */
  monotonic?: () => number;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const ignore = () => {};

export function createAttendanceService(deps: AttendanceDeps) {
  const monotonic = deps.monotonic ?? (() => performance.now());
  let state = INITIAL_ATTENDANCE;
  let alive = true;
  let refreshing = false;
  const listeners = new Set<() => void>();

  const set = (change: Partial<AttendanceState>) => {
    if (!alive) return;
    state = { ...state, ...change };
    for (const l of [...listeners]) l();
  };

  const secretInfo = async (): Promise<SecretInfo | null> => {
    try {
      return secretInfoForm.parse(await deps.native.attendanceSecretInfo());
    } catch {
      return null;
    }
  };
  const meta = (key: string) => deps.cache.getMeta(key).catch(() => null);

  return {
    get: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },

    /** What the till kept, unless a refresh already brought the key's identity. */
    async load(): Promise<void> {
      const [secret, pageBase, step] = await Promise.all([secretInfo(), meta('attendance_page_base'), meta('attendance_step_seconds')]);
      if (state.secret) return;
      set({ secret, pageBase: storedPageBase(pageBase), stepSeconds: storedStepSeconds(step) });
    },

    /** The device record from the server; a call while one runs does nothing. */
    async refresh(): Promise<void> {
      if (refreshing || !alive) return;
      refreshing = true;
      try {
        const before = monotonic();
        const record = await deps.server.attendanceDevice();
        const after = monotonic();
        // A page address whose codes cannot be drawn is a record the till cannot use.
        const tooLong = pageBaseProblem(record.pageBase);
        if (tooLong) throw tooLong;
        const serverMs = Date.parse(record.serverTime);
        const clock = Number.isFinite(serverMs) ? { serverMs, monoMs: (before + after) / 2 } : null;
        const held = await secretInfo();
        if (!held || held.publicId !== record.publicId || held.version !== record.secretVersion) {
          throw new Error(texts().attendance.errors.secretNotSaved);
        }
        if (!alive) return;
        void deps.cache
          .setMeta({ attendance_page_base: record.pageBase, attendance_step_seconds: String(record.stepSeconds) })
          .catch(ignore);
        set({
          secret: { publicId: record.publicId, version: record.secretVersion },
          pageBase: record.pageBase,
          stepSeconds: record.stepSeconds,
          clock,
          fetchError: null,
        });
      } catch (e) {
        set({ fetchError: message(e) });
      } finally {
        refreshing = false;
      }
    },

    /** Marks the screen open; refreshes unless offline; looks up the location's name. */
    open(offline: boolean): void {
      set({ open: true });
      if (!offline) void this.refresh();
      void (async () => {
        try {
          const [locationId, menu] = await Promise.all([deps.cache.getMeta('location_id'), deps.cache.getRef('menu')]);
          const locations = (menu?.payload as { locations?: unknown } | null | undefined)?.locations;
          const found = Array.isArray(locations)
            ? (locations as Array<{ id?: unknown; name?: unknown }>).find((l) => l?.id === locationId)
            : undefined;
          set({ locationName: typeof found?.name === 'string' ? found.name : null });
        } catch {
          // no name: the header shows none
        }
      })();
    },

    close(): void {
      set({ open: false });
    },

    dispose(): void {
      alive = false;
      listeners.clear();
    },
  };
}

export type AttendanceService = ReturnType<typeof createAttendanceService>;
