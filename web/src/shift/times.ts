// Times on the shift screens: in the zone the documents print in (the location's), written in the
// interface language through the page's time module.
import { formatDateTime, formatTime } from '../i18n/format';
import { useApp } from '../app/provider';

const instant = (time: string | number) => (typeof time === 'number' ? time : Date.parse(time));

/** Two-digit day and month with hours and minutes ("14.12, 08:00"); "—" for an unreadable time. */
export function shiftDateTime(time: string | number, zone: string | null): string {
  const t = instant(time);
  if (!Number.isFinite(t)) return '—';
  return formatDateTime(t, { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', timeZone: zone });
}

/** Hours and minutes ("08:00"); "—" for an unreadable time. */
export function shiftTime(time: string | number, zone: string | null): string {
  const t = instant(time);
  return Number.isFinite(t) ? formatTime(t, zone) : '—';
}

interface WorkFacts {
  context(): { timeZone: string | null; serverOffsetMs: number };
}

/** The location's zone and the server clock's offset as the operations engine knows them. */
export function workClock(tillOps: unknown): { timeZone: string | null; serverOffsetMs: number } {
  const facts = (tillOps as Partial<WorkFacts> | null)?.context?.();
  return { timeZone: facts?.timeZone ?? null, serverOffsetMs: facts?.serverOffsetMs ?? 0 };
}

/** The zone of the shift screens' times: the location's, once the menu told it. */
export function useDocumentsZone(): string | null {
  return useApp().timeZone ?? null;
}
