// The shift banner above the order screens: a closed shift, or an open shift kept open too long
// (the server says so, or it was opened a day or more ago by the shell's clock).
import { useEffect, useState } from 'react';
import { useLanguage, useTexts, type Dictionary, type Language } from '../i18n';
import { Alert, Button } from '../kit';
import type { Shift, ShiftState } from './records';

/** How often the shell's clock for the banner ticks. */
export const SHELL_CLOCK_MS = 60_000;

const DAY_MINUTES = 1440;

// What the till does about money while the shift is closed; the dictionary has no entry for it.
const CLOSED_TEXT: Record<Language, string> = {
  ru: 'Оплату и возвраты касса примет после открытия смены.',
  kk: 'Төлем мен қайтаруды касса ауысым ашылған соң қабылдайды.',
};

/** Whole minutes since the shift opened at `now`; 0 for a future or unreadable opening time. */
export function minutesOpen(openedAt: string, now: number): number {
  const m = Math.floor((now - Date.parse(openedAt)) / 60_000);
  return Number.isFinite(m) ? Math.max(0, m) : 0;
}

/** The shift's open time as "1 д 1 ч", "2 ч 07 мин" or "59 мин". */
export function shiftDuration(t: Dictionary, minutes: number): string {
  const days = Math.floor(minutes / DAY_MINUTES);
  const hours = Math.floor((minutes % DAY_MINUTES) / 60);
  if (days > 0) return t.shift.duration.days(days, hours);
  if (hours > 0) return t.shift.duration.hours(hours, minutes % 60);
  return t.shift.duration.minutes(minutes);
}

/** Still open, and either flagged by the server or open for a day or more. */
export function isOverdue(shift: Shift, now: number): boolean {
  return shift.closedAt === null && (shift.longOpen || minutesOpen(shift.openedAt, now) >= DAY_MINUTES);
}

export type ShiftBannerView = { kind: 'closed'; title: string; text: string } | { kind: 'overdue'; text: string };

/** What the banner shows for the shift state at `now`, or null for nothing. */
export function shiftBannerOf(state: ShiftState, now: number, t: Dictionary, language: Language): ShiftBannerView | null {
  if (state.status === 'closed') return { kind: 'closed', title: t.shift.closedDot, text: CLOSED_TEXT[language] };
  if (state.status === 'open' && isOverdue(state.shift, now)) {
    return { kind: 'overdue', text: t.shift.overdue(shiftDuration(t, minutesOpen(state.shift.openedAt, now))) };
  }
  return null;
}

/** The current time, read again every `everyMs`. */
export function useClock(everyMs: number = SHELL_CLOCK_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(id);
  }, [everyMs]);
  return now;
}

/**
 * The banner for `state` at `now`. `onShiftScreen` leads to the shift screen; without it (no
 * shift screen in this build) the banner offers no button.
 */
export function ShiftBanner({ state, now, onShiftScreen }: { state: ShiftState; now: number; onShiftScreen?: () => void }) {
  const t = useTexts();
  const language = useLanguage();
  const view = shiftBannerOf(state, now, t, language);
  if (!view) return null;
  const action = onShiftScreen && (
    <Button size="sm" variant="secondary" data-testid="shift-banner-action" onClick={onShiftScreen}>
      {view.kind === 'closed' ? t.shift.openShift : t.shift.toShift}
    </Button>
  );
  return (
    <Alert tone="warning" title={view.kind === 'closed' ? view.title : undefined} actions={action} className="rounded-none border-x-0 border-t-0">
      <span data-testid="shift-banner" data-kind={view.kind}>
        {view.text}
      </span>
    </Alert>
  );
}

/** The banner with its own clock, so that a tick redraws the banner alone, not the whole shell. */
export function ClockedShiftBanner({ state, onShiftScreen, everyMs = SHELL_CLOCK_MS }: { state: ShiftState; onShiftScreen?: () => void; everyMs?: number }) {
  return <ShiftBanner state={state} now={useClock(everyMs)} onShiftScreen={onShiftScreen} />;
}
