// Small orders for the feed, card and awaiting tests: a counter order by default, an aggregator
// order and an awaiting one on request.
import { readOrderView, type OrderView } from '../orders/records';
import { ID, sampleOrder } from '../testing/orders';

export const LOC = ID(2);
export const OTHER_LOC = ID(9);

/** An order numbered `n` (its id follows the number), read as the window reads it. */
export function feedOrder(n: number, over: Record<string, unknown> = {}): OrderView {
  const o = readOrderView(sampleOrder({ id: ID(100 + n), number: n, ...over }));
  if (!o) throw new Error(`fixture order ${n} does not read`);
  return o;
}

export function external(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    provider: 'wolt',
    via: 'direct',
    externalOrderId: 'w-1',
    externalNumber: 'W-5087',
    fulfilment: 'aggregator_courier',
    acceptBy: null,
    paymentKind: 'prepaid',
    cashToCollect: null,
    discountTotal: 0,
    customer: null,
    courier: null,
    address: null,
    warnings: [],
    ...over,
  };
}

/** An aggregator order numbered `n` (Wolt unless `ext` says otherwise). */
export const aggOrder = (n: number, ext: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
  feedOrder(n, { source: 'aggregator', type: 'delivery', external: external(ext), ...over });

/** An order numbered `n` waiting for acceptance. */
export const awaitingOrder = (n: number, over: Record<string, unknown> = {}) => feedOrder(n, { status: 'new', awaitingConfirmation: true, ...over });

/** A grant check from a list of grants held everywhere. */
export const grants =
  (...held: string[]) =>
  (grant: string) =>
    held.includes(grant);
