// The page's performance recorder: per mark name a count, a maximum and a fixed histogram, in
// two windows (one for the log line, one for the heartbeat report), so memory and report stay
// small however long the till runs.

/** Mark names the page records. */
export const PERF_MARKS = {
  appStart: 'app.start',
  startStaff: 'start.staff',
  loginReady: 'login.ready',
  screenMenu: 'screen.menu',
  screenFloor: 'screen.floor',
  screenOrders: 'screen.orders',
  screenTable: 'screen.table',
  screenPayment: 'screen.payment',
  cartAdd: 'cart.add',
  cartTotal: 'cart.total',
  payConfirm: 'pay.confirm',
  netGap: 'net.gap',
  netFail: 'net.fail',
  netBytes: 'net.bytes',
  printWake: 'print.wake',
  printPaper: 'print.paper',
  printJob: 'print.job',
  kitchenPaper: 'kitchen.paper',
  opConfirm: 'op.confirm',
  opLocal: 'op.local',
  outboxAge: 'outbox.age',
} as const;

/** Upper bounds (ms) of the first fifteen buckets; the sixteenth takes everything above. */
export const BUCKET_BOUNDS = [25, 50, 100, 150, 200, 300, 500, 750, 1000, 1500, 2000, 3000, 5000, 10_000, 15_000];
export const MAX_MS = 600_000;
export const MAX_MARKS = 60;
/** The report format's ceiling for counts; counts stop there rather than pass it. */
export const MAX_COUNT = 10_000_000;

const MARK_NAME = /^[A-Za-z][A-Za-z0-9._:/ -]{0,79}$/;

export interface RecordOptions {
  cache?: boolean;
  outcome?: 'ok' | 'error' | 'timeout';
  bytes?: number;
}

interface Totals {
  n: number;
  max: number;
  h: number[];
  cache?: number;
  err?: number;
  timeout?: number;
  kb?: number;
}

interface Window {
  from: number;
  marks: Map<string, Totals>;
  longTasks: { n: number; max: number } | null;
  dropped: number;
}

export interface MarkReport {
  n: number;
  p50: number;
  p95: number;
  max: number;
  h: number[];
  cache?: number;
  err?: number;
  timeout?: number;
  kb?: number;
}

export interface PerfReport {
  from: string;
  to: string;
  marks: Record<string, MarkReport>;
  longTasks?: { n: number; max: number };
  dropped?: number;
  env?: unknown;
}

export type PerfEntry = { kind: 'mark'; name: string; ms: number } | { kind: 'long'; ms: number };

export interface PerfTimer {
  end(options?: { cache?: boolean }): void;
}

export interface PerfSend {
  report: PerfReport;
  commit(): void;
  rollback(): void;
}


export function isMarkName(name: unknown): name is string {
  return typeof name === 'string' && MARK_NAME.test(name);
}

export function bucketOf(ms: number): number {
  const i = BUCKET_BOUNDS.findIndex((bound) => ms <= bound);
  return i < 0 ? BUCKET_BOUNDS.length : i;
}

/** Percentile q (0..1) from a histogram and its maximum, interpolated inside the bucket and
 * capped at the maximum. */
