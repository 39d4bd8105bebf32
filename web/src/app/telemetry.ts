// The page's performance telemetry: the environment record that goes with every report, the lite
// buckets the native lite decision reads (meta lite_perf), the report that rides on the heartbeat
// and the periodic perf log line.
import type { PerfEntry, PerfRecorder, PerfSend } from '../perf';
import { createReportSchedule, observeLongTasks } from '../perf';

export interface LiteState {
  on: boolean;
  mode: string;
  reason: string | null;
}

export interface SystemFacts {
  webview?: unknown;
  webviewVersion?: unknown;
  os?: unknown;
  osVersion?: unknown;
  cores?: unknown;
  memoryMb?: unknown;
}

export interface BrowserFacts {
  userAgent: string;
  hardwareConcurrency?: number;
  devicePixelRatio?: number;
  screenWidth?: number;
  screenHeight?: number;
}

const LITE_MODES = ['auto', 'on', 'off'];
const LITE_REASONS = ['manual', 'cores', 'memory', 'slowScreens', 'longTasks'];

/** A system fact as safe text: only ASCII letters, digits, space and . _ ( ) + - kept, trimmed, cut to
 * `limit` characters and trimmed again; anything else, or nothing left, is absent. */
export function cleanEnvText(value: unknown, limit: number): string | undefined {
  if (typeof value !== 'string') return undefined;
  const t = value.replace(/[^A-Za-z0-9 ._()+-]/g, '').trim().slice(0, limit).trim();
  return t === '' ? undefined : t;
}

function inRange(value: unknown, min: number, max: number, whole = true): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  if (whole && !Number.isInteger(value)) return undefined;
  return value >= min && value <= max ? value : undefined;
}

// The engine and its version from the user agent, when the system facts do not name them.
function engineOf(userAgent: string): { webview: string; version: string } | null {
  const rules: Array<[RegExp, string]> = [
    [/Edg\/([\w.]+)/, 'WebView2'],
    [/Chrome\/([\w.]+)/, 'Chromium'],
    [/AppleWebKit\/([\w.]+)/, 'WebKit'],
  ];
  for (const [re, name] of rules) {
    const m = re.exec(userAgent);
    if (m) return { webview: name, version: m[1]! };
  }
  return null;
}

/** The environment record of the reports; fields that are unknown or out of range are left out. */
export function environmentRecord(facts: SystemFacts | null, browser: BrowserFacts, lite: LiteState | null) {
  const f = facts ?? {};
  const engine = engineOf(browser.userAgent);
  const out: Record<string, unknown> = {};
  const put = (key: string, value: unknown) => {
    if (value !== undefined) out[key] = value;
  };
  const named = cleanEnvText(f.webview, 40);
  put('webview', named ?? cleanEnvText(engine?.webview, 40));
  put('webviewVersion', cleanEnvText(named ? f.webviewVersion : engine?.version, 40));
  put('os', cleanEnvText(f.os, 40));
  put('osVersion', cleanEnvText(f.osVersion, 60));
  put('cores', inRange(f.cores, 1, 1024) ?? inRange(browser.hardwareConcurrency, 1, 1024));
  put('memoryMb', inRange(f.memoryMb, 1, 16_777_216));
  const ratio = browser.devicePixelRatio;
  if (typeof ratio === 'number' && ratio >= 0.25 && ratio <= 10) {
    const scale = Math.round(ratio * 100) / 100;
    const width = inRange(Math.round((browser.screenWidth ?? NaN) * ratio), 1, 20_000);
    const height = inRange(Math.round((browser.screenHeight ?? NaN) * ratio), 1, 20_000);
    if (width !== undefined && height !== undefined) out.screen = { width, height, scale };
  }
  if (lite) {
    out.lite = {
      on: lite.on === true,
      mode: LITE_MODES.includes(lite.mode) ? lite.mode : 'auto',
      reason: lite.reason !== null && LITE_REASONS.includes(lite.reason) ? lite.reason : null,
    };
  }
  return out;
}

export function browserFacts(): BrowserFacts {
  return {
    userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
    hardwareConcurrency: typeof navigator === 'undefined' ? undefined : navigator.hardwareConcurrency,
    devicePixelRatio: typeof window === 'undefined' ? undefined : window.devicePixelRatio,
    screenWidth: typeof screen === 'undefined' ? undefined : screen.width,
    screenHeight: typeof screen === 'undefined' ? undefined : screen.height,
  };
}

// ---- lite buckets ----

export interface Bucket {
  at: number;
  screens: number;
  slow: number;
  long: number;
}

export const SLOT_MS = 300_000;
export const KEEP_MS = 3_600_000;
export const SLOW_SCREEN_MS = 1000;
export const LONG_TASK_MS = 200;
const WAITING_LIMIT = 500;

/** The stored list when every entry has four finite numbers, else an empty one. */
export function readBuckets(text: string | null): Bucket[] {
  if (text === null) return [];
  try {
    const list = JSON.parse(text) as unknown;
    if (!Array.isArray(list)) return [];
    const ok = list.every(
      (b) => b !== null && typeof b === 'object' && ['at', 'screens', 'slow', 'long'].every((k) => Number.isFinite((b as Record<string, unknown>)[k])),
    );
    return ok ? (list as Bucket[]).map((b) => ({ at: b.at, screens: b.screens, slow: b.slow, long: b.long })) : [];
  } catch {
    return [];
  }
}

/** The buckets of recorded screens and long tasks per 300 s slot, the last hour kept. Entries
 * that come before the stored list was read wait (up to 500) and are counted after it. */
