// One press of a send or pay button on the counter order: the price it sends, the key it sends
// under, the check of an earlier attempt whose fate is unknown, and what the screen shows after.
import { texts } from '../i18n';
import { stableId } from '../native/server-api';
import type { CreateOrderRequest, UnclearAttempt } from './draft';
import { submitFailure } from './outcomes';
import type { LocalPrice, OrderQuote } from './pricing';
import { checkUnclear, type SubmitKey } from './submit-key';

export interface CreateResult {
  order: unknown;
  queued: boolean;
  instant: boolean;
  kitchen: { ok: boolean; error?: string | null; stationName?: string | null }[] | null;
}

export interface PressInput {
  request: CreateOrderRequest;
  /** The quote the screen shows. */
  quote: OrderQuote;
  /** Under the till's pricing: a fresh price of the current menu; null under the server's. */
  priceNow: (() => LocalPrice | null) | null;
  unclear: UnclearAttempt | null;
  submitKey: SubmitKey;
  readOrder: (id: string) => Promise<unknown>;
  createOrder: (a: { request: CreateOrderRequest; quote: OrderQuote; key: string; zoneName: string | null }) => Promise<CreateResult>;
  /** With payment: hands the order over to the payment screen instead of creating it. */
  pay: ((a: { request: CreateOrderRequest; quote: OrderQuote; key: string }) => void) | null;
  zoneName: string | null;
  orderIdOf?: (key: string) => string;
}

export type PressOutcome =
  | { kind: 'sent'; result: CreateResult }
  | { kind: 'handed' }
  | { kind: 'unauthorized' }
  // unclear: the attempt to keep with the draft (undefined keeps what the draft has, null drops it)
  | { kind: 'kept'; message: string; unclear?: UnclearAttempt | null };

export async function pressSubmit(i: PressInput): Promise<PressOutcome> {
  const requestText = JSON.stringify(i.request);
  let quote = i.quote;
  if (i.priceNow) {
    const now = i.priceNow();
    if (!now) return { kind: 'kept', message: texts().order.counting };
    if (!now.ok) return { kind: 'kept', message: now.problem };
    quote = now.quote;
  }
  let dropUnclear = false;
  if (i.unclear && i.unclear.fingerprint !== requestText) {
    // The draft changed after an attempt whose fate is unknown, and that attempt may have made
    // the order: found, it is the result; absent, the new request gets a new key; no answer,
    // nothing is sent.
    const check = await checkUnclear(i.readOrder, i.unclear);
    if (check.kind === 'created') {
      i.submitKey.done();
      return { kind: 'sent', result: { order: check.order, queued: false, instant: false, kitchen: null } };
    }
    if (check.kind === 'unknown') return { kind: 'kept', message: texts().order.submitOffline };
    i.submitKey.done();
    dropUnclear = true;
  } else if (i.unclear) {
    i.submitKey.adopt(i.unclear, i.request);
  }
  const key = i.submitKey.keyFor(i.request);
  if (i.pay) {
    i.pay({ request: i.request, quote, key });
    return { kind: 'handed' };
  }
  try {
    const result = await i.createOrder({ request: i.request, quote, key, zoneName: i.zoneName });
    i.submitKey.done();
    return { kind: 'sent', result };
  } catch (e) {
    const f = submitFailure(e);
    if (f.kind === 'unauthorized') return f;
    const orderId = (i.orderIdOf ?? ((k: string) => stableId(k, 'order')))(key);
    if (f.unclear) return { kind: 'kept', message: f.message, unclear: { key, orderId, fingerprint: requestText } };
    return { kind: 'kept', message: f.message, ...(dropUnclear ? { unclear: null } : {}) };
  }
}
