import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCodeLoop, type CodeLoop } from './code-loop';
import type { StepCode } from './rules';

const T = Date.UTC(2026, 2, 1, 10, 0, 0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T + 1000);
});
afterEach(() => vi.useRealTimers());

function loop(stepSeconds: number, answer: (step: number) => Promise<string | null> = async (s) => `code-${s}`) {
  const asked: number[] = [];
  const codes: StepCode[] = [];
  const armed: number[] = [];
  const l: CodeLoop = startCodeLoop({
    ask: (step) => {
      asked.push(step);
      return answer(step);
    },
    stepSeconds,
    identity: 'k:1',
    onCode: (c) => codes.push(c),
    // As a browser arms them: a wait past the timer limit fires at once.
    timers: {
      set: (run, ms) => {
        armed.push(ms);
        return setTimeout(run, ms > 2_147_483_647 ? 1 : ms);
      },
      clear: (id) => clearTimeout(id),
    },
  });
  return { l, asked, codes, armed };
}

describe('the code loop', () => {
  it('asks once per step, 30 ms past each boundary, and tags each code', async () => {
    const { asked, codes } = loop(5);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([T / 5000]);
    await vi.advanceTimersByTimeAsync(4000 + 29);
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual([T / 5000, T / 5000 + 1]);
    await vi.advanceTimersByTimeAsync(50_000);
    expect(asked).toHaveLength(12);
    expect(codes.at(-1)).toEqual({ text: `code-${T / 5000 + 11}`, step: T / 5000 + 11, identity: 'k:1' });
  });

  it('with 60 s steps asks on minute boundaries', async () => {
    const { asked } = loop(60);
    await vi.advanceTimersByTimeAsync(59_000 + 30);
    expect(asked).toEqual([T / 60_000, T / 60_000 + 1]);
  });

  it('a failed or empty ask keeps quiet until the next step', async () => {
    const { asked, codes } = loop(5, async (s) => {
      if (s % 3 === 0) throw new Error('Не удалось получить код отметки');
      return s % 3 === 1 ? null : `code-${s}`;
    });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(asked).toHaveLength(5);
    expect(codes.map((c) => c.step)).toEqual(asked.filter((s) => s % 3 === 2));
  });

  it('a tick after a late timer or a clock set forward asks at once, and only once for that step', async () => {
    const { l, asked } = loop(5);
    await vi.advanceTimersByTimeAsync(0);
    vi.setSystemTime(T + 61_000); // the wall clock jumps; the timer still waits for its time
    l.tick();
    l.tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([T / 5000, T / 5000 + 12]);
  });

  it('a tick inside the 30 ms after a boundary leaves the ask to the timer; a clock set back asks at once', async () => {
    const { l, asked } = loop(5);
    await vi.advanceTimersByTimeAsync(0);
    vi.setSystemTime(T + 5010);
    l.tick();
    expect(asked).toHaveLength(1);
    vi.setSystemTime(T - 10_000);
    l.tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([T / 5000, T / 5000 - 2]);
  });

  it('a step of 10 000 000 s arms its wait in parts a timer holds, and neither asks nor wakes meanwhile', async () => {
    const { asked, armed } = loop(10_000_000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked).toHaveLength(1);
    expect(armed).toHaveLength(1);
    expect(armed[0]).toBeLessThanOrEqual(2_147_483_647);
  });

  it('drops an answer that arrives after it stopped, and asks no more', async () => {
    let release: (v: string) => void = () => {};
    const { l, codes, asked } = loop(5, () => new Promise((r) => (release = r)));
    l.stop();
    release('late');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(codes).toEqual([]);
    expect(asked).toHaveLength(1);
  });
});
