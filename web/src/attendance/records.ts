// The attendance records: the device record the server sends (its key taken out before the page
// sees it), the key identity the native side keeps, and the two values the till stores for a
// start without the server. Every value is checked where it enters: the server's answer, the
// stored meta values and the QR text they make.
import { z } from 'zod';
import { MAX_QR_BYTES, QrTooLongError } from '../kit/qr';

export const DEFAULT_STEP_SECONDS = 30;
/** Bytes of "?c=" and a 12-character code after the page address. */
export const CODE_SUFFIX_BYTES = 3 + 12;

export const attendanceDeviceForm = z.object({
  publicId: z.string().regex(/^[a-z0-9]{10}$/),
  secretVersion: z.number().int().positive(),
  pageBase: z.string().min(1),
  stepSeconds: z.number().int().positive(),
  // A time that does not parse gives no clock sample; the record still holds.
  serverTime: z.string(),
});
export type AttendanceDevice = z.infer<typeof attendanceDeviceForm>;

/** The key the native side keeps: its public id and version, never the key itself. */
export interface SecretInfo {
  publicId: string;
  version: number;
}

export const secretInfoForm = z.object({ publicId: z.string(), version: z.number() }).nullable();

export const keyIdentity = (s: SecretInfo): string => `${s.publicId}:${s.version}`;

/** The QR text of a code. */
export const qrText = (pageBase: string, code: string): string => `${pageBase}?c=${code}`;

const utf8Bytes = (text: string): number => new TextEncoder().encode(text).length;

/** The error the QR would throw for the codes of `pageBase`, or null when they fit. */
export function pageBaseProblem(pageBase: string): QrTooLongError | null {
  const bytes = utf8Bytes(pageBase) + CODE_SUFFIX_BYTES;
  return bytes > MAX_QR_BYTES ? new QrTooLongError(bytes) : null;
}

/** Whether `text` can be drawn as a QR code. */
export const fitsQr = (text: string): boolean => utf8Bytes(text) <= MAX_QR_BYTES;

/** The stored step length: a whole number of seconds from 1 up, else the default. */
export function storedStepSeconds(text: string | null): number {
  if (text === null || !/^\s*\d+\s*$/.test(text)) return DEFAULT_STEP_SECONDS;
  const n = Number(text);
  return Number.isSafeInteger(n) && n >= 1 ? n : DEFAULT_STEP_SECONDS;
}

/** The stored page address, unless its codes would not fit a QR code. */
export function storedPageBase(text: string | null): string | null {
  if (text === null || text === '' || pageBaseProblem(text)) return null;
  return text;
}