export function liteBuckets(now: () => number) {
  let list: Bucket[] | null = null;
  const waiting: Array<[PerfEntry, number]> = [];
  let changed = false;

  const count = (entry: PerfEntry, at: number) => {
    let screens = 0;
    let slow = 0;
    let long = 0;
    if (entry.kind === 'mark' && entry.name.startsWith('screen.')) {
      screens = 1;
      if (entry.ms > SLOW_SCREEN_MS) slow = 1;
    } else if (entry.kind === 'long' && entry.ms > LONG_TASK_MS) {
      long = 1;
    } else {
      return;
    }
    const slot = Math.floor(at / SLOT_MS) * SLOT_MS;
    let b = list!.find((x) => x.at === slot);
    if (!b) list!.push((b = { at: slot, screens: 0, slow: 0, long: 0 }));
    b.screens += screens;
    b.slow += slow;
    b.long += long;
    const cutoff = now() - KEEP_MS;
    list = list!.filter((x) => x.at >= cutoff);
    changed = true;
  };

  return {
    add(entry: PerfEntry) {
      const at = now();
      if (list === null) {
        if (waiting.length < WAITING_LIMIT) waiting.push([entry, at]);
        return;
      }
      count(entry, at);
    },
    loaded(stored: Bucket[]) {
      if (list !== null) return;
      list = stored;
      for (const [entry, at] of waiting.splice(0)) count(entry, at);
    },
    /** The list's JSON when it changed since the last take, else null. */
    takeChanged(): string | null {
      if (!changed || list === null) return null;
      changed = false;
      return JSON.stringify(list);
    },
    failed() {
      changed = true;
    },
    list: () => list,
  };
}

// ---- wiring ----

export interface TelemetryDeps {
  recorder: PerfRecorder;
  /** Whether a kind's data came from the till's copy. */
  fromCache: (kind: string) => boolean | undefined;
  /** The system facts: the boot snapshot's, else system_info's (null when neither answers). */
  systemFacts: () => Promise<SystemFacts | null>;
  browser: BrowserFacts;
  /** Lite buckets and their meta value: inside the desktop shell only. */
  buckets?: {
    read: () => Promise<string | null>;
    write: (json: string) => Promise<unknown>;
  };
  logLine: (line: string) => void;
  now?: () => number;
  observeLong?: (recorder: PerfRecorder) => () => void;
  every?: { bucketsMs?: number; logMs?: number };
}

/** Starts the telemetry of the page; answers {setLite, stop}. */
export function startTelemetry(d: TelemetryDeps) {
  const now = d.now ?? Date.now;
  let stopped = false;
  let facts: SystemFacts | null | undefined;
  let lite: LiteState | null = null;
  const stops: Array<() => void> = [];
  d.recorder.setSourceProbe(d.fromCache);
  stops.push(() => d.recorder.setSourceProbe(null));
  stops.push((d.observeLong ?? observeLongTasks)(d.recorder));

  const giveEnv = () => {
    if (facts !== undefined) d.recorder.setEnv(environmentRecord(facts, d.browser, lite));
  };
  d.systemFacts().then(
    (f) => {
      facts = f;
      if (!stopped) giveEnv();
    },
    () => {
      facts = null;
      if (!stopped) giveEnv();
    },
  );

  if (d.buckets) {
    const store = d.buckets;
    const b = liteBuckets(now);
    stops.push(d.recorder.watch((entry) => b.add(entry)));
    store.read().then(
      (text) => b.loaded(readBuckets(text)),
      () => b.loaded([]),
    );
    const write = () => {
      const json = b.takeChanged();
      if (json !== null) store.write(json).catch(() => b.failed());
    };
    const timer = setInterval(write, d.every?.bucketsMs ?? 60_000);
    stops.push(() => {
      clearInterval(timer);
      write();
    });
  }

  const logTimer = setInterval(() => {
    const line = d.recorder.takeLogLine();
    if (line !== null) d.logLine(line);
  }, d.every?.logMs ?? 600_000);
  stops.push(() => clearInterval(logTimer));

  return {
    setLite(next: LiteState | null) {
      lite = next;
      if (!stopped) giveEnv();
    },
    stop() {
      if (stopped) return;
      stopped = true;
      for (const s of stops.splice(0)) s();
    },
  };
}

/** The report schedule: the first report 60 s after the page started, then 600 s after each. */
export function telemetryReports(recorder: PerfRecorder, schedule = createReportSchedule()) {
  return {
    /** The report when one is due; with nothing recorded the schedule moves on. */
    take(): PerfSend | null {
      if (!schedule.due()) return null;
      const send = recorder.takeForSend();
      if (send === null) schedule.sent();
      return send;
    },
    sent: () => schedule.sent(),
  };
}
export type TelemetryReports = ReturnType<typeof telemetryReports>;

/** The 20 s step beside the extras: the outbox age, then the report when one is due, sent with the
 * extras at once; a failed send rolls the report back for a later send. */
export async function telemetryStep(d: {
  reports: TelemetryReports;
  recorder: Pick<PerfRecorder, 'record'>;
  oldestPendingAt: number | null;
  extras: () => Record<string, unknown>;
  send: (extras: Record<string, unknown>) => Promise<unknown>;
  now: () => number;
}): Promise<void> {
  if (typeof d.oldestPendingAt === 'number' && Number.isFinite(d.oldestPendingAt)) {
    d.recorder.record('outbox.age', Math.max(0, d.now() - d.oldestPendingAt));
  }
  const report = d.reports.take();
  if (!report) return;
  try {
    await d.send({ ...d.extras(), perf: report.report });
    report.commit();
    d.reports.sent();
  } catch {
    report.rollback();
  }
}
