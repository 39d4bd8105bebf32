// One source of wall-clock time for the page. The web engine ships its own time-zone rules, which
// can be older than the system's (a zone that changed its offset shows hours off), so every
// formatter and business-day rule asks this module for the offset of an instant in a zone.
// Rules installed from the system's zone files win; a zone without installed rules falls back to
// the engine's Intl data for that zone, and the engine's local-time methods are never used.

const HOUR = 3_600_000;

/** Parsed rules of one zone: transition instants (ms) with the offset (ms) that starts at each,
 * the offset before the first transition, and the rule that extends them past the last one. */
export interface ZoneRules {
  transitions: number[];
  offsets: number[];
  initial: number;
  footer: PosixRule | null;
}

interface PosixRule {
  std: number; // offset east of UTC, ms
  dst: number | null;
  start: DateRule | null;
  end: DateRule | null;
}

interface DateRule {
  kind: 'M' | 'J' | 'N';
  month: number;
  week: number;
  weekday: number;
  day: number;
  time: number; // ms after local midnight, may be negative or past 24 h
}

export class ZoneRulesError extends Error {}

function readInt(view: DataView, at: number, size: 4 | 8): number {
  if (size === 4) return view.getInt32(at);
  return Number(view.getBigInt64(at));
}

/** Parses a compiled zone file (the system's /usr/share/zoneinfo format, versions 1 to 4). */
export function parseZoneFile(bytes: Uint8Array): ZoneRules {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fail = (why: string): never => {
    throw new ZoneRulesError(`zone file unreadable: ${why}`);
  };
  const header = (at: number) => {
    if (at + 44 > bytes.length) fail('truncated header');
    if (String.fromCharCode(...bytes.subarray(at, at + 4)) !== 'TZif') fail('bad magic');
    const c = (i: number) => view.getUint32(at + 20 + 4 * i);
    return { version: bytes[at + 4] ?? 0, isut: c(0), isstd: c(1), leap: c(2), time: c(3), type: c(4), char: c(5) };
  };
  const first = header(0);
  const blockLength = (h: ReturnType<typeof header>, t: 4 | 8) =>
    h.time * t + h.time + h.type * 6 + h.char + h.leap * (t + 4) + h.isstd + h.isut;
  let at = 44;
  let h = first;
  let size: 4 | 8 = 4;
  if (first.version >= 0x32) {
    at = 44 + blockLength(first, 4);
    h = header(at);
    at += 44;
    size = 8;
  }
  const end = at + blockLength(h, size);
  if (end > bytes.length) fail('truncated data');
  if (h.type === 0) fail('no time types');
  const times: number[] = [];
  for (let i = 0; i < h.time; i++) times.push(readInt(view, at + i * size, size) * 1000);
  const indexAt = at + h.time * size;
  const typeAt = indexAt + h.time;
  const typeOffset = (i: number) => {
    if (i >= h.type) fail('time type out of range');
    return view.getInt32(typeAt + i * 6) * 1000;
  };
  const offsets = times.map((_, i) => typeOffset(bytes[indexAt + i] ?? 0));
  let footer: PosixRule | null = null;
  if (size === 8 && bytes[end] === 0x0a) {
    const close = bytes.indexOf(0x0a, end + 1);
    if (close > end + 1) footer = parsePosixRule(String.fromCharCode(...bytes.subarray(end + 1, close)));
  }
  return { transitions: times, offsets, initial: typeOffset(0), footer };
}

/** Parses a POSIX TZ rule such as "<+05>-5" or "CET-1CEST,M3.5.0,M10.5.0/3"; null when the text
 * does not follow the form. */
