// What the orders feed, the order card and the awaiting orders read of an order: the "order"
// message of the order stream, the order's kind (awaiting, aggregator, final), where it came from
// (its feed source) and the provider's name. Orders themselves are the order records of
// orders/records.ts; a message or an order that does not read is ignored by its reader.
import { texts } from '../i18n';
import { awaitsConfirmation, readOrderView, refundablePayments, type OrderView } from '../orders/records';

export type { OrderView };

export interface OrderEvent {
  kind: string;
  order: OrderView;
  movedFrom: string | null;
}

/** The data of an "order" message, or null when it does not read (unreadable JSON, no order, an
 * order that fails the order record check). */
export function readOrderEvent(data: string): OrderEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const v = value as { kind?: unknown; order?: unknown; movedFrom?: unknown };
  const order = readOrderView(v.order);
  if (!order) return null;
  return { kind: typeof v.kind === 'string' ? v.kind : 'updated', order, movedFrom: typeof v.movedFrom === 'string' ? v.movedFrom : null };
}

export const isAwaiting = (o: Pick<OrderView, 'awaitingConfirmation' | 'status'>) => awaitsConfirmation(o);
export const isAggregator = (o: Pick<OrderView, 'source'>) => o.source === 'aggregator';
export const isFinal = (o: Pick<OrderView, 'status'>) => o.status === 'delivered' || o.status === 'picked_up' || o.status === 'cancelled';
/** Paid at the till: not an aggregator order, or one the guest pays in cash. */
export const payableAtTill = (o: OrderView) => !isAggregator(o) || o.external?.paymentKind === 'cash';
/** Payments that no refund names. */
export const livePayments = (o: OrderView) => refundablePayments(o.payments as readonly { id: string; kind: string; method: string; amount: number; refundOf?: string | null }[]);

export type Provider = 'wolt' | 'glovo' | 'yandex_eda' | 'mock';
export const PROVIDERS: readonly Provider[] = ['wolt', 'glovo', 'yandex_eda', 'mock'];

/** The provider's name; a mock or missing provider reads "Агрегатор". */
export function providerName(provider: string | null | undefined): string {
  switch (provider) {
    case 'wolt':
      return 'Wolt';
    case 'glovo':
      return 'Glovo';
    case 'yandex_eda':
      return 'Яндекс Еда';
    default:
      return texts().orders.card.source.aggregator;
  }
}

export type FeedSourceKey = 'hall' | 'online' | `agg:${Provider}`;
export const SOURCE_FILTERS: readonly ('all' | FeedSourceKey)[] = ['all', 'hall', 'online', 'agg:wolt', 'agg:glovo', 'agg:yandex_eda', 'agg:mock'];

export function feedSourceKey(o: Pick<OrderView, 'source' | 'external'>): FeedSourceKey {
  if (o.source === 'aggregator') {
    const p = o.external?.provider;
    return `agg:${p && (PROVIDERS as readonly string[]).includes(p) ? p : 'mock'}` as FeedSourceKey;
  }
  if (o.source === 'storefront' || o.source === 'agent') return 'online';
  return 'hall';
}
