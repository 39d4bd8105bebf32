// The page's printing summary and printer health, fed by the native print loop's events, its
// status at start and a health check of the system printers.
import type { PrinterConfig } from '../native/config';
import { listenerGroup } from './listeners';

export interface PrinterResult {
  printerId: string;
  ok: boolean;
  error: string | null;
  at: number | string | null;
}

export interface PrintStatus {
  printers: Record<string, PrinterResult>;
  lastPrintedAt: number | null;
  lastError: string | null;
  lastErrorAt: number | null;
  printedCount: number;
}

export const EMPTY_PRINT_STATUS: PrintStatus = { printers: {}, lastPrintedAt: null, lastError: null, lastErrorAt: null, printedCount: 0 };

export interface PrinterHealth {
  ok: boolean | null;
  error: string | null;
}

export interface NativePrinterState {
  id: string;
  name?: string;
  state: string;
  reason: string | null;
  since: number | string | null;
}

/** Folds print results into the summary. */
export function foldResults(s: PrintStatus, results: readonly PrinterResult[], now: number): PrintStatus {
  if (results.length === 0) return s;
  const printers = { ...s.printers };
  for (const r of results) printers[r.printerId] = r;
  const failed = results.filter((r) => !r.ok);
  const anyOk = results.some((r) => r.ok);
  return {
    ...s,
    printers,
    lastPrintedAt: anyOk ? now : s.lastPrintedAt,
    lastError: failed.length > 0 ? failed.map((r) => r.error ?? '').join('; ') : anyOk ? null : s.lastError,
    lastErrorAt: failed.length > 0 ? now : s.lastErrorAt,
  };
}

/** A native printer state as a result; "unknown" says nothing. */
export function printerStateResult(p: NativePrinterState): PrinterResult | null {
  if (!p || typeof p.id !== 'string' || p.state === 'unknown') return null;
  return { printerId: p.id, ok: p.state === 'ready', error: p.reason ?? null, at: p.since ?? null };
}

export interface NativePrintSource {
  printStatus: () => Promise<unknown>;
  onPrinterState: (handler: (p: never) => void) => Promise<() => void>;
  onPrintJob: (handler: (p: never) => void) => Promise<() => void>;
}

export interface NativePrintJob {
  source?: string;
  kind?: string;
  station?: string | null;
  outcome?: string;
  results?: PrinterResult[];
  error?: string | null;
  timings?: { wakeMs?: number | null; paperMs?: number | null; jobMs?: number | null };
}

export interface NativePrintSink {
  printer: (result: PrinterResult) => void;
  job: (results: PrinterResult[], printed: boolean, job: NativePrintJob) => void;
  // The native count at start (the page raises its own to it when larger).
  printedCount: (count: number) => void;
}

/** Listens to print:printer and print:job, then asks print_status and takes its printers, except
 * those whose own event arrived after the question; answers the stop function. */
export function followNativePrinting(source: NativePrintSource, sink: NativePrintSink): () => void {
  const group = listenerGroup();
  const heardSinceAsk = new Set<string>();
  const hold = group.hold;
  const listening = Promise.all([
    hold(
      source.onPrinterState(((p: NativePrinterState) => {
        if (group.stopped()) return;
        const r = printerStateResult(p);
        if (!r) return;
        heardSinceAsk.add(r.printerId);
        sink.printer(r);
      }) as (p: never) => void),
    ),
    hold(
      source.onPrintJob(((job: NativePrintJob) => {
        if (group.stopped() || !job || job.outcome === 'skipped') return;
        sink.job(job.results ?? [], job.outcome === 'printed', job);
      }) as (p: never) => void),
    ),
  ]);
  void listening.then(async () => {
    if (group.stopped()) return;
    heardSinceAsk.clear();
    let status: { printers?: NativePrinterState[]; printedCount?: number };
    try {
      status = ((await source.printStatus()) ?? {}) as typeof status;
    } catch {
      return;
    }
    if (group.stopped()) return;
    for (const p of status.printers ?? []) {
      const r = printerStateResult(p);
      if (r && !heardSinceAsk.has(r.printerId)) sink.printer(r);
    }
    if (typeof status.printedCount === 'number') sink.printedCount(status.printedCount);
  });
  return group.stop;
}

