// The window's own print loop: when printing is the window's (outside the till's shell, or by
// setting), it claims this till's kitchen jobs, prints each on the printers of its station and
// reports each job printed or failed. Outside the shell it also sends the device heartbeat.

import { logWarn } from '../log';
import type { PrinterConfig } from '../native/config';
import type { TicketData } from './kitchen';
import { kitchenTicketKey, legacyTicketKeys, printerStationSet, routeTicket, ticketPrintKey } from './routing';
import { printToPrinters, type PrinterResult } from './services';
import { readTicketData } from './ticket-record';

export interface LoopOptions {
  pollMs: number;
  heartbeatMs: number;
  maxBackoffMs: number;
  claimLimit: number;
}

export const DEFAULT_LOOP_OPTIONS: LoopOptions = { pollMs: 1500, heartbeatMs: 10_000, maxBackoffMs: 15_000, claimLimit: 5 };

export interface ClaimedJob {
  jobId: string;
  claimId: string;
  attempt: number;
  leaseExpiresAt: string;
  ticket: TicketData;
  createdAt?: string;
  stationCount?: number;
}

export interface HeartbeatAnswer {
  serverTime: string;
  printTemplates?: { revision: string };
  [key: string]: unknown;
}

export type JobResult =
  | { type: 'printed'; job: ClaimedJob; results: PrinterResult[] }
  | { type: 'failed'; job: ClaimedJob; results: PrinterResult[]; error: string }
  | { type: 'skipped'; job: ClaimedJob };

export interface LoopApi {
  heartbeat(body: unknown): Promise<unknown>;
  claimJobs(limit: number): Promise<unknown>;
  ackPrinted(jobId: string, claimId: string): Promise<unknown>;
  reportFailed(jobId: string, claimId: string, error: string): Promise<unknown>;
}

