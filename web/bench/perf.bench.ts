// Recording one measurement against incrementing a Map entry (the floor).
import { bench, describe } from 'vitest';
import { createPerfRecorder } from '../src/perf/recorder';

const names = ['screen.menu', 'screen.floor', 'api GET /core/orders', 'db.query', 'op.local:order.create'];

describe('record', () => {
  const map = new Map<string, number>();
  let i = 0;
  bench('Map increment (floor)', () => {
    const name = names[i++ % names.length] as string;
    map.set(name, (map.get(name) ?? 0) + 1);
  });
  const recorder = createPerfRecorder();
  let j = 0;
  bench('perfRecorder.record', () => {
    recorder.record(names[j++ % names.length] as string, (j * 37) % 2000);
  });
});
