// The heartbeat wiring: the answers of the native heartbeat (and of the window print loop's, handed
// in through the frame services) refresh the till's device values, the print templates and the
// reference revisions, and switch instant mode; the page's extras (time zone, station count, the
// window's outbox state) go to the native heartbeat whenever they change, and a due telemetry
// report goes with them. Instant mode is on when the server asks for it, the native side runs the
// sync and printing stays native; then the day's order numbers are refilled.
// Owns: the instant flag (its last value kept in the meta value instant_actions), and writes the
// frame services' instant and heartbeatAnswer holders. Listens to device:heartbeat and to the
// connection tracker while printing natively; tears those down, the extras' timer, and drops the
// meta read that ends after unmount.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import type { NativeApi } from '../native/api';
import type { LocalCache } from '../native/local-cache';
import { businessDay } from '../orders';
import type { PerfRecorder } from '../perf';
import { refreshTemplates } from '../print';
import type { FrameServices, PageLog } from './frame-services';
import { followExtras, handleHeartbeat, heartbeatExtras } from './heartbeat';
import { listenerGroup } from './listeners';
import type { ServerClient } from './server-client';
import type { WindowSync } from './sync-wiring';
import { telemetryStep } from './telemetry';

const noop = () => {};

export interface HeartbeatWiringDeps {
  native: NativeApi;
  cache: LocalCache;
  services: Pick<FrameServices, 'till' | 'tracker' | 'refTracker' | 'heartbeatAnswer' | 'timeZone' | 'stations' | 'reports' | 'instant'>;
  log: PageLog;
  recorder: PerfRecorder;
  now: () => number;
  wired: ServerClient['wired'];
  printingWanted: boolean;
  windowPrinting: boolean;
  nativeSync: boolean | null;
  windowSync: () => WindowSync | null;
  // Called when the time zone was loaded again (cached menu).
  zoneLoaded: MutableRefObject<() => void>;
}

/** Answers whether instant mode is on. */
export function useHeartbeatWiring(d: HeartbeatWiringDeps): boolean {
  const { native, cache, services, log, recorder, now, wired, printingWanted, windowPrinting, nativeSync, windowSync, zoneLoaded } = d;
  const { till, tracker } = services;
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
  const wiredRef = useRef(wired);
  wiredRef.current = wired;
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
  services.heartbeatAnswer.set(onHeartbeat);
  useEffect(() => {
    if (!printingWanted) return;
    const group = listenerGroup();
    void group.hold(native.onDeviceHeartbeat(((p: unknown) => void services.heartbeatAnswer.get()(p)) as (p: never) => void));
    const build = () =>
      heartbeatExtras({
        timeZone: services.timeZone.get(),
        stationCount: services.stations.get().length,
        windowSync: windowSync(),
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
  }, [printingWanted, native, tracker, services, windowSync, zoneLoaded, recorder, now]);

  const instant = instantFlag && nativeSync === true && !windowPrinting;
  services.instant.set(instant);
  useEffect(() => {
    if (!instant) return;
    native.numbersRefill(businessDay(now(), services.timeZone.get())).catch(noop);
  }, [instant, native, now, services]);
  return instant;
}
