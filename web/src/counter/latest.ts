// A request asked a pause after the last change of its input, whose answer counts only while no
// newer input came and the screen is still open.
export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (id: unknown) => void;
}

export const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

export function latestAfterPause<A, R>(
  delayMs: number,
  ask: (input: A) => Promise<R>,
  answer: (input: A, result: { ok: true; value: R } | { ok: false; error: unknown }) => void,
  timers: Timers = browserTimers,
) {
  let generation = 0;
  let timer: unknown = null;
  const cancel = () => {
    generation += 1;
    if (timer !== null) timers.clear(timer);
    timer = null;
  };
  return {
    /** Drops whatever was pending or under way, then asks for this input after the pause. */
    schedule(input: A) {
      cancel();
      const mine = generation;
      timer = timers.set(() => {
        timer = null;
        Promise.resolve()
          .then(() => ask(input))
          .then(
          (value) => mine === generation && answer(input, { ok: true, value }),
          (error: unknown) => mine === generation && answer(input, { ok: false, error }),
        );
      }, delayMs);
    },
    cancel,
  };
}
