// Timing utilities beside the recorder: the report schedule, long-task observation and the
// after-paint runner.
import type { PerfRecorder } from './recorder';

/** Due first `firstAfterMs` after creation, then `everyMs` after each send. */
export function createReportSchedule(
  options: { firstAfterMs?: number; everyMs?: number; now?: () => number } = {},
) {
  const now = options.now ?? (() => Date.now());
  const everyMs = options.everyMs ?? 600_000;
  let next = now() + (options.firstAfterMs ?? 60_000);
  return {
    due: () => now() >= next,
    sent: () => {
      next = now() + everyMs;
    },
  };
}

export interface LongTaskOptions {
  /** Where the engine lists no long-task entries: how often a timer checks its own lateness. */
  probeEveryMs?: number;
  /** Lateness from which a probe counts a long task. */
  thresholdMs?: number;
  scope?: {
    PerformanceObserver?: typeof PerformanceObserver;
    setInterval: (run: () => void, ms: number) => unknown;
    clearInterval: (id: never) => void;
    now: () => number;
    hidden: () => boolean;
  };
}

/** Hands the page's long tasks to the recorder: the engine's "longtask" entries where it lists
 * them (buffered ones included); elsewhere a timer that notices how late it runs, which sees a
 * task that blocks the page but not its exact start. Answers the function that stops. */
export function observeLongTasks(recorder: PerfRecorder, options: LongTaskOptions = {}): () => void {
  const scope = options.scope ?? {
    PerformanceObserver: typeof PerformanceObserver === 'undefined' ? undefined : PerformanceObserver,
    setInterval: (run: () => void, ms: number) => setInterval(run, ms),
    clearInterval: (id: never) => clearInterval(id),
    now: () => performance.now(),
    hidden: () => typeof document !== 'undefined' && document.hidden,
  };
  try {
    const Observer = scope.PerformanceObserver;
    if (Observer && (Observer.supportedEntryTypes ?? []).includes('longtask')) {
      const observer = new Observer((list) => {
        for (const entry of list.getEntries()) recorder.longTask(entry.duration);
      });
      observer.observe({ type: 'longtask', buffered: true });
      return () => observer.disconnect();
    }
    const every = options.probeEveryMs ?? 1000;
    const threshold = options.thresholdMs ?? 50;
    let last = scope.now();
    const id = scope.setInterval(() => {
      const at = scope.now();
      const late = at - last - every;
      last = at;
      // A hidden window's timers are throttled: lateness there is not the page's work.
      if (late >= threshold && !scope.hidden()) recorder.longTask(late);
    }, every);
    return () => scope.clearInterval(id as never);
  } catch {
    return () => {};
  }
}

/** Runs `run` after the next two animation frames (a zero-delay timer where there are none);
 * answers a cancel function after which it never runs. */
export function runAfterPaint(run: () => void): () => void {
  let cancelled = false;
  const go = () => {
    if (!cancelled) run();
  };
  if (typeof requestAnimationFrame === 'function') {
    let second: number | undefined;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(go);
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(first);
      if (second !== undefined) cancelAnimationFrame(second);
    };
  }
  const timer = setTimeout(go, 0);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}
