// The minutes an order has stood open, as a screen shows them while it stays open: counted on the
// page's clock, the one the floor's tiles count with (`minutesSince`), and moving at each whole
// minute after the opening instead of standing at the figure the screen opened with.
import { useMinuteClock } from '../app/minute-clock';
import { minutesSince } from './tiles';

/** The minutes since `openedAt` and the instant they were counted at; the screen draws again at
 * each whole minute after the opening. */
export function useMinutesSince(openedAt: string): { minutes: number; now: number } {
  const now = useMinuteClock(openedAt);
  return { minutes: minutesSince(openedAt, now), now };
}
