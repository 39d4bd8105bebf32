// NativeApi: the page's one facade over the native commands and events. Screens and services
// never reach the shell directly; local-store calls go through their own ordered queue.
import { asAppError, asError } from './errors';
import { BootSnapshotCache, loadBootSnapshot, type BootSnapshot } from './boot-cache';
import { configFromNative, type AppConfig, type PrinterConfig } from './config';
import { BrowserFallback } from './fallback';
import { serialQueue } from './queue';
import { insideApp as defaultInsideApp, shell, type TillShell } from './shell';
import { perfSinkOf, type PerfSink } from './transport';
import { perfRecorder } from '../perf';

type Args = Record<string, unknown>;
export type Unsubscribe = () => void;

/** How long a local-store call may hold the store queue once it is sent. A read that gets no
 * answer in time fails with `StoreNoAnswer`; a write keeps waiting for its own answer (it may
 * still complete on the native side, so failing it would report work as lost and invite a
 * duplicate), but later calls no longer wait behind it. */
export interface StoreBounds {
  readMs: number;
  writeMs: number;
}
export const STORE_BOUNDS: StoreBounds = { readMs: 10_000, writeMs: 10_000 };

/** A local-store read that got no answer within its bound. */
export class StoreNoAnswer extends Error {
  constructor(
    readonly command: string,
    readonly boundMs: number,
  ) {
    super(`Местная база не ответила за ${Math.round(boundMs / 1000)} с`);
    this.name = 'StoreNoAnswer';
  }
}

/** One local-store call as the queue saw it: when it was issued, sent and settled. */
export interface StoreCall {
  name: string;
  queuedAt: number;
  sentAt: number | null;
  doneAt: number | null;
  /** Whether its bound passed before it answered. */
  late: boolean;
}

interface StoreTimers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface NativeDeps {
  insideApp: boolean;
  shell: TillShell | undefined;
  fallback: BrowserFallback;
  cache: BootSnapshotCache;
  // Where local-store timings go ("db.query" for reads, "db.tx" for writes), waiting included.
  perf?: PerfSink;
  now?: () => number;
  storeBounds?: Partial<StoreBounds>;
  timers?: StoreTimers;
  /** Where the store queue reports calls that outlive their bound (the till's log by default). */
  storeLog?: (level: 'warn' | 'error', message: string) => void;
}

export function describeStoreCalls(calls: readonly StoreCall[], at: number): string {
  if (calls.length === 0) return 'store: no calls';
  const ms = (v: number) => `${Math.round(v)} ms`;
  let wait: StoreCall | null = null;
  let waitMs = -1;
  let slow: StoreCall | null = null;
  let slowMs = -1;
  const running: string[] = [];
  let waiting = 0;
  let late = 0;
  for (const c of calls) {
    const w = (c.sentAt ?? at) - c.queuedAt;
    if (w > waitMs) [wait, waitMs] = [c, w];
    if (c.late) late += 1;
    if (c.sentAt === null) waiting += 1;
    else if (c.doneAt === null) running.push(`${c.name} ${ms(at - c.sentAt)}`);
    else if (c.doneAt - c.sentAt > slowMs) [slow, slowMs] = [c, c.doneAt - c.sentAt];
  }
  const counts = new Map<string, number>();
  for (const c of calls) counts.set(c.name, (counts.get(c.name) ?? 0) + 1);
  const most = [...counts]
    .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))
    .slice(0, 4)
    .map(([n, k]) => `${n} ${k}`);
  const parts = [`store: ${calls.length} calls (${most.join(', ')})`, `longest queue wait ${ms(waitMs)} (${wait!.name})`];
  if (slow) parts.push(`slowest answer ${ms(slowMs)} (${slow.name})`);
  if (running.length > 0) parts.push(`running ${running.join(', ')}`);
  if (waiting > 0) parts.push(`${waiting} waiting`);
  if (late > 0) parts.push(`${late} past the bound`);
  return parts.join('; ');
}

