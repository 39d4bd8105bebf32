import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLanded } from './main-shell';
import { landingKnown, type ShiftState } from './nav';

function Probe({ known, waitMs, seen }: { known: boolean; waitMs: number; seen: boolean[] }) {
  seen.push(useLanded(known, waitMs));
  return null;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('one landing', () => {
  it.each([
    [false, 'open', false],
    [true, 'loading', false],
    [true, 'open', true],
    [true, 'closed', true],
    [true, 'unsupported', true],
  ] as const)('floor known %s, shift %s: known %s', (floorKnown, shift, known) => {
    expect(landingKnown(floorKnown, shift as ShiftState)).toBe(known);
  });

  it('lands in the render in which the facts become known, and stays landed', () => {
    const seen: boolean[] = [];
    const view = render(<Probe known={false} waitMs={6000} seen={seen} />);
    act(() => void vi.advanceTimersByTime(5000));
    expect(seen.every((l) => !l)).toBe(true);
    view.rerender(<Probe known={true} waitMs={6000} seen={seen} />);
    expect(seen.at(-1)).toBe(true);
    // A fact that becomes unknown again (a shift reload) does not take the landing back.
    view.rerender(<Probe known={false} waitMs={6000} seen={seen} />);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(seen.at(-1)).toBe(true);
  });

  it('a read that never answers: lands on what it knows once the wait is over', () => {
    const seen: boolean[] = [];
    render(<Probe known={false} waitMs={6000} seen={seen} />);
    act(() => void vi.advanceTimersByTime(5999));
    expect(seen.at(-1)).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(seen.at(-1)).toBe(true);
  });
});
