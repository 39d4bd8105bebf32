// The page's log: three level functions that format, mask and send a line to the till's log,
// a limit on how much one source writes, the global error handlers and the change reporter.
import { native } from '../native/api';
import { formatLogMessage } from './format';

export type LogLevel = 'info' | 'warn' | 'error';
export type LogSink = (level: LogLevel, source: string, message: string) => unknown;

export interface LogLimits {
  /** Lines one source may write per window; further lines are counted, not written. */
  linesPerWindow: number;
  windowMs: number;
  now: () => number;
  /** Runs the summary of a window that dropped lines once the window ends. */
  schedule: (run: () => void, ms: number) => unknown;
}

export const DEFAULT_LOG_LIMITS: LogLimits = {
  linesPerWindow: 60,
  windowMs: 60_000,
  now: () => Date.now(),
  schedule: (run, ms) => setTimeout(run, ms),
};

interface SourceWindow {
  start: number;
  written: number;
  last: string | null;
  repeats: number;
  dropped: number;
  summaryDue: boolean;
}

// The native log keeps a few MiB in all: an error repeating every frame would erase the
// history in minutes. Per source and window, a line equal to the previous one is counted as a
// repeat, lines past the limit are counted as dropped, and one line reports both counts.
class Limiter {
  private windows = new Map<string, SourceWindow>();

  constructor(
    private limits: LogLimits,
    private send: (level: LogLevel, source: string, message: string) => void,
  ) {}

  write(level: LogLevel, source: string, message: string): void {
    const now = this.limits.now();
    let w = this.windows.get(source);
    if (w && now - w.start >= this.limits.windowMs) {
      this.summarise(source, w);
      w = undefined;
    }
    if (!w) {
      w = { start: now, written: 0, last: null, repeats: 0, dropped: 0, summaryDue: false };
      this.windows.set(source, w);
    }
    const key = `${level} ${message}`;
    if (key === w.last) w.repeats++;
    else if (w.written >= this.limits.linesPerWindow) w.dropped++;
    else {
      w.written++;
      w.last = key;
      this.send(level, source, message);
      return;
    }
    if (!w.summaryDue) {
      w.summaryDue = true;
      const started = w;
      this.limits.schedule(() => {
        if (this.windows.get(source) === started) {
          this.summarise(source, started);
          this.windows.delete(source);
        }
      }, this.limits.windowMs - (now - w.start));
    }
  }

  private summarise(source: string, w: SourceWindow): void {
    if (w.repeats === 0 && w.dropped === 0) return;
    const seconds = Math.round(this.limits.windowMs / 1000);
    this.send('warn', source, `${w.repeats + w.dropped} lines not written in ${seconds} s (${w.repeats} repeats, ${w.dropped} over the limit)`);
    w.repeats = 0;
    w.dropped = 0;
  }
}

let sink: LogSink = (level, source, message) => native.logWrite(level, source, message);
let limiter = new Limiter(DEFAULT_LOG_LIMITS, deliver);

function deliver(level: LogLevel, source: string, message: string): void {
  try {
    const pending = sink(level, source, message);
    if (pending && typeof (pending as Promise<unknown>).catch === 'function') {
      (pending as Promise<unknown>).catch(() => {});
    }
  } catch {
    // Logging never fails its caller.
  }
}

/** Replaces where lines go and the limits (tests; the page keeps the defaults). */
export function configurePageLog(options: { sink?: LogSink; limits?: Partial<LogLimits> }): void {
  if (options.sink) sink = options.sink;
  limiter = new Limiter({ ...DEFAULT_LOG_LIMITS, ...options.limits }, deliver);
}

function write(level: LogLevel, source: string, message: string, detail?: unknown): void {
  try {
    limiter.write(level, source, formatLogMessage(message, detail));
  } catch {
    // Logging never fails its caller.
  }
}

export function logInfo(source: string, message: string, detail?: unknown): void {
  write('info', source, message, detail);
}

export function logWarn(source: string, message: string, detail?: unknown): void {
  write('warn', source, message, detail);
}

export function logError(source: string, message: string, detail?: unknown): void {
  write('error', source, message, detail);
}

/** Logs uncaught errors (source "window", with file, line and column) and unhandled promise
 * rejections (source "promise"); answers the function that removes both handlers. */
export function installGlobalErrorLog(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    let message = event.message || 'error';
    if (event.filename) {
      const file = event.filename.split(/[?#]/)[0]?.split('/').pop() ?? event.filename;
      message += ` (${file}:${event.lineno}:${event.colno})`;
    }
    logError('window', message, event.error instanceof Error ? event.error : undefined);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    logError('promise', 'unhandled rejection', event.reason);
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}

export type ChangeReport = (key: string, problem: string | null, detail?: unknown) => void;

/** Logs a problem once while it lasts and its end once: "{key}: {problem}" at error level, then
 * "{key}: {recovery}" at info level. */
export function changeReporter(source: string, recovery: string): ChangeReport {
  const problems = new Map<string, string>();
  return (key, problem, detail) => {
    if (problem === null) {
      if (!problems.has(key)) return;
      problems.delete(key);
      logInfo(source, `${key}: ${recovery}`);
      return;
    }
    if (problems.get(key) === problem) return;
    problems.set(key, problem);
    logError(source, `${key}: ${problem}`, detail);
  };
}
