// Orders as the fake cloud's /__fake/put-order takes them, for the orders feed, awaiting orders and
// guest request tests: a counter order by default, aggregator and awaiting ones on request; the
// login through the window's PIN keypad (a person's touch, which allows sound); and a recorder of
// the tones the page plays.
import assert from 'node:assert/strict';
import { waitFor } from './helpers.js';

export const LOCATION = '00000000-0000-4000-8000-00000000a001';
export const OTHER_LOCATION = '00000000-0000-4000-8000-00000000a002';
export const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

const kitchen = (status = 'pending') => ({ status, reason: null, message: null, printedBy: null, updatedAt: null });

/** A line of `qty` × `name` at `price` (minor units). */
export const line = (n, name, qty = 1, price = 150_000, over = {}) => ({
  id: id(700_000 + n),
  menuItemId: id(800_000 + n),
  name,
  unitPrice: price,
  qty,
  total: price * qty,
  comment: null,
  modifiers: [],
  ...over,
});

/** Order number `number` (its id follows it), made `agoMs` ago. */
export function order(number, over = {}, agoMs = 60_000) {
  const items = over.items ?? [line(number, 'Лагман', 2)];
  const total = items.reduce((s, l) => s + l.total, 0);
  return {
    id: id(500_000 + number),
    number,
    locationId: LOCATION,
    locationName: 'Центр',
    type: 'pickup',
    status: 'new',
    source: 'pos',
    currency: 'KZT',
    subtotal: total,
    deliveryFee: 0,
    total,
    comment: null,
    createdAt: new Date(Date.now() - agoMs).toISOString(),
    scheduledFor: null,
    address: null,
    zoneId: null,
    guest: null,
    kitchen: kitchen(),
    items,
    payments: [],
    revision: 1,
    ...over,
  };
}

/** The aggregator block of an order (Wolt, a courier of theirs, prepaid unless `over` says). */
export const external = (over = {}) => ({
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
});

export const aggregatorOrder = (number, ext = {}, over = {}, agoMs = 60_000) =>
  order(number, { source: 'aggregator', type: 'delivery', external: external(ext), ...over }, agoMs);
export const awaitingOrder = (number, over = {}, agoMs = 60_000) => order(number, { awaitingConfirmation: true, ...over }, agoMs);

/** A payment entry of `amount` by `method`. */
export const payment = (n, method, amount) => ({
  id: id(900_000 + n),
  kind: 'payment',
  method,
  amount,
  received: method === 'cash' ? amount : null,
  change: method === 'cash' ? 0 : null,
  refundOf: null,
  reason: null,
  staffName: 'Айгуль',
  deviceId: null,
  createdAt: new Date().toISOString(),
  fiscal: { status: 'none', ref: null },
});

/** Puts `o` on the fake server; with `publish` ("created" or "updated") also on the order stream. */
export async function putOrder(cloud, o, publish = null, movedFrom = null) {
  const r = await cloud.control('/__fake/put-order', publish ? { order: o, publish, ...(movedFrom ? { movedFrom } : {}) } : o);
  assert.ok(r?.order, JSON.stringify(r));
  return r.order;
}

/** Records every tone the page plays: each oscillator's type, frequency, start and stop, and when
 * (page time) it was made. The page makes its sound output at first use, so a wrapper installed
 * now is the one it uses. */
export async function recordTones(app) {
  await app.driver.executeScript(`
    if (window.__tones) return;
    window.__tones = [];
    const Base = window.AudioContext;
    window.AudioContext = class extends Base {
      createOscillator() {
        const osc = super.createOscillator();
        const rec = { type: null, hz: null, start: null, stop: null, at: Date.now() };
        window.__tones.push(rec);
        const start = osc.start.bind(osc);
        const stop = osc.stop.bind(osc);
        osc.start = (t) => { rec.type = osc.type; rec.hz = osc.frequency.value; rec.start = t; start(t); };
        osc.stop = (t) => { rec.stop = t; stop(t); };
        return osc;
      }
    };`);
}

/** The tones played since recordTones (or since `from`, an index). */
export const tones = async (app, from = 0) => (await app.driver.executeScript('return window.__tones || [];')).slice(from);

/** Groups tones into rings: tones made within 50 ms of each other are one ring. */
export function rings(list) {
  const out = [];
  for (const t of list) {
    const last = out.at(-1);
    if (last && t.at - last.at < 50) last.hz.push(t.hz);
    else out.push({ at: t.at, hz: [t.hz], type: t.type });
  }
  return out;
}

/** Logs `member` in through the window: the staff tile, then the PIN on the keypad. */
export async function loginByKeypad(app, screen, member, pin) {
  await screen.appears(`tile-${member}`, 30_000);
  await screen.click(`tile-${member}`);
  await screen.appears('[data-slot=numpad]');
  await screen.keypad(pin);
  await waitFor('the main shell', async () => (await app.driver.executeScript('return !!document.querySelector("[data-screen=main]")')) === true, { timeoutMs: 30_000 });
}