export function createNativeApi(deps: NativeDeps) {
  const { cache, fallback } = deps;
  const configQueue = serialQueue();
  const storeQueue = serialQueue();

  const route = (name: string, args: Args): Promise<unknown> => {
    if (deps.insideApp && deps.shell) return deps.shell.invoke(name, args);
    return fallback.call(name, args);
  };

  // Any failure becomes an Error (an Error passes unchanged).
  const callNative = async <T = unknown>(name: string, args: Args = {}): Promise<T> => {
    try {
      return (await route(name, args)) as T;
    } catch (e) {
      throw asError(e);
    }
  };

  // AppError failures pass unchanged; any other failure becomes kind "other".
  const callNativeNet = async <T = unknown>(name: string, args: Args = {}): Promise<T> => {
    try {
      return (await route(name, args)) as T;
    } catch (e) {
      throw asAppError(e);
    }
  };

  const listenNative = (event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> => {
    if (deps.insideApp && deps.shell) return Promise.resolve(deps.shell.listen(event, handler));
    return Promise.resolve(() => {});
  };

  const now = deps.now ?? (() => performance.now());
  const timed = <T>(kind: 'db.query' | 'db.tx', work: Promise<T>, started: number): Promise<T> => {
    const record = () => deps.perf?.time?.(kind, now() - started);
    return work.then(
      (v) => {
        record();
        return v;
      },
      (e: unknown) => {
        record();
        throw e;
      },
    );
  };
  const READS = new Set([
    'ldb_ref_get',
    'ldb_meta_get',
    'ldb_orders_get',
    'ldb_order_get',
    'outbox_view',
    'outbox_unsent_orders',
    'outbox_counts',
    'outbox_list',
    'outbox_of_shift',
    'outbox_issues',
    'journal_printed',
    'table_drafts_load',
  ]);
  const bounds: StoreBounds = { ...STORE_BOUNDS, ...deps.storeBounds };
  const timers: StoreTimers = deps.timers ?? {
    set: (run, ms) => setTimeout(run, ms),
    clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const storeLog =
    deps.storeLog ??
    ((level: 'warn' | 'error', message: string) => {
      callNative('log_write', { level, source: 'store', message }).catch(() => {});
    });
  // The recent calls, newest last, so that a slow screen can tell how long the queue held it.
  const RECENT = 200;
  const recent: StoreCall[] = [];
  const ms = (t: number) => `${Math.round(t)} ms`;

  // The native side answers every call exactly once. A call that outlives its bound breaks that
  // promise (or is very slow): it is logged, the queue moves on, and a read fails for its caller.
  const store = <T = unknown>(name: string, args: Args = {}): Promise<T> => {
    const read = READS.has(name);
    const call: StoreCall = { name, queuedAt: now(), sentAt: null, doneAt: null, late: false };
    recent.push(call);
    if (recent.length > RECENT) recent.shift();
    const bound = read ? bounds.readMs : bounds.writeMs;
    const work = storeQueue(
      (release) =>
        new Promise<T>((resolve, reject) => {
          call.sentAt = now();
          const queued = call.sentAt - call.queuedAt;
          const timer = timers.set(() => {
            call.late = true;
            release();
            storeLog(
              'error',
              `${name}: no answer ${ms(bound)} after it was sent (${ms(queued)} in the queue before); ` +
                (read ? 'the read fails and later calls go on' : 'the write is still awaited, later calls go on'),
            );
            if (read) reject(new StoreNoAnswer(name, bound));
          }, bound);
          const settle = (ok: boolean, value: unknown) => {
            call.doneAt = now();
            if (call.late) {
              storeLog('warn', `${name}: ${ok ? 'answered' : 'failed'} ${ms(call.doneAt - call.sentAt!)} after it was sent, past its bound`);
            } else timers.clear(timer);
            if (ok) resolve(value as T);
            else reject(value);
          };
          callNative<T>(name, args).then(
            (v) => settle(true, v),
            (e: unknown) => settle(false, e),
          );
        }),
    );
    return timed(read ? 'db.query' : 'db.tx', work, call.queuedAt);
  };

  /** What the store queue did during the last `lastMs`: the calls that were waiting or running
   * then, told in one line (how long the queue held calls, which answered slowest, what is still
   * running or waiting). */
  const storeActivity = (lastMs: number): string => {
    const t = now();
    const calls = recent.filter((c) => c.doneAt === null || c.doneAt >= t - lastMs);
    return describeStoreCalls(calls, t);
  };

  // The answer to the boot_snapshot call the shell made as the document started (it arrives while
  // the page's scripts load), else a call now.
  const bootSnapshot = (): Promise<BootSnapshot> => {
    const early = deps.insideApp ? (deps.shell?.takeBootSnapshot?.() ?? null) : null;
    if (!early) return callNative<BootSnapshot>('boot_snapshot');
    return early.then(
      (v) => v as BootSnapshot,
      (e: unknown) => {
        throw asError(e);
      },
    );
  };

  const localStore = {
    activity: storeActivity,
    refGet: (kind: string) => {
      const hit = cache.takeRef(kind);
      if (hit) return Promise.resolve(hit.entry);
      return store('ldb_ref_get', { kind });
    },
    refPut: (kind: string, payload: unknown, at: number) => {
      cache.wroteRef(kind);
      return store('ldb_ref_put', { kind, payload, at });
    },
    metaGet: (key: string) => {
      const hit = cache.takeMeta(key);
      if (hit) return Promise.resolve(hit.value);
      return store<string | null>('ldb_meta_get', { key });
    },
    metaSet: (entries: Record<string, string | null>) => {
      cache.wroteMeta(Object.keys(entries));
      return store('ldb_meta_set', { entries });
    },
    ordersPut: (locationId: string, orders: unknown[], at: number, askedAt?: number) =>
      store('ldb_orders_put', askedAt === undefined ? { locationId, orders, at } : { locationId, orders, at, askedAt }),
    ordersGet: (locationId: string) => store('ldb_orders_get', { locationId }),
    orderPut: (order: unknown, at: number) => store('ldb_order_put', { order, at }),
    orderGet: (orderId: string) => store('ldb_order_get', { orderId }),
    orderStreamPut: (order: unknown, cursor: string, at: number) =>
      store('ldb_order_stream_put', { order, cursor, at }),
    counterNext: (day: string, max: number) => store('ldb_counter_next', { day, max }),
    opSubmit: (submit: unknown, print: unknown[], base: unknown) =>
      store('op_submit', { submit, print, base }),
    numbersTake: (day: string, refillAt: number) => store('numbers_take', { day, refillAt }),
    outboxEnqueue: (op: unknown, print: unknown[], base: unknown) =>
      store('outbox_enqueue', { op, print, base }),
    outboxView: (orderId: string) => store('outbox_view', { orderId }),
    outboxUnsentOrders: (locationId: string) => store('outbox_unsent_orders', { locationId }),
    outboxCounts: () => store('outbox_counts'),
    outboxList: (tab: string, limit: number) => store('outbox_list', { tab, limit }),
    outboxOfShift: (shiftId: string) => store('outbox_of_shift', { shiftId }),
    outboxIssues: (opIds: string[]) => store('outbox_issues', { opIds }),
    outboxClaim: (limit: number) => store('outbox_claim', { limit }),
    outboxRelease: (seqs: number[], error: string) => store('outbox_release', { seqs, error }),
    outboxResetSending: () => store('outbox_reset_sending'),
    outboxApply: (sent: unknown, response: unknown) => store('outbox_apply', { sent, response }),
    outboxRetry: (seqs: number[]) => store('outbox_retry', { seqs }),
    outboxDismiss: (seq: number) => store('outbox_dismiss', { seq }),
    outboxPurge: () => store('outbox_purge'),
    tableDraftsLoad: () => store<Record<string, unknown>>('table_drafts_load'),
    tableDraftsPut: (tableId: string, lines: unknown[]) => store('table_drafts_put', { tableId, lines }),
    journalPrinted: (key: string) => store<boolean>('journal_printed', { key }),
    journalPut: (entry: unknown) => store('journal_put', { entry }),
  };

  const fromCache = <T>(part: 'config' | 'device' | 'passes' | 'photoKeys', name: string) => {
    const hit = cache.take(part);
    if (hit !== undefined) return Promise.resolve(hit as T);
    return callNative<T>(name);
  };

  const on =
    (event: string, pick: (payload: unknown) => unknown = (p) => p) =>
    (handler: (value: never) => void) =>
      listenNative(event, (payload) => (handler as (v: unknown) => void)(pick(payload)));

  const api = {
    till: callNative,
    localStore,
    deviceStatus: () => fromCache('device', 'device_status'),
    devicePair: (server: string, code: string) => callNativeNet('device_pair', { server, code }),
    deviceForget: () => callNative('device_forget'),
    netRequest: (request: unknown) => callNativeNet('net_request', { request }),
    netStreamOpen: (args: { path: string; headers: [string, string][]; onEvent: string }) =>
      callNativeNet('net_stream_open', args),
    netStreamClose: (id: number) => callNative('net_stream_close', { id }),
    // A shell channel for native messages; outside the app nothing ever arrives on it.
    channel: (onMessage: (message: unknown) => void): string =>
      deps.insideApp && deps.shell ? deps.shell.channel(onMessage) : '',
    // Outside the app: the server and device token the fallback keeps since pairing.
    fallbackLent: () => fallback.lent(),
    passSeal: (input: unknown, pin: string, handle: string) =>
      callNative('pass_seal', { input, pin, handle }),
    passOpen: (membershipId: string, pin: string, deviceId: string) =>
      callNative('pass_open', { membershipId, pin, deviceId }),
    passSign: (handle: string, message: string) => callNative<string>('pass_sign', { handle, message }),
    passRelease: (handle: string) => callNative('pass_release', { handle }),
    passList: () => fromCache<unknown[]>('passes', 'pass_list'),
    passForget: (membershipId: string) => callNative('pass_forget', { membershipId }),
    passClear: () => callNative('pass_clear'),
    passApplyRoster: (roster: unknown[]) => callNative<number>('pass_apply_roster', { roster }),
    attendanceSecretInfo: () => callNative('attendance_secret_info'),
    attendanceCode: (step: number) => callNative<string | null>('attendance_code', { step }),
    attendanceSecretClear: () => callNative('attendance_secret_clear'),
    bootSnapshot,
    liteState: (mode: string) => callNative('lite_state', { mode }),
    systemInfo: () => callNative('system_info'),
    windowShow: () => callNative('window_show'),
    windowMinimize: () => callNative('window_minimize'),
    windowFullscreenDefault: async () => (await callNative('window_fullscreen_default')) === true,
    quit: () => callNative('app_quit'),
    printLoopWake: () => callNative('print_loop_wake'),
    // Tops up the day's order numbers from the server: a network request, never in the store
    // queue, where it would hold every local read behind the server's answer.
    numbersRefill: (day: string) => callNative('numbers_refill', { day }),
    configGet: () =>
      configQueue(async () => {
        const hit = cache.take('config');
        return configFromNative(hit !== undefined ? hit : await callNative('config_get'));
      }),
    configSet: (config: AppConfig) => {
      cache.wroteConfig();
      return configQueue(() => callNative('config_set', { config }));
    },
    logWrite: (level: string, source: string, message: string) =>
      callNative('log_write', { level, source, message }),
    // The system's compiled rules of a zone (the computer's when none is named), base64.
    zoneRules: (zone?: string) =>
      callNative<{ zone: string; data: string }>('zone_rules', zone ? { zone } : {}),
    logSave: () => callNative<string>('log_save'),
    fileSave: (what: string, content: string) => callNative<string>('file_save', { what, content }),
    folderOpen: (place: 'journal' | 'exports') => callNative('folder_open', { place }),
    photoKeys: () => fromCache<string[]>('photoKeys', 'photo_keys'),
    photoWant: (urls: string[]) => callNative('photo_want', { urls }),
    photoUrl: (key: string, size = 480): string | null =>
      deps.insideApp ? `photo://localhost/${encodeURIComponent(key)}?s=${size}` : null,
    photoPut: async (key: string, bytes: Uint8Array): Promise<string[]> => {
      if (!deps.insideApp || !deps.shell) return [];
      try {
        return (await deps.shell.invokeRaw('photo_put', { 'x-photo-key': key }, bytes)) as string[];
      } catch (e) {
        throw asError(e);
      }
    },
    syncState: () => callNative('sync_state'),
    syncSession: (token: string | null) => callNative('sync_session', { token }),
    syncWake: () => callNative('sync_wake'),
    printDocument: (printer: PrinterConfig, lines: unknown[], kind = 'kitchen_ticket') =>
      callNative('print_document', { printerId: printer.id, lines, documentKind: kind }),
    printTest: (printer: PrinterConfig, stations: unknown = null) =>
      callNative('print_test', { printer, stations }),
    systemPrinters: () => callNative('system_printers'),
    printerHealth: (printer: PrinterConfig) => callNative('printer_health', { printer }),
    stubStart: (
      port: number,
      tables: { cp866?: number | null; cp1251?: number | null } = {},
      mode = 'normal',
    ) =>
      callNative('stub_start', {
        port,
        cp866Table: tables.cp866 ?? null,
        cp1251Table: tables.cp1251 ?? null,
        mode,
      }),
    stubStop: () => callNative('stub_stop'),
    stubStatus: () => callNative('stub_status'),
    stubReceipts: () => callNative('stub_receipts'),
    stubClear: () => callNative('stub_clear'),
    printStatus: () => callNative('print_status'),
    heartbeatExtras: (extras: unknown, sendNow = false) =>
      callNativeNet('heartbeat_extras', { extras, sendNow }),
    printKitchenLocal: (ticket: unknown) => callNative('print_kitchen_local', { ticket }),
    printGuestLocal: (document: unknown) => callNative('print_guest_local', { document }),
    printReprint: (id: string) => callNative('print_reprint', { id }),
    printRenderAnswer: (id: string, variants: unknown[]) =>
      callNative('print_render_answer', { id, variants }),
    // Tells the native print loop whether the page answers render requests now.
    printRenderListening: (listening: boolean) => callNative('print_render_listening', { listening }),
    onDeviceRevoked: on('device:revoked', (p) => (p as { reason: string } | null)?.reason),
    onQuitRequested: on('tray:quit-requested', () => undefined),
    onPhotosChanged: on('photos:changed'),
    onSyncState: on('sync:state'),
    onSyncApplied: on('sync:applied'),
    onOrdersStream: on('orders:stream'),
    onStubReceipt: on('stub-printer:receipt'),
    onPrintJob: on('print:job'),
    onPrinterState: on('print:printer'),
    onPrintLoop: on('print:loop'),
    onPrintRenderNeeded: on('print:render-needed'),
    onDeviceHeartbeat: on('device:heartbeat'),
    autostart: {
      isEnabled: async (): Promise<boolean> => {
        if (!deps.insideApp) return false;
        const m = await import('./autostart');
        return m.isEnabled(callNative);
      },
      set: async (enabled: boolean): Promise<void> => {
        if (!deps.insideApp) return;
        const m = await import('./autostart');
        await (enabled ? m.enable(callNative) : m.disable(callNative));
      },
    },
    loadBootSnapshot: (fetch?: () => Promise<BootSnapshot | null>, limit?: number) =>
      loadBootSnapshot(cache, fetch ?? bootSnapshot, limit),
    bootCache: cache,
  };
  return api;
}

export type NativeApi = ReturnType<typeof createNativeApi>;

export const native: NativeApi = createNativeApi({
  insideApp: defaultInsideApp,
  shell: shell(),
  fallback: new BrowserFallback(),
  cache: new BootSnapshotCache(),
  perf: perfSinkOf(perfRecorder),
});
