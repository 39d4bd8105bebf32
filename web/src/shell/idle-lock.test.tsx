import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useIdleLock } from './main-shell';

function Probe({ seconds, paused, lock }: { seconds: number; paused: boolean; lock: () => void }) {
  useIdleLock(seconds, paused, lock);
  return null;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('idle lock', () => {
  it('locks after the pause; input in any of the four kinds restarts it', () => {
    const lock = vi.fn();
    render(<Probe seconds={2} paused={false} lock={lock} />);
    for (const kind of ['pointerDown', 'keyDown', 'wheel', 'touchStart'] as const) {
      act(() => void vi.advanceTimersByTime(1500));
      fireEvent[kind](window);
    }
    expect(lock).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1999));
    expect(lock).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['0 seconds', 0, false, 10_000_000],
    ['paused (payment)', 2, true, 10_000],
    ['4 294 967 295 seconds', 4_294_967_295, false, 3_000_000_000],
  ])('never locks early: %s', (_n, seconds, paused, wait) => {
    const lock = vi.fn();
    render(<Probe seconds={seconds} paused={paused} lock={lock} />);
    act(() => void vi.advanceTimersByTime(wait));
    expect(lock).not.toHaveBeenCalled();
  });

  it('leaving the pause arms a full new timer; a redraw with a new callback does not restart it', () => {
    const lock = vi.fn();
    const view = render(<Probe seconds={2} paused={true} lock={lock} />);
    act(() => void vi.advanceTimersByTime(5000));
    view.rerender(<Probe seconds={2} paused={false} lock={lock} />);
    act(() => void vi.advanceTimersByTime(1000));
    const later = vi.fn();
    view.rerender(<Probe seconds={2} paused={false} lock={later} />);
    act(() => void vi.advanceTimersByTime(1000));
    expect(lock).not.toHaveBeenCalled();
    expect(later).toHaveBeenCalledTimes(1);
  });
});
