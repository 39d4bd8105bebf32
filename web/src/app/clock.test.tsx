// The page's clock: times in the location's zone whatever the computer's zone, and no screen that
// writes a time around it.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { applyLanguage, installZoneRules, parseZoneFile, setLocalZone } from '../i18n';
import { InZone } from '../testing/zone';
import { clockIn, useClock } from './clock';

const zoneFile = (name: string) => new Uint8Array(readFileSync(`/usr/share/zoneinfo/${name}`));

// The computer says UTC; the cafes are elsewhere.
beforeAll(() => {
  setLocalZone('UTC');
  for (const zone of ['Asia/Almaty', 'Pacific/Kiritimati', 'Pacific/Pago_Pago']) installZoneRules(zone, parseZoneFile(zoneFile(zone)));
});
afterAll(() => setLocalZone(null));
afterEach(() => applyLanguage('ru'));

// 2026-12-15 23:30 UTC.
const late = Date.UTC(2026, 11, 15, 23, 30);

describe('the clock of a zone', () => {
  it.each([
    ['the computer\'s (UTC)', null, '23:30', '15 дек., 23:30', '15.12, 23:30'],
    ['Almaty, UTC+5', 'Asia/Almaty', '04:30', '16 дек., 04:30', '16.12, 04:30'],
    ['Kiritimati, UTC+14', 'Pacific/Kiritimati', '13:30', '16 дек., 13:30', '16.12, 13:30'],
    ['Pago Pago, UTC−11', 'Pacific/Pago_Pago', '12:30', '15 дек., 12:30', '15.12, 12:30'],
  ])('%s', (_name, zone, time, dateTime, short) => {
    const clock = clockIn(zone);
    expect(clock.time(late)).toBe(time);
    expect(clock.time(new Date(late).toISOString())).toBe(time);
    expect(clock.dateTime(late)).toBe(dateTime);
    expect(clock.dateTime(late, { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' })).toBe(short);
  });

  it('writes the Kazakh month names in the zone', () => {
    applyLanguage('kk');
    expect(clockIn('Asia/Almaty').dateTime(late)).toBe('16 жел., 04:30');
  });

  it.each([[null], [undefined], [''], ['soon'], [NaN]])('an unreadable time %j reads as the text given', (at) => {
    expect(clockIn('Asia/Almaty').time(at)).toBe('—');
    expect(clockIn('Asia/Almaty').dateTime(at, undefined, 'ещё не загружались')).toBe('ещё не загружались');
  });
});

describe('useClock', () => {
  function Shown({ at }: { at: number }) {
    const clock = useClock();
    return <span data-testid="t">{clock.time(at)}</span>;
  }
  it('takes the frame\'s location zone, the computer\'s outside a frame', () => {
    const { rerender } = render(<Shown at={late} />);
    expect(screen.getByTestId('t').textContent).toBe('23:30');
    rerender(
      <InZone zone="Asia/Almaty">
        <Shown at={late} />
      </InZone>,
    );
    expect(screen.getByTestId('t').textContent).toBe('04:30');
  });
});

describe('where times are written', () => {
  // Only the formatters and the clock write times; a screen that called a formatter (or the
  // engine's own date methods) itself would need its own zone, and would one day forget it.
  const allowed = new Set(['app/clock.ts', 'i18n/format.ts', 'i18n/time.ts', 'print/formatters.ts', 'orders/offline.ts']);
  const pattern = /\b(formatTime|formatDate|formatDateTime)\(|toLocale(Time|Date)?String\(|Intl\.DateTimeFormat\(|\.get(Hours|Minutes|Date|Day|Month|FullYear)\(\)/;
  const sources = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return name === 'testing' || name === 'gallery' ? [] : sources(path);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  it('every other file writes times through a clock', () => {
    const root = join(__dirname, '..');
    const offenders = sources(root)
      .map((path) => relative(root, path))
      .filter((file) => !allowed.has(file) && pattern.test(readFileSync(join(root, file), 'utf8')));
    expect(offenders).toEqual([]);
  });
});
