// Masking of PINs, tokens, card data and phone numbers before a log line leaves the page.

/** Names whose values never reach the log. "session" (the staff token travels as
 * x-staff-session), "handle" (an opened pass signs with it) and "proof" (a signature) are live
 * credentials as well. */
const SENSITIVE_NAMES = [
  'pin', 'token', 'secret', 'password', 'passcode', 'code', 'otp', 'card', 'pan', 'cvv', 'cvc',
  'phone', 'authorization', 'cookie', 'key', 'signature', 'session', 'handle', 'proof',
];
const SENSITIVE_PREFIXES = ['pin', 'token', 'secret', 'password', 'card', 'phone'];

/** A key is sensitive when, lower-cased and without "_" and "-", it equals or ends with a
 * sensitive name, or begins with one of the prefixes. */
export function isSensitiveKey(key: string): boolean {
  const k = key.toLowerCase().replace(/[_-]/g, '');
  return (
    SENSITIVE_NAMES.some((name) => k.endsWith(name)) || SENSITIVE_PREFIXES.some((prefix) => k.startsWith(prefix))
  );
}

/** A header written as a [name, value] pair whose name is sensitive. */
export function isSensitivePair(value: unknown): value is [string, unknown] {
  return Array.isArray(value) && value.length === 2 && typeof value[0] === 'string' && isSensitiveKey(value[0]);
}

export const MASK = '***';
export const CUT = '…';
export const MAX_DEPTH = 6;

/** A copy of the value with the values of sensitive keys and sensitive header pairs replaced;
 * levels deeper than six become "…". */
export function maskLogValue(value: unknown, depth = 0): unknown {
  if (depth > MAX_DEPTH) return CUT;
  if (Array.isArray(value)) {
    if (isSensitivePair(value)) return [value[0], MASK];
    return value.map((item) => maskLogValue(item, depth + 1));
  }
  if (typeof value === 'object' && value !== null) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      out[key] = isSensitiveKey(key) ? MASK : maskLogValue(item, depth + 1);
    }
    return out;
  }
  return value;
}

// "phone" too: a phone written with dots or URL-encoded blanks is no digit run, but its name gives it away.
const TEXT_KEY_NAMES = 'pin|token|secret|password|passcode|code|otp|cvv|cvc|signature|authorization|session|handle|proof|phone';
// Name (optionally quoted, matched only from its first letter so that a long word costs one
// pass), separator, value: a quoted value runs to its closing quote (escapes
// included) or to the end of a cut text; an unquoted "Bearer" takes its token along.
const KEY_VALUE = new RegExp(
  `(?<open>["']?)(?<name>(?<![A-Za-z_-])[A-Za-z_-]*(?:${TEXT_KEY_NAMES}))\\k<open>(?<sep>\\s*[:=]\\s*)` +
    `(?:(?<q>["'])(?:\\\\.|(?!\\k<q>)[^\\\\])*(?:\\k<q>|$)|Bearer\\s+[^\\s,}&]+|[^"',\\s}&]+)`,
  'gi',
);
const SPOKEN_CODE = /(pin|code|пин|код)(\s+)\d{4,8}(?!\d)/giu;
const DEVICE_TOKEN = /dvk_[A-Za-z0-9_-]+/g;
const BEARER = /Bearer\s+\S+/g;
const DIGIT_RUN = /\+?\d(?:[\s()-]{0,2}\d){9,}/g;

/** The text with secrets replaced (key=value pairs, spoken PINs and codes, device tokens,
 * bearer tokens, long digit runs). */
export function maskLogText(text: string): string {
  let out = text.replace(KEY_VALUE, (...args) => {
    const groups = args[args.length - 1] as { open: string; name: string; sep: string; q?: string };
    const q = groups.q ?? '';
    return `${groups.open}${groups.name}${groups.open}${groups.sep}${q}${MASK}${q}`;
  });
  out = out.replace(SPOKEN_CODE, (_m, word: string, space: string) => `${word}${space}${MASK}`);
  out = out.replace(DEVICE_TOKEN, `dvk_${MASK}`);
  out = out.replace(BEARER, `Bearer ${MASK}`);
  out = out.replace(DIGIT_RUN, (run) => {
    const digits = run.replace(/\D/g, '');
    return '*'.repeat(digits.length - 2) + digits.slice(-2);
  });
  return out;
}
