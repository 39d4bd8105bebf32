import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useShiftReloads, type ShiftReloads } from './shell';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function harness(initial: Partial<ShiftReloads> = {}) {
  const listeners = new Set<() => void>();
  const props: ShiftReloads = {
    refresh: vi.fn(),
    lock: 'open',
    screen: 'orders',
    syncVersion: 0,
    signal: { subscribe: (l) => (listeners.add(l), () => void listeners.delete(l)) },
    everyMs: 30_000,
    go: vi.fn(),
    hasFloor: false,
    ...initial,
  };
  function Probe(p: ShiftReloads) {
    useShiftReloads(p);
    return null;
  }
  const view = render(<Probe {...props} />);
  return {
    props,
    emit: () => act(() => listeners.forEach((l) => l())),
    update: (change: Partial<ShiftReloads>) => {
      Object.assign(props, change);
      view.rerender(<Probe {...props} />);
    },
    reloads: () => (props.refresh as ReturnType<typeof vi.fn>).mock.calls.length,
  };
}

describe('shift reloads of the main shell', () => {
  it('reload on a zero-delay timer after a screen or sync change, never at mount, and at once on the signal', () => {
    const h = harness();
    act(() => vi.advanceTimersByTime(0));
    expect(h.reloads()).toBe(0);
    h.update({ screen: 'history' });
    expect(h.reloads()).toBe(0);
    act(() => vi.advanceTimersByTime(0));
    expect(h.reloads()).toBe(1);
    h.update({ syncVersion: 1 });
    act(() => vi.advanceTimersByTime(0));
    expect(h.reloads()).toBe(2);
    h.emit();
    expect(h.reloads()).toBe(3);
  });

  it('reload every 30 s only while locked', () => {
    const h = harness({ lock: 'open' });
    act(() => vi.advanceTimersByTime(60_000));
    expect(h.reloads()).toBe(0);
    h.update({ lock: 'locked' });
    act(() => vi.advanceTimersByTime(29_999));
    expect(h.reloads()).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(h.reloads()).toBe(1);
    act(() => vi.advanceTimersByTime(30_000));
    expect(h.reloads()).toBe(2);
    h.update({ lock: 'open' });
    act(() => vi.advanceTimersByTime(90_000));
    expect(h.reloads()).toBe(2);
  });

  it('goes back to work when the shift opens on the shift screen, once', () => {
    const h = harness({ lock: 'locked', screen: 'shift', hasFloor: true });
    h.update({ lock: 'open' });
    expect(h.props.go).toHaveBeenCalledExactlyOnceWith('floor');
    h.update({ screen: 'orders' });
    expect(h.props.go).toHaveBeenCalledTimes(1);
  });
});
