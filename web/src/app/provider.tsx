// AppProvider: the page's one root state holder. It boots the page (settings, language, lite
// mode, stub printer, pairing state), keeps the paired server and the staff session, builds the
// page-side services once and publishes everything as AppContext.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { applyLanguage, normalizeLanguage, texts, type Language } from '../i18n';
import { logInfo, logWarn } from '../log';
import type { NativeApi } from '../native/api';
import { DEFAULT_CONFIG, KEYSTORE_WAITING_TEXT, type AppConfig } from '../native/config';
import { createConnectionTracker, stableConnectionSnapshot, type ConnectionStatus } from '../native/connection';
import { freshnessStamps, memoryCache, storeCache, type FreshnessStamp, type LocalCache } from '../native/local-cache';
import { HttpError, NetworkError, checkServerUrl } from '../native/net-errors';
import { serialQueue } from '../native/queue';
import { createServerApi, type LoginAnswer, type ServerApi, type StaffSession } from '../native/server-api';
import { nativeStreamFetch, nativeTransport, perfSinkOf, type PerfSink } from '../native/transport';
import { perfRecorder, type PerfRecorder } from '../perf';
import {
  OFFLINE_SESSION_MS,
  SEAL_LIMIT_MS,
  can as canWith,
  expiryMs,
  nativeSigner,
  offlineSession,
  pageSigner,
  passCheckText,
  readSealIssues,
  readTemplate,
  signerHolder,
  unpairGuard,
  type OfflineSigner,
  type PassOpenAnswer,
  type SealIssue,
} from './session';
import { createWip, type Wip } from './wip';
import {
  EMPTY_PRINT_STATUS,
  foldResults,
  answerRenderRequests,
  followNativePrinting,
  nativeJobEffects,
  pollPrinterHealth,
  reportPrinters,
  type PrintStatus,
  type PrinterHealth,
  type PrinterResult,
} from './print-status';
import { listenerGroup } from './listeners';
import { EMPTY_COUNTS, followNativeSync, readCounts, sameCounts, type OutboxCounts } from './native-sync';
import { createTillServices } from './till-services';
import { followExtras, handleHeartbeat, heartbeatExtras, isoOrNull } from './heartbeat';
import { businessDay } from '../orders';
import { createOutboxSender, exposeTillServices, type OutboxSender } from '../orders';
import {
  STAMP_OF,
  catalogKinds,
  createReferenceTracker,
  invalidateOnReturn,
  offlineReadLayer,
  startCatchUp,
  startOfflineProbe,
  startReferenceRefresher,
  type ReferenceTracker,
  type TrackerKind,
} from '../orders';
import { changeReporter } from '../log';
import { createPhotoStore, type PhotoStore } from '../photos';
import { installOrderStreamHub, nativeOrderStreamHub, subscribeOrderStream } from './order-stream';
import { locationZone, menuStations, type MenuStation } from './references';
import {
  browserFacts,
  startTelemetry,
  telemetryReports,
  telemetryStep,
  type LiteState,
  type SystemFacts,
} from './telemetry';
import { loadSavedTemplates, refreshTemplates, renderTicketForPrinter, startWindowPrintLoop, type PrintServices } from '../print';

export type AppPhase = 'boot' | 'pairing' | 'autostart' | 'staff' | 'main';

export interface BootIssue {
  message: string;
  waiting: boolean;
}

export interface UnpairResult {
  allowed: boolean;
  revokedOnServer?: boolean;
  unsent?: number;
  takenOrders?: number;
  takenSum?: number;
  notRevoked?: true;
}

export interface PageLog {
  info(source: string, message: string): void;
  warn(source: string, message: string): void;
}

export interface AppTimings {
  keystoreRetryMs: number;
  sealLimitMs: number;
  // While the window runs the sync and the till is offline: how often the server is looked for.
  offlineProbeMs: number;
}

export const DEFAULT_TIMINGS: AppTimings = { keystoreRetryMs: 1000, sealLimitMs: SEAL_LIMIT_MS, offlineProbeMs: 5000 };

const noop = () => {};

// AppContext: exactly these members, in this order.
export interface AppContext {
  phase: AppPhase;
  config: AppConfig;
  updateConfig: (change: (old: AppConfig) => AppConfig) => Promise<void>;
  api: ServerApi | null;
  session: StaffSession | null;
  localSession: boolean;
  cache: LocalCache;
  refs: ReferenceTracker | null;
  getStamps: () => Record<string, FreshnessStamp>;
  subscribeStamps: (listener: () => void) => () => void;
  sealIssues: SealIssue[];
  can: (right: string, locationId?: string) => boolean;
  staffNotice: string | null;
  unpairedNotice: boolean;
  bootIssue: BootIssue | null;
  retryBoot: () => void;
  setLanguage: (lang: Language) => Promise<void>;
  completePairing: (server: string) => Promise<void>;
  finishAutostartOffer: () => Promise<void>;
  startSession: (session: StaffSession) => void;
  loginOnline: (membershipId: string, pin: string) => Promise<void>;
  loginOffline: (membershipId: string, pin: string) => Promise<void>;
  endSession: (notice?: string | null, options?: { logout?: boolean }) => void;
  unpair: (reason: 'user' | 'rejected', options?: { force?: boolean }) => Promise<UnpairResult>;
  wip: Wip;
  connection: ConnectionStatus;
  getConnection: () => ConnectionStatus;
  subscribeConnection: (listener: () => void) => () => void;
  printStatus: PrintStatus | null;
  printerHealth: Record<string, PrinterHealth> | null;
  reprint: PrintServices['reprint'];
  printReceipt: PrintServices['printReceipt'];
  printPrecheck: PrintServices['printPrecheck'];
  printShiftReport: PrintServices['printShiftReport'];
  recordPrinterResults: (results: PrinterResult[]) => void;
  tillOps: unknown | null;
  outboxCounts: OutboxCounts | null;
  syncError: string | null;
  syncVersion: number;
  syncNow: () => Promise<void>;
  outbox: unknown | null;
  shiftSignal: { emit: () => void; subscribe: (listener: () => void) => () => void };
  stations: readonly MenuStation[];
  photos: PhotoStore | null;
  instant: boolean;
  pendingSince: (orderId: string) => number | null;
}

const Ctx = createContext<AppContext | null>(null);

