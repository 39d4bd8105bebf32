import { describe, expect, it, vi } from 'vitest';
import { memoryCache } from '../native/local-cache';
import type { ServerApi } from '../native/server-api';
import { mirroringApi, shiftSignal } from './mirroring';
import { ID, sampleOrder } from '../testing/orders';

const SHIFT = ID(50);
const pay = (id: string, method: string, amount: number, over: Record<string, unknown> = {}) => ({
  id,
  kind: 'payment',
  method,
  amount,
  shiftId: SHIFT,
  refundOf: null,
  ...over,
});

async function setup(shift: Record<string, unknown> | null = { id: SHIFT, expectedCash: 1000, revenue: 2000, closedAt: null }) {
  const cache = memoryCache();
  if (shift !== undefined) await cache.putRef('current_shift', { shift, lastClosed: null }, 77);
  const server = {
    createOrder: vi.fn(),
    recordPayment: vi.fn(),
    refundOrder: vi.fn(),
    changeStatus: vi.fn(),
    closeShift: vi.fn(),
    shiftReport: vi.fn(async () => ({ report: 'r' })),
  };
  const signal = shiftSignal();
  const fired = vi.fn();
  signal.subscribe(fired);
  const api = mirroringApi({ api: server as unknown as ServerApi, cache, signal, now: () => 500 });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const shiftNow = async () => ((await cache.getRef('current_shift'))?.payload as { shift: Record<string, number> }).shift;
  return { cache, server, api, fired, settle, shiftNow };
}

describe('mirroring order writes', () => {
  it('mirrors a replayed create and counts its payments once', async () => {
    const s = await setup();
    const order = sampleOrder({ payments: [pay('p1', 'cash', 5000)] });
    s.server.createOrder.mockResolvedValue({ order, replayed: true });
    await s.api.createOrder({}, 'k');
    await s.api.createOrder({}, 'k');
    await s.settle();
    expect((await s.cache.getOrder(ID(1)))?.payload).toEqual(order);
    expect(await s.shiftNow()).toMatchObject({ expectedCash: 6000, revenue: 7000 });
    expect((await s.cache.getRef('current_shift'))?.fetchedAt).toBe(77);
    expect(s.fired).toHaveBeenCalledTimes(1);
    expect((await s.cache.getRef('shift_report'))?.payload).toEqual({ report: 'r' });
  });

  it.each([
    ['card raises revenue only', [pay('c', 'card', 3000)], { expectedCash: 1000, revenue: 5000 }],
    ['another shift changes nothing', [pay('x', 'cash', 3000, { shiftId: ID(51) })], { expectedCash: 1000, revenue: 2000 }],
  ])('payments: %s', async (_name, payments, expected) => {
    const s = await setup();
    s.server.createOrder.mockResolvedValue({ order: sampleOrder({ payments }), replayed: false });
    await s.api.createOrder({}, 'k');
    await s.settle();
    expect(await s.shiftNow()).toMatchObject(expected);
  });

  it('a refund of a cash payment lowers cash and revenue', async () => {
    const s = await setup();
    s.server.recordPayment.mockResolvedValue({ order: sampleOrder(), payment: pay('p1', 'cash', 5000) });
    s.server.refundOrder.mockResolvedValue({
      order: sampleOrder(),
      refunds: [pay('r1', 'cash', 5000, { kind: 'refund', refundOf: 'p1' })],
    });
    await s.api.recordPayment(ID(1), {}, 'k1');
    await s.api.refundOrder(ID(1), {}, 'k2');
    await s.settle();
    expect(await s.shiftNow()).toMatchObject({ expectedCash: 1000, revenue: 2000 });
    expect(s.fired).toHaveBeenCalledTimes(2);
  });

  it('leaves a closed shift as it was', async () => {
    const s = await setup({ id: SHIFT, expectedCash: 1000, revenue: 2000, closedAt: '2026-12-14T10:00:00Z' });
    s.server.recordPayment.mockResolvedValue({ order: sampleOrder(), payment: pay('p1', 'cash', 5000) });
    await s.api.recordPayment(ID(1), {}, 'k1');
    await s.settle();
    expect(await s.shiftNow()).toMatchObject({ expectedCash: 1000, revenue: 2000 });
    expect(s.fired).not.toHaveBeenCalled();
  });

  it('a server failure mirrors nothing and reaches the caller', async () => {
    const s = await setup();
    s.server.changeStatus.mockRejectedValue(new Error('Сервер вернул неожиданный ответ'));
    await expect(s.api.changeStatus(ID(1), 'ready')).rejects.toThrow('Сервер вернул неожиданный ответ');
    await s.settle();
    expect(await s.cache.getOrder(ID(1))).toBeNull();
  });

  it('a failing mirror write does not fail the answer or stop later writes', async () => {
    const s = await setup();
    const putOrder = vi.spyOn(s.cache, 'putOrder').mockRejectedValueOnce(new Error('db'));
    s.server.changeStatus.mockResolvedValue({ order: sampleOrder({ status: 'ready' }), changed: true });
    await expect(s.api.changeStatus(ID(1), 'ready')).resolves.toMatchObject({ changed: true });
    await s.api.changeStatus(ID(1), 'ready');
    await s.settle();
    expect(putOrder).toHaveBeenCalledTimes(2);
    expect((await s.cache.getOrder(ID(1)))?.payload).toMatchObject({ status: 'ready' });
  });
});

describe('closing the shift', () => {
  it.each([
    ['with a summary', { id: SHIFT, number: 4, closedAt: 'T', countedCash: 10, cashDiff: 0 }, { id: SHIFT, number: 4, closedAt: 'T', countedCash: 10, cashDiff: 0 }],
    ['without counted cash keeps the last closed', { id: SHIFT, closedAt: 'T' }, 'old'],
  ])('%s', async (_name, shift, lastClosed) => {
    const s = await setup();
    await s.cache.putRef('current_shift', { shift: null, lastClosed: 'old' }, 1);
    s.server.closeShift.mockResolvedValue({ shift, report: { x: 1 } });
    await s.api.closeShift(SHIFT, {});
    await s.settle();
    expect((await s.cache.getRef('current_shift'))?.payload).toEqual({ shift: null, lastClosed });
    expect((await s.cache.getRef('shift_report'))?.payload).toEqual({ x: 1 });
  });
});