export function percentile(h: readonly number[], max: number, q: number): number {
  const total = h.reduce((s, c) => s + c, 0);
  if (total === 0) return 0;
  const target = q * total;
  let running = 0;
  for (let i = 0; i < h.length; i++) {
    const count = h[i] ?? 0;
    if (count > 0 && running + count >= target) {
      const lower = i === 0 ? 0 : (BUCKET_BOUNDS[i - 1] ?? 0);
      const upper = i < BUCKET_BOUNDS.length ? (BUCKET_BOUNDS[i] ?? 0) : Math.max(max, lower);
      const value = lower + ((upper - lower) * (target - running)) / count;
      return Math.round(Math.min(value, max));
    }
    running += count;
  }
  return max;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** "api " + method + " " + the path with ids and odd segments replaced. */
export function requestMarkName(method: string, path: string): string {
  const m = /^[A-Z]{3,7}$/.test(method) ? method : 'GET';
  const bare = path.split(/[?#]/)[0] ?? '';
  const segments = bare.split('/').map((s) => {
    if (s === '') return s;
    if (UUID.test(s) || /\d/.test(s) || s.length > 32) return ':id';
    if (/^[A-Za-z][A-Za-z-]*$/.test(s)) return s;
    return ':x';
  });
  const joined = segments.join('/') || '/';
  return `api ${m} ${joined.slice(0, 64)}`;
}

function emptyWindow(from: number): Window {
  return { from, marks: new Map(), longTasks: null, dropped: 0 };
}

function markReport(t: Totals): MarkReport {
  const out: MarkReport = {
    n: t.n,
    p50: percentile(t.h, t.max, 0.5),
    p95: percentile(t.h, t.max, 0.95),
    max: t.max,
    h: [...t.h],
  };
  if (t.cache !== undefined) out.cache = t.cache;
  if (t.err !== undefined) out.err = t.err;
  if (t.timeout !== undefined) out.timeout = t.timeout;
  if (t.kb !== undefined) out.kb = t.kb;
  return out;
}

function figures(r: { n: number; p50: number; p95: number; max: number }): string {
  return `${r.n}/${r.p50}/${r.p95}/${r.max}`;
}

function extras(r: MarkReport): string {
  let s = '';
  if (r.cache) s += ` c${r.cache}`;
  if (r.err) s += ` e${r.err}`;
  if (r.timeout) s += ` t${r.timeout}`;
  return s;
}

/** The compact log line of a report. */
export function perfLogLine(report: PerfReport): string {
  const add = (a: number, b: number) => Math.min(MAX_COUNT, a + b);
  const minutes = Math.max(1, Math.round((Date.parse(report.to) - Date.parse(report.from)) / 60_000));
  const entries: string[] = [];
  const requests: [string, MarkReport][] = [];
  for (const [name, mark] of Object.entries(report.marks)) {
    if (name.startsWith('api ')) requests.push([name, mark]);
    else entries.push(`${name}=${figures(mark)}${extras(mark)}`);
  }
  if (requests.length > 0) {
    const h = new Array<number>(16).fill(0);
    let n = 0;
    let max = 0;
    let err = 0;
    let timeout = 0;
    for (const [, mark] of requests) {
      mark.h.forEach((c, i) => (h[i] = add(h[i] ?? 0, c)));
      n = add(n, mark.n);
      max = Math.max(max, mark.max);
      err += mark.err ?? 0;
      timeout += mark.timeout ?? 0;
    }
    const all: MarkReport = { n, max, h, p50: percentile(h, max, 0.5), p95: percentile(h, max, 0.95), err, timeout };
    entries.push(`api=${figures(all)}${extras(all)}`);
    const slowest = [...requests]
      .sort((a, b) => b[1].p95 - a[1].p95)
      .slice(0, 3)
      .map(([name, mark]) => `${name.slice(4).replace(' ', '_')}=${figures(mark)}`);
    entries.push(`slowest: ${slowest.join(' ')}`);
  }
  if (report.longTasks) entries.push(`longtask=${report.longTasks.n}/${report.longTasks.max}`);
  if (report.dropped) entries.push(`dropped=${report.dropped}`);
  return `${minutes}m ${entries.join(' | ')}`;
}

function defaultHighResClock(): number {
  return typeof performance !== 'undefined' && typeof performance.now === 'function' ? performance.now() : Date.now();
}

export type PerfRecorder = ReturnType<typeof createPerfRecorder>;

/** A recorder whose windows start and end on `now` (ms since 1970). */
export function createPerfRecorder(now: () => number = () => Date.now(), limits: { maxCount?: number } = {}) {
  const ceiling = limits.maxCount ?? MAX_COUNT;
  const add = (a: number, b: number) => Math.min(ceiling, a + b);
  let logWindow = emptyWindow(now());
  let sendWindow = emptyWindow(now());
  const pending = new Map<string, number>();
  const watchers = new Set<(entry: PerfEntry) => void>();
  let environment: unknown;
  let probe: ((kind: string) => boolean | undefined) | null = null;

  const tell = (entry: PerfEntry) => {
    for (const watcher of [...watchers]) {
      try {
        watcher(entry);
      } catch {
        // A failing watcher does not stop the recording.
      }
    }
  };

  const addTo = (w: Window, name: string, ms: number, options?: RecordOptions) => {
    let t = w.marks.get(name);
    if (!t) {
      if (w.marks.size >= MAX_MARKS) {
        w.dropped = add(w.dropped, 1);
        return;
      }
      t = { n: 0, max: 0, h: new Array<number>(16).fill(0) };
      w.marks.set(name, t);
    }
    t.n = add(t.n, 1);
    t.max = Math.max(t.max, ms);
    const b = bucketOf(ms);
    t.h[b] = add(t.h[b] ?? 0, 1);
    if (options?.cache !== undefined) t.cache = add(t.cache ?? 0, options.cache ? 1 : 0);
    if (options?.outcome !== undefined) {
      t.err = add(t.err ?? 0, options.outcome === 'error' ? 1 : 0);
      t.timeout = add(t.timeout ?? 0, options.outcome === 'timeout' ? 1 : 0);
    }
    if (options?.bytes !== undefined && Number.isFinite(options.bytes) && options.bytes >= 0) {
      t.kb = add(t.kb ?? 0, Math.round(options.bytes / 1024));
    }
  };

  const record = (name: string, ms: number, options?: RecordOptions): void => {
    try {
      if (!isMarkName(name) || typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0 || ms > MAX_MS) return;
      const rounded = Math.round(ms);
      addTo(logWindow, name, rounded, options);
      addTo(sendWindow, name, rounded, options);
      if (watchers.size > 0) tell({ kind: 'mark', name, ms: rounded });
    } catch {
      // Recording never throws to its callers.
    }
  };

  const toReport = (w: Window, end: number): PerfReport => {
    const marks: Record<string, MarkReport> = {};
    for (const [name, t] of w.marks) marks[name] = markReport(t);
    const report: PerfReport = { from: new Date(w.from).toISOString(), to: new Date(end).toISOString(), marks };
    if (w.longTasks) report.longTasks = { n: w.longTasks.n, max: Math.min(MAX_MS, Math.round(w.longTasks.max)) };
    if (w.dropped > 0) report.dropped = w.dropped;
    if (environment !== undefined) report.env = environment;
    return report;
  };

  // Merges a taken window back into the current one, counts saturating at the format's ceiling.
  const merge = (into: Window, taken: Window) => {
    into.from = Math.min(into.from, taken.from);
    for (const [name, t] of taken.marks) {
      const mine = into.marks.get(name);
      if (!mine) {
        if (into.marks.size >= MAX_MARKS) {
          into.dropped = add(into.dropped, t.n);
          continue;
        }
        into.marks.set(name, { ...t, h: [...t.h] });
        continue;
      }
      mine.n = add(mine.n, t.n);
      mine.max = Math.max(mine.max, t.max);
      t.h.forEach((c, i) => (mine.h[i] = add(mine.h[i] ?? 0, c)));
      for (const key of ['cache', 'err', 'timeout', 'kb'] as const) {
        if (t[key] !== undefined || mine[key] !== undefined) mine[key] = add(mine[key] ?? 0, t[key] ?? 0);
      }
    }
    if (taken.longTasks) {
      into.longTasks = into.longTasks
        ? { n: add(into.longTasks.n, taken.longTasks.n), max: Math.max(into.longTasks.max, taken.longTasks.max) }
        : { ...taken.longTasks };
    }
    into.dropped = add(into.dropped, taken.dropped);
  };

  return {
    record,
    start(name: string, clock: () => number = defaultHighResClock): PerfTimer {
      const began = clock();
      let done = false;
      return {
        end(options) {
          if (done) return;
          done = true;
          record(name, clock() - began, options);
        },
      };
    },
    beginPending(name: string, at: number): void {
      pending.set(name, at);
    },
    endPending(name: string, at: number, options?: RecordOptions): void {
      const began = pending.get(name);
      if (began === undefined) return;
      pending.delete(name);
      record(name, at - began, options);
    },
    api(method: string, path: string, ms: number, outcome: 'ok' | 'error' | 'timeout', bytes?: number): void {
      try {
        record(requestMarkName(method, path), ms, { outcome, bytes });
      } catch {
        // Never throws.
      }
    },
    longTask(ms: number): void {
      if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return;
      for (const w of [logWindow, sendWindow]) {
        w.longTasks = w.longTasks
          ? { n: add(w.longTasks.n, 1), max: Math.max(w.longTasks.max, ms) }
          : { n: 1, max: ms };
      }
      if (watchers.size > 0) tell({ kind: 'long', ms });
    },
    watch(listener: (entry: PerfEntry) => void): () => void {
      watchers.add(listener);
      return () => {
        watchers.delete(listener);
      };
    },
    setEnv(record: unknown): void {
      environment = record;
    },
    env(): unknown {
      return environment;
    },
    setSourceProbe(fn: ((kind: string) => boolean | undefined) | null): void {
      probe = fn;
    },
    fromCache(kind: string): boolean | undefined {
      if (!probe) return undefined;
      try {
        return probe(kind);
      } catch {
        return undefined;
      }
    },
    takeForSend(): PerfSend | null {
      if (sendWindow.marks.size === 0 && !sendWindow.longTasks) return null;
      const taken = sendWindow;
      const end = now();
      sendWindow = emptyWindow(end);
      let settled = false;
      return {
        report: toReport(taken, end),
        commit() {
          settled = true;
        },
        rollback() {
          if (settled) return;
          settled = true;
          merge(sendWindow, taken);
        },
      };
    },
    takeLogLine(): string | null {
      const taken = logWindow;
      const end = now();
      logWindow = emptyWindow(end);
      if (taken.marks.size === 0 && !taken.longTasks && taken.dropped === 0) return null;
      return perfLogLine(toReport(taken, end));
    },
    peek(): PerfReport {
      return toReport(sendWindow, now());
    },
  };
}

/** The one recorder of the page. */
export const perfRecorder = createPerfRecorder();
