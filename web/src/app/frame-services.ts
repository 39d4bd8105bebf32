// The frame's services built once per page: the connection tracker, the local cache and its
// freshness stamps, the reference tracker, the work-in-progress store, the shift signal, the
// telemetry report schedule and the till's order and print services.
// Owns: those services, and the holders through which one service reads another's latest value at
// call time (each holder names its one writer below). Listens to nothing and tears nothing down:
// the services that run (loops, listeners) are started and stopped by the hooks that use them.
import { useMemo } from 'react';
import { changeReporter } from '../log';
import type { NativeApi } from '../native/api';
import type { AppConfig } from '../native/config';
import { createConnectionTracker, stableConnectionSnapshot } from '../native/connection';
import { freshnessStamps, memoryCache, storeCache } from '../native/local-cache';
import type { StaffSession } from '../native/server-api';
import type { PerfSink } from '../native/transport';
import { STAMP_OF, createReferenceTracker, savingChangedRefs, type OutboxSender, type TrackerKind } from '../orders';
import type { PerfRecorder } from '../perf';
import type { PrinterResult } from './print-status';
import type { MenuStation } from './references';
import { signerHolder } from './session';
import { telemetryReports } from './telemetry';
import { createTillServices } from './till-services';
import { createWip } from './wip';

export interface PageLog {
  info(source: string, message: string): void;
  warn(source: string, message: string): void;
}

export interface Holder<T> {
  get: () => T;
  set: (v: T) => void;
}

export function holder<T>(initial: T): Holder<T> {
  let value = initial;
  return { get: () => value, set: (v: T) => void (value = v) };
}

export interface ShiftSignal {
  emit: () => void;
  subscribe: (listener: () => void) => () => void;
}

// The shift signal: screens that show the shift listen; applied batches and returns emit.
function signal(): ShiftSignal {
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

export const NO_STATIONS: readonly MenuStation[] = [];

const noop = () => {};

export interface FrameServiceDeps {
  native: NativeApi;
  insideApp: boolean;
  now: () => number;
  recorder: PerfRecorder;
  perf: PerfSink;
  log: PageLog;
  // The settings record at call time.
  config: () => AppConfig;
}

function buildServices(d: FrameServiceDeps) {
  const { native, insideApp, now, recorder } = d;
  const tracker = createConnectionTracker(now);
  const cache = insideApp ? savingChangedRefs(storeCache(native.localStore)) : memoryCache();
  const stamps = freshnessStamps();
  const built = {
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
    // The open staff session and how it signs (written by the staff session).
    session: holder<StaffSession | null>(null),
    token: holder<string | null>(null),
    localFlag: holder(false),
    signer: signerHolder(),
    // Print claims may run again once the return of the connection was handled (connection return).
    claimFlag: holder(false),
    shiftSignal: signal(),
    // Printer results of the window's own printing, folded into printStatus once it exists
    // (print wiring).
    results: holder<(results: PrinterResult[]) => void>(noop),
    // The window's outbox sender while the window runs the sync (sync wiring).
    sender: holder<OutboxSender | null>(null),
    // The latest `instant` value, for the engine (heartbeat wiring).
    instant: holder(false),
    // The latest cached menu, its stations and the location's time zone, read at call time
    // (cached menu).
    menu: holder<unknown>(null),
    stations: holder<readonly MenuStation[]>(NO_STATIONS),
    timeZone: holder<string | null>(null),
    // Answers once the zone of the newest menu is known (its rules installed), for what needs the
    // location's day before the first screen has rendered with it (cached menu).
    zoneSettled: holder<() => Promise<void>>(() => Promise.resolve()),
    // Told of every menu the screens' client answers (cached menu).
    menuSeen: holder<(menu: unknown) => void>(noop),
    // The window's own print loop while it runs (print wiring).
    windowLoop: holder<{ wake: () => void } | null>(null),
    // Told of every heartbeat answer of the window's print loop (heartbeat wiring).
    heartbeatAnswer: holder<(answer: unknown) => void>(noop),
    // The telemetry report schedule, shared by the extras and the window loop's heartbeat.
    reports: telemetryReports(recorder),
    printReport: changeReporter('print', 'printing again'),
    // The window's sending failures, logged once while they last and their end once.
    syncReport: changeReporter('sync', 'sending again'),
  };
  const till = createTillServices({
    native,
    insideApp,
    cache,
    config: d.config,
    stations: () => built.stations.get(),
    menu: () => built.menu.get(),
    timeZone: () => built.timeZone.get(),
    settledZone: async () => {
      await built.zoneSettled.get()();
      return built.timeZone.get();
    },
    // Instant mode with the native sync and printing: kitchen tickets go through the native
    // print path, which journals them, so the native print loop never prints them again.
    nativeKitchen: () => built.instant.get(),
    organisationName: () => built.session.get()?.organization.name ?? null,
    member: () => {
      const s = built.session.get();
      return s ? { membershipId: s.membershipId, name: s.user.name, key: built.signer.get() } : null;
    },
    onResults: (results) => built.results.get()(results),
    onPerf: (mark, ms) => d.perf.time?.(mark, ms),
    warn: (message) => d.log.warn('print', message),
    now,
  });
  return { ...built, till };
}

export type FrameServices = ReturnType<typeof buildServices>;

/** The frame's services, built at the first render and kept for the page's life. */
export function useFrameServices(d: FrameServiceDeps): FrameServices {
  return useMemo(() => buildServices(d), []);
}
