// The regular guest found by the phone typed on the counter order: asked a pause after the last
// change of a complete phone, remembered with the phone exactly as typed.
import { z } from 'zod';
import { phoneDigits, PHONE_MIN_DIGITS, LIMITS } from './draft';

export const LOOKUP_PAUSE_MS = 400;

export interface FoundGuest {
  phone: string;
  name: string | null;
  ordersCount: number;
}

const answerForm = z.object({
  guest: z
    .object({ name: z.string().nullable(), ordersCount: z.number().int().nonnegative() })
    .nullable(),
});

/** The phone to look up (trimmed), or null when no lookup runs for it. */
export function lookupPhone(phone: string, allowed: boolean): string | null {
  const trimmed = phone.trim();
  if (!allowed || phoneDigits(trimmed) < PHONE_MIN_DIGITS || trimmed.length > LIMITS.phone) return null;
  return trimmed;
}

/** The guest of an answer for the phone as typed; null for no guest or an answer that does not
 * read as one. */
export function readLookup(typed: string, value: unknown): FoundGuest | null {
  const r = answerForm.safeParse(value);
  if (!r.success || !r.data.guest) return null;
  return { phone: typed, name: r.data.guest.name, ordersCount: r.data.guest.ordersCount };
}

/** The guest's name for a draft whose name is blank; null when the draft keeps its own. */
export function nameToFill(draftName: string, guest: FoundGuest): string | null {
  const name = guest.name?.trim() ?? '';
  return name !== '' && draftName.trim() === '' ? name.slice(0, LIMITS.name) : null;
}

/** The remembered guest while the phone is still the same text. */
export const guestFor = (guest: FoundGuest | null, phone: string) => (guest !== null && guest.phone === phone ? guest : null);
