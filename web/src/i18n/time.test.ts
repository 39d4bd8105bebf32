import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { formatTime } from './format';
import {
  installZoneRules,
  instantOfWallTime,
  offsetFromRules,
  parsePosixRule,
  parseZoneFile,
  setLocalZone,
  wallClock,
  zoneOffset,
  ZoneRulesError,
  type ZoneRules,
} from './time';

const zoneFile = (name: string) => new Uint8Array(readFileSync(`/usr/share/zoneinfo/${name}`));
const HOUR = 3_600_000;

afterEach(() => setLocalZone(null));

describe('system zone files', () => {
  // The window's engine carries older rules for some zones; these are the system's.
  it.each([
    ['Asia/Almaty', Date.UTC(2024, 2, 5, 9, 7), '14:07'],
    ['Asia/Tashkent', Date.UTC(2024, 2, 5, 9, 7), '14:07'],
    ['Europe/Berlin', Date.UTC(2024, 2, 5, 9, 7), '10:07'],
    ['Europe/Berlin', Date.UTC(2024, 6, 5, 9, 7), '11:07'],
    ['Asia/Almaty', Date.UTC(2024, 1, 29, 12, 0), '18:00'],
    ['America/New_York', Date.UTC(2024, 6, 5, 9, 7), '05:07'],
  ])('%s at %s shows %s', (zone, instant, want) => {
    installZoneRules(zone, parseZoneFile(zoneFile(zone)));
    expect(formatTime(instant, zone)).toBe(want);
  });

  it('Almaty moved from UTC+6 to UTC+5 on 2024-03-01 (local midnight)', () => {
    const rules = parseZoneFile(zoneFile('Asia/Almaty'));
    expect(offsetFromRules(rules, Date.UTC(2024, 1, 29, 17, 59))).toBe(6 * HOUR);
    expect(offsetFromRules(rules, Date.UTC(2024, 1, 29, 18, 0))).toBe(5 * HOUR);
  });

  it('the rule after the last transition agrees with the file for decades', () => {
    const full = parseZoneFile(zoneFile('Europe/Berlin'));
    const footerOnly: ZoneRules = { ...full, transitions: [], offsets: [] };
    for (let t = Date.UTC(2025, 0, 1); t < Date.UTC(2036, 0, 1); t += 7 * HOUR) {
      expect(offsetFromRules(footerOnly, t)).toBe(offsetFromRules(full, t));
    }
    // Past the file's last transition the rule carries on.
    const late = Date.UTC(2050, 6, 1);
    expect(offsetFromRules(full, late)).toBe(2 * HOUR);
  });

  it('rejects a file that is not a zone file', () => {
    expect(() => parseZoneFile(new TextEncoder().encode('not a zone file at all, just text'))).toThrow(ZoneRulesError);
    const cut = zoneFile('Europe/Berlin').subarray(0, 100);
    expect(() => parseZoneFile(cut)).toThrow(ZoneRulesError);
  });
});

describe('POSIX rules', () => {
  it.each([
    ['<+05>-5', Date.UTC(2030, 0, 1), 5 * HOUR],
    ['EST5EDT,M3.2.0,M11.1.0', Date.UTC(2030, 6, 1), -4 * HOUR],
    ['EST5EDT,M3.2.0,M11.1.0', Date.UTC(2030, 0, 1), -5 * HOUR],
    // Southern hemisphere: daylight time spans the new year.
    ['<-03>3<-02>,M9.1.6/24,M4.1.6/24', Date.UTC(2030, 0, 15), -2 * HOUR],
    ['<-03>3<-02>,M9.1.6/24,M4.1.6/24', Date.UTC(2030, 5, 15), -3 * HOUR],
  ])('%s at %s', (text, instant, want) => {
    const footer = parsePosixRule(text);
    expect(footer).not.toBeNull();
    expect(offsetFromRules({ transitions: [], offsets: [], initial: 0, footer }, instant)).toBe(want);
  });
  it.each(['', '5', 'AB-1', 'CET-1CEST,M3.5.0', 'CET-1CEST,M3.5.0,X'])('rejects %j', (text) => {
    expect(parsePosixRule(text)).toBeNull();
  });
});

describe('the zone module', () => {
  it('wall clock and local instants round-trip across a daylight change', () => {
    installZoneRules('Europe/Berlin', parseZoneFile(zoneFile('Europe/Berlin')));
    const c = wallClock(Date.UTC(2024, 9, 27, 0, 30), 'Europe/Berlin');
    expect([c.year, c.month, c.day, c.hour, c.minute, c.weekday]).toEqual([2024, 9, 27, 2, 30, 0]);
    // 02:30 happens twice on 27 October: the earlier one is taken.
    expect(instantOfWallTime(2024, 9, 27, 2, 30, 'Europe/Berlin')).toBe(Date.UTC(2024, 9, 27, 0, 30));
    // 02:30 is skipped on 31 March: the time past the gap.
    expect(formatTime(instantOfWallTime(2024, 2, 31, 2, 30, 'Europe/Berlin'), 'Europe/Berlin')).toBe('03:30');
    expect(instantOfWallTime(2024, 6, 5, 0, 0, 'Europe/Berlin')).toBe(Date.UTC(2024, 6, 4, 22, 0));
  });

  it('a zone without installed rules uses the engine data; an unknown name counts as UTC', () => {
    expect(zoneOffset(Date.UTC(2024, 6, 5), 'America/Sao_Paulo')).toBe(-3 * HOUR);
    expect(zoneOffset(Date.UTC(2024, 6, 5), 'Nowhere/Nothing')).toBe(0);
  });

  it('the local zone is the one the system named', () => {
    installZoneRules('Asia/Almaty', parseZoneFile(zoneFile('Asia/Almaty')));
    setLocalZone('Asia/Almaty');
    expect(formatTime(Date.UTC(2024, 2, 5, 9, 7), null)).toBe('14:07');
  });
});
