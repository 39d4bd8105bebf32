import { describe, expect, it } from 'vitest';
import { createDerivedIds, createIdMaker, isV7 } from './ids';
import {
  canMove,
  lineTotal,
  liveLines,
  paymentSummary,
  readOrderView,
  refundablePayments,
  serviceCharge,
} from './records';
import { sampleOrder } from '../testing/orders';
import money from '../../../testdata/order_money.json';

describe('reading an order', () => {
  it('keeps unknown keys of a full order', () => {
    const o = readOrderView(sampleOrder({ extra: { x: 1 } }));
    expect(o?.extra).toEqual({ x: 1 });
    expect(o?.number).toBe(17);
  });

  it.each([
    ['payment missing', { payment: undefined }, { status: 'unpaid', paid: 0, due: 3000, method: null }, []],
    ['malformed payments entries', { payments: [{ junk: true }] }, { status: 'unpaid', paid: 0, due: 3000, method: null }, [{ junk: true }]],
    ['address in a foreign form', { address: 'ул. Абая 1' }, { status: 'unpaid', paid: 0, due: 3000, method: null }, []],
  ])('second reading: %s', (_name, over, payment, payments) => {
    const o = readOrderView(sampleOrder(over));
    expect(o?.payment).toEqual(payment);
    expect(o?.payments).toEqual(payments);
  });

  it.each([
    ['no id', { id: undefined }],
    ['negative money', { total: -1 }],
    ['fractional money', { subtotal: 10.5 }],
    ['unknown status', { status: 'lost' }],
    ['not a uuid', { id: 'o1' }],
  ])('not an order: %s', (_name, over) => {
    expect(readOrderView(sampleOrder(over))).toBeNull();
  });

  it('is not an order when it is not an object', () => {
    expect(readOrderView(null)).toBeNull();
    expect(readOrderView([sampleOrder()])).toBeNull();
  });
});

describe('money vectors shared with the native reducer', () => {
  it.each(money.serviceCharges.map((c) => [c.subtotal, c.percent, c.amount] as const))('service charge of %i at %s %% is %i', (subtotal, percent, amount) => {
    expect(serviceCharge(subtotal, percent)).toBe(amount);
  });
  it.each(money.paymentSummaries.map((c) => [c.name, c] as const))('payment summary: %s', (_name, c) => {
    expect(paymentSummary(c.payments, c.total)).toEqual(c.summary);
  });
});

describe('money rules', () => {
  it.each([
    ['plain', { unitPrice: 1500, qty: 2, modifiers: [] }, 3000],
    ['modifiers times their qty', { unitPrice: 1000, qty: 3, modifiers: [{ priceDelta: 200, qty: 2 }] }, 4200],
    ['never below zero', { unitPrice: 1500, qty: 2, modifiers: [{ priceDelta: -2000, qty: 1 }] }, 0],
    ['modifiers absent', { unitPrice: 700, qty: 1 }, 700],
  ])('line total: %s', (_name, line, total) => {
    expect(lineTotal(line)).toBe(total);
  });

  it.each([
    [12345, 12.5, 1543],
    [1010, 5, 51],
    [3000, 1.15, 35],
    [1000, 0, 0],
    [1000, null, 0],
    [999, 50, 500],
  ])('service charge of %i at %s %% is %i', (subtotal, percent, amount) => {
    expect(serviceCharge(subtotal, percent)).toBe(amount);
  });

  const pay = (id: string, method: string, amount: number) => ({ id, kind: 'payment', method, amount, refundOf: null });
  const refund = (id: string, of: string, method: string, amount: number) => ({ id, kind: 'refund', method, amount, refundOf: of });
  it.each([
    ['nothing on total 0', [], 0, { status: 'unpaid', paid: 0, due: 0, method: null }],
    ['cash refunded whole', [pay('a', 'cash', 5000), refund('r', 'a', 'cash', 5000)], 5000, { status: 'refunded', paid: 0, due: 5000, method: null }],
    ['mixed', [pay('a', 'cash', 3000), pay('b', 'card', 2000)], 5000, { status: 'paid', paid: 5000, due: 0, method: 'mixed' }],
    ['card refunded', [pay('a', 'cash', 3000), pay('b', 'card', 2000), refund('r', 'b', 'card', 2000)], 5000, { status: 'partial', paid: 3000, due: 2000, method: 'cash' }],
    ['overpaid', [pay('a', 'cash', 6000)], 5000, { status: 'paid', paid: 6000, due: 0, method: 'cash' }],
  ])('payment summary: %s', (_name, payments, total, summary) => {
    expect(paymentSummary(payments, total)).toEqual(summary);
  });

  it('refundable payments are the payments no refund names, in list order', () => {
    const list = [pay('a', 'cash', 1), pay('b', 'card', 2), refund('r', 'a', 'cash', 1), pay('c', 'cash', 3)];
    expect(refundablePayments(list).map((p) => p.id)).toEqual(['b', 'c']);
  });

  it('live lines leave out voided ones', () => {
    expect(liveLines([{ id: 1, voided: null }, { id: 2 }, { id: 3, voided: { at: '2026-12-14T10:00:00.000Z' } }]).map((l) => l.id)).toEqual([1, 2]);
  });

  it.each([
    ['new', 'accepted', true],
    ['ready', 'picked_up', true],
    ['cooking', 'accepted', false],
    ['delivered', 'cancelled', false],
    ['on_the_way', 'delivered', true],
  ] as const)('status %s to %s: %s', (from, to, ok) => {
    expect(canMove(from, to)).toBe(ok);
  });
});

describe('ids', () => {
  const zeros = (b: Uint8Array) => b.fill(0);
  it('ids of one millisecond sort in the order made; a full counter moves the time on', () => {
    const newId = createIdMaker({ now: () => 1000, random: (b) => b.fill(0xff) });
    const first = newId();
    expect(isV7(first)).toBe(true);
    // The first counter of a millisecond is below 2048; 0x7ff with all random bits set.
    expect(first.slice(0, 18)).toBe('00000000-03e8-77ff');
    const made = [first];
    for (let i = 0; i < 2048; i++) made.push(newId());
    expect([...made].sort()).toEqual(made);
    expect(made[2048]!.slice(0, 18)).toBe('00000000-03e8-7fff');
    const next = newId();
    expect(next.slice(0, 18)).toBe('00000000-03e9-77ff');
  });

  it('a clock going back keeps the last millisecond', () => {
    let t = 5000;
    const newId = createIdMaker({ now: () => t, random: zeros });
    const a = newId();
    t = 4000;
    const b = newId();
    expect(b > a).toBe(true);
    expect(b.slice(9, 13)).toBe(a.slice(9, 13));
  });

  it('derived ids: same pair same id, other purpose other id, pushed-out pair fresh', () => {
    const derived = createDerivedIds(undefined, 500);
    const line0 = derived('k', 'line:0');
    expect(derived('k', 'line:0')).toBe(line0);
    expect(derived('k', 'line:1')).not.toBe(line0);
    for (let i = 0; i < 500; i++) derived(`other${i}`, 'order');
    expect(derived('k', 'line:0')).not.toBe(line0);
  });
});
