// A member's saved counter cart read back as a draft: the main shell keeps the draft for the
// member's whole session and stores it in the work-in-progress store (shell/work.tsx).
import { z } from 'zod';
import { emptyDelivery, emptyDraft, ORDER_TYPES, type CounterOrderDraft } from './draft';

const line = z.object({
  key: z.string(),
  itemId: z.string(),
  name: z.string(),
  qty: z.number().int().min(1).max(99),
  modifiers: z.array(z.object({ modifierId: z.string(), name: z.string() })),
});
const cartForm = z.object({
  type: z.enum(ORDER_TYPES as [string, ...string[]]),
  lines: z.array(line).min(1),
  comment: z.string().catch(''),
  phone: z.string().catch(''),
  name: z.string().catch(''),
  delivery: z
    .object({
      zoneId: z.string().nullable(),
      text: z.string(),
      entrance: z.string(),
      floor: z.string(),
      apartment: z.string(),
      comment: z.string(),
    })
    .catch(emptyDelivery()),
  scheduledFor: z.string().nullable().catch(null),
  unclear: z.object({ key: z.string(), orderId: z.string(), fingerprint: z.string() }).nullable().catch(null),
});

/** A stored cart as a draft; null when it has no lines or does not read as one. */
export function readCart(value: unknown): CounterOrderDraft | null {
  const r = cartForm.safeParse(value);
  return r.success ? ({ ...emptyDraft(), ...r.data } as CounterOrderDraft) : null;
}
