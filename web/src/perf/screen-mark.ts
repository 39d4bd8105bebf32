// The opening time of a screen: from its mount to the first paint that shows its data, recorded
// once per mount under the screen's mark. Owns one after-paint callback; cancels it at unmount.
import { useEffect, useRef } from 'react';
import { perfRecorder, type PerfRecorder } from './recorder';
import { runAfterPaint } from './utilities';

export function useScreenMark(name: string, ready: boolean, recorder: PerfRecorder = perfRecorder): void {
  const openedAt = useRef(performance.now());
  const marked = useRef(false);
  useEffect(() => {
    if (!ready || marked.current) return;
    marked.current = true;
    return runAfterPaint(() => recorder.record(name, performance.now() - openedAt.current));
  }, [name, ready, recorder]);
}
