// OrderSound: the till's order sounds, short rows of sine tones played through one audio output.
// The output is made at first use (a web view allows sound only after a person touched the page,
// so the login keypad wakes it on every digit); a ring while the output is still suspended is
// dropped, not queued, and any failure to play is ignored. Owns the one output for the page's life.

export type OrderSoundName = 'order' | 'aggregator' | 'cancel';

export const SOUND_TONES: Record<OrderSoundName, readonly number[]> = {
  order: [880, 1320],
  aggregator: [660, 990, 1320],
  cancel: [660, 440],
};

// One tone every 0.18 s: up to 0.3 in 0.02 s, back to 0.0001 by 0.16 s, stopped at 0.17 s.
const STEP_S = 0.18;
const PEAK = 0.3;
const FLOOR = 0.0001;

type Output = Pick<AudioContext, 'state' | 'currentTime' | 'destination' | 'resume' | 'createOscillator' | 'createGain'>;

export function createOrderSound(makeOutput: () => Output | null = defaultOutput) {
  let output: Output | null = null;
  const get = (): Output | null => {
    if (output) return output;
    try {
      output = makeOutput();
    } catch {
      output = null;
    }
    return output;
  };
  const resume = (o: Output) => {
    try {
      void o.resume().catch(() => {});
    } catch {
      // a failing resume changes nothing
    }
  };
  return {
    /** Makes the output when there is none and resumes it: called on a person's touch. */
    wake(): void {
      const o = get();
      if (o && o.state === 'suspended') resume(o);
    },
    play(name: OrderSoundName): void {
      const o = get();
      if (!o) return;
      if (o.state !== 'running') {
        resume(o);
        return;
      }
      try {
        const t0 = o.currentTime;
        SOUND_TONES[name].forEach((hz, i) => {
          const start = t0 + i * STEP_S;
          const osc = o.createOscillator();
          const gain = o.createGain();
          osc.type = 'sine';
          osc.frequency.value = hz;
          gain.gain.setValueAtTime(FLOOR, start);
          gain.gain.exponentialRampToValueAtTime(PEAK, start + 0.02);
          gain.gain.exponentialRampToValueAtTime(FLOOR, start + 0.16);
          osc.connect(gain);
          gain.connect(o.destination);
          osc.start(start);
          osc.stop(start + 0.17);
        });
      } catch {
        // a sound that cannot play is skipped
      }
    },
  };
}

// The page's audio output class as it is at first use, not as it was when the page loaded.
function defaultOutput(): Output | null {
  const w = globalThis as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext };
  const Make = w.AudioContext ?? w.webkitAudioContext;
  return Make ? new Make() : null;
}

export type OrderSound = ReturnType<typeof createOrderSound>;

/** The page's one set of order sounds. */
export const orderSound: OrderSound = createOrderSound();
