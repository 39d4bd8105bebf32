// The order record as the window reads it, and the money rules the window applies to orders.
import { z } from 'zod';

export const ORDER_STATUSES = ['new', 'accepted', 'cooking', 'ready', 'on_the_way', 'delivered', 'picked_up', 'cancelled'] as const;
export type OrderStatus = (typeof ORDER_STATUSES)[number];
const PAY_METHODS = ['cash', 'card', 'transfer', 'kaspi_qr', 'halyk_qr', 'wolt', 'aggregator_test'] as const;
export type PaymentMethod = (typeof PAY_METHODS)[number];

// The forms are built at their first use, not while the page's modules load: building them costs
// the first screen tens of milliseconds that no start screen needs.
function buildForms() {
  const id = z.string().regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i);
  const time = z.string().regex(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})$/i);
  const money = z.number().int().nonnegative();
  const delta = z.number().int();
  const count = z.number().int();
  const positive = z.number().int().positive();
  const text = z.string();


  const kitchenState = z.looseObject({
    status: z.enum(['pending', 'printed', 'failed', 'screen']),
    reason: z.enum(['print_failed', 'no_device', 'timeout']).nullable(),
    message: text.nullable(),
    printedBy: text.nullable(),
    updatedAt: time.nullable(),
  });
  const modifierEntry = z.looseObject({
    name: text,
    qty: positive,
    modifierId: id.nullable(),
    groupName: text,
    priceDelta: delta,
  });
  const voidMark = z.looseObject({
    at: time,
    reason: text,
    by: text.nullable(),
    fromItemId: id.nullish(),
    writeOff: z.boolean().nullish(),
  });
  const orderLine = z.looseObject({
    id,
    menuItemId: id.nullable(),
    name: text,
    unitPrice: money,
    qty: count,
    total: money,
    comment: text.nullable(),
    modifiers: z.array(modifierEntry),
    roundId: id.nullish(),
    roundNo: positive.nullish(),
    guestNo: positive.nullish(),
    station: z.looseObject({ id, name: text }).nullish(),
    voided: voidMark.nullish(),
  });
  // A payment is a part of the order: checked against this form wherever it is read, and kept with
  // every key the server sent, also when a payment or refund write answers it on its own.
  const orderPaymentForm = z.looseObject({
    id,
    kind: z.enum(['payment', 'refund']),
    method: z.enum(PAY_METHODS),
    amount: money,
    received: money.nullable(),
    change: money.nullable(),
    refundOf: id.nullable(),
    reason: text.nullable(),
    staffName: text.nullable(),
    deviceId: id.nullable(),
    approvedBy: text.nullish(),
    shiftId: id.nullish(),
    createdAt: time,
    fiscal: z.looseObject({ status: z.enum(['none', 'pending', 'registered', 'failed']), ref: text.nullable() }),
  });
  const paymentSummaryForm = z.looseObject({
    status: z.enum(['unpaid', 'partial', 'paid', 'refunded']),
    paid: money,
    due: money,
    method: z.enum([...PAY_METHODS, 'mixed']).nullable(),
  });
  const deliveryAddress = z.looseObject({
    text: z.string().min(3).max(500),
    lat: z.number().min(-90).max(90),
    lng: z.number().min(-180).max(180),
    entrance: z.string().max(50).nullish(),
    floor: z.string().max(50).nullish(),
    apartment: z.string().max(50).nullish(),
    comment: z.string().max(500).nullish(),
  });
  const unverifiedAddress = z.looseObject({
    text,
    entrance: text.nullable(),
    floor: text.nullable(),
    apartment: text.nullable(),
    comment: text.nullable(),
    zoneName: text,
  });
  const orderGuest = z.looseObject({
    id,
    name: text.nullable(),
    phone: text.nullable(),
    phoneMasked: z.boolean(),
    orderNo: positive,
  });
  const orderRound = z.looseObject({
    id,
    no: positive,
    sentAt: time,
    staffName: text.nullable(),
    comment: text.nullable(),
    kitchen: kitchenState,
    readyAt: time.nullable(),
    servedAt: time.nullable(),
    viaPhone: z.boolean().optional(),
  });
  const stationState = z.looseObject({
    stationId: id,
    stationName: text,
    roundId: id.nullable(),
    kitchen: kitchenState,
    readyAt: time.nullable(),
  });
  const orText = text.nullable();
  const externalInfo = z.looseObject({
    provider: z.enum(['wolt', 'glovo', 'yandex_eda', 'mock']),
    via: z.enum(['direct', 'kwaaka']),
    externalOrderId: text,
    externalNumber: orText,
    fulfilment: z.enum(['aggregator_courier', 'own_courier', 'takeaway']),
    acceptBy: time.nullable(),
    paymentKind: z.enum(['prepaid', 'cash']),
    cashToCollect: money.nullable(),
    discountTotal: money,
    customer: z
      .looseObject({ name: orText, phone: orText, comment: orText, cutlery: z.boolean().nullable() })
      .nullable(),
    courier: z.looseObject({ name: orText, phone: orText, pickupEta: orText, pickupCode: orText }).nullable(),
    address: z
      .looseObject({ text, apartment: orText, lat: z.number().nullable(), lng: z.number().nullable(), comment: orText })
      .nullable(),
    warnings: z.array(
      z.looseObject({
        code: z.enum([
          'unknown_item',
          'unknown_modifier',
          'stopped_item',
          'price_mismatch',
          'currency_mismatch',
          'fractional_qty',
          'location_closed',
        ]),
        name: orText,
      }),
    ),
    cancelledBy: z.enum(['aggregator', 'customer', 'timeout']).nullish(),
  });

  const orderShape = {
    id,
    number: count,
    locationId: id,
    locationName: text,
    type: z.enum(['delivery', 'pickup', 'dine_in']),
    status: z.enum(ORDER_STATUSES),
    source: z.enum(['agent', 'staff', 'storefront', 'pos', 'aggregator']),
    currency: text,
    subtotal: money,
    deliveryFee: money,
    total: money,
    comment: text.nullable(),
    createdAt: time,
    scheduledFor: time.nullable(),
    address: deliveryAddress.nullable(),
    zoneId: id.nullable(),
    unverifiedAddress: unverifiedAddress.nullish(),
    guest: orderGuest.nullable(),
    kitchen: kitchenState,
    items: z.array(orderLine),
    payment: paymentSummaryForm,
    payments: z.array(orderPaymentForm),
    table: z.looseObject({ id, name: text, hallName: text }).nullish(),
    guestCount: positive.nullish(),
    waiter: z.looseObject({ membershipId: id.nullable(), name: text.nullable() }).nullish(),
    prechecked: z.boolean().optional(),
    precheckedAt: time.nullish(),
    precheckCount: z.number().int().nonnegative().optional(),
    closedAt: time.nullish(),
    revision: z.number().int().nonnegative().optional(),
    rounds: z.array(orderRound).optional(),
    serviceCharge: z.looseObject({ percent: z.number(), amount: money }).nullish(),
    offline: z.looseObject({ deviceId: id, receivedAt: time }).nullish(),
    stations: z.array(stationState).optional(),
    awaitingConfirmation: z.boolean().optional(),
    confirmedAt: time.nullish(),
    prepMinutes: positive.nullish(),
    readyBy: time.nullish(),
    external: externalInfo.nullish(),
    viaPhone: z.boolean().optional(),
    precheckPrint: z
      .looseObject({
        printNo: positive,
        status: z.enum(['queued', 'printed', 'failed']),
        reason: text.nullable(),
        printedBy: text.nullable(),
        at: time,
      })
      .nullish(),
    tillPending: z.literal(true).optional(),
  };

  const strictOrder = z.looseObject(orderShape);
  // The second reading: any address, payment may be absent, payments a list of anything.
  const lenientOrder = z.looseObject({
    ...orderShape,
    address: z.unknown(),
    payment: paymentSummaryForm.optional(),
    payments: z.array(z.unknown()).optional(),
  });
  return { orderLine, orderPaymentForm, paymentSummaryForm, modifierEntry, strictOrder, lenientOrder };
}
type Forms = ReturnType<typeof buildForms>;
let forms: Forms | null = null;
const formsOf = (): Forms => (forms ??= buildForms());

