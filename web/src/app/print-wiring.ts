// The print wiring: the print status of both print loops and the printers' health.
// - Inside the shell the native print loop prints: the page follows its printer states, jobs and
//   printed count, and answers its render requests.
// - The window's own print loop claims the server's print jobs outside the shell, or when the
//   settings move printing into the window; its heartbeats carry a due telemetry report and their
//   answers go to the heartbeat wiring.
// - The saved print templates are read once.
// - A changed printer list wakes both loops; the system printers' health is polled inside the
//   shell (usePrinterHealth).
// Owns: the print status, the printer health, and the window's print loop (written to the frame
// services' windowLoop holder). Listens to print:printer, print:job and the render requests while
// printing natively; tears those down, the window's loop and the health poll when they are no
// longer wanted, and at unmount.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { NativeApi } from '../native/api';
import type { AppConfig, PrinterConfig } from '../native/config';
import type { LocalCache } from '../native/local-cache';
import type { ServerApi } from '../native/server-api';
import type { PerfSink } from '../native/transport';
import { loadSavedTemplates, renderTicketForPrinter, startWindowPrintLoop } from '../print';
import type { FrameServices } from './frame-services';
import { isoOrNull } from './heartbeat';
import type { UnpairResult } from './pairing';
import {
  EMPTY_PRINT_STATUS,
  answerRenderRequests,
  foldResults,
  followNativePrinting,
  nativeJobEffects,
  pollPrinterHealth,
  reportPrinters,
  type PrintStatus,
  type PrinterHealth,
  type PrinterResult,
} from './print-status';
import type { ServerClient } from './server-client';
import type { WindowSync } from './sync-wiring';

const noop = () => {};

export interface PrintWiringDeps {
  native: NativeApi;
  insideApp: boolean;
  cache: LocalCache;
  services: Pick<
    FrameServices,
    'till' | 'tracker' | 'results' | 'printReport' | 'reports' | 'timeZone' | 'stations' | 'claimFlag' | 'windowLoop' | 'heartbeatAnswer'
  >;
  config: AppConfig;
  configNow: () => AppConfig;
  api: ServerApi | null;
  wired: ServerClient['wired'];
  windowSync: () => WindowSync | null;
  // Loads the location's time zone again (cached menu).
  reloadZone: () => Promise<void>;
  unpair: (reason: 'rejected') => Promise<UnpairResult>;
  perf: PerfSink;
  now: () => number;
}

export function usePrintWiring(d: PrintWiringDeps) {
  const { native, insideApp, cache, services, config, configNow, api, wired, windowSync, reloadZone, perf, now } = d;
  const { till, tracker } = services;
  const unpairRef = useRef(d.unpair);
  unpairRef.current = d.unpair;

  const [printStatus, setPrintStatus] = useState<PrintStatus>(EMPTY_PRINT_STATUS);
  const recordPrinterResults = useCallback(
    (results: PrinterResult[]) => setPrintStatus((s) => foldResults(s, results, now())),
    [now],
  );
  services.results.set(recordPrinterResults);

  // The saved print templates, read once; the heartbeat answer refreshes them.
  useEffect(() => {
    if (insideApp) void loadSavedTemplates({ get: (key) => cache.getMeta(key) }, till.templates);
  }, [insideApp, cache, till]);

  const printingWanted = insideApp && api !== null;
  // A finished print of either loop: folded, its printers reported once per problem, counted.
  const finishedPrint = useCallback(
    (results: PrinterResult[], printed: boolean) => {
      reportPrinters(services.printReport, results, (id) => configNow().printers.find((p) => p.id === id)?.name || id);
      setPrintStatus((s) => {
        const folded = foldResults(s, results, now());
        return printed ? { ...folded, printedCount: folded.printedCount + 1 } : folded;
      });
    },
    [services, configNow, now],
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
          services.heartbeatAnswer.get()(answer);
          return answer;
        },
      },
      heartbeatExtras: () => {
        const w = windowSync();
        const zone = services.timeZone.get();
        return {
          ...(w ? { outboxPending: w.pending, oldestPendingAt: isoOrNull(w.oldestPendingAt) } : {}),
          ...(zone ? { printContext: { timeZone: zone, stationCount: services.stations.get().length } } : {}),
        };
      },
      getPrinters: () => configNow().printers,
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
    services.windowLoop.set(loop);
    void reloadZone();
    return () => {
      loop.stop();
      if (services.windowLoop.get() === loop) services.windowLoop.set(null);
    };
  }, [windowPrinting, wired, insideApp, native, till, configNow, tracker, services, windowSync, finishedPrint, reloadZone]);
  // A changed printer list wakes both print loops.
  const printersKey = JSON.stringify(config.printers);
  const firstPrinters = useRef(true);
  useEffect(() => {
    if (firstPrinters.current) {
      firstPrinters.current = false;
      return;
    }
    services.windowLoop.get()?.wake();
    if (insideApp) native.printLoopWake().catch(noop);
  }, [printersKey, insideApp, native, services]);

  return { printStatus, recordPrinterResults, printingWanted, windowPrinting };
}

/** The system printers' health, polled inside the shell; null until the first answer. */
export function usePrinterHealth(
  native: Pick<NativeApi, 'printerHealth'>,
  insideApp: boolean,
  printers: PrinterConfig[],
): Record<string, PrinterHealth> | null {
  const [printerHealth, setPrinterHealth] = useState<Record<string, PrinterHealth> | null>(null);
  useEffect(() => {
    if (!insideApp) return;
    return pollPrinterHealth(
      (p) => native.printerHealth(p),
      printers,
      (health) => setPrinterHealth((old) => (JSON.stringify(old) === JSON.stringify(health) ? old : health)),
    );
  }, [insideApp, native, printers]);
  return printerHealth;
}
