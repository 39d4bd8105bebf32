// Builds the flat records the receipt and the precheck print from. The inputs name only the
// fields read here, so any order record carrying them can be passed.

import { PAPER, fixedLabel } from './paper-texts';
import type { DocumentItem, PrecheckView, ReceiptView, ServiceCharge } from './guest';
import type { OrderView } from '../orders/records';

interface ItemInput {
  name: string;
  qty: number;
  total: number;
  modifiers?: readonly { name: string; qty: number }[] | null;
  voided?: unknown;
}

export interface PaymentInput {
  id: string;
  kind: string;
  method: string;
  amount: number;
  received?: number | null;
  change?: number | null;
  refundOf?: string | null;
  staffName?: string | null;
  createdAt: string;
}

/** The order fields a receipt reads. */
export interface ReceiptOrderInput {
  number: number;
  type: ReceiptView['orderType'];
  locationName: string;
  currency: string;
  subtotal: number;
  deliveryFee: number;
  total: number;
  serviceCharge?: ServiceCharge | null;
  createdAt: string;
  items: readonly ItemInput[];
  payments: readonly PaymentInput[];
}

/** The table order fields a precheck reads. */
export interface PrecheckTableInput {
  number: number;
  tableName: string;
  hallName: string;
  guestCount: number | null;
  waiterName: string | null;
  currency: string;
  subtotal: number;
  total: number;
  serviceCharge: ServiceCharge | null;
  paid?: number;
  rounds: readonly { items: readonly { name: string; qty: number; total: number; modifiers: readonly string[]; voided?: unknown }[] }[];
  source?: { locationName: string; items: readonly ItemInput[]; precheckCount?: number } | null;
}

// The order record is passed to both documents as it stands: the inputs stay narrow so that test
// fixtures and table views can name only what is read, and the compiler fails here when the order
// record and an input drift apart.
type Fits<A, B> = [A] extends [B] ? true : false;
export const ORDER_RECORD_FEEDS_DOCUMENTS: [Fits<OrderView, ReceiptOrderInput>, Fits<OrderView, NonNullable<PrecheckTableInput['source']>>] = [
  true,
  true,
];

const live = (v: unknown) => v === null || v === undefined || v === false;

const documentItems = (items: readonly ItemInput[]): DocumentItem[] =>
  items
    .filter((i) => live(i.voided))
    .map((i) => ({
      name: i.name,
      qty: i.qty,
      total: i.total,
      modifiers: (i.modifiers ?? []).map((m) => ({ name: m.name, qty: m.qty })),
    }));

export function methodLabel(method: string): string {
  return fixedLabel(PAPER.methodLabels, method) ?? method;
}

export function buildReceiptView(order: ReceiptOrderInput, organisationName: string, userName: string | null): ReceiptView {
  let last: PaymentInput | null = null;
  for (const p of order.payments) if (!last || p.createdAt > last.createdAt) last = p;
  const refunded = new Set(order.payments.filter((p) => p.kind === 'refund').map((p) => p.refundOf));
  return {
    venueName: organisationName,
    locationName: order.locationName,
    number: order.number,
    orderType: order.type,
    currency: order.currency,
    paidAt: last?.createdAt ?? order.createdAt,
    cashierName: last?.staffName ?? userName ?? null,
    items: documentItems(order.items),
    subtotal: order.subtotal,
    deliveryFee: order.deliveryFee,
    total: order.total,
    serviceCharge: order.serviceCharge ?? null,
    payments: order.payments
      .filter((p) => p.kind === 'payment' && !refunded.has(p.id))
      .map((p) => ({ methodLabel: methodLabel(p.method), amount: p.amount, received: p.received ?? null, change: p.change ?? null })),
    refunds: order.payments
      .filter((p) => p.kind === 'refund')
      .map((p) => ({ methodLabel: methodLabel(p.method), amount: p.amount })),
  };
}

export function buildPrecheckView(table: PrecheckTableInput, organisationName: string, now: number): PrecheckView {
  const source = table.source ?? null;
  const items: DocumentItem[] = source
    ? documentItems(source.items)
    : table.rounds.flatMap((r) =>
        r.items
          .filter((l) => live(l.voided))
          .map((l) => ({ name: l.name, qty: l.qty, total: l.total, modifiers: l.modifiers.map((name) => ({ name, qty: 1 })) })),
      );
  return {
    venueName: organisationName,
    locationName: source?.locationName ?? '',
    number: table.number,
    tableName: table.tableName,
    hallName: table.hallName,
    guestCount: table.guestCount,
    waiterName: table.waiterName,
    currency: table.currency,
    printedAt: new Date(now).toISOString(),
    items,
    subtotal: table.subtotal,
    total: table.total,
    serviceCharge: table.serviceCharge,
    paid: table.paid,
    printNo: source ? (source.precheckCount || 1) : 1,
  };
}