export interface LoopDeps {
  api: LoopApi;
  getPrinters: () => readonly PrinterConfig[];
  stationCount: () => number;
  print: (printer: PrinterConfig, lines: string[]) => Promise<unknown>;
  render: (ticket: TicketData, width: number, header: string | null) => string[];
  appVersion: string;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
  onEvent?: (result: JobResult) => void;
  onUnauthorized?: () => void;
  /** Whether the native print journal holds a journal key as printed (inside the shell only). */
  alreadyPrinted?: (key: string) => Promise<boolean>;
  paused?: () => boolean;
  skipHeartbeat?: boolean;
  now?: () => number;
  /** Fields the window adds to the heartbeat body. */
  heartbeatExtras?: () => Record<string, unknown>;
  /** Writes the native print journal (inside the shell only): a printed job is recorded before it
   * is acknowledged, so a job offered again after a lost acknowledgement is not printed twice. */
  journalPut?: (entry: { key: string; orderId: string; printedAt: number; printers: string[]; ok: true }) => Promise<unknown>;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isTime = (v: unknown) => typeof v === 'string' && Number.isFinite(Date.parse(v));

/** One claimed kitchen job, or null when it breaks a rule. */
export function readClaimedJob(v: unknown): ClaimedJob | null {
  if (!isObj(v)) return null;
  // The job id becomes a segment of the report paths: only a UUID is taken. The claim id travels
  // in the body only; like the native reader, any text without control characters is taken.
  if (typeof v.jobId !== 'string' || !UUID.test(v.jobId)) return null;
  if (typeof v.claimId !== 'string' || v.claimId === '' || /[\u0000-\u001f\u007f]/u.test(v.claimId)) return null;
  if (!Number.isInteger(v.attempt) || (v.attempt as number) < 1 || !isTime(v.leaseExpiresAt)) return null;
  if (v.createdAt !== undefined && !isTime(v.createdAt)) return null;
  if (v.stationCount !== undefined && !(Number.isInteger(v.stationCount) && (v.stationCount as number) >= 0)) return null;
  const ticket = readTicketData(v.ticket);
  if (!ticket) return null;
  return {
    jobId: v.jobId,
    claimId: v.claimId,
    attempt: v.attempt as number,
    leaseExpiresAt: v.leaseExpiresAt as string,
    ticket,
    createdAt: v.createdAt as string | undefined,
    stationCount: v.stationCount as number | undefined,
  };
}

/** The readable kitchen jobs of a claim answer; an unreadable one is logged and left to its
 * lease, so that one bad job never holds back the others. */
export function readClaimedJobs(jobs: unknown): ClaimedJob[] {
  if (!Array.isArray(jobs)) throw new Error('claim answer unreadable: jobs is not a list');
  const out: ClaimedJob[] = [];
  for (const raw of jobs) {
    const job = readClaimedJob(raw);
    if (job) out.push(job);
    else logWarn('print', `claimed job skipped, unreadable: ${isObj(raw) && typeof raw.jobId === 'string' ? raw.jobId : '?'}`);
  }
  return out;
}

export function readHeartbeatAnswer(v: unknown): HeartbeatAnswer {
  if (!isObj(v) || !isTime(v.serverTime)) throw new Error('heartbeat answer unreadable');
  if (v.printTemplates !== undefined && !(isObj(v.printTemplates) && typeof v.printTemplates.revision === 'string')) {
    throw new Error('heartbeat answer unreadable: printTemplates');
  }
  return v as HeartbeatAnswer;
}

async function wasPrinted(ticket: TicketData, alreadyPrinted: (key: string) => Promise<boolean>): Promise<boolean> {
  // The native queue keys tickets by round id; older tills wrote the round number.
  const keys = [kitchenTicketKey(ticket), ...legacyTicketKeys(ticket)];
  for (const key of [...new Set(keys)]) {
    try {
      if (await alreadyPrinted(key)) return true;
    } catch {
      // A failed look-up counts as not printed.
    }
  }
  return false;
}

const MAX_ERROR = 500;
const NO_PRINTERS = 'Нет настроенных принтеров';
const noStationPrinter = (name: string) => `Нет принтера для цеха «${name}»`;

export async function printClaimedJob(job: ClaimedJob, deps: LoopDeps): Promise<JobResult> {
  const ticket = job.ticket;
  if (ticket.kind !== 'void' && deps.alreadyPrinted && (await wasPrinted(ticket, deps.alreadyPrinted))) {
    await deps.api.ackPrinted(job.jobId, job.claimId);
    return { type: 'skipped', job };
  }
  const printers = deps.getPrinters();
  const route = routeTicket(printers, ticket.station, deps.stationCount());
  const results = await printToPrinters(route.printers, ticket, { render: deps.render, print: deps.print, now: deps.now ?? Date.now }, route.header);
  if (results.some((r) => r.ok)) {
    if (deps.journalPut) {
      const printed = results.filter((r) => r.ok).map((r) => r.printerId);
      const entry = { key: ticketPrintKey(ticket), orderId: ticket.orderId, printedAt: (deps.now ?? Date.now)(), printers: printed, ok: true as const };
      try {
        await deps.journalPut(entry);
      } catch (e) {
        // The paper is out: acknowledge anyway, or the server offers the job again at once.
        logWarn('print', `print journal not written for job ${job.jobId}: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
    await deps.api.ackPrinted(job.jobId, job.claimId);
    return { type: 'printed', job, results };
  }
  let error = results.map((r) => r.error ?? '').filter((e) => e !== '').join('; ');
  if (error === '') error = ticket.station && printers.length > 0 ? noStationPrinter(ticket.station.name) : NO_PRINTERS;
  await deps.api.reportFailed(job.jobId, job.claimId, [...error].slice(0, MAX_ERROR).join('') || 'Ошибка печати');
  return { type: 'failed', job, results, error };
}

export interface LoopHandle {
  stop(): void;
  wake(): void;
  done: Promise<void>;
}

function defaultSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done);
  });
}

const isUnauthorized = (e: unknown) => isObj(e) && (e as { status?: unknown }).status === 401;

export function startWindowPrintLoop(deps: LoopDeps, options: Partial<LoopOptions> = {}): LoopHandle {
  const opts = { ...DEFAULT_LOOP_OPTIONS, ...options };
  const sleep = deps.sleep ?? defaultSleep;
  const now = deps.now ?? Date.now;
  let stopped = false;
  let waker = new AbortController();
  let pause = opts.pollMs;
  let lastBeat = -Infinity;
  let lastKey = '';

  async function pass(): Promise<void> {
    const printers = deps.getPrinters();
    const count = printers.length;
    const stations = count > 0 ? printerStationSet(printers) : undefined;
    const key = JSON.stringify([count, stations ?? null]);
    if (!deps.skipHeartbeat && (now() - lastBeat >= opts.heartbeatMs || key !== lastKey)) {
      const body = { appVersion: deps.appVersion, printerCount: count, ...(stations ? { stations } : {}), ...deps.heartbeatExtras?.() };
      readHeartbeatAnswer(await deps.api.heartbeat(body));
      lastBeat = now();
      lastKey = key;
    }
    if (count > 0 && !deps.paused?.()) {
      const jobs = readClaimedJobs(await deps.api.claimJobs(opts.claimLimit));
      for (const job of jobs) {
        if (stopped) break;
        deps.onEvent?.(await printClaimedJob(job, deps));
      }
    }
  }

  const done = (async () => {
    while (!stopped) {
      try {
        await pass();
        pause = opts.pollMs;
      } catch (e) {
        if (isUnauthorized(e)) {
          deps.onUnauthorized?.();
          return;
        }
        logWarn('print', `window print loop: ${e instanceof Error ? e.message : String(e)}`);
        pause = Math.min(pause * 2, opts.maxBackoffMs);
      }
      if (stopped) return;
      await sleep(pause, waker.signal);
      if (waker.signal.aborted) waker = new AbortController();
    }
  })();

  return {
    stop() {
      stopped = true;
      waker.abort();
    },
    wake() {
      waker.abort();
    },
    done,
  };
}
