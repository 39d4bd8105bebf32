// The counter order draft: what the cashier has put together so far, the problems that keep it
// from being sent, and the creation body built from a draft without problems.
import { texts } from '../i18n';
import type { DraftLine } from '../menu/draft';

export type OrderType = 'dine_in' | 'pickup' | 'delivery';
export const ORDER_TYPES: readonly OrderType[] = ['dine_in', 'pickup', 'delivery'];

export interface DeliveryDraft {
  zoneId: string | null;
  text: string;
  entrance: string;
  floor: string;
  apartment: string;
  comment: string;
}

// A creation that failed without an answer: its key and the order id the attempt carried. The
// draft keeps them (and so the saved work in progress), so that a changed draft first asks the
// server whether that attempt arrived.
export interface UnclearAttempt {
  key: string;
  orderId: string;
  fingerprint: string;
}

export interface CounterOrderDraft {
  type: OrderType;
  lines: DraftLine[];
  comment: string;
  phone: string;
  name: string;
  delivery: DeliveryDraft;
  scheduledFor: string | null;
  unclear?: UnclearAttempt | null;
}

// Field limits of the form: every text stays within what the server takes.
export const LIMITS = { comment: 1000, name: 200, address: 500, addressPart: 50, courierComment: 500, phone: 32 } as const;
export const PHONE_MIN_DIGITS = 10;

export const emptyDelivery = (): DeliveryDraft => ({ zoneId: null, text: '', entrance: '', floor: '', apartment: '', comment: '' });

export const emptyDraft = (type: OrderType = 'dine_in'): CounterOrderDraft => ({
  type,
  lines: [],
  comment: '',
  phone: '',
  name: '',
  delivery: emptyDelivery(),
  scheduledFor: null,
  unclear: null,
});

export type ProblemKey = 'empty' | 'phoneCheck' | 'phoneDelivery' | 'phonePickup' | 'zone' | 'address';

export const phoneDigits = (phone: string) => phone.replace(/\D/g, '').length;

// Too few digits, or more characters than the server keeps for a phone.
const phoneIncomplete = (trimmed: string) => trimmed !== '' && (phoneDigits(trimmed) < PHONE_MIN_DIGITS || trimmed.length > LIMITS.phone);

/** The draft's problems, in the order they are shown. */
export function orderProblems(d: Pick<CounterOrderDraft, 'type' | 'lines' | 'phone' | 'delivery'>): ProblemKey[] {
  const out: ProblemKey[] = [];
  const phone = d.phone.trim();
  if (d.lines.length === 0) out.push('empty');
  if (phoneIncomplete(phone)) out.push('phoneCheck');
  if (d.type === 'delivery' && phone === '') out.push('phoneDelivery');
  if (d.type === 'pickup' && phone === '') out.push('phonePickup');
  if (d.type === 'delivery' && !d.delivery.zoneId) out.push('zone');
  if (d.type === 'delivery' && d.delivery.text.trim().length < 3) out.push('address');
  return out;
}

export const problemText = (key: ProblemKey) => texts().order.problems[key];

/** The distinct short forms of the problems other than "empty", in order. */
export function problemsShort(keys: readonly ProblemKey[]): string[] {
  const short = texts().order.problemsShort;
  const out: string[] = [];
  for (const k of keys) {
    if (k === 'empty') continue;
    const s = short[k];
    if (!out.includes(s)) out.push(s);
  }
  return out;
}

/** Phone, zone and address all filled. */
export const deliveryComplete = (d: CounterOrderDraft) => d.phone.trim() !== '' && !!d.delivery.zoneId && d.delivery.text.trim() !== '';

export interface CreateOrderRequest {
  locationId: string;
  type: OrderType;
  source: 'pos';
  items: { menuItemId: string; qty: number; modifiers?: { modifierId: string; qty: 1 }[] }[];
  manualDelivery?: {
    zoneId: string;
    text: string;
    entrance: string | null;
    floor: string | null;
    apartment: string | null;
    comment: string | null;
  };
  customer?: { phone: string; name?: string };
  comment?: string;
  scheduledFor?: string;
}

const orNull = (s: string) => (s.trim() === '' ? null : s.trim());

/** The creation body of a draft; null while it has problems. */
export function buildOrderRequest(d: CounterOrderDraft, locationId: string): CreateOrderRequest | null {
  if (orderProblems(d).length > 0) return null;
  const request: CreateOrderRequest = {
    locationId,
    type: d.type,
    source: 'pos',
    items: d.lines.map((l) => ({
      menuItemId: l.itemId,
      qty: l.qty,
      ...(l.modifiers.length ? { modifiers: l.modifiers.map((m) => ({ modifierId: m.modifierId, qty: 1 as const })) } : {}),
    })),
  };
  if (d.type === 'delivery' && d.delivery.zoneId) {
    request.manualDelivery = {
      zoneId: d.delivery.zoneId,
      text: d.delivery.text.trim(),
      entrance: orNull(d.delivery.entrance),
      floor: orNull(d.delivery.floor),
      apartment: orNull(d.delivery.apartment),
      comment: orNull(d.delivery.comment),
    };
  }
  const phone = d.phone.trim();
  if (phone !== '') {
    const name = d.name.trim();
    request.customer = { phone, ...(name !== '' ? { name } : {}) };
  }
  const comment = d.comment.trim();
  if (comment !== '') request.comment = comment;
  if (d.scheduledFor) request.scheduledFor = d.scheduledFor;
  return request;
}

/** The first line of the guest row: its summary, or null when nothing is filled. */
export function guestSummary(d: CounterOrderDraft, zoneName: string | null): string | null {
  const t = texts().order;
  const parts: string[] = [];
  if (d.type === 'delivery') {
    if (zoneName) parts.push(zoneName);
    const a = d.delivery;
    const address = [
      a.text.trim(),
      a.entrance.trim() && t.entranceShort(a.entrance.trim()),
      a.floor.trim() && t.floorShort(a.floor.trim()),
      a.apartment.trim() && t.apartmentShort(a.apartment.trim()),
    ].filter((p) => p);
    if (address.length) parts.push(address.join(', '));
  }
  if (d.phone.trim()) parts.push(d.phone.trim());
  if (d.name.trim()) parts.push(d.name.trim());
  return parts.length ? parts.join(' · ') : null;
}
