import { describe, expect, it, vi } from 'vitest';
import { createOrderSound } from './sound';

// An audio output that records each oscillator's type, frequency, start and stop and each gain step.
function fakeOutput(state: AudioContextState = 'running') {
  const tones: Array<{ type: string; hz: number; start: number; stop: number; gain: string[] }> = [];
  const out = {
    state,
    currentTime: 10,
    destination: {},
    resume: vi.fn(async () => {
      out.state = 'running';
    }),
    createGain: () => {
      const steps: string[] = [];
      return {
        steps,
        gain: {
          setValueAtTime: (v: number, t: number) => steps.push(`set ${v}@${t.toFixed(2)}`),
          exponentialRampToValueAtTime: (v: number, t: number) => steps.push(`ramp ${v}@${t.toFixed(2)}`),
        },
        connect: () => {},
      };
    },
    createOscillator: () => {
      const tone = { type: '', hz: 0, start: 0, stop: 0, gain: [] as string[] };
      tones.push(tone);
      return {
        set type(v: string) {
          tone.type = v;
        },
        frequency: {
          set value(v: number) {
            tone.hz = v;
          },
        },
        connect: (g: { steps: string[] }) => {
          tone.gain = g.steps;
        },
        start: (t: number) => (tone.start = t),
        stop: (t: number) => (tone.stop = t),
      };
    },
  };
  return { out, tones };
}

describe('order sounds', () => {
  it.each([
    ['order', [880, 1320]],
    ['aggregator', [660, 990, 1320]],
    ['cancel', [660, 440]],
  ] as const)('%s: sine tones 0.18 s apart, each up to 0.3 in 0.02 s, down by 0.16 s, stopped at 0.17 s', (name, hz) => {
    const { out, tones } = fakeOutput();
    createOrderSound(() => out as never).play(name);
    expect(tones.map((t) => [t.type, t.hz, +(t.start - 10).toFixed(2), +(t.stop - t.start).toFixed(2)])).toEqual(hz.map((f, i) => ['sine', f, +(i * 0.18).toFixed(2), 0.17]));
    expect(tones[0]!.gain).toEqual(['set 0.0001@10.00', 'ramp 0.3@10.02', 'ramp 0.0001@10.16']);
  });

  it('one output, made at first use; a ring while suspended is dropped, and waking resumes it', async () => {
    const { out, tones } = fakeOutput('suspended');
    const make = vi.fn(() => out as never);
    const sound = createOrderSound(make);
    expect(make).not.toHaveBeenCalled();
    sound.play('order');
    expect(tones).toHaveLength(0);
    sound.wake();
    await Promise.resolve();
    sound.play('cancel');
    expect(tones.map((t) => t.hz)).toEqual([660, 440]);
    expect(make).toHaveBeenCalledTimes(1);
  });

  it('a page without audio, or an output that fails, plays nothing and throws nothing', () => {
    expect(() => createOrderSound(() => null).play('order')).not.toThrow();
    expect(() =>
      createOrderSound(() => {
        throw new Error('no audio device');
      }).play('order'),
    ).not.toThrow();
    const { out } = fakeOutput();
    out.createOscillator = () => {
      throw new Error('closed');
    };
    expect(() => createOrderSound(() => out as never).play('aggregator')).not.toThrow();
  });
});