export const orderPaymentForm = z.lazy(() => formsOf().orderPaymentForm);
// The order record as the server must send it; unknown keys are kept.
export const orderViewForm = z.lazy(() => formsOf().strictOrder);

export type OrderLine = z.infer<Forms['orderLine']>;
export type OrderPayment = z.infer<Forms['orderPaymentForm']>;
export type PaymentSummary = z.infer<Forms['paymentSummaryForm']>;
export type ModifierEntry = z.infer<Forms['modifierEntry']>;
export type OrderView = z.infer<Forms['strictOrder']> & Record<string, unknown>;

// The value as an order, or null when it does not read as one. Unknown keys are kept.
export function readOrderView(value: unknown): OrderView | null {
  const { strictOrder, lenientOrder } = formsOf();
  const strict = strictOrder.safeParse(value);
  if (strict.success) return value as OrderView;
  const lenient = lenientOrder.safeParse(value);
  if (!lenient.success) return null;
  const o = { ...(value as Record<string, unknown>) };
  const total = o.total as number;
  if (o.payment === undefined) o.payment = { status: 'unpaid', paid: 0, due: total, method: null };
  if (o.payments === undefined) o.payments = [];
  return o as OrderView;
}

// ---- lines and money ----

interface PricedLine {
  unitPrice: number;
  qty: number;
  modifiers?: readonly { priceDelta: number; qty: number }[] | null;
}

