// The text of one page log line: the message, the described detail, masking, and the cut to
// 4000 characters. The work is bounded before masking, so a large detail (a whole menu answer)
// costs about as much as the part that is written.
import { CUT, isSensitiveKey, isSensitivePair, MASK, maskLogText, MAX_DEPTH } from './mask';

export const MAX_MESSAGE = 4000;
// Text kept past the cut while masking, so that a secret crossing the final cut is still whole
// when the masking rules look at it (the longest rule match is far shorter than this).
const MASK_MARGIN = 512;
const BUDGET = MAX_MESSAGE + MASK_MARGIN;

const TRAILING_DIGITS = /\+?[\d\s()-]*$/;

class BudgetSpent extends Error {}

/** JSON text of the value as maskLogValue would leave it, written at most until `budget`
 * characters; `cut` tells whether it stopped early. Cycles and values JSON cannot hold (BigInt)
 * throw, as JSON.stringify does. */
export function boundedMaskedJson(value: unknown, budget: number): { text: string; cut: boolean } {
  const parts: string[] = [];
  let length = 0;
  const push = (s: string) => {
    parts.push(s);
    length += s.length;
    if (length > budget) throw new BudgetSpent();
  };
  const stack = new Set<object>();
  // Writes one value; answers false when it writes nothing (undefined, functions, symbols).
  const write = (raw: unknown, depth: number): boolean => {
    let v = raw;
    if (typeof v === 'object' && v !== null && typeof (v as { toJSON?: unknown }).toJSON === 'function') {
      v = (v as { toJSON: () => unknown }).toJSON();
    }
    if (depth > MAX_DEPTH) {
      push(JSON.stringify(CUT));
      return true;
    }
    if (v === null) {
      push('null');
      return true;
    }
    switch (typeof v) {
      case 'string':
        push(JSON.stringify(v));
        return true;
      case 'number':
        push(Number.isFinite(v) ? String(v) : 'null');
        return true;
      case 'boolean':
        push(String(v));
        return true;
      case 'bigint':
        throw new TypeError('BigInt value in a log detail');
      case 'object':
        break;
      default:
        return false;
    }
    const obj = v as object;
    if (stack.has(obj)) throw new TypeError('cyclic log detail');
    stack.add(obj);
    if (Array.isArray(obj)) {
      push('[');
      const pair = isSensitivePair(obj);
      obj.forEach((item, i) => {
        if (i > 0) push(',');
        if (pair && i === 1) push(JSON.stringify(MASK));
        else if (!write(item, depth + 1)) push('null');
      });
      push(']');
    } else {
      push('{');
      let first = true;
      for (const [key, item] of Object.entries(obj)) {
        if (isSensitiveKey(key)) {
          push(`${first ? '' : ','}${JSON.stringify(key)}:${JSON.stringify(MASK)}`);
          first = false;
          continue;
        }
        if (item === undefined || typeof item === 'function' || typeof item === 'symbol') continue;
        push(`${first ? '' : ','}${JSON.stringify(key)}:`);
        first = false;
        write(item, depth + 1);
      }
      push('}');
    }
    stack.delete(obj);
    return true;
  };
  try {
    if (!write(value, 0)) return { text: String(value), cut: false };
    return { text: parts.join(''), cut: false };
  } catch (e) {
    if (e instanceof BudgetSpent) return { text: parts.join('').slice(0, budget), cut: true };
    throw e;
  }
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** "{name}: {message}" and up to five further stack lines, trimmed, joined by " | ". */
export function describeError(error: Error): string {
  let text = `${error.name}: ${error.message}`;
  const lines = typeof error.stack === 'string' ? error.stack.split('\n') : [];
  const more = lines
    .slice(1, 6)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  if (more.length > 0) text += ` | ${more.join(' | ')}`;
  return text;
}

function describeDetail(detail: unknown): { text: string; cut: boolean } {
  if (detail instanceof Error) return { text: describeError(detail), cut: false };
  if (typeof detail === 'string') return { text: detail, cut: false };
  try {
    return boundedMaskedJson(detail, BUDGET);
  } catch {
    return { text: plainText(detail), cut: false };
  }
}

/** The final message of a log line: the message, a blank and the described detail when there is
 * one, masked, and cut to 4000 characters plus "…". */
export function formatLogMessage(message: string, detail?: unknown): string {
  let line = String(message);
  let cut = false;
  if (detail !== undefined) {
    const described = describeDetail(detail);
    line = `${line} ${described.text}`;
    cut = described.cut;
  }
  if (line.length > BUDGET) {
    line = line.slice(0, BUDGET);
    cut = true;
  }
  let masked = maskLogText(line);
  // A digit run or spoken code cut short at the end is too short for its rule: drop it.
  if (cut) masked = masked.replace(TRAILING_DIGITS, '');
  if (masked.length > MAX_MESSAGE || cut) return `${masked.slice(0, MAX_MESSAGE)}…`;
  return masked;
}
