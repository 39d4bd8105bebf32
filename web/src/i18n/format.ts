// Numbers, money, times and dates for both interface languages. Times go through the time
// module, so a zone shows the system's current rules rather than the engine's.
import { currentLanguage, FORMAT_LOCALES } from './language';
import { shiftedToZone, wallClock } from './time';

const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    numberFormats.set(key, format);
  }
  return format;
}

export function formatNumber(n: number): string {
  return numberFormat(FORMAT_LOCALES[currentLanguage()], {}).format(n);
}

/** Minor digits of a currency in a locale's currency format (2 when the platform gives none). */
export function currencyDigits(currency: string, locale = 'ru-RU'): number {
  try {
    const digits = numberFormat(locale, { style: 'currency', currency }).resolvedOptions().maximumFractionDigits;
    return typeof digits === 'number' ? digits : 2;
  } catch {
    return 2;
  }
}

/** An integer amount of minor units as money with the narrow currency sign; fraction digits
 * only when the amount is not whole. Zero and minus zero show unsigned. */
export function formatMoney(amount: number, currency: string, locale = 'ru-RU'): string {
  if (!Number.isInteger(amount)) throw new Error(`formatMoney expects an integer in minor units, got ${amount}`);
  const digits = currencyDigits(currency, locale);
  const factor = 10 ** digits;
  const whole = amount % factor === 0;
  const value = amount === 0 ? 0 : amount / factor;
  return numberFormat(locale, {
    style: 'currency',
    currency,
    currencyDisplay: 'narrowSymbol',
    minimumFractionDigits: whole ? 0 : digits,
    maximumFractionDigits: whole ? 0 : digits,
  }).format(value);
}

/** Money in the current language's format locale (tenge unless another currency is given). */
export function formatAmount(amount: number, currency = 'KZT'): string {
  return formatMoney(amount, currency, FORMAT_LOCALES[currentLanguage()]);
}

/** Money in compact notation ("1,2 млн ₸") for tight tiles. */
export function formatCompactMoney(amount: number, currency = 'KZT', locale = FORMAT_LOCALES[currentLanguage()]): string {
  if (!Number.isInteger(amount)) throw new Error(`formatMoney expects an integer in minor units, got ${amount}`);
  const value = amount === 0 ? 0 : amount / 10 ** currencyDigits(currency, locale);
  return numberFormat(locale, {
    style: 'currency',
    currency,
    currencyDisplay: 'narrowSymbol',
    notation: 'compact',
  }).format(value);
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' });
    dateFormats.set(key, format);
  }
  return format;
}

/** Hours and minutes, both two digits, in the zone given (null: the computer's). Screens write
 * times through their clock (app/clock), which gives the location's zone. */
export function formatTime(instant: number, timeZone: string | null): string {
  return dateFormat(FORMAT_LOCALES[currentLanguage()], { hour: '2-digit', minute: '2-digit' }).format(
    shiftedToZone(instant, timeZone),
  );
}

export type DateOptions = Pick<
  Intl.DateTimeFormatOptions,
  'year' | 'month' | 'day' | 'weekday' | 'hour' | 'minute'
> & { timeZone: string | null };

type DateFields = Omit<DateOptions, 'timeZone'>;
const DATE_DEFAULTS: DateFields = { day: 'numeric', month: 'long' };
const DATE_TIME_DEFAULTS: DateFields = { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };

export const KAZAKH_MONTHS = [
  'қаңтар', 'ақпан', 'наурыз', 'сәуір', 'мамыр', 'маусым',
  'шілде', 'тамыз', 'қыркүйек', 'қазан', 'қараша', 'желтоқсан',
] as const;
export const KAZAKH_MONTHS_SHORT = [
  'қаң.', 'ақп.', 'нау.', 'сәу.', 'мам.', 'мау.', 'шіл.', 'там.', 'қыр.', 'қаз.', 'қар.', 'жел.',
] as const;
export const KAZAKH_WEEKDAYS = ['жексенбі', 'дүйсенбі', 'сейсенбі', 'сәрсенбі', 'бейсенбі', 'жұма', 'сенбі'] as const;
export const KAZAKH_WEEKDAYS_SHORT = ['жс', 'дс', 'сс', 'ср', 'бс', 'жм', 'сб'] as const;

function platformDate(instant: number, options: DateOptions): string {
  const { timeZone, ...rest } = options;
  return dateFormat('ru-KZ', rest).format(shiftedToZone(instant, timeZone));
}

/** A date in Kazakh: own month and weekday names, joined by ", " (numeric months use the
 * platform's format). */
export function formatKazakhDate(instant: number, options: DateOptions): string {
  if (options.month === 'numeric' || options.month === '2-digit') return platformDate(instant, options);
  const clock = wallClock(instant, options.timeZone);
  const parts: string[] = [];
  if (options.weekday) {
    parts.push((options.weekday === 'long' ? KAZAKH_WEEKDAYS : KAZAKH_WEEKDAYS_SHORT)[clock.weekday] ?? '');
  }
  if (options.month) {
    let text = options.day ? `${clock.day} ` : '';
    text += (options.month === 'long' ? KAZAKH_MONTHS : KAZAKH_MONTHS_SHORT)[clock.month] ?? '';
    if (options.year) text += ` ${clock.year} ж.`;
    parts.push(text);
  }
  if (options.hour) parts.push(formatTime(instant, options.timeZone));
  return parts.join(', ');
}

function formatWith(instant: number, defaults: DateFields, options: DateOptions): string {
  const fields = options.year || options.month || options.day || options.weekday || options.hour;
  const merged: DateOptions = fields ? { ...options } : { ...defaults, timeZone: options.timeZone };
  return currentLanguage() === 'kk' ? formatKazakhDate(instant, merged) : platformDate(instant, merged);
}

/** A date in the zone of the options (null: the computer's). */
export function formatDate(instant: number, options: DateOptions): string {
  return formatWith(instant, DATE_DEFAULTS, options);
}

/** A date with the time in the zone of the options (null: the computer's). */
export function formatDateTime(instant: number, options: DateOptions): string {
  return formatWith(instant, DATE_TIME_DEFAULTS, options);
}

/** The form for a number: a single text is used as it is; three forms follow the Russian rule. */
export function pluralForm(n: number, forms: string | readonly [string, string, string]): string {
  if (typeof forms === 'string') return forms;
  const m = Math.abs(Math.trunc(n)) % 100;
  const r = m % 10;
  if (m >= 11 && m <= 19) return forms[2];
  if (r === 1) return forms[0];
  if (r >= 2 && r <= 4) return forms[1];
  return forms[2];
}

export function countWithWord(n: number, forms: string | readonly [string, string, string]): string {
  return `${formatNumber(n)} ${pluralForm(n, forms)}`;
}

const collators = new Map<string, Intl.Collator>();

/** Sorts names with the collator of a locale (the staff tiles use the current language's). */
export function compareNames(a: string, b: string, locale: string): number {
  let collator = collators.get(locale);
  if (!collator) {
    collator = new Intl.Collator(locale);
    collators.set(locale, collator);
  }
  return collator.compare(a, b);
}