// max(0, unit price + modifiers) times quantity: negative modifier deltas never make a line negative.
export function lineTotal(line: PricedLine): number {
  const mods = (line.modifiers ?? []).reduce((sum, m) => sum + m.priceDelta * m.qty, 0);
  return Math.max(0, line.unitPrice + mods) * line.qty;
}

// Service charge of a table order: round(subtotal x round(percent x 100) / 10000), halves up.
// Whole-number arithmetic, so that 3000 at 1.15 % gives 35 (a float shortcut gives 34).
export function serviceCharge(subtotal: number, percent: number | null | undefined): number {
  if (!percent) return 0;
  const basisPoints = Math.round(percent * 100);
  return Math.floor((subtotal * basisPoints + 5000) / 10000);
}

interface PaymentEntry {
  id: string;
  kind: 'payment' | 'refund' | string;
  method: string;
  amount: number;
  refundOf?: string | null;
}

export const liveLines = <L extends { voided?: unknown }>(items: readonly L[]): L[] =>
  items.filter((l) => l.voided === null || l.voided === undefined);

// Payments that no refund names, in list order.
export function refundablePayments<P extends PaymentEntry>(payments: readonly P[]): P[] {
  const refunded = new Set(payments.filter((p) => p.kind === 'refund').map((p) => p.refundOf));
  return payments.filter((p) => p.kind === 'payment' && !refunded.has(p.id));
}

export function paymentSummary(payments: readonly PaymentEntry[], total: number): PaymentSummary {
  const live = refundablePayments(payments);
  const sum = (kind: string) => payments.filter((p) => p.kind === kind).reduce((s, p) => s + p.amount, 0);
  const refunded = sum('refund');
  const net = sum('payment') - refunded;
  const anyPayment = payments.some((p) => p.kind === 'payment');
  const status: PaymentSummary['status'] =
    net <= 0 ? (anyPayment && refunded > 0 ? 'refunded' : 'unpaid') : net >= total ? 'paid' : 'partial';
  const paid = Math.max(0, net);
  const methods = new Set(live.map((p) => p.method));
  const method = live.length === 0 ? null : methods.size === 1 ? live[0]!.method : 'mixed';
  return { status, paid, due: Math.max(0, total - paid), method: method as PaymentSummary['method'] };
}

// ---- status graph ----

const NEXT: Record<OrderStatus, readonly OrderStatus[]> = {
  new: ['accepted', 'cooking', 'ready', 'cancelled'],
  accepted: ['cooking', 'ready', 'cancelled'],
  cooking: ['ready', 'cancelled'],
  ready: ['on_the_way', 'picked_up', 'cancelled'],
  on_the_way: ['delivered', 'cancelled'],
  delivered: [],
  picked_up: [],
  cancelled: [],
};

export const nextStatuses = (from: OrderStatus): readonly OrderStatus[] => NEXT[from] ?? [];
export const canMove = (from: OrderStatus, to: OrderStatus) => nextStatuses(from).includes(to);
export const isClosed = (s: OrderStatus) => s === 'delivered' || s === 'picked_up' || s === 'cancelled';
export const awaitsConfirmation = (o: { awaitingConfirmation?: boolean; status: string }) =>
  o.awaitingConfirmation === true && o.status === 'new';