/** Reports a finished print's printers to the print change reporter under their names: a problem
 * once until that printer prints again. */
export function reportPrinters(
  report: (key: string, problem: string | null) => void,
  results: readonly PrinterResult[],
  nameOf: (printerId: string) => string,
): void {
  for (const r of results) report(nameOf(r.printerId), r.ok ? null : r.error || 'failed');
}

/** What a native print:job adds beyond the summary: the server job's timings, and a failure with
 * no printer results reported under its station ("kitchen" without one). */
export function nativeJobEffects(
  job: NativePrintJob,
  d: { time: (mark: string, ms: number) => void; report: (key: string, problem: string | null) => void },
): void {
  if (job.outcome === 'printed' && job.source === 'server' && job.kind !== 'precheck') {
    const t = job.timings ?? {};
    const marks: Array<[string, number | null | undefined]> = [
      ['print.wake', t.wakeMs],
      ['print.paper', t.paperMs],
      ['print.job', t.jobMs],
    ];
    for (const [mark, ms] of marks) if (typeof ms === 'number') d.time(mark, ms);
  }
  if (job.outcome === 'failed' && (job.results ?? []).length === 0 && job.error) {
    d.report(job.station || 'kitchen', job.error);
  }
}

export const HEALTH_EVERY_MS = 15_000;

/** Checks the system printers at once and every `everyMs`; a failed check is {ok null, error}. */
export function pollPrinterHealth(
  check: (printer: PrinterConfig) => Promise<unknown>,
  printers: readonly PrinterConfig[],
  onHealth: (health: Record<string, PrinterHealth>) => void,
  everyMs = HEALTH_EVERY_MS,
): () => void {
  const system = printers.filter((p) => p.connection === 'system');
  if (system.length === 0) return () => {};
  let stopped = false;
  const run = async () => {
    const entries = await Promise.all(
      system.map(async (p): Promise<[string, PrinterHealth]> => {
        try {
          const h = (await check(p)) as { ok?: unknown; error?: unknown } | null;
          return [p.id, { ok: typeof h?.ok === 'boolean' ? h.ok : null, error: typeof h?.error === 'string' ? h.error : null }];
        } catch (e) {
          const message = e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e);
          return [p.id, { ok: null, error: message }];
        }
      }),
    );
    if (!stopped) onHealth(Object.fromEntries(entries));
  };
  void run();
  const id = setInterval(() => void run(), everyMs);
  return () => {
    stopped = true;
    clearInterval(id);
  };
}

export interface RenderRequestSource {
  onPrintRenderNeeded: (handler: (p: never) => void) => Promise<() => void>;
  printRenderAnswer: (id: string, variants: unknown[]) => Promise<unknown>;
  printRenderListening: (listening: boolean) => Promise<unknown>;
}

/** Answers the native print loop's render requests: the native side waits for the variants of
 * each ticket (none when the ticket is unreadable). A failed answer is left to the native wait.
 * Once the listener is installed the native side is told that the page listens, so that requests
 * made while no page listened are sent now; stopping tells it the page no longer does. */
export function answerRenderRequests(source: RenderRequestSource, render: (ticket: unknown) => unknown[]): () => void {
  const group = listenerGroup();
  let listening = false;
  void group
    .hold(
      source.onPrintRenderNeeded(((p: { id?: unknown; ticket?: unknown } | null) => {
        if (group.stopped() || !p || typeof p.id !== 'string') return;
        let variants: unknown[];
        try {
          variants = render(p.ticket);
        } catch {
          variants = [];
        }
        source.printRenderAnswer(p.id, variants).catch(() => {});
      }) as (p: never) => void),
    )
    .then((installed) => {
      if (!installed || group.stopped()) return;
      listening = true;
      source.printRenderListening(true).catch(() => {});
    });
  return () => {
    group.stop();
    if (listening) source.printRenderListening(false).catch(() => {});
    listening = false;
  };
}
