// The page log's formatting of a 50-field detail against JSON.stringify of the same detail (the
// floor: what any serialisation costs).
import { bench, describe } from 'vitest';
import { formatLogMessage } from '../src/log/format';

const detail: Record<string, unknown> = {};
for (let i = 0; i < 50; i++) {
  detail[`field${i}`] = i % 5 === 0 ? { nested: `value ${i}`, list: [1, 2, 3] } : i % 7 === 0 ? `+7 701 555 ${String(i).padStart(2, '0')} 11` : `value number ${i}`;
}
detail.pin = '1234';
detail.headers = [['x-staff-session', 'stf_abcdef'], ['accept', 'application/json']];

describe('log line of a 50-field detail', () => {
  bench('JSON.stringify (floor)', () => {
    JSON.stringify(detail);
  });
  bench('formatLogMessage', () => {
    formatLogMessage('sync failed', detail);
  });
});

const menu = { items: Array.from({ length: 20_000 }, (_, i) => ({ id: i, name: `dish ${i}`, price: 1000 + i })) };

describe('log line of a large menu answer', () => {
  bench('JSON.stringify (floor)', () => {
    JSON.stringify(menu);
  });
  bench('formatLogMessage (bounded)', () => {
    formatLogMessage('menu', menu);
  });
});
