import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useEffect } from 'react';
import { applyLanguage } from '../i18n';
import { HttpError, NetworkError } from '../native/net-errors';
import type { CurrentShift, OfflineShiftService } from './backend';
import { OUTSIDE_SHIFT, ShiftClosedNotice, ShiftProvider, closedSummary, useShift, useShiftState, type ShiftContextValue } from './context';
import { OTHER_SHIFT, SHIFT_ID, sampleShift } from './fixtures';
import { ShiftsUnavailable, type ClosedShiftSummary } from './records';
import { OPEN_ACCESS } from './rules';
import { screenAfterUnlock } from './shell';

afterEach(() => {
  cleanup();
  applyLanguage('ru');
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 5)));

function backendOf(answers: Array<CurrentShift | Error>): OfflineShiftService & { current: ReturnType<typeof vi.fn> } {
  const queue = [...answers];
  return {
    current: vi.fn(async () => {
      const a = queue.length > 1 ? queue.shift()! : queue[0]!;
      if (a instanceof Error) throw a;
      return a;
    }),
    open: vi.fn(),
    close: vi.fn(),
    report: vi.fn(),
    movement: vi.fn(),
  } as never;
}

function mount(backend: OfflineShiftService | null, onSessionGone = vi.fn()) {
  const seen: ShiftContextValue[] = [];
  function Probe() {
    const v = useShiftState({ backend, access: OPEN_ACCESS, onSessionGone, requestOpen: null });
    useEffect(() => void seen.push(v));
    return null;
  }
  render(<Probe />);
  return { last: () => seen[seen.length - 1]!, onSessionGone };
}

interface Held {
  value: () => ShiftContextValue;
  refresh: () => void;
  answer: (i: number, a: CurrentShift) => Promise<void>;
  fail: (i: number, e: Error) => Promise<void>;
}

// A service whose current-shift answers are given by the test, one per reload, in any order.
async function heldBackend(): Promise<Held> {
  const pending: Array<{ resolve: (a: CurrentShift) => void; reject: (e: Error) => void }> = [];
  let first = true;
  const b = backendOf([]);
  b.current.mockImplementation(() => {
    if (first) {
      first = false;
      return Promise.resolve({ shift: sampleShift(), lastClosed: null });
    }
    return new Promise<CurrentShift>((resolve, reject) => pending.push({ resolve, reject }));
  });
  const m = mount(b);
  await settle();
  return {
    value: m.last,
    refresh: () => act(() => m.last().refresh()),
    answer: async (i, a) => {
      pending[i]!.resolve(a);
      await settle();
    },
    fail: async (i, e) => {
      pending[i]!.reject(e);
      await settle();
    },
  };
}

const server: ClosedShiftSummary = { id: OTHER_SHIFT, number: 6, closedAt: '2026-12-13T22:00:00+05:00', countedCash: 100, cashDiff: -5 };

