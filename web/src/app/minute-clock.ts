// The clock of a figure counted in whole minutes since an instant (an order's or a shift's
// opening), for a screen that stays open: the current time, read when the screen is shown and again
// at each whole minute after the opening, so that the figure moves the moment it changes instead of
// standing at the one the screen opened with.
import { useEffect, useState } from 'react';

export const MINUTE_MS = 60_000;

/** Whole minutes from `openedAt` to `now`; 0 for an unreadable opening or one still ahead. */
const wholeMinutes = (openedAt: string, now: number): number => {
  const m = Math.floor((now - Date.parse(openedAt)) / MINUTE_MS);
  return Number.isFinite(m) ? Math.max(0, m) : 0;
};

/** How long until the minutes since `openedAt` next change, from `now` (a minute when the opening
 * is unreadable or still ahead of the clock). */
export function untilNextMinute(openedAt: string, now: number): number {
  const elapsed = now - Date.parse(openedAt);
  if (!Number.isFinite(elapsed) || elapsed < 0) return MINUTE_MS;
  return MINUTE_MS - (elapsed % MINUTE_MS);
}

/** The current time for counting the minutes since `openedAt`, read again at each whole minute
 * after the opening. */
export function useMinuteClock(openedAt: string): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const current = Date.now();
    // A new opening time, or a render long after the last count: counted again at once.
    if (wholeMinutes(openedAt, current) !== wholeMinutes(openedAt, now)) return void setNow(current);
    const id = setTimeout(() => setNow(Date.now()), untilNextMinute(openedAt, current));
    return () => clearTimeout(id);
  }, [openedAt, now]);
  return now;
}