export function useApp(): AppContext {
  const v = useContext(Ctx);
  if (!v) throw new Error('useApp outside AppProvider');
  return v;
}

// The context's provider alone, for tests of screens over a context of their own.
export const AppContextProvider = Ctx.Provider;

// The context when inside an AppProvider, else null (the page root also renders without one).
export function useAppOptional(): AppContext | null {
  return useContext(Ctx);
}

export function useConnection(): ConnectionStatus {
  const { subscribeConnection, getConnection } = useApp();
  return useSyncExternalStore(subscribeConnection, getConnection);
}

export function useStamps(): Record<string, FreshnessStamp> {
  const { subscribeStamps, getStamps } = useApp();
  return useSyncExternalStore(subscribeStamps, getStamps);
}

function holder<T>(initial: T) {
  let value = initial;
  return { get: () => value, set: (v: T) => void (value = v) };
}

// The operator holder: the operations engine's callbacks, asked for with need().
function operatorHolder() {
  const h = holder<unknown | null>(null);
  return {
    ...h,
    need() {
      const v = h.get();
      if (v === null) throw new Error(texts().app.errors.starting);
      return v;
    },
  };
}

function normalizeConfig(c: AppConfig): AppConfig {
  return { ...c, language: normalizeLanguage(c.language), fullscreen: c.fullscreen ?? null };
}

const SEAL_ISSUES_KEY = 'pass_seal_error';

export interface AppProviderProps {
  native: NativeApi;
  insideApp: boolean;
  children?: ReactNode;
  log?: PageLog;
  perf?: PerfSink;
  // The recorder telemetry reads its reports from (the page's own by default).
  recorder?: PerfRecorder;
  timings?: Partial<AppTimings>;
  now?: () => number;
}

