import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage, dictionaries, type Language } from '../i18n';
import { ClockedShiftBanner, ShiftBanner, isOverdue, minutesOpen, shiftBannerOf, shiftDuration } from './banner';
import { sampleShift } from './fixtures';
import type { ShiftState } from './records';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  applyLanguage('ru');
});

const OPENED = Date.parse('2026-12-14T08:00:00+05:00');
const MIN = 60_000;
const open = (over: Parameters<typeof sampleShift>[0] = {}): ShiftState => ({ status: 'open', shift: sampleShift(over) });

describe('shift duration', () => {
  it.each<[string, number, Language, string]>([
    ['25 h 5 min', 25 * 60 + 5, 'ru', '1 д 1 ч'],
    ['59 min', 59, 'ru', '59 мин'],
    ['2 h 7 min: minutes in two digits', 2 * 60 + 7, 'ru', '2 ч 07 мин'],
    ['exactly one hour', 60, 'ru', '1 ч 00 мин'],
    ['0 min', 0, 'ru', '0 мин'],
    ['two days', 2 * 1440 + 3 * 60 + 59, 'ru', '2 д 3 ч'],
    ['Kazakh hours', 3 * 60 + 5, 'kk', '3 сағ 05 мин'],
    ['Kazakh days', 1440 + 60, 'kk', '1 к 1 сағ'],
  ])('%s', (_, minutes, language, text) => {
    expect(shiftDuration(dictionaries[language], minutes)).toBe(text);
  });

  it.each<[string, string, number, number]>([
    ['whole minutes, rounded down', '2026-12-14T08:00:00+05:00', OPENED + 59 * MIN + 59_999, 59],
    ['the offset of the opening time counts', '2026-12-14T03:00:00Z', OPENED + 5 * MIN, 5],
    ['a future opening (clock behind) reads 0', '2026-12-14T08:00:00+05:00', OPENED - 10 * MIN, 0],
    ['an unreadable opening time reads 0', '2026-13-40T08:00:00Z', OPENED, 0],
  ])('minutes open: %s', (_, openedAt, now, minutes) => {
    expect(minutesOpen(openedAt, now)).toBe(minutes);
  });
});

describe('overdue', () => {
  it.each<[string, Parameters<typeof sampleShift>[0], number, boolean]>([
    ['the server flag makes a fresh shift overdue at once', { longOpen: true }, OPENED + MIN, true],
    ['one minute short of a day', {}, OPENED + 1439 * MIN, false],
    ['a full day', {}, OPENED + 1440 * MIN, true],
    ['a closed shift is never overdue, flag or not', { longOpen: true, closedAt: '2026-12-15T08:00:00+05:00' }, OPENED + 3000 * MIN, false],
  ])('%s', (_, over, now, overdue) => {
    expect(isOverdue(sampleShift(over), now)).toBe(overdue);
  });
});

describe('what the banner shows', () => {
  it.each<[string, ShiftState, number, Language, ReturnType<typeof shiftBannerOf>]>([
    ['loading: nothing', { status: 'loading' }, OPENED, 'ru', null],
    ['no shifts on the server: nothing', { status: 'unsupported' }, OPENED, 'ru', null],
    ['an open shift of a few hours: nothing', open(), OPENED + 5 * 60 * MIN, 'ru', null],
    ['closed', { status: 'closed', last: null }, OPENED, 'ru', { kind: 'closed', title: 'Смена закрыта.', text: 'Оплату и возвраты касса примет после открытия смены.' }],
    ['closed, Kazakh', { status: 'closed', last: null }, OPENED, 'kk', { kind: 'closed', title: 'Ауысым жабық.', text: 'Төлем мен қайтаруды касса ауысым ашылған соң қабылдайды.' }],
    [
      'open for 25 h 5 min',
      open(),
      OPENED + (25 * 60 + 5) * MIN,
      'ru',
      { kind: 'overdue', text: 'Смена открыта 1 д 1 ч. Закройте её и откройте новую, чтобы отчёт был за один день.' },
    ],
    [
      'flagged by the server after 2 h 7 min',
      open({ longOpen: true }),
      OPENED + (2 * 60 + 7) * MIN,
      'ru',
      { kind: 'overdue', text: 'Смена открыта 2 ч 07 мин. Закройте её и откройте новую, чтобы отчёт был за один день.' },
    ],
  ])('%s', (_, state, now, language, view) => {
    expect(shiftBannerOf(state, now, dictionaries[language], language)).toEqual(view);
  });
});

describe('the banner', () => {
  it.each<[string, ShiftState, string, string]>([
    ['overdue leads to the shift screen', open({ longOpen: true }), 'К смене', 'overdue'],
    ['closed offers to open the shift there', { status: 'closed', last: null }, 'Открыть смену', 'closed'],
  ])('%s', (_, state, label, kind) => {
    const go = vi.fn();
    render(<ShiftBanner state={state} now={OPENED} onShiftScreen={go} />);
    expect(screen.getByTestId('shift-banner').dataset.kind).toBe(kind);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(go).toHaveBeenCalledTimes(1);
  });

  it('offers no button while there is no shift screen to go to', () => {
    render(<ShiftBanner state={open({ longOpen: true })} now={OPENED} />);
    expect(screen.getByTestId('shift-banner')).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('switches language with the interface', () => {
    render(<ShiftBanner state={open({ longOpen: true })} now={OPENED + 3 * MIN} onShiftScreen={() => {}} />);
    act(() => applyLanguage('kk'));
    expect(screen.getByTestId('shift-banner').textContent).toBe(dictionaries.kk.shift.overdue('3 мин'));
    expect(screen.getByRole('button', { name: 'Ауысымға' })).toBeInTheDocument();
  });

  it('appears when the shell clock passes a day of the open shift', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(OPENED + 1439 * MIN + 30_000);
    const { unmount } = render(<ClockedShiftBanner state={open()} />);
    expect(screen.queryByTestId('shift-banner')).toBeNull();
    act(() => vi.advanceTimersByTime(59_999));
    expect(screen.queryByTestId('shift-banner')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId('shift-banner').textContent).toContain('Смена открыта 1 д 0 ч.');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
