// Money and time texts as documents print them. Times go through the page's time module, which
// knows the zones' current rules (the engine's own data can be years behind).

import { hasZoneRules, localZone, wallClock } from '../i18n/time';
import { logWarn } from '../log';
import { PAPER } from './paper-texts';

const SPACES = /[\u00a0\u202f\u2009]/gu;
const moneyFormats = new Map<string, { whole: Intl.NumberFormat; part: Intl.NumberFormat; digits: number }>();

function moneyFormat(currency: string) {
  let f = moneyFormats.get(currency);
  if (!f) {
    const base = { style: 'currency', currency, currencyDisplay: 'narrowSymbol' } as const;
    const digits = new Intl.NumberFormat('ru-RU', base).resolvedOptions().maximumFractionDigits ?? 2;
    f = {
      digits,
      whole: new Intl.NumberFormat('ru-RU', { ...base, minimumFractionDigits: 0, maximumFractionDigits: 0 }),
      part: new Intl.NumberFormat('ru-RU', { ...base, minimumFractionDigits: digits, maximumFractionDigits: digits }),
    };
    moneyFormats.set(currency, f);
  }
  return f;
}

/** An amount in minor units as "1 234,50 ₸" (ordinary spaces). */
export function formatDocumentMoney(amount: number, currency: string): string {
  const f = moneyFormat(currency);
  const scale = 10 ** f.digits;
  const format = amount % scale === 0 ? f.whole : f.part;
  return format.format(amount / scale).replace(SPACES, ' ');
}

// Made at first use: a number format built while the page's modules load delays the first screen.
let percentFormat: Intl.NumberFormat | null = null;

export function serviceChargeLabel(percent: number): string {
  percentFormat ??= new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 2 });
  return PAPER.serviceCharge(percentFormat.format(percent).replace(SPACES, ' '));
}

const knownZones = new Map<string, boolean>();

/** The zone to print in: the given one when the till knows it, else the system's (one warning
 * per unknown name). */
export function documentZone(zone?: string | null): string {
  if (!zone) return localZone();
  if (hasZoneRules(zone)) return zone;
  let known = knownZones.get(zone);
  if (known === undefined) {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone: zone });
      known = true;
    } catch {
      known = false;
    }
    knownZones.set(zone, known);
    if (!known) logWarn('print', `unknown time zone "${zone}", printing in the system zone`);
  }
  return known ? zone : localZone();
}

export type TimeInput = string | number;

export function instantOf(time: TimeInput): number {
  const t = typeof time === 'number' ? time : Date.parse(time);
  if (!Number.isFinite(t)) throw new Error(`invalid time: ${String(time)}`);
  return t;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "04.12.2026 14:10" in the zone (or the system's). */
export function formatDocumentTime(zone?: string | null): (time: TimeInput) => string {
  const z = documentZone(zone);
  return (time) => {
    const c = wallClock(instantOf(time), z);
    return `${two(c.day)}.${two(c.month + 1)}.${c.year} ${two(c.hour)}:${two(c.minute)}`;
  };
}

/** Kitchen times: "14:30", "04.12", "04.12 14:30". */
export interface KitchenTimes {
  time(t: TimeInput): string;
  date(t: TimeInput): string;
  dateTime(t: TimeInput): string;
  /** Whether two times fall on the same calendar day in the zone. */
  sameDay(a: TimeInput, b: TimeInput): boolean;
}

export function kitchenTimes(zone?: string | null): KitchenTimes {
  const z = documentZone(zone);
  const time = (t: TimeInput) => {
    const c = wallClock(instantOf(t), z);
    return `${two(c.hour)}:${two(c.minute)}`;
  };
  const date = (t: TimeInput) => {
    const c = wallClock(instantOf(t), z);
    return `${two(c.day)}.${two(c.month + 1)}`;
  };
  const day = (t: TimeInput) => {
    const c = wallClock(instantOf(t), z);
    return c.year * 10_000 + c.month * 100 + c.day;
  };
  return { time, date, dateTime: (t) => `${date(t)} ${time(t)}`, sameDay: (a, b) => day(a) === day(b) };
}
