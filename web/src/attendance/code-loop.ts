// The code loop of the attendance QR: asks the native side for the code of the current step,
// then waits until just past the next step boundary and asks again, one ask per step. A clock
// tick that finds that moment passed while no ask runs (a late timer, a clock set forward), or
// the clock set back before the asked step, asks at once. It owns one timer, which stop() clears; answers that arrive after stop() are dropped.
// A failed or empty answer changes nothing: the view stops showing the last code when its step
// is over.
import { longTimer } from '../lib/long-timer';
import { NEXT_CODE_LEAD_MS, nextCodeWait, stepOf, type StepCode } from './rules';

export interface CodeLoopTimers {
  set: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clear: (id: ReturnType<typeof setTimeout>) => void;
}

export interface CodeLoopOptions {
  /** The native code of a step: text, or null without a key. */
  ask: (step: number) => Promise<string | null>;
  stepSeconds: number;
  /** The key identity the codes are tagged with. */
  identity: string;
  onCode: (code: StepCode) => void;
  now?: () => number;
  timers?: CodeLoopTimers;
}

export interface CodeLoop {
  /** Asks at once when the next ask is overdue or the clock went back before the asked step. */
  tick(): void;
  stop(): void;
}

export function startCodeLoop(o: CodeLoopOptions): CodeLoop {
  const now = o.now ?? Date.now;
  const timers = o.timers ?? { set: (run, ms) => setTimeout(run, ms), clear: (id) => clearTimeout(id) };
  let stopped = false;
  let asking = false;
  let asked = -1;
  let cancel: (() => void) | null = null;

  const arm = () => {
    cancel?.();
    cancel = longTimer(nextCodeWait(now(), asked, o.stepSeconds), run, timers);
  };

  function run() {
    if (stopped || asking) return;
    const step = stepOf(now(), o.stepSeconds);
    // Woken before the boundary (a timer and the wall clock disagree): wait on.
    if (step === asked) return arm();
    asked = step;
    asking = true;
    cancel?.();
    cancel = null;
    o.ask(step).then(
      (text) => {
        asking = false;
        if (stopped) return;
        if (typeof text === 'string' && text !== '') o.onCode({ text, step, identity: o.identity });
        arm();
      },
      () => {
        asking = false;
        if (!stopped) arm();
      },
    );
  }

  run();
  return {
    tick() {
      if (stopped || asking) return;
      const t = now();
      const due = (asked + 1) * o.stepSeconds * 1000 + NEXT_CODE_LEAD_MS;
      if (t >= due || stepOf(t, o.stepSeconds) < asked) run();
    },
    stop() {
      stopped = true;
      cancel?.();
      cancel = null;
    },
  };
}