export function AppProvider(props: AppProviderProps) {
  const { native, insideApp } = props;
  const timings = { ...DEFAULT_TIMINGS, ...props.timings };
  const now = props.now ?? Date.now;
  const recorder = props.recorder ?? perfRecorder;
  const perf = useMemo(() => props.perf ?? perfSinkOf(recorder), [props.perf, recorder]);
  const log = useMemo<PageLog>(
    () =>
      props.log ?? {
        info: (source, message) => logInfo(source, message),
        warn: (source, message) => logWarn(source, message),
      },
    [props.log],
  );

  const [phase, setPhase] = useState<AppPhase>('boot');
  const [config, setConfigState] = useState<AppConfig>(DEFAULT_CONFIG);
  const [server, setServer] = useState<string | null>(null);
  const [session, setSession] = useState<StaffSession | null>(null);
  const [localSession, setLocalSession] = useState(false);
  const [staffNotice, setStaffNotice] = useState<string | null>(null);
  const [unpairedNotice, setUnpairedNotice] = useState(false);
  const [bootIssue, setBootIssue] = useState<BootIssue | null>(null);
  const [bootAttempt, setBootAttempt] = useState(0);
  const [sealIssues, setSealIssues] = useState<SealIssue[]>([]);

  // Holders read synchronously outside the render cycle.
  const refs = useRef<{
    config: AppConfig;
    session: StaffSession | null;
    phase: AppPhase;
    server: ServerApi | null;
    unpairing: boolean;
    // Raised by every pairing and unpairing: a seal begun before records nothing after.
    pairingEpoch: number;
    booting: boolean;
    heardRevoked: string | null;
  } | null>(null);
  if (refs.current === null) {
    refs.current = {
      config: DEFAULT_CONFIG,
      session: null,
      phase: 'boot',
      server: null,
      unpairing: false,
      pairingEpoch: 0,
      booting: true,
      heardRevoked: null,
    };
  }
  const r = refs.current;

  // Services built once.
  const services = useMemo(() => {
    const tracker = createConnectionTracker(now);
    const cache = insideApp ? storeCache(native.localStore) : memoryCache();
    const stamps = freshnessStamps();
    return {
      // Reference answers: fetch times in the recorder, every fresh answer marks its stamp.
      refTracker: createReferenceTracker({
        record: (name, ms, fields) => recorder.record(name, ms, fields),
        onFresh: (kind: TrackerKind, at) => stamps.mark(STAMP_OF[kind], { fetchedAt: at, fromCache: false }),
        now,
      }),
      tracker,
      readConnection: stableConnectionSnapshot(tracker.get),
      cache,
      wip: createWip(cache),
      stamps,
      token: holder<string | null>(null),
      localFlag: holder(false),
      claimFlag: holder(false),
      operator: operatorHolder(),
      signer: signerHolder(),
      configQueue: serialQueue(),
      // Background seals by pass handle, until they settle.
      sealing: new Map<string, Promise<void>>(),
      sealQueue: serialQueue(),
      shiftSignal: signal(),
      // Printer results of the window's own printing, folded into printStatus once it exists.
      results: holder<(results: PrinterResult[]) => void>(noop),
      sender: holder<OutboxSender | null>(null),
      // The latest `instant` value, for the engine.
      instant: holder(false),
      // The latest cached menu, its stations and the location's time zone, read at call time.
      menu: holder<unknown>(null),
      stations: holder<readonly MenuStation[]>(NO_STATIONS),
      timeZone: holder<string | null>(null),
      // The telemetry report schedule, shared by the extras and the window loop's heartbeat.
      reports: telemetryReports(recorder),
      printReport: changeReporter('print', 'printing again'),
    };
  }, []);
  const till = useMemo(
    () =>
      createTillServices({
        native,
        insideApp,
        cache: services.cache,
        config: () => r.config,
        stations: () => services.stations.get(),
        menu: () => services.menu.get(),
        timeZone: () => services.timeZone.get(),
        // Instant mode with the native sync and printing: kitchen tickets go through the native
        // print path, which journals them, so the native print loop never prints them again.
        nativeKitchen: () => services.instant.get(),
        organisationName: () => r.session?.organization.name ?? null,
        member: () => {
          const s = r.session;
          return s ? { membershipId: s.membershipId, name: s.user.name, key: services.signer.get() } : null;
        },
        onResults: (results) => services.results.get()(results),
        onPerf: (mark, ms) => perf.time?.(mark, ms),
        warn: (message) => log.warn('print', message),
        now,
      }),
    [services],
  );
  const { tracker, cache, token, localFlag, signer } = services;

  const goPhase = useCallback(
    (p: AppPhase) => {
      r.phase = p;
      setPhase(p);
    },
    [r],
  );

  // The server client: rebuilt when the address changes, none unless it passes the https check.
  const api = useMemo(() => {
    if (server === null || !checkServerUrl(server).ok) return null;
    return createServerApi({
      baseUrl: server,
      transport: nativeTransport(native.netRequest, perf),
      streamFetch: nativeStreamFetch({
        insideApp,
        channel: native.channel,
        open: native.netStreamOpen,
        close: native.netStreamClose,
        lent: native.fallbackLent,
        fetch: (...a) => fetch(...a),
        ...(perf ? { perf } : {}),
      }),
      getStaffToken: token.get,
      connection: tracker,
      ...(perf ? { perf } : {}),
    });
  }, [server, native, insideApp, perf, token, tracker]);
  r.server = api;

  // The screens' server client mirrors its answers into the till's copy; the engine writes
  // through it.
  const wired = useMemo(
    () =>
      api === null
        ? null
        : till.forServer(api, {
            signal: services.shiftSignal,
            stamps: services.stamps,
            connection: tracker.get,
            isLocalSession: localFlag.get,
            locationId: () => r.session?.locationId ?? '',
            instant: () => services.instant.get(),
            queued: () => {
              const sender = services.sender.get();
              if (sender) {
                sender.wake();
                void sender.refreshCounts().catch(noop);
              } else {
                void native.syncWake().catch(noop);
              }
            },
          }),
    [api, till, services, tracker, localFlag, r, native],
  );

  // The screens' client: the till's copy answers while the server cannot be reached, references
  // go through the tracker, and writes wait for a plainly online till.
  const menuSeen = useRef<(menu: unknown) => void>(noop);
  const layer = useMemo(() => {
    if (wired === null) return null;
    const outbox = till.outbox;
    return offlineReadLayer(wired.api, {
      cache,
      connection: tracker,
      stamps: services.stamps,
      isLocalSession: localFlag.get,
      ...(outbox ? { unsentOrders: (locationId: string) => outbox.unsentOrders(locationId) } : {}),
      onMenu: (menu) => menuSeen.current(menu),
      refs: services.refTracker,
      now,
    });
  }, [wired, till, cache, tracker, services, localFlag, now]);
  // Another server client starts without the former one's reference answers.
  useEffect(() => {
    services.refTracker.clear();
  }, [api, services]);

  // ---- settings ----

  // Never saves a record it did not read: each change reads the settings again and changes that.
  const updateConfig = useCallback(
    (change: (old: AppConfig) => AppConfig) =>
      services.configQueue(async () => {
        const next = change(await native.configGet());
        // The page shows the language as applied; the file keeps what was chosen (null until then).
        r.config = normalizeConfig(next);
        setConfigState(r.config);
        await native.configSet(next);
      }),
    [services, native, r],
  );

  const setLanguage = useCallback(
    async (l: Language) => {
      applyLanguage(l);
      await updateConfig((c) => ({ ...c, language: l }));
    },
    [updateConfig],
  );

  // ---- seal issues ----

  const changeSealIssues = useCallback(
    (membershipId: string, issue: SealIssue | null, epoch: number) =>
      services.sealQueue(async () => {
        if (epoch !== r.pairingEpoch) return;
        const list = readSealIssues(await cache.getMeta(SEAL_ISSUES_KEY)).filter((e) => e.membershipId !== membershipId);
        if (issue) list.push(issue);
        if (epoch !== r.pairingEpoch) return;
        await cache.setMeta({ [SEAL_ISSUES_KEY]: list.length === 0 ? null : JSON.stringify(list) });
        setSealIssues(list);
      }).catch(noop),
    [services, cache, r],
  );

  const clearSealIssues = useCallback(() => {
    r.pairingEpoch += 1;
    void services.sealQueue(() => cache.setMeta({ [SEAL_ISSUES_KEY]: null })).catch(noop);
    setSealIssues([]);
  }, [services, cache, r]);

  useEffect(() => {
    let live = true;
    cache.getMeta(SEAL_ISSUES_KEY).then(
      (text) => live && setSealIssues(readSealIssues(text)),
      noop,
    );
    return () => {
      live = false;
    };
  }, [cache]);

  // ---- session ----

  const startSessionAs = useCallback(
    (record: StaffSession, local: boolean) => {
      r.session = record;
      perf?.begin?.('login.ready');
      localFlag.set(local);
      setLocalSession(local);
      token.set(local ? null : record.sessionToken);
      setSession(record);
      setStaffNotice(null);
      goPhase('main');
    },
    [r, perf, localFlag, token, goPhase],
  );

  const startSession = useCallback((record: StaffSession) => startSessionAs(record, false), [startSessionAs]);

  const endSession = useCallback(
    (notice?: string | null, options?: { logout?: boolean }) => {
      const had = r.session;
      r.session = null;
      setSession(null);
      signer.set(null);
      const wasLocal = localFlag.get();
      localFlag.set(false);
      setLocalSession(false);
      setStaffNotice(notice ?? null);
      if (r.phase === 'main') goPhase('staff');
      const client = r.server;
      if (had && client && !wasLocal && (!notice || options?.logout === true)) {
        void client.logout().catch(noop);
      }
      token.set(null);
    },
    [r, signer, localFlag, goPhase, token],
  );

  const sealPass = useCallback(
    async (answer: LoginAnswer, pin: string) => {
      const epoch = r.pairingEpoch;
      const pass = answer.offlinePass ?? null;
      const client = r.server;
      try {
        const [storedId, rosterEntry] = await Promise.all([
          cache.getMeta('device_id'),
          cache.getRef('roster').catch(() => null),
        ]);
        let deviceId = storedId;
        if (!deviceId && pass && client) {
          const me = await client.deviceMe();
          deviceId = me.device.id;
          if (epoch === r.pairingEpoch) {
            const code = me.device.tillCode;
            await cache.setMeta({
              device_id: deviceId,
              till_code: code === null || code === undefined ? null : String(code),
            });
          }
        }
        if (!pass) return;
        if (!deviceId) throw new Error(texts().app.errors.noDeviceId);
        const roster = rosterEntry?.payload as { staff?: Array<{ membershipId?: unknown; pinVersion?: unknown }> } | undefined;
        const member = roster?.staff?.find((s) => s.membershipId === answer.membershipId);
        const input = {
          membershipId: answer.membershipId,
          name: answer.user.name,
          grants: answer.grants,
          passId: pass.passId,
          pinVersion: typeof member?.pinVersion === 'number' ? member.pinVersion : null,
          expiresAt: expiryMs(pass.expiresAt),
          deviceId,
        };
        if (!pass.handle) return;
        if (epoch !== r.pairingEpoch) return;
        let timer: ReturnType<typeof setTimeout> | undefined;
        const limit = new Promise<never>((_, reject) => {
          timer = setTimeout(
            () => reject(new Error(texts().app.errors.sealTimeout(Math.round(SEAL_LIMIT_MS / 1000)))),
            timings.sealLimitMs,
          );
        });
        try {
          await Promise.race([native.passSeal(input, pin, pass.handle), limit]);
        } finally {
          clearTimeout(timer);
        }
        await changeSealIssues(answer.membershipId, null, epoch);
      } catch (e) {
        const reason = e instanceof Error && e.message ? e.message : texts().app.errors.unknown;
        await changeSealIssues(
          answer.membershipId,
          { membershipId: answer.membershipId, name: answer.user.name, reason, at: now() },
          epoch,
        );
      }
    },
    [r, cache, native, changeSealIssues, timings.sealLimitMs, now],
  );

  const loginOnline = useCallback(
    async (membershipId: string, pin: string) => {
      const client = r.server;
      if (!client) throw new Error(texts().app.errors.notPaired);
      const answer = await client.login(membershipId, pin);
      cache
        .setMeta({
          session_template: JSON.stringify({ organization: answer.organization, locationId: answer.locationId }),
          location_id: answer.locationId,
        })
        .catch(noop);
      const pass = answer.offlinePass ?? null;
      let next: OfflineSigner | null = null;
      try {
        // Releasing the opened pass waits for its seal, so a lock right after the login does
        // not leave the member without an offline pass.
        if (pass?.handle) {
          next = nativeSigner(pass.passId, pass.handle, {
            passSign: native.passSign,
            passRelease: (h) => (services.sealing.get(h) ?? Promise.resolve()).then(() => native.passRelease(h)),
          });
        }
        else if (pass?.secret) next = await pageSigner(pass.passId, pass.secret);
      } catch {
        next = null;
      }
      if (pass) delete pass.secret;
      signer.set(next);
      const { offlinePass: _dropped, ...record } = answer;
      startSessionAs(record, false);
      const sealed = sealPass(answer, pin);
      const handle = pass?.handle;
      if (handle) {
        services.sealing.set(
          handle,
          sealed.finally(() => services.sealing.delete(handle)),
        );
      }
    },
    [r, cache, native, signer, startSessionAs, sealPass, services],
  );

  const loginOffline = useCallback(
    async (membershipId: string, pin: string) => {
      const [deviceId, templateText] = await Promise.all([cache.getMeta('device_id'), cache.getMeta('session_template')]);
      const template = readTemplate(templateText);
      if (!deviceId || !template) throw new Error(texts().app.errors.neverOnline);
      const answer = (await native.passOpen(membershipId, pin, deviceId)) as PassOpenAnswer;
      if (answer?.status !== 'ok' || !answer.handle || !answer.passId) {
        throw new Error(passCheckText(answer ?? { status: '' }));
      }
      signer.set(nativeSigner(answer.passId, answer.handle, native));
      startSessionAs(offlineSession(membershipId, answer, template, now()), true);
    },
    [r, cache, native, signer, startSessionAs, now],
  );

  // The local session becomes a server session when the connection returns. The answer applies
  // only while the same local session is still open.
  const resume = useCallback(async () => {
    const opened = r.session;
    const held = signer.get();
    const client = r.server;
    if (!opened || !held || !client || !localFlag.get()) return;
    const offsetText = await cache.getMeta('server_offset_ms').catch(() => null);
    const offset = Number(offsetText);
    const ts = new Date(now() + (offsetText !== null && Number.isFinite(offset) ? offset : 0)).toISOString();
    const still = () => r.session === opened && localFlag.get() && signer.get() === held;
    try {
      const proof = await held.sign(`resume:${ts}`);
      const answer = await client.resume({ passId: held.passId, ts, proof });
      if (!still()) return;
      const { offlinePass: _dropped, ...record } = answer;
      startSessionAs(record, false);
    } catch (e) {
      if (e instanceof NetworkError || !still()) return;
      endSession(texts().app.errors.backOnline);
    }
  }, [r, signer, localFlag, cache, now, startSessionAs, endSession]);

  // ---- pairing ----

  const unpair = useCallback(
    async (reason: 'user' | 'rejected', options?: { force?: boolean }): Promise<UnpairResult> => {
      if (reason === 'rejected' && r.unpairing) return { allowed: true };
      const force = options?.force === true;
      let revokedOnServer = false;
      if (reason === 'user') {
        const counts = insideApp
          ? ((await native.localStore.outboxCounts()) as { pending: number; errors: number })
          : { pending: 0, errors: 0 };
        const guard = unpairGuard(counts, await services.wip.all());
        const refusal = guard.allowed ? { unsent: 0, takenOrders: 0, takenSum: 0 } : guard;
        if (!guard.allowed && !force) return guard;
        if (!guard.allowed) {
          log.warn(
            'unpair',
            `forced by a manager with ${guard.unsent} unsent operations and ${guard.takenOrders} unfinished paid orders (saved to a file first)`,
          );
        }
        const client = r.server;
        if (client) {
          r.unpairing = true;
          try {
            await client.revokeDevice();
            revokedOnServer = true;
            log.info('unpair', 'the key was revoked on the server');
          } catch (e) {
            if (e instanceof HttpError && e.status === 401) {
              revokedOnServer = true;
            } else if (force) {
              const message = e instanceof Error ? e.message : String(e);
              log.warn(
                'unpair',
                `forced without revoking the key on the server (${message}): it stays in the panel until revoked there`,
              );
            } else {
              r.unpairing = false;
              return {
                allowed: false,
                notRevoked: true,
                unsent: refusal.unsent,
                takenOrders: refusal.takenOrders,
                takenSum: refusal.takenSum,
              };
            }
          }
        }
      } else {
        try {
          const counts = (await native.localStore.outboxCounts()) as { pending: number; errors: number };
          const n = (counts.pending ?? 0) + (counts.errors ?? 0);
          if (n > 0) log.warn('unpair', `the server rejected the token with ${n} operations unsent`);
        } catch {
          // counts unknown: no line
        }
      }
      await native.deviceForget().catch(noop);
      await native.passClear().catch(noop);
      clearSealIssues();
      r.server = null;
      setServer(null);
      signer.set(null);
      // A refused key also ends the session's token and local flag; no logout is sent.
      token.set(null);
      localFlag.set(false);
      setLocalSession(false);
      r.session = null;
      setSession(null);
      setUnpairedNotice(reason === 'rejected');
      goPhase('pairing');
      return { allowed: true, revokedOnServer };
    },
    [r, insideApp, native, services, log, clearSealIssues, signer, token, localFlag, goPhase],
  );

  const completePairing = useCallback(
    async (address: string) => {
      r.unpairing = false;
      await native.passClear().catch(noop);
      clearSealIssues();
      // The former pairing's device number must not seal a new login.
      await cache.setMeta({ device_id: null, till_code: null }).catch(noop);
      await updateConfig((c) => ({ ...c, serverUrl: address }));
      setServer(address);
      setUnpairedNotice(false);
      goPhase(r.config.autostartOffered ? 'staff' : 'autostart');
    },
    [r, native, cache, clearSealIssues, updateConfig, goPhase],
  );

  const finishAutostartOffer = useCallback(async () => {
    await updateConfig((c) => ({ ...c, autostartOffered: true }));
    goPhase('staff');
  }, [updateConfig, goPhase]);

  // ---- device refusals: listened to before the boot reads the device state ----

  const unpairRef = useRef(unpair);
  unpairRef.current = unpair;
  const listening = useRef<Promise<unknown> | null>(null);
  const onRefused = useCallback(
    (why: string) => {
      log.warn('unpair', `the server refused the device key (${why})`);
      if (r.booting) {
        r.heardRevoked = why;
        return;
      }
      void unpairRef.current('rejected').catch(noop);
    },
    [log, r],
  );
  useEffect(() => {
    let stopped = false;
    let stop: (() => void) | null = null;
    listening.current = native
      .onDeviceRevoked((reason: never) => onRefused(String(reason ?? '')))
      .then((off) => {
        if (stopped) off();
        else stop = off;
      })
      .catch(noop);
    return () => {
      stopped = true;
      stop?.();
    };
  }, [native, onRefused]);

  // ---- boot ----

  useEffect(() => {
    let cancelled = false;
    const sleep = (ms: number) => new Promise((res) => setTimeout(res, ms));
    r.booting = true;
    void (async () => {
      let read: AppConfig;
      try {
        read = await native.configGet();
      } catch {
        read = DEFAULT_CONFIG;
      }
      if (cancelled) return;
      const c = normalizeConfig(read);
      applyLanguage(normalizeLanguage(c.language));
      r.config = c;
      setConfigState(c);
      const snapshot = native.bootCache.whole();
      if (snapshot?.lite) setLite(snapshot.lite);
      else {
        native.liteState(c.liteMode).then((a) => {
          if (a && typeof a === 'object') setLite(a as LiteState);
          const on = (a as { on?: boolean } | null)?.on === true;
          if (on) document.documentElement.setAttribute('data-lite', '');
          else document.documentElement.removeAttribute('data-lite');
        }, noop);
      }
      if (bootAttempt === 0 && c.stub?.enabled) {
        void native.stubStart(c.stub.port).catch(noop);
      }
      await listening.current;
      for (;;) {
        if (cancelled) return;
        const fromSnapshot = native.bootCache.holds('device');
        let status: { paired?: boolean; server?: string | null; revoked?: string | null };
        try {
          status = (await native.deviceStatus()) as typeof status;
        } catch (e) {
          if (cancelled) return;
          const message = e instanceof Error ? e.message : String(e);
          const waiting = message.startsWith(KEYSTORE_WAITING_TEXT);
          setBootIssue({ message, waiting });
          if (!waiting) return;
          await sleep(timings.keystoreRetryMs);
          continue;
        }
        if (cancelled) return;
        setBootIssue(null);
        const address = status?.paired ? (status.server ?? null) : null;
        const refused = typeof status?.revoked === 'string' ? status.revoked : r.heardRevoked;
        r.booting = false;
        if (refused !== null) {
          // A refusal seen before the page listened, or while it booted, is the refusal event.
          r.heardRevoked = null;
          await unpairRef.current('rejected').catch(noop);
          return;
        }
        setServer(address);
        goPhase(address !== null && checkServerUrl(address).ok ? 'staff' : 'pairing');
        if (fromSnapshot && address !== null) {
          // The snapshot may predate a refusal sent before the page listened: ask once more.
          try {
            const again = (await native.till('device_status')) as { revoked?: string | null };
            if (!cancelled && typeof again?.revoked === 'string') onRefused(again.revoked);
          } catch {
            // the next heartbeat tells again
          }
        }
        return;
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [bootAttempt]);

  // A retry shows the check again (not the old failure) until the new attempt answers.
  const retryBoot = useCallback(() => {
    setBootIssue(null);
    setBootAttempt((n) => n + 1);
  }, []);

  // ---- roster: fetched on the login screen whenever the till is online ----

  const connection = useSyncExternalStore(tracker.subscribe, services.readConnection);
  // The roster kept for the login tiles and handed to the offline passes.
  const handleRoster = useCallback(
    (value: unknown) => {
      const roster = value as Awaited<ReturnType<ServerApi['roster']>> | null;
      if (!roster || !Array.isArray(roster.staff)) return;
      cache.putRef('roster', roster, now()).catch(noop);
      native
        .passApplyRoster(
          roster.staff.map((s) => ({ membershipId: s.membershipId, name: s.name, grants: s.grants, pinVersion: s.pinVersion })),
        )
        .catch(noop);
    },
    [cache, native, now],
  );
  useEffect(() => {
    if (phase !== 'staff' || connection.mode !== 'online' || !api) return;
    let live = true;
    api.roster().then(
      (roster) => {
        if (live) handleRoster(roster);
      },
      noop,
    );
    return () => {
      live = false;
    };
  }, [phase, connection.mode, api, handleRoster]);

  // ---- the native sync: listened to first, then asked; mirrored into the tracker and counts ----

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
      onError: (text) => setSyncError(text),
      onApplied: (applied) => {
        for (const id of applied.orderIds) till.confirmed(id);
        for (const c of applied.confirmed) perf.time?.(`op.confirm:${c.kind}`, c.ms);
        if (applied.shiftTouched) services.shiftSignal.emit();
        setSyncVersion((v) => v + 1);
      },
    });
    services.sender.set(sender);
    void outbox.purge().catch(noop);
    void sender.start();
    return () => {
      sender.stop();
      if (services.sender.get() === sender) services.sender.set(null);
    };
  }, [senderWanted, wired, till, tracker, cache, perf, services]);

  // The window's outbox state for the heartbeat, while the window runs the sync.
  const senderRunning = useRef(false);
  senderRunning.current = senderWanted;
  const windowSyncOf = () => {
    if (!senderRunning.current) return null;
    const c = tracker.get();
    return { pending: c.pending, oldestPendingAt: c.oldestPendingAt, claimPaused: c.mode === 'syncing' && !services.claimFlag.get() };
  };
  const windowSyncRef = useRef(windowSyncOf);
  windowSyncRef.current = windowSyncOf;

  // Leaving offline wakes the window's sender at once.
  const mode = connection.mode;
  useEffect(() => {
    if (mode !== 'offline') services.sender.get()?.wake();
  }, [mode, services]);

  const syncNow = useCallback(async () => {
    if (nativeSync === true) await native.syncWake().catch(noop);
    else await services.sender.get()?.flush();
  }, [nativeSync, native, services]);

  // ---- the order stream, the offline probe, the return of the connection, reference refresh ----

  // The frame's own stream listener: catalog changes invalidate references. With the native sync
  // the native side stores the orders itself; the window's own stream comes with the orders feed.
  const streamWanted =
    layer !== null && session !== null && !localSession && nativeSync !== null && (nativeSync || mode !== 'offline');
  useEffect(() => {
    if (!streamWanted || !layer) return;
    return subscribeOrderStream(layer.orderStream(), {
      onOpen: noop,
      onEvent: (message) => {
        if (message.event === 'catalog') services.refTracker.invalidate(catalogKinds(message.data));
      },
    });
  }, [streamWanted, layer, services]);

  // While the window runs the sync, the server is looked for every 5 s when offline.
  const probeWanted = wired !== null && nativeSync === false;
  useEffect(() => {
    if (!probeWanted || !wired) return;
    return startOfflineProbe(tracker, () => wired.api.deviceMe(), timings.offlineProbeMs);
  }, [probeWanted, wired, tracker, timings.offlineProbeMs]);

  // Leaving offline: every reference is stale and the shift may have changed; entering it pauses
  // print claims until the return has been handled.
  useEffect(() => {
    const offRefs = invalidateOnReturn(tracker, services.refTracker);
    let last = tracker.get().mode;
    const offMode = tracker.subscribe(() => {
      const m = tracker.get().mode;
      if (last === 'offline' && m !== 'offline') services.shiftSignal.emit();
      if (m === 'offline' && last !== 'offline') services.claimFlag.set(false);
      last = m;
    });
    return () => {
      offRefs();
      offMode();
    };
  }, [tracker, services]);

  // The return of the connection, once per entry into "syncing", never two at a time.
  const resumeRef = useRef(resume);
  resumeRef.current = resume;
  useEffect(() => {
    if (!layer) return;
    return startCatchUp(tracker, async () => {
      await resumeRef.current().catch(noop);
      await services.sender.get()?.flush().catch(noop);
      services.claimFlag.set(true);
      printLoop.current?.wake();
      const s = r.session;
      const own = s !== null && !localFlag.get() && s.locationId ? s.locationId : null;
      await Promise.all([
        layer.roster().then(handleRoster),
        ...(own ? [layer.orders(own), layer.currentShift()] : []),
      ]).catch(noop);
    });
  }, [layer, tracker, services, r, localFlag, handleRoster]);

  // References kept fresh for the open server session's location.
  const refreshLocation = layer !== null && session !== null && !localSession ? (session.locationId ?? null) : null;
  useEffect(() => {
    if (!layer || !refreshLocation) return;
    return startReferenceRefresher(layer, refreshLocation, { connection: tracker, onRoster: handleRoster });
  }, [layer, refreshLocation, tracker, handleRoster]);

  // ---- the cached menu: the kitchen stations and the location's time zone ----

  const [stations, setStations] = useState<readonly MenuStation[]>(NO_STATIONS);
  // Told when the time zone was loaded again (the heartbeat extras are tried then).
  const zoneLoaded = useRef<() => void>(noop);
  const reloadZone = useCallback(async () => {
    const stored = await cache.getMeta('location_id').catch(() => null);
    const location = r.session?.locationId || stored || null;
    services.timeZone.set(locationZone(services.menu.get(), location));
    zoneLoaded.current();
  }, [cache, r, services]);
  const adoptMenu = useCallback(
    (menu: unknown) => {
      services.menu.set(menu);
      const next = menuStations(menu);
      if (JSON.stringify(next) !== JSON.stringify(services.stations.get())) {
        services.stations.set(next);
        setStations(next);
      }
      void reloadZone();
    },
    [services, reloadZone],
  );
  menuSeen.current = adoptMenu;
  useEffect(
    () =>
      services.refTracker.subscribe('menu', () => {
        const fresh = services.refTracker.peek('menu', '');
        if (fresh) adoptMenu(fresh.value);
      }),
    [services, adoptMenu],
  );
  // The cached menu, read at mount and whenever the session's location changes (it decides the
  // zone); a menu answered meanwhile is newer and stays.
  const sessionLocation = session?.locationId ?? null;
  useEffect(() => {
    let live = true;
    cache.getRef('menu').then(
      (entry) => {
        if (!live) return;
        if (entry && services.menu.get() === null) adoptMenu(entry.payload);
        else void reloadZone();
      },
      () => live && void reloadZone(),
    );
    return () => {
      live = false;
    };
  }, [sessionLocation, cache, services, adoptMenu, reloadZone]);

  // ---- telemetry: environment, long tasks, lite buckets, the perf log line ----

  const [lite, setLite] = useState<LiteState | null>(null);
  const telemetry = useRef<ReturnType<typeof startTelemetry> | null>(null);
  useEffect(() => {
    const t = startTelemetry({
      recorder,
      fromCache: (kind) => services.stamps.get()[kind]?.fromCache === true,
      systemFacts: async () => {
        const fromSnapshot = native.bootCache.whole()?.system;
        if (fromSnapshot && typeof fromSnapshot === 'object') return fromSnapshot as SystemFacts;
        if (!insideApp) return null;
        return ((await native.systemInfo()) ?? null) as SystemFacts | null;
      },
      browser: browserFacts(),
      ...(insideApp
        ? {
            buckets: {
              read: () => cache.getMeta('lite_perf'),
              write: (json: string) => cache.setMeta({ lite_perf: json }),
            },
          }
        : {}),
      logLine: (line) => log.info('perf', line),
    });
    telemetry.current = t;
    return () => {
      t.stop();
      if (telemetry.current === t) telemetry.current = null;
    };
  }, [recorder, services, native, insideApp, cache, log]);
  useEffect(() => {
    telemetry.current?.setLite(lite);
  }, [lite]);

  // ---- printing: the native print loop's printer states and jobs, and the system printers' health ----

  const [printStatus, setPrintStatus] = useState<PrintStatus>(EMPTY_PRINT_STATUS);
  const [printerHealth, setPrinterHealth] = useState<Record<string, PrinterHealth> | null>(null);
  const recordPrinterResults = useCallback(
    (results: PrinterResult[]) => setPrintStatus((s) => foldResults(s, results, now())),
    [now],
  );
  services.results.set(recordPrinterResults);

  // The saved print templates, read once; the heartbeat answer refreshes them.
  useEffect(() => {
    if (insideApp) void loadSavedTemplates({ get: (key) => cache.getMeta(key) }, till.templates);
  }, [insideApp, cache, till]);

  // The till code and server offset the engine stamps its operations with, read per session.
  useEffect(() => {
    if (session !== null) void till.readMeta();
  }, [session, till]);
  const printingWanted = insideApp && api !== null;
  // A finished print of either loop: folded, its printers reported once per problem, counted.
  const finishedPrint = useCallback(
    (results: PrinterResult[], printed: boolean) => {
      reportPrinters(services.printReport, results, (id) => r.config.printers.find((p) => p.id === id)?.name || id);
      setPrintStatus((s) => {
        const folded = foldResults(s, results, now());
        return printed ? { ...folded, printedCount: folded.printedCount + 1 } : folded;
      });
    },
    [services, r, now],
  );
  useEffect(() => {
    if (!printingWanted) return;
    return followNativePrinting(native, {
      printer: (result) => setPrintStatus((s) => ({ ...s, printers: { ...s.printers, [result.printerId]: result } })),
      job: (results, printed, job) => {
        finishedPrint(results, printed);
        nativeJobEffects(job, { time: (mark, ms) => perf.time?.(mark, ms), report: services.printReport });
      },
      printedCount: (count) => setPrintStatus((s) => (count > s.printedCount ? { ...s, printedCount: count } : s)),
    });
  }, [printingWanted, native, finishedPrint, perf, services]);
  useEffect(() => {
    if (!printingWanted) return;
    return answerRenderRequests(native, (ticket) => till.print.renderAnswerVariants(ticket));
  }, [printingWanted, native, till]);

  // The page's own print loop for the server's print jobs: outside the shell, or when the settings
  // move printing into the window.
  const windowPrinting = wired !== null && (!insideApp || config.printLoopInWindow);
  const printLoop = useRef<{ wake: () => void } | null>(null);
  useEffect(() => {
    if (!windowPrinting || !wired) return;
    const loop = startWindowPrintLoop({
      // The loop's heartbeats are answered like the native ones.
      // A telemetry report that is due rides along; a failed heartbeat keeps it for a later one.
      api: {
        ...wired.api,
        heartbeat: async (body: unknown) => {
          const report = services.reports.take();
          let answer: unknown;
          try {
            answer = await wired.api.heartbeat(report ? { ...(body as object), perf: report.report } : body);
          } catch (e) {
            report?.rollback();
            throw e;
          }
          if (report) {
            report.commit();
            services.reports.sent();
          }
          onHeartbeatRef.current(answer);
          return answer;
        },
      },
      heartbeatExtras: () => {
        const w = windowSyncRef.current();
        const zone = services.timeZone.get();
        return {
          ...(w ? { outboxPending: w.pending, oldestPendingAt: isoOrNull(w.oldestPendingAt) } : {}),
          ...(zone ? { printContext: { timeZone: zone, stationCount: services.stations.get().length } } : {}),
        };
      },
      getPrinters: () => r.config.printers,
      stationCount: () => services.stations.get().length,
      print: (printer, lines) => native.printDocument(printer, lines, 'kitchen_ticket'),
      render: (ticket, width, header) =>
        renderTicketForPrinter(ticket, width, header, { store: till.templates, timeZone: services.timeZone.get() }),
      appVersion: 'desktop 1.0.0',
      onEvent: (event) => {
        if (event.type === 'printed' || event.type === 'failed') finishedPrint(event.results, event.type === 'printed');
      },
      onUnauthorized: () => void unpairRef.current('rejected').catch(noop),
      paused: () => tracker.get().mode === 'syncing' && !services.claimFlag.get(),
      skipHeartbeat: insideApp,
      ...(insideApp
        ? {
            alreadyPrinted: (key: string) => native.localStore.journalPrinted(key),
            journalPut: (entry: unknown) => native.localStore.journalPut(entry),
          }
        : {}),
    });
    printLoop.current = loop;
    void reloadZone();
    return () => {
      loop.stop();
      if (printLoop.current === loop) printLoop.current = null;
    };
  }, [windowPrinting, wired, insideApp, native, till, r, tracker, services, finishedPrint, reloadZone]);
  // A changed printer list wakes both print loops.
  const printersKey = JSON.stringify(config.printers);
  const firstPrinters = useRef(true);
  useEffect(() => {
    if (firstPrinters.current) {
      firstPrinters.current = false;
      return;
    }
    printLoop.current?.wake();
    if (insideApp) native.printLoopWake().catch(noop);
  }, [printersKey, insideApp, native]);

  // ---- menu photos: one store per window, over the native photo cache ----

  const [photos, setPhotos] = useState<PhotoStore | null>(null);
  useEffect(() => {
    const store = createPhotoStore({ native, insideShell: insideApp, online: () => tracker.get().mode === 'online', now });
    setPhotos(store);
    return () => {
      store.dispose();
      setPhotos(null);
    };
  }, [native, insideApp, tracker, now]);

  // ---- heartbeat: its answers, the page's extras, instant mode ----

  const [instantFlag, setInstantFlag] = useState(false);
  const instantFlagRef = useRef(false);
  const setInstant = useCallback((on: boolean) => {
    instantFlagRef.current = on;
    setInstantFlag(on);
  }, []);
  useEffect(() => {
    let live = true;
    cache.getMeta('instant_actions').then((v) => live && v === '1' && setInstant(true), noop);
    return () => {
      live = false;
    };
  }, [cache, setInstant]);
  const onHeartbeat = useCallback(
    (value: unknown) =>
      handleHeartbeat(value, {
        instant: () => instantFlagRef.current,
        setInstant,
        metaSet: (entries) => cache.setMeta(entries),
        refreshTemplates: (revision) => {
          const client = wiredRef.current;
          if (!client) return Promise.resolve(false);
          return refreshTemplates(revision, {
            fetch: () => client.api.printTemplates(),
            meta: { set: (key, value) => cache.setMeta({ [key]: value }) },
            store: till.templates,
          });
        },
        revisions: (revisions) => services.refTracker.setRevisions(revisions as Record<string, string> | undefined),
        info: (source, message) => log.info(source, message),
        now,
      }),
    [setInstant, cache, till, log, now, services],
  );
  const onHeartbeatRef = useRef(onHeartbeat);
  onHeartbeatRef.current = onHeartbeat;
  const wiredRef = useRef(wired);
  wiredRef.current = wired;
  useEffect(() => {
    if (!printingWanted) return;
    const group = listenerGroup();
    void group.hold(native.onDeviceHeartbeat(((p: unknown) => void onHeartbeatRef.current(p)) as (p: never) => void));
    const build = () =>
      heartbeatExtras({
        timeZone: services.timeZone.get(),
        stationCount: services.stations.get().length,
        windowSync: windowSyncRef.current(),
      });
    const extras = followExtras(build, (e) => native.heartbeatExtras(e, false), undefined, () => {
      void telemetryStep({
        reports: services.reports,
        recorder,
        oldestPendingAt: tracker.get().oldestPendingAt,
        extras: build,
        send: (e) => native.heartbeatExtras(e, true),
        now,
      });
    });
    const offTracker = tracker.subscribe(extras.poke);
    zoneLoaded.current = extras.poke;
    return () => {
      group.stop();
      extras.stop();
      offTracker();
      if (zoneLoaded.current === extras.poke) zoneLoaded.current = noop;
    };
  }, [printingWanted, native, tracker, services, recorder, now]);

  const instant = instantFlag && nativeSync === true && !windowPrinting;
  services.instant.set(instant);
  useEffect(() => {
    if (!instant) return;
    native.localStore.numbersRefill(businessDay(now(), services.timeZone.get())).catch(noop);
  }, [instant, native, now, services]);
  const printerList = config.printers;
  useEffect(() => {
    if (!insideApp) return;
    return pollPrinterHealth(
      (p) => native.printerHealth(p),
      printerList,
      (health) => setPrinterHealth((old) => (JSON.stringify(old) === JSON.stringify(health) ? old : health)),
    );
  }, [insideApp, native, printerList]);

  const can = useCallback((right: string, locationId?: string) => canWith(session, right, locationId), [session]);

  const printing = till.print;

  // Under WebDriver only: the order services for the end-to-end tests.
  useEffect(
    () => exposeTillServices({ tillOps: wired?.tillOps, api: wired?.api, outbox: till.outbox, wip: services.wip, can }),
    [wired, till, services, can],
  );

  const value = useMemo<AppContext>(
    () => ({
      phase,
      config,
      updateConfig,
      api: layer,
      session,
      localSession,
      cache,
      refs: services.refTracker,
      getStamps: services.stamps.get,
      subscribeStamps: services.stamps.subscribe,
      sealIssues,
      can,
      staffNotice,
      unpairedNotice,
      bootIssue,
      retryBoot,
      setLanguage,
      completePairing,
      finishAutostartOffer,
      startSession,
      loginOnline,
      loginOffline,
      endSession,
      unpair,
      wip: services.wip,
      connection,
      getConnection: services.readConnection,
      subscribeConnection: tracker.subscribe,
      printStatus,
      printerHealth,
      reprint: printing.reprint,
      printReceipt: printing.printReceipt,
      printPrecheck: printing.printPrecheck,
      printShiftReport: printing.printShiftReport,
      recordPrinterResults,
      tillOps: wired?.tillOps ?? null,
      outboxCounts,
      syncError,
      syncVersion,
      syncNow,
      outbox: till.outbox,
      shiftSignal: services.shiftSignal,
      stations,
      photos,
      instant,
      pendingSince: till.pendingSince,
    }),
    [
      phase, config, updateConfig, api, session, localSession, cache, services, sealIssues, can,
      staffNotice, unpairedNotice, bootIssue, retryBoot, setLanguage, completePairing,
      finishAutostartOffer, startSession, loginOnline, loginOffline, endSession, unpair,
      connection, tracker, outboxCounts, syncError, syncVersion, syncNow, layer, stations,
      printStatus, printerHealth, recordPrinterResults, wired, till, printing, instant, photos,
    ],
  );

  // Under WebDriver only: the end-to-end tests read the context and trigger the resume.
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
    const w = window as unknown as { __tillApp?: unknown };
    w.__tillApp = { get: () => latest.current, resume, orderStream: subscribeOrderStream, server: () => r.server, recorder };
    return () => {
      delete w.__tillApp;
    };
  }, [resume, r, recorder]);

  return (
    <Ctx.Provider value={value}>{props.children}</Ctx.Provider>
  );
}

// The shift signal: screens that show the shift listen; applied batches and returns emit.
function signal() {
  const listeners = new Set<() => void>();
  return {
    emit: () => {
      for (const l of [...listeners]) l();
    },
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
const NO_STATIONS: readonly MenuStation[] = [];

export { OFFLINE_SESSION_MS };
export type { StaffSession };
