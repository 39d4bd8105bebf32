import { describe, expect, it } from 'vitest';
import { pendingTimes } from './till-services';

describe('when an order was last queued', () => {
  it('answers the newest queued operation of the order, and null once the server confirmed it', () => {
    let t = 1_000;
    const p = pendingTimes(() => t);
    expect(p.since('o1')).toBeNull();
    p.queued('o1');
    t = 5_000;
    p.queued('o1');
    p.queued('o2');
    expect([p.since('o1'), p.since('o2')]).toEqual([5_000, 5_000]);
    p.confirmed('o1');
    expect([p.since('o1'), p.since('o2')]).toEqual([null, 5_000]);
  });
});