describe('shift state', () => {
  it('is unsupported without a service and reads the outside default without a provider', async () => {
    const m = mount(null);
    await settle();
    expect(m.last().state).toEqual({ status: 'unsupported' });
    expect(OUTSIDE_SHIFT.access).toEqual({ open: 'allowed', cash: true, carry: 'allowed', cashOut: 'allowed' });
  });

  it.each<[string, Array<CurrentShift | Error>, unknown, number]>([
    ['an open shift', [{ shift: sampleShift(), lastClosed: null }], { status: 'open', shift: sampleShift() }, 1],
    ['no open shift', [{ shift: null, lastClosed: server }], { status: 'closed', last: { ...server, currency: 'KZT' } }, 1],
    ['no shifts on the server', [new ShiftsUnavailable()], { status: 'unsupported' }, 0],
    ['a failing first reload', [new NetworkError('down')], { status: 'loading' }, 0],
  ])('loads %s', async (_, answers, state, version) => {
    const m = mount(backendOf(answers));
    expect(m.last().state).toEqual({ status: 'loading' });
    await settle();
    expect(m.last().state).toEqual(state);
    expect(m.last().version).toBe(version);
  });

  it('keeps the state when a later reload fails, and ends the session on 401', async () => {
    const m = mount(backendOf([{ shift: sampleShift(), lastClosed: null }, new NetworkError('down'), new HttpError('no', 401, undefined, null)]));
    await settle();
    act(() => m.last().refresh());
    await settle();
    expect(m.last().state.status).toBe('open');
    expect(m.onSessionGone).not.toHaveBeenCalled();
    act(() => m.last().refresh());
    await settle();
    expect(m.onSessionGone).toHaveBeenCalledTimes(1);
    expect(m.last().state.status).toBe('open');
  });

  it('after closing here shows that shift in its own currency until the server names another', async () => {
    const closed = sampleShift({ currency: 'USD', closedAt: '2026-12-14T20:00:00+05:00', countedCash: 1234, cashDiff: 4 });
    const b = backendOf([{ shift: sampleShift({ currency: 'RUB' }), lastClosed: null }]);
    const m = mount(b);
    await settle();
    act(() => m.last().apply(null, { shift: closed, report: { kind: 'z' } as never }));
    const here = { id: SHIFT_ID, number: 7, closedAt: closed.closedAt, countedCash: 1234, cashDiff: 4, currency: 'USD' };
    expect(m.last().state).toEqual({ status: 'closed', last: here });
    expect(m.last().lastReport).toEqual({ kind: 'z' });
    expect(m.last().version).toBe(2);

    for (const [lastClosed, want] of [
      [null, here],
      [{ ...server, id: SHIFT_ID }, here],
      [server, { ...server, currency: 'RUB' }],
    ] as const) {
      b.current.mockResolvedValueOnce({ shift: null, lastClosed });
      act(() => m.last().refresh());
      await settle();
      expect(m.last().state).toEqual({ status: 'closed', last: want });
    }
    expect(m.last().lastReport).toEqual({ kind: 'z' });
  });

  it('applies an opened shift and raises the version', async () => {
    const m = mount(backendOf([{ shift: null, lastClosed: null }]));
    await settle();
    act(() => m.last().apply(sampleShift({ number: 8 })));
    expect(m.last().state).toEqual({ status: 'open', shift: sampleShift({ number: 8 }) });
    expect(m.last().version).toBe(2);
  });

  // Reloads answer in any order; an answer from before an apply, or older than one taken,
  // never restores the state it saw.
  it.each<[string, (h: Held) => Promise<void>, string]>([
    [
      'a reload begun before a close and answered after it',
      async (h) => {
        h.refresh();
        act(() => h.value().apply(null, { shift: sampleShift({ closedAt: '2026-12-14T20:00:00+05:00', countedCash: 5, cashDiff: 0 }), report: {} as never }));
        await h.answer(0, { shift: sampleShift(), lastClosed: null });
      },
      'closed',
    ],
    [
      'a reload begun before an open and answered after it',
      async (h) => {
        h.refresh();
        act(() => h.value().apply(sampleShift({ number: 8 })));
        await h.answer(0, { shift: null, lastClosed: null });
      },
      'open',
    ],
    [
      'an older reload answered after a newer one',
      async (h) => {
        h.refresh();
        h.refresh();
        await h.answer(1, { shift: null, lastClosed: null });
        await h.answer(0, { shift: sampleShift(), lastClosed: null });
      },
      'closed',
    ],
    [
      'an older "no shifts" answered after a newer reload',
      async (h) => {
        h.refresh();
        h.refresh();
        await h.answer(1, { shift: sampleShift(), lastClosed: null });
        await h.fail(0, new ShiftsUnavailable());
      },
      'open',
    ],
    [
      'replies in the order they began still apply',
      async (h) => {
        h.refresh();
        h.refresh();
        await h.answer(0, { shift: sampleShift(), lastClosed: null });
        await h.answer(1, { shift: null, lastClosed: null });
      },
      'closed',
    ],
  ])('drops %s', async (_, script, status) => {
    const h = await heldBackend();
    await script(h);
    expect(h.value().state.status).toBe(status);
  });

  it('closed summary without anything remembered is null', () => {
    expect(closedSummary(null, null, 'KZT')).toBeNull();
  });
});

describe('going back to work when the shift opens', () => {
  it.each<[string, Parameters<typeof screenAfterUnlock>, string | null]>([
    ['on the shift screen with a floor', ['locked', 'open', 'shift', true], 'floor'],
    ['on the shift screen without a floor', ['locked', 'open', 'shift', false], 'orders'],
    ['on the settings', ['locked', 'open', 'settings', false], null],
    ['from loading', ['unknown', 'open', 'shift', false], null],
    ['still locked', ['locked', 'locked', 'shift', false], null],
  ])('%s', (_, args, want) => {
    expect(screenAfterUnlock(...args)).toBe(want);
  });
});

describe('shift-closed notice', () => {
  function Notice({ value }: { value: Partial<ShiftContextValue> }) {
    return (
      <ShiftProvider value={{ ...OUTSIDE_SHIFT, ...value }}>
        <ShiftClosedNotice text="Откройте её, чтобы принять оплату." />
      </ShiftProvider>
    );
  }

  it('reads "Смена закрыта." with the caller text and opens the shift', () => {
    const requestOpen = vi.fn();
    render(<Notice value={{ state: { status: 'closed', last: null }, requestOpen }} />);
    expect(screen.getByTestId('shift-closed-notice').textContent).toContain('Смена закрыта. Откройте её, чтобы принять оплату.');
    act(() => screen.getByRole('button', { name: 'Открыть смену' }).click());
    expect(requestOpen).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Partial<ShiftContextValue>]>([
    ['no shifts on the server', { state: { status: 'unsupported' }, requestOpen: vi.fn() }],
    ['the shell has no open dialog', { state: { status: 'closed', last: null } }],
  ])('offers no button when %s', (_, value) => {
    render(<Notice value={value} />);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('speaks Kazakh', () => {
    applyLanguage('kk');
    render(<Notice value={{ state: { status: 'closed', last: null }, requestOpen: vi.fn() }} />);
    expect(screen.getByText('Ауысым жабық.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Ауысымды ашу' })).toBeEnabled();
  });
});

describe('useShift', () => {
  it('answers the outside default without a provider', () => {
    let seen: ShiftContextValue | null = null;
    function Probe() {
      seen = useShift();
      return null;
    }
    render(<Probe />);
    expect(seen).toBe(OUTSIDE_SHIFT);
  });
});
