// The cart's marks: "cart.add" from the press that adds a dish to the paint that shows it, and
// "cart.total" from a change of what is in the cart to the paint that shows its new total (priced
// on the till at once, or asked of the server after a pause). Owns at most one after-paint callback
// per mark; a change that comes before the paint replaces the one in flight.
import { useCallback, useEffect, useRef } from 'react';
import { perfRecorder, type PerfRecorder } from './recorder';
import { PERF_MARKS } from './recorder';
import { runAfterPaint } from './utilities';

/** A function to call at the press that adds a dish; it records "cart.add" after the next paint. */
export function useCartAddMark(recorder: PerfRecorder = perfRecorder): () => void {
  const cancel = useRef<(() => void) | null>(null);
  useEffect(() => () => cancel.current?.(), []);
  return useCallback(() => {
    const pressedAt = performance.now();
    cancel.current?.();
    cancel.current = runAfterPaint(() => {
      cancel.current = null;
      recorder.record(PERF_MARKS.cartAdd, performance.now() - pressedAt);
    });
  }, [recorder]);
}

/** Records "cart.total" once per cart content: `content` names what is in the cart (null: nothing
 * to price), `totalFor` the content whose total is on show (null: none yet). */
export function useCartTotalMark(content: string | null, totalFor: string | null, recorder: PerfRecorder = perfRecorder): void {
  const changed = useRef<{ content: string; at: number; recorded: boolean } | null>(null);
  // Stamped while rendering the change, so the wait for the server's answer counts in full.
  if (content !== null && changed.current?.content !== content) changed.current = { content, at: performance.now(), recorded: false };
  useEffect(() => {
    const c = changed.current;
    if (!c || c.recorded || totalFor === null || totalFor !== c.content) return;
    c.recorded = true;
    return runAfterPaint(() => recorder.record(PERF_MARKS.cartTotal, performance.now() - c.at));
  }, [content, totalFor, recorder]);
}
