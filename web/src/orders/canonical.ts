// Canonical JSON and the signing text of an operation, written exactly as the native side
// writes them for the JSON text the page sends: the server checks both against one rule.

export class BadOperation extends Error {}

const INT64_MIN = -(2n ** 63n);
const UINT64_MAX = 2n ** 64n - 1n;

// A double in the native form: shortest round-trip digits; plain from 1e-5 up to below 1e16
// (a whole value keeps ".0"), exponent form outside that range.
function doubleText(n: number): string {
  if (Object.is(n, -0)) return '-0.0';
  const [mantissa, expText] = n.toExponential().split('e') as [string, string];
  const exp = Number(expText);
  const negative = mantissa.startsWith('-');
  const digits = mantissa.replace('-', '').replace('.', '');
  const sign = negative ? '-' : '';
  const abs = Math.abs(n);
  if (abs >= 1e-5 && abs < 1e16) {
    const point = exp + 1; // digits before the decimal point
    let whole: string;
    let frac: string;
    if (point <= 0) {
      whole = '0';
      frac = '0'.repeat(-point) + digits;
    } else if (point >= digits.length) {
      whole = digits + '0'.repeat(point - digits.length);
      frac = '0';
    } else {
      whole = digits.slice(0, point);
      frac = digits.slice(point);
    }
    return `${sign}${whole}.${frac}`;
  }
  const significand = digits.length > 1 ? `${digits[0]}.${digits.slice(1)}` : digits;
  return `${sign}${significand}e${exp}`;
}

function numberText(n: number): string {
  if (!Number.isFinite(n)) throw new BadOperation('not a finite number');
  if (Number.isInteger(n)) {
    const big = BigInt(n);
    // -0 is written 0, as JSON.stringify sends it and the native reader then reads it.
    if (big >= INT64_MIN && big <= UINT64_MAX) return big.toString();
  }
  return doubleText(n);
}

// Keys in code-point order (the order of their UTF-8 bytes), not in UTF-16 unit order.
function compareKeys(a: string, b: string): number {
  const ia = a[Symbol.iterator]();
  const ib = b[Symbol.iterator]();
  for (;;) {
    const x = ia.next();
    const y = ib.next();
    if (x.done) return y.done ? 0 : -1;
    if (y.done) return 1;
    const d = x.value.codePointAt(0)! - y.value.codePointAt(0)!;
    if (d !== 0) return d;
  }
}

// Throws BadOperation on a number that is not finite: it would be sent as null yet signed.
export function canonicalJson(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      return numberText(value);
    case 'string':
      return JSON.stringify(value);
    case 'object':
      break;
    default:
      throw new BadOperation(`cannot write ${typeof value}`);
  }
  if (Array.isArray(value)) return `[${value.map((v) => canonicalJson(v)).join(',')}]`;
  const members = Object.entries(value as Record<string, unknown>)
    .filter(([, v]) => v !== undefined)
    .sort(([a], [b]) => compareKeys(a, b));
  return `{${members.map(([k, v]) => `${JSON.stringify(k)}:${canonicalJson(v)}`).join(',')}}`;
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// ISO 8601 UTC with milliseconds; years before 1970 included (a negative clientTime).
export function isoTime(ms: number): string {
  return new Date(ms).toISOString();
}

export interface SigningFields {
  opId: string;
  kind: string;
  v: number;
  idempotencyKey: string;
  clientTime: number;
  serverTimeEstimate: number;
  payload: unknown;
  check?: boolean;
}

export async function signingText(op: SigningFields): Promise<string> {
  const digest = await sha256Hex(canonicalJson(op.payload));
  const text = [
    'offline-op',
    op.opId,
    op.kind,
    String(op.v),
    op.idempotencyKey,
    isoTime(op.clientTime),
    isoTime(op.serverTimeEstimate),
    digest,
  ].join('|');
  return op.check === undefined ? text : `${text}|check:${op.check ? 1 : 0}`;
}