export function parsePosixRule(text: string): PosixRule | null {
  let i = 0;
  const name = (): boolean => {
    if (text[i] === '<') {
      const close = text.indexOf('>', i);
      if (close < 0) return false;
      i = close + 1;
      return true;
    }
    const start = i;
    while (i < text.length && /[A-Za-z]/.test(text[i] ?? '')) i++;
    return i - start >= 3;
  };
  // Hours[:minutes[:seconds]] with an optional sign, in ms.
  const clock = (): number | null => {
    const m = /^([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?/.exec(text.slice(i));
    if (!m) return null;
    i += m[0].length;
    const v = Number(m[2]) * HOUR + Number(m[3] ?? 0) * 60_000 + Number(m[4] ?? 0) * 1000;
    return m[1] === '-' ? -v : v;
  };
  const dateRule = (): DateRule | null => {
    let rule: DateRule;
    const mm = /^M(\d{1,2})\.(\d)\.(\d)/.exec(text.slice(i));
    const jm = /^(J?)(\d{1,3})/.exec(text.slice(i));
    if (mm) {
      rule = { kind: 'M', month: Number(mm[1]), week: Number(mm[2]), weekday: Number(mm[3]), day: 0, time: 2 * HOUR };
      i += mm[0].length;
    } else if (jm) {
      rule = { kind: jm[1] ? 'J' : 'N', month: 0, week: 0, weekday: 0, day: Number(jm[2]), time: 2 * HOUR };
      i += jm[0].length;
    } else return null;
    if (text[i] === '/') {
      i++;
      const t = clock();
      if (t === null) return null;
      rule.time = t;
    }
    return rule;
  };
  if (!name()) return null;
  const stdWest = clock();
  if (stdWest === null) return null;
  const rule: PosixRule = { std: -stdWest, dst: null, start: null, end: null };
  if (i === text.length) return rule;
  if (!name()) return null;
  rule.dst = rule.std + HOUR;
  if (text[i] !== ',') {
    const dstWest = clock();
    if (dstWest !== null) rule.dst = -dstWest;
  }
  if (text[i] !== ',') return i === text.length ? rule : null;
  i++;
  rule.start = dateRule();
  if (!rule.start || text[i] !== ',') return null;
  i++;
  rule.end = dateRule();
  if (!rule.end || i !== text.length) return null;
  return rule;
}

/** Midnight UTC (ms) of the day a rule names in a year, before adding its time. */
function ruleDay(rule: DateRule, year: number): number {
  if (rule.kind === 'M') {
    const firstOfMonth = Date.UTC(year, rule.month - 1, 1);
    const firstWeekday = new Date(firstOfMonth).getUTCDay();
    let day = 1 + ((rule.weekday - firstWeekday + 7) % 7) + (rule.week - 1) * 7;
    const daysInMonth = new Date(Date.UTC(year, rule.month, 0)).getUTCDate();
    while (day > daysInMonth) day -= 7;
    return Date.UTC(year, rule.month - 1, day);
  }
  if (rule.kind === 'J') {
    // Day 1..365, February 29th never counted.
    const leap = new Date(Date.UTC(year, 1, 29)).getUTCMonth() === 1;
    const skip = leap && rule.day >= 60 ? 1 : 0;
    return Date.UTC(year, 0, 1) + (rule.day - 1 + skip) * 86_400_000;
  }
  return Date.UTC(year, 0, 1) + rule.day * 86_400_000;
}

function footerOffset(rule: PosixRule, instant: number): number {
  if (rule.dst === null || !rule.start || !rule.end) return rule.std;
  const year = new Date(instant + rule.std).getUTCFullYear();
  // The start is given in standard local time, the end in daylight local time.
  const start = ruleDay(rule.start, year) + rule.start.time - rule.std;
  const end = ruleDay(rule.end, year) + rule.end.time - rule.dst;
  const inDst = start < end ? instant >= start && instant < end : !(instant >= end && instant < start);
  return inDst ? rule.dst : rule.std;
}

/** Offset (ms east of UTC) of the rules at an instant. */
export function offsetFromRules(rules: ZoneRules, instant: number): number {
  const { transitions, offsets } = rules;
  if (transitions.length === 0 || instant < (transitions[0] ?? 0)) {
    return transitions.length === 0 && rules.footer ? footerOffset(rules.footer, instant) : rules.initial;
  }
  const last = transitions.length - 1;
  if (instant >= (transitions[last] ?? 0) && rules.footer) return footerOffset(rules.footer, instant);
  let lo = 0;
  let hi = last;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if ((transitions[mid] ?? 0) <= instant) lo = mid;
    else hi = mid - 1;
  }
  return offsets[lo] ?? rules.initial;
}

const installed = new Map<string, ZoneRules>();
let localZoneName: string | null = null;

/** Installs a zone's rules read from the system's zone file (replacing earlier ones). */
export function installZoneRules(zone: string, rules: ZoneRules): void {
  installed.set(zone, rules);
}

export function hasZoneRules(zone: string): boolean {
  return installed.has(zone);
}

/** Names the computer's zone (as the system reports it); formatters use it when no zone is given. */
export function setLocalZone(zone: string | null): void {
  localZoneName = zone;
}

/** The computer's zone: the one the system reported, else the engine's idea of it. */
export function localZone(): string {
  if (localZoneName) return localZoneName;
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

const partsFormats = new Map<string, Intl.DateTimeFormat>();

function engineOffset(zone: string, instant: number): number {
  let format = partsFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    partsFormats.set(zone, format);
  }
  const p: Record<string, number> = {};
  for (const part of format.formatToParts(instant)) p[part.type] = Number(part.value);
  const asUtc = Date.UTC(p.year ?? 1970, (p.month ?? 1) - 1, p.day ?? 1, p.hour ?? 0, p.minute ?? 0, p.second ?? 0);
  return asUtc - (instant - (((instant % 1000) + 1000) % 1000));
}

/** Offset (ms east of UTC) of an instant in a zone, or in the computer's zone. An unknown zone
 * name counts as UTC. */
export function zoneOffset(instant: number, zone?: string | null): number {
  const name = zone || localZone();
  const rules = installed.get(name);
  if (rules) return offsetFromRules(rules, instant);
  try {
    return engineOffset(name, instant);
  } catch {
    return 0;
  }
}

export interface WallClock {
  year: number;
  /** 0 = January */
  month: number;
  day: number;
  /** 0 = Sunday */
  weekday: number;
  hour: number;
  minute: number;
  second: number;
}

/** The wall clock of an instant in a zone (or the computer's). */
export function wallClock(instant: number, zone?: string | null): WallClock {
  const d = new Date(instant + zoneOffset(instant, zone));
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth(),
    day: d.getUTCDate(),
    weekday: d.getUTCDay(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
  };
}

/** The instant shifted so that its UTC fields read the zone's wall clock: format it with
 * timeZone "UTC" to show the zone's local time. */
export function shiftedToZone(instant: number, zone?: string | null): number {
  return instant + zoneOffset(instant, zone);
}

/** The instant at which a wall-clock time occurs in a zone (the earlier one when it repeats,
 * the time after the gap when it is skipped). Business-day boundaries use it. */
export function instantOfWallTime(
  year: number,
  month: number,
  day: number,
  hour: number,
  minute: number,
  zone?: string | null,
): number {
  const asUtc = Date.UTC(year, month, day, hour, minute);
  const before = asUtc - zoneOffset(asUtc - 86_400_000, zone);
  const after = asUtc - zoneOffset(asUtc + 86_400_000, zone);
  const fits = (t: number) => t + zoneOffset(t, zone) === asUtc;
  const valid = [before, after].filter(fits);
  if (valid.length > 0) return Math.min(...valid);
  // Skipped by a forward change: the same distance past the gap.
  return before;
}
