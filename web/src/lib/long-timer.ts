// Timers longer than a browser timer holds (about 24.8 days): armed in steps of the longest one.
// The idle lock and the attendance code loop both wait this way.

// The longest wait a browser timer takes at once; longer waits are armed in steps.
export const MAX_TIMER_MS = 2_147_483_647;

/** Arms a timer of `ms` that may be longer than a browser timer holds; answers its cancel. */
export function longTimer(ms: number, run: () => void, timers: { set: (run: () => void, ms: number) => ReturnType<typeof setTimeout>; clear: (id: ReturnType<typeof setTimeout>) => void } = {
    set: (r, ms) => setTimeout(r, ms),
    clear: (id) => clearTimeout(id),
  }): () => void {
  let left = ms;
  let id: ReturnType<typeof setTimeout>;
  const arm = () => {
    const step = Math.min(left, MAX_TIMER_MS);
    id = timers.set(() => {
      left -= step;
      if (left > 0) arm();
      else run();
    }, step);
  };
  arm();
  return () => timers.clear(id);
}
