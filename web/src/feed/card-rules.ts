// What the order card says about an order, pure: how it leaves (fulfilment), where it came from
// (source), the address lines, the aggregator's warnings, the kitchen and payment lines and the
// note that only the aggregator's support can cancel. The awaiting cards and the accept window
// use the same labels.
import { formatMoney, texts } from '../i18n';
import { stationKitchenStates, type StationKitchenState } from '../print/routing';
import type { OrderView } from '../orders/records';
import { isAggregator, isAwaiting, isFinal, providerName } from './records';

/** How the order leaves: the aggregator's fulfilment, else the order type. */
export function fulfilmentLabel(o: Pick<OrderView, 'source' | 'external' | 'type'>): string {
  const f = texts().orders.fulfilment;
  if (isAggregator(o) && o.external) {
    switch (o.external.fulfilment) {
      case 'aggregator_courier':
        return f.aggregatorCourier(providerName(o.external.provider));
      case 'own_courier':
        return f.ownCourier;
      case 'takeaway':
        return f.takeaway;
    }
  }
  return texts().common.orderType[o.type] ?? o.type;
}

/** How the order leaves, for its icon: it follows the label, so an aggregator's takeaway order is
 * a pickup whatever its type says. */
export function fulfilmentKind(o: Pick<OrderView, 'source' | 'external' | 'type'>): string {
  if (isAggregator(o) && o.external?.fulfilment) return o.external.fulfilment === 'takeaway' ? 'pickup' : 'delivery';
  return o.type;
}

/** Where the order came from; an aggregator order adds the aggregator's number. */
export function sourceText(o: Pick<OrderView, 'source' | 'external'>): string {
  const s = texts().orders.card.source;
  if (isAggregator(o)) {
    const name = providerName(o.external?.provider);
    const number = o.external?.externalNumber;
    return number ? `${name} · ${number}` : name;
  }
  switch (o.source) {
    case 'staff':
      return s.staff;
    case 'storefront':
      return s.storefront;
    case 'agent':
      return s.agent;
    default:
      return s.pos;
  }
}

/** The order or one of its rounds was made from a waiter's phone. */
export const madeOnPhone = (o: Pick<OrderView, 'viaPhone' | 'rounds'>) => o.viaPhone === true || (o.rounds ?? []).some((r) => r.viaPhone === true);

const filled = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

/** The address lines: a checked address as is; else a typed one, marked unchecked and with its zone. */
export function addressLines(o: Pick<OrderView, 'address' | 'unverifiedAddress'>): { text: string; details: string[]; unchecked: boolean } | null {
  const a = texts().orders.address;
  const checked = o.address as { text?: unknown; entrance?: unknown; floor?: unknown; apartment?: unknown; comment?: unknown } | null;
  const typed = o.unverifiedAddress;
  const source = checked && filled(checked.text) ? { ...checked, unchecked: false } : typed && filled(typed.text) ? { ...typed, unchecked: true } : null;
  if (!source) return null;
  const details: string[] = [];
  if (source.unchecked && filled((source as { zoneName?: unknown }).zoneName)) details.push(a.zone((source as { zoneName: string }).zoneName.trim()));
  if (filled(source.entrance)) details.push(a.entrance(source.entrance.trim()));
  if (filled(source.floor)) details.push(a.floor(source.floor.trim()));
  if (filled(source.apartment)) details.push(a.apartment(source.apartment.trim()));
  if (filled(source.comment)) details.push(source.comment.trim());
  return { text: (source.text as string).trim(), details, unchecked: source.unchecked };
}

/** The address shows for delivery orders and for orders with a checked address. */
export const showsAddress = (o: OrderView) => o.type === 'delivery' || (o.address !== null && filled((o.address as { text?: unknown } | null)?.text));

/** One line per aggregator warning. */
export function warningTexts(o: Pick<OrderView, 'source' | 'external'>): string[] {
  if (!isAggregator(o)) return [];
  const w = texts().orders.aggregator;
  return (o.external?.warnings ?? []).map((warning) => {
    const named = filled(warning.name);
    const code = warning.code as keyof typeof w.warning;
    if (!named && code in w.warningPlain) return w.warningPlain[code as keyof typeof w.warningPlain];
    return w.warning[code](named ? warning.name!.trim() : '');
  });
}

export type KitchenLine =
  | { kind: 'awaiting' }
  | { kind: 'stations'; stations: StationKitchenState[] }
  | { kind: 'badge'; state: { status: 'pending' | 'printed' | 'screen' | 'failed'; printedBy?: string; reason?: string; message?: string } };

// Statuses after the kitchen: the order was made, whatever the stations last reported.
const PAST_KITCHEN = new Set<string>(['ready', 'on_the_way', 'delivered', 'picked_up']);

export function kitchenLine(o: OrderView): KitchenLine {
  if (isAwaiting(o)) return { kind: 'awaiting' };
  // A station that never reported its ready time does not read as still cooking on an order that
  // is ready or handed out; a ticket that did not reach its station stays shown.
  const done = PAST_KITCHEN.has(o.status);
  const stations = stationKitchenStates(o).map((s) => (done && s.state !== 'failed' ? { ...s, state: 'ready' as const } : s));
  if (stations.length >= 2) return { kind: 'stations', stations };
  const k = o.kitchen;
  return {
    kind: 'badge',
    state: {
      status: k.status,
      ...(k.printedBy ? { printedBy: k.printedBy } : {}),
      ...(k.reason ? { reason: k.reason } : {}),
      ...(k.message ? { message: k.message } : {}),
    },
  };
}

export type PaymentLine =
  | { kind: 'prepaid'; text: string; cash: null }
  | { kind: 'badge'; status: 'unpaid' | 'partial' | 'paid' | 'refunded'; due: number; methodLabel: string | null; cash: string | null };

/** The payment line, and the cash the courier or the counter still collects for an aggregator. */
export function paymentLine(o: OrderView): PaymentLine {
  const t = texts();
  const ext = o.external;
  if (isAggregator(o) && ext?.paymentKind === 'prepaid') return { kind: 'prepaid', text: t.orders.aggregator.paidAt(providerName(ext.provider)), cash: null };
  const p = o.payment;
  let cash: string | null = null;
  if (isAggregator(o) && ext?.paymentKind === 'cash' && o.status !== 'cancelled' && p.due > 0) {
    const sum = formatMoney(ext.cashToCollect ?? p.due, o.currency);
    cash = ext.fulfilment === 'takeaway' ? t.orders.aggregator.cashAtPickup(sum) : t.orders.aggregator.cashToCourier(sum);
  }
  const methodLabel = p.status === 'paid' && p.method ? (t.payment.method[p.method as keyof typeof t.payment.method] ?? p.method) : null;
  return { kind: 'badge', status: p.status, due: p.due, methodLabel, cash };
}

/** An aggregator order still under way can be cancelled only through the aggregator's support. */
export const cancelOnlyVia = (o: OrderView): string | null =>
  isAggregator(o) && !isAwaiting(o) && !isFinal(o) ? texts().orders.aggregator.cancelOnlyVia(providerName(o.external?.provider)) : null;

/** The line of an order as the card lists it: "2× Лагман", its modifiers and comment. */
export function lineText(l: { qty: number; name: string }): string {
  return `${l.qty}× ${l.name}`;
}

export const modifierText = (m: { name: string; qty: number }) => `+ ${m.name}${m.qty > 1 ? ` × ${m.qty}` : ''}`;
