// Times on the shift screens, written by the page's clock (the location's zone) in the interface
// language.
import type { Clock } from '../app/clock';

const SHORT: Parameters<Clock['dateTime']>[1] = { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' };

/** Two-digit day and month with hours and minutes ("14.12, 08:00"); "—" for an unreadable time. */
export const shiftDateTime = (time: string | number, clock: Clock): string => clock.dateTime(time, SHORT);
