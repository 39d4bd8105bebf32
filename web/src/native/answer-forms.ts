// Permissive forms of the order, menu and shift answers, until the order screens' data layer
// brings their full forms: an order needs an id; payment and payments get their unpaid defaults.
import { z } from 'zod';

export type OrderView = Record<string, unknown> & { id: string };

const orderForm = z.looseObject({ id: z.string() });

export function readOrder(value: unknown): OrderView | null {
  const r = orderForm.safeParse(value);
  if (!r.success) return null;
  const o = r.data as Record<string, unknown>;
  const out: Record<string, unknown> = { ...o };
  if (typeof out.payment !== 'object' || out.payment === null) {
    out.payment = { status: 'unpaid', paid: 0, due: typeof o.total === 'number' ? o.total : 0, method: null };
  }
  if (!Array.isArray(out.payments)) out.payments = [];
  return out as OrderView;
}

// Any JSON object, kept whole.
export const looseRecord = z.looseObject({});
