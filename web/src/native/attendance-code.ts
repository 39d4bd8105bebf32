// The attendance code of one step, computed in the page the way the native side computes it:
// HMAC-SHA-256 over the label, the till's public attendance id, "|" and the step in decimal
// digits, keyed with the 32 key bytes; its first 6 bytes in lower-case hex. Used by the browser
// fallback only: inside the application the key never reaches the page.

/** The 11 bytes every code's message starts with; the native side and the cloud use the same. */
export const ATTENDANCE_LABEL = 'till-att-v1';

// The forms the native side accepts for a key it adopts (its own failure texts).
const KEY_FORM = /^[0-9a-f]{64}$/;
const PUBLIC_ID_FORM = /^[a-z0-9]{10}$/;
export const BAD_KEY_TEXT = 'Ключ отметок неверного вида';
export const BAD_PUBLIC_ID_TEXT = 'Номер кассы для отметок неверного вида';

/** The key as the native side keeps it (trimmed, lower-cased), or the text of why it is refused:
 * the key is tested before the public id. */
export function checkAttendanceKey(secret: string, publicId: string): { ok: true; secretHex: string } | { ok: false; message: string } {
  const secretHex = secret.trim().toLowerCase();
  if (!KEY_FORM.test(secretHex)) return { ok: false, message: BAD_KEY_TEXT };
  if (!PUBLIC_ID_FORM.test(publicId)) return { ok: false, message: BAD_PUBLIC_ID_TEXT };
  return { ok: true, secretHex };
}

function hexBytes(hex: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** The code of `step` (a whole number from 0 up to 2^53 - 1, the steps a page number holds). */
export async function attendanceCode(secretHex: string, publicId: string, step: number): Promise<string> {
  if (!Number.isSafeInteger(step) || step < 0) throw new Error(`Неверный шаг кода отметки: ${String(step)}`);
  const key = await crypto.subtle.importKey('raw', hexBytes(secretHex), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const message = new TextEncoder().encode(`${ATTENDANCE_LABEL}${publicId}|${step.toString(10)}`);
  const mac = new Uint8Array(await crypto.subtle.sign('HMAC', key, message));
  return [...mac.subarray(0, 6)].map((b) => b.toString(16).padStart(2, '0')).join('');
}
