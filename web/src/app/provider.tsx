// AppProvider: the page's root. It composes the app-wide services of this folder, each in its own
// file with its contract at the top, and publishes them as AppContext. It holds no state, timer or
// listener of its own: a new service goes into a file of its own (here, or in its screen's folder)
// and is composed below; a service that needs another's value takes it as an argument.
import { useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { logInfo, logWarn } from '../log';
import type { NativeApi } from '../native/api';
import type { StaffSession } from '../native/server-api';
import { perfSinkOf, type PerfSink } from '../native/transport';
import { perfRecorder, type PerfRecorder } from '../perf';
import { useAutomationHooks } from './automation';
import { useBoot } from './boot';
import { useCachedMenu } from './cached-menu';
import { useConnectionReturn } from './connection-return';
import { AppContextProvider, DEFAULT_TIMINGS, LiveConnectionProvider, type AppContext, type AppTimings, type LiveConnection } from './context';
import { useFrameServices, type PageLog } from './frame-services';
import { useHeartbeatWiring } from './heartbeat-wiring';
import { usePairing } from './pairing';
import { usePhase } from './phase';
import { usePhotoStore } from './photo-store';
import { usePrintWiring, usePrinterHealth } from './print-wiring';
import { useRoster } from './roster';
import { useSealIssues } from './seal-issues';
import { useServerClient } from './server-client';
import { OFFLINE_SESSION_MS } from './session';
import { useSettingsRecord } from './settings-record';
import { useStaffSession } from './staff-session';
import { useStreamWiring } from './stream-wiring';
import { useSyncWiring } from './sync-wiring';
import { useTelemetry } from './telemetry-wiring';

export {
  AppContextProvider,
  DEFAULT_TIMINGS,
  useApp,
  useAppOptional,
  useConnection,
  useLiveConnection,
  useStamps,
  type AppContext,
  type AppTimings,
} from './context';
export type { AppPhase } from './phase';
export type { BootIssue } from './boot';
export type { UnpairResult } from './pairing';
export type { PageLog } from './frame-services';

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

  // The order below is the order in which the services' effects start: the device refusal is
  // listened to before the boot reads the device state, the native sync before it is asked, and
  // every holder is written before the services that read it at call time run.
  const { phase, phaseNow, goPhase } = usePhase();
  const settings = useSettingsRecord(native);
  const services = useFrameServices({ native, insideApp, now, recorder, perf, log, config: settings.configNow });
  const { tracker, cache, till } = services;
  const server = useServerClient({ native, insideApp, perf, now, services });
  const { api, wired, layer } = server;
  const seals = useSealIssues(cache);
  const staff = useStaffSession({
    native,
    cache,
    services,
    server: server.serverNow,
    phaseNow,
    goPhase,
    seals,
    perf,
    sealLimitMs: timings.sealLimitMs,
    now,
  });
  const { session, localSession } = staff;
  const pairing = usePairing({
    native,
    insideApp,
    cache,
    wip: services.wip,
    log,
    server,
    clearSealIssues: seals.clear,
    dropSession: staff.dropSession,
    updateConfig: settings.updateConfig,
    configNow: settings.configNow,
    goPhase,
  });
  const boot = useBoot({
    native,
    log,
    keystoreRetryMs: timings.keystoreRetryMs,
    adoptConfig: settings.adopt,
    setServer: server.setServer,
    goPhase,
    unpair: pairing.unpair,
  });
  const connection = useSyncExternalStore(tracker.subscribe, services.readConnection);
  const mode = connection.mode;
  const handleRoster = useRoster({ phase, mode, api, cache, native, now });
  const sync = useSyncWiring({ native, insideApp, perf, log, now, services, cache, session, localSession, wired, mode });
  const streamCursor = useStreamWiring({ cache, perf, log, now, nativeSync: sync.nativeSync });
  useConnectionReturn({
    services,
    layer,
    wired,
    session,
    localSession,
    nativeSync: sync.nativeSync,
    mode,
    offlineProbeMs: timings.offlineProbeMs,
    resume: staff.resume,
    handleRoster,
    cursor: streamCursor,
  });
  const menu = useCachedMenu({ cache, services, sessionLocation: session?.locationId ?? null, zoneRules: insideApp ? native.zoneRules : undefined });
  useTelemetry({ recorder, stamps: services.stamps, native, insideApp, cache, log, lite: boot.lite });
  const print = usePrintWiring({
    native,
    insideApp,
    cache,
    services,
    config: settings.config,
    configNow: settings.configNow,
    api,
    wired,
    windowSync: sync.windowSync,
    reloadZone: menu.reloadZone,
    unpair: pairing.unpair,
    perf,
    now,
  });
  const photos = usePhotoStore(native, insideApp, tracker, now);
  const instant = useHeartbeatWiring({
    native,
    cache,
    services,
    log,
    recorder,
    now,
    wired,
    printingWanted: print.printingWanted,
    windowPrinting: print.windowPrinting,
    nativeSync: sync.nativeSync,
    windowSync: sync.windowSync,
    zoneLoaded: menu.zoneLoaded,
  });
  const printerHealth = usePrinterHealth(native, insideApp, settings.config.printers);

  const { config, updateConfig, setLanguage } = settings;
  const { sealIssues } = seals;
  const { can, staffNotice, startSession, loginOnline, loginOffline, endSession } = staff;
  const { unpairedNotice, unpair, completePairing, finishAutostartOffer } = pairing;
  const { bootIssue, retryBoot } = boot;
  const { outboxCounts, syncError, syncVersion, syncNow } = sync;
  const { printStatus, recordPrinterResults } = print;
  const { stations, timeZone } = menu;
  const printing = till.print;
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
      timeZone,
      photos,
      instant,
      pendingSince: till.pendingSince,
    }),
    [
      phase, config, updateConfig, session, localSession, cache, services, sealIssues, can,
      staffNotice, unpairedNotice, bootIssue, retryBoot, setLanguage, completePairing,
      finishAutostartOffer, startSession, loginOnline, loginOffline, endSession, unpair,
      connection, tracker, outboxCounts, syncError, syncVersion, syncNow, layer, stations, timeZone,
      printStatus, printerHealth, recordPrinterResults, wired, till, printing, instant, photos,
    ],
  );

  // The window's print state as the documents test hook sees it (one object per frame).
  const docsPrintState = useMemo(
    () => ({ templates: till.templates, stations: services.stations, timeZone: services.timeZone }),
    [till, services],
  );
  useAutomationHooks({
    value,
    tillOps: wired?.tillOps,
    api: wired?.api,
    outbox: till.outbox,
    wip: services.wip,
    can,
    resume: staff.resume,
    server: server.serverNow,
    recorder,
    native,
    print: docsPrintState,
  });

  const liveConnection = useMemo<LiveConnection>(() => ({ get: tracker.get, subscribe: tracker.subscribe }), [tracker]);

  return (
    <AppContextProvider value={value}>
      <LiveConnectionProvider value={liveConnection}>{props.children}</LiveConnectionProvider>
    </AppContextProvider>
  );
}

export { OFFLINE_SESSION_MS };
export type { StaffSession };
