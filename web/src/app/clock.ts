// The page's one clock for what it shows: every time of day and date on a screen is written in the
// location's zone (the location's, else the organisation's, else the system's), the zone the
// documents print in, through the zone-aware formatters of the i18n module. A screen takes its
// `Clock` from `useClock()`; a pure helper takes a `Clock` as an argument. Nothing else on the
// page formats a time: a formatter without a zone would write the computer's zone, which on a
// fresh install or a chain across zones is not the cafe's.
import { formatDate, formatDateTime, formatTime, type DateOptions } from '../i18n/format';
import { useAppOptional } from './context';

/** An instant as the page meets it: ms since 1970, or an ISO text from the server. */
export type TimeInput = number | string | null | undefined;

export type ClockDateOptions = Omit<DateOptions, 'timeZone'>;

export interface Clock {
  /** The zone the times are written in (null: the system's). */
  zone: string | null;
  /** Hours and minutes ("14:07"); `unreadable` for a missing or unreadable time. */
  time(at: TimeInput, unreadable?: string): string;
  /** A date (the day and the month's name unless other fields are asked). */
  date(at: TimeInput, options?: ClockDateOptions, unreadable?: string): string;
  /** A date with the time (day, short month, hours and minutes unless other fields are asked). */
  dateTime(at: TimeInput, options?: ClockDateOptions, unreadable?: string): string;
}

/** The instant of a time input; NaN when it is missing or unreadable. */
export function instantOf(at: TimeInput): number {
  if (typeof at === 'number') return at;
  if (typeof at === 'string' && at.trim() !== '') return Date.parse(at);
  return NaN;
}

const clocks = new Map<string, Clock>();

/** The clock of a zone (null: the system's). */
export function clockIn(zone: string | null): Clock {
  const key = zone ?? '';
  let clock = clocks.get(key);
  if (!clock) {
    const read = (at: TimeInput, write: (t: number) => string, unreadable: string) => {
      const t = instantOf(at);
      return Number.isFinite(t) ? write(t) : unreadable;
    };
    clock = {
      zone,
      time: (at, unreadable = '—') => read(at, (t) => formatTime(t, zone), unreadable),
      date: (at, options, unreadable = '—') => read(at, (t) => formatDate(t, { ...options, timeZone: zone }), unreadable),
      dateTime: (at, options, unreadable = '—') => read(at, (t) => formatDateTime(t, { ...options, timeZone: zone }), unreadable),
    };
    clocks.set(key, clock);
  }
  return clock;
}

/** The clock of the screens: the frame's location zone (the system's until the menu tells it, and
 * outside the frame). */
export function useClock(): Clock {
  return clockIn(useAppOptional()?.timeZone ?? null);
}
