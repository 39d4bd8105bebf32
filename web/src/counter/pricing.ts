// Prices of a counter order: the delivery zones and their fee, the order priced on the till from
// the loaded menu, the server's priced order as read, and the quote state of the screen.
import { z } from 'zod';
import { texts } from '../i18n';
import { checkModifierChoice, LINE_MODIFIER_LIMIT, type MenuEntry } from '../menu/model';
import { DRAFT_LINE_LIMIT, type DraftLine } from '../menu/draft';
import { lineTotal } from '../orders/records';
import type { OrderType } from './draft';

const money = z.number().int().nonnegative();

const zoneForm = z.lazy(() => z.object({
  id: z.string(),
  locationId: z.string(),
  name: z.string(),
  fee: money,
  minOrder: money,
  freeFrom: money.nullable(),
  isActive: z.boolean(),
}));
export type DeliveryZone = z.infer<typeof zoneForm>;

/** The active zones of an answer, in the server's order; zones that do not read are left out. */
export function activeZones(value: unknown): DeliveryZone[] {
  if (!Array.isArray(value)) return [];
  const out: DeliveryZone[] = [];
  for (const z of value) {
    const r = zoneForm.safeParse(z);
    if (r.success && r.data.isActive) out.push(r.data);
  }
  return out;
}

/** No fee from the zone's free-delivery subtotal on; the plain fee below it. */
export const deliveryFeeFor = (zone: Pick<DeliveryZone, 'fee' | 'freeFrom'>, subtotal: number) =>
  zone.freeFrom !== null && subtotal >= zone.freeFrom ? 0 : zone.fee;

// The priced order is a record of the order's own: read and kept with every key the server sent.
const modifierEntry = z.lazy(() => z.looseObject({
  modifierId: z.string().nullable(),
  groupName: z.string(),
  name: z.string(),
  priceDelta: z.number().int(),
  qty: z.number().int().positive(),
}));
const quoteLine = z.lazy(() => z.looseObject({
  menuItemId: z.string(),
  name: z.string(),
  qty: z.number().int().positive(),
  unitPrice: money,
  total: money,
  modifiers: z.array(modifierEntry),
}));
const quoteForm = z.lazy(() => z.looseObject({
  locationId: z.string(),
  type: z.enum(['dine_in', 'pickup', 'delivery']),
  currency: z.string(),
  lines: z.array(quoteLine),
  subtotal: money,
  deliveryFee: money,
  total: money,
}));
export type OrderQuote = z.infer<typeof quoteForm>;
export type QuoteLine = z.infer<typeof quoteLine>;

/** The answer as a priced order, or null when it is not one. */
export function readOrderQuote(value: unknown): OrderQuote | null {
  const r = quoteForm.safeParse(value);
  return r.success ? r.data : null;
}

export interface PricingMenu {
  items: readonly MenuEntry[];
  stoppedModifierIds: ReadonlySet<string>;
}

export interface PricingDraft {
  type: OrderType;
  lines: readonly DraftLine[];
  delivery: { zoneId: string | null };
}

// The entries of a menu by id, made once per menu: the till prices again on every change.
const indexes = new WeakMap<readonly MenuEntry[], Map<string, MenuEntry>>();
function entryIndex(items: readonly MenuEntry[]): Map<string, MenuEntry> {
  let index = indexes.get(items);
  if (!index) {
    index = new Map(items.map((e) => [e.id, e]));
    indexes.set(items, index);
  }
  return index;
}

export type LocalPrice = { ok: true; quote: OrderQuote } | { ok: false; problem: string };

/** The order priced from the loaded menu: today's names and prices, stops and group rules, the
 * zone's fee. The first problem found is the answer. */
export function priceLocally(
  draft: PricingDraft,
  menu: PricingMenu,
  o: { locationId: string; currency: string; zones: readonly DeliveryZone[] | null },
): LocalPrice {
  const t = texts();
  const p = t.offline.pricing;
  const fail = (problem: string): LocalPrice => ({ ok: false, problem });
  if (draft.lines.length > DRAFT_LINE_LIMIT) return fail(t.order.atMost(t.order.title, DRAFT_LINE_LIMIT));
  const entries = entryIndex(menu.items);
  const lines: QuoteLine[] = [];
  let subtotal = 0;
  for (const line of draft.lines) {
    const entry = entries.get(line.itemId);
    if (!entry) return fail(p.notInMenu(line.name));
    if (!entry.available) return fail(p.stopped(line.name));
    if (line.modifiers.length > LINE_MODIFIER_LIMIT) {
      return fail(t.order.lineProblem(line.name, t.order.atMost(t.order.modifiersWord, LINE_MODIFIER_LIMIT)));
    }
    const modifiers: QuoteLine['modifiers'] = [];
    for (const m of line.modifiers) {
      let found: { group: string; name: string; priceDelta: number } | null = null;
      for (const g of entry.groups) {
        const mod = g.modifiers.find((x) => x.id === m.modifierId);
        if (mod) {
          found = { group: g.name, name: mod.name, priceDelta: mod.priceDelta };
          break;
        }
      }
      if (!found) return fail(p.modifierMissing(m.name, line.name));
      if (menu.stoppedModifierIds.has(m.modifierId)) return fail(p.modifierStopped(m.name));
      modifiers.push({ modifierId: m.modifierId, groupName: found.group, name: found.name, priceDelta: found.priceDelta, qty: 1 });
    }
    // Lines outlive the item dialog (a restored draft, a menu changed since): the groups' rules
    // are checked again against today's groups.
    const choice = checkModifierChoice(entry.groups, line.modifiers.map((m) => m.modifierId));
    if (choice !== null) return fail(t.order.lineProblem(line.name, choice));
    const priced = { menuItemId: entry.id, name: entry.name, qty: line.qty, unitPrice: entry.price, modifiers };
    const total = lineTotal(priced);
    subtotal += total;
    lines.push({ ...priced, total });
  }
  let deliveryFee = 0;
  if (draft.type === 'delivery') {
    const zone = o.zones?.find((z) => z.id === draft.delivery.zoneId);
    if (!zone) return fail(p.chooseZone);
    deliveryFee = deliveryFeeFor(zone, subtotal);
  }
  return {
    ok: true,
    quote: { locationId: o.locationId, type: draft.type, currency: o.currency, lines, subtotal, deliveryFee, total: subtotal + deliveryFee },
  };
}

// ---- the screen's quote state ----

export type PricingWay = 'local' | 'server';

export type QuoteState =
  | { status: 'ok'; fingerprint: string; quote: OrderQuote }
  | { status: 'refused' | 'offline' | 'error'; fingerprint: string; message: string };

/** The text a quote state belongs to: the way of pricing and the request. A change of either
 * makes the state count as none, so a server quote never outlives the start of queueing and a
 * till price never outlives the reconnection. */
export const quoteFingerprint = (way: PricingWay, request: unknown) => `${way}\n${JSON.stringify(request)}`;

/** The state when it belongs to this fingerprint, else none. */
export const currentState = (state: QuoteState | null, fingerprint: string | null): QuoteState | null =>
  state !== null && fingerprint !== null && state.fingerprint === fingerprint ? state : null;

export const localState = (fingerprint: string, price: LocalPrice): QuoteState =>
  price.ok ? { status: 'ok', fingerprint, quote: price.quote } : { status: 'refused', fingerprint, message: price.problem };
