// The minutes an order has stood open, as a screen shows them while it stays open: counted on the
// page's clock, the one the floor's tiles count with (`minutesSince`), and moving at each whole
// minute after the opening instead of standing at the figure the screen opened with.
import { useEffect, useState } from 'react';
import { minutesSince } from './tiles';

export const MINUTE_MS = 60_000;

/** How long until the minutes since `openedAt` next change, from `now` (a minute when the opening
 * is unreadable or still ahead of the clock). */
export function untilNextMinute(openedAt: string, now: number): number {
  const elapsed = now - Date.parse(openedAt);
  if (!Number.isFinite(elapsed) || elapsed < 0) return MINUTE_MS;
  return MINUTE_MS - (elapsed % MINUTE_MS);
}

/** The minutes since `openedAt` and the instant they were counted at; the screen draws again at
 * each whole minute after the opening. */
export function useMinutesSince(openedAt: string): { minutes: number; now: number } {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const current = Date.now();
    // A new opening time, or a render long after the last count: counted again at once.
    if (minutesSince(openedAt, current) !== minutesSince(openedAt, now)) return void setNow(current);
    const id = setTimeout(() => setNow(Date.now()), untilNextMinute(openedAt, current));
    return () => clearTimeout(id);
  }, [openedAt, now]);
  return { minutes: minutesSince(openedAt, now), now };
}
