import { describe, expect, it } from 'vitest';
import { attendanceView, clockOffMinutes, codeNow, countdown, nextCodeWait, stepOf, type ViewInput } from './rules';
import { pageBaseProblem, storedPageBase, storedStepSeconds } from './records';

const T = Date.UTC(2026, 2, 1, 10, 0, 0); // a step boundary for steps of 30 and 60 s

describe('the till clock against the server', () => {
  // The sample was taken 1000 ms of monotonic time ago; the server then read serverMs.
  const sampleAt = (skewMs: number) => ({ serverMs: T - skewMs, monoMs: 5000 });
  it.each([
    ['no sample', null, null],
    ['25 s ahead', sampleAt(25_000), null],
    ['25 s behind', sampleAt(-25_000), null],
    ['26 s ahead', sampleAt(26_000), 1],
    ['3 min 31 s behind', sampleAt(-211_000), 4],
    ['2 h ahead', sampleAt(7_200_000), 120],
  ])('%s: %s', (_name, clock, minutes) => {
    // The wall clock moved with the monotonic one since the sample.
    expect(clockOffMinutes(T + 1000, 6000, clock)).toBe(minutes);
  });
});

describe('steps, waits and the countdown', () => {
  it.each([
    // wall, step length, step, wait to the next code, countdown seconds, ring
    [T, 30, T / 30_000, 30_030, 30, 1],
    [T + 29_800, 30, T / 30_000, 230, 1, 200 / 30_000],
    [T + 30_000, 30, T / 30_000 + 1, 30_030, 30, 1],
    [T + 59_999, 60, T / 60_000, 31, 1, 1 / 60_000],
    [T + 60_000, 60, T / 60_000 + 1, 60_030, 60, 1],
  ])('at %d with %d s steps', (wall, L, step, wait, seconds, fill) => {
    expect(stepOf(wall, L)).toBe(step);
    expect(nextCodeWait(wall, step, L)).toBe(wait);
    expect(countdown(wall, L)).toEqual({ seconds, fill });
  });

  it('never waits a negative time for an answer that came after the boundary', () => {
    expect(nextCodeWait(T + 31_000, T / 30_000, 30)).toBe(0);
  });
});

describe('which code shows', () => {
  const key = { publicId: 'k7x2m9q4p1', version: 1 };
  const code = { text: 'abcdef012345', step: T / 30_000, identity: 'k7x2m9q4p1:1' };
  it.each([
    ['its own step and key', T + 29_999, key, 'abcdef012345'],
    ['the next step (its timer late)', T + 30_000, key, null],
    ['a clock set back a step', T - 1, key, null],
    ['a new key version', T, { ...key, version: 2 }, null],
    ['no key any more', T, null, null],
  ])('%s', (_name, wall, secret, shown) => {
    expect(codeNow(code, wall, 30, secret)).toBe(shown);
  });
});

describe('what the QR view shows', () => {
  const ready: ViewInput = { secret: { publicId: 'k7x2m9q4p1', version: 1 }, pageBase: 'https://a.test/p', offline: false, fetchError: null, clockOff: null, code: 'c' };
  it.each<[string, Partial<ViewInput>, string]>([
    ['the QR', {}, 'qr'],
    ['the clock notice first', { clockOff: 3, fetchError: 'x' }, 'clock'],
    ['preparing while the key is not known yet', { secret: undefined, offline: true }, 'preparing'],
    ['preparing while ready without a code', { code: null }, 'preparing'],
    ['the need for a link when offline without a key', { secret: null, offline: true, fetchError: 'x' }, 'needsLink'],
    ['the failure without a page address', { pageBase: null, fetchError: 'boom' }, 'unavailable'],
    ['a bare spinner without a key and no failure', { secret: null }, 'spinner'],
  ])('%s', (_name, change, kind) => {
    expect(attendanceView({ ...ready, ...change }).kind).toBe(kind);
  });
});

describe('values the till kept', () => {
  it.each<[string | null, number]>([
    [null, 30],
    ['', 30],
    ['0', 30],
    ['-5', 30],
    ['1.5', 30],
    ['1e3', 30],
    ['abc', 30],
    ['99999999999999999999', 30],
    ['1', 1],
    [' 60 ', 60],
    ['3000000', 3_000_000],
  ])('a stored step of %j reads as %d', (text, seconds) => {
    expect(storedStepSeconds(text)).toBe(seconds);
  });

  it('keeps a page address only while its codes fit a QR code (213 bytes with "?c=" and 12 characters)', () => {
    const base = (bytes: number) => 'https://a.test/' + 'x'.repeat(bytes - 15);
    expect(storedPageBase(base(198))).toBe(base(198));
    expect(storedPageBase(base(199))).toBeNull();
    // Bytes, not characters: a Cyrillic letter is two.
    expect(storedPageBase('https://a.test/' + 'ж'.repeat(92))).toBeNull();
    expect(pageBaseProblem(base(250))?.message).toContain('265 bytes');
  });
});
