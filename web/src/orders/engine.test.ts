import { describe, expect, it, vi } from 'vitest';
import { NetworkError, HttpError } from '../native/net-errors';
import type { ServerApi } from '../native/server-api';
import { createTillOps, type EngineOptions } from './engine';
import type { Member } from './approval';
import { createOfflineNumbers, type PrinterResult, type TicketData } from './offline';
import type { OutboxFacade, OutboxRow, Queued } from './outbox';
import { readOrderView, type OrderView } from './records';
import { ID, sampleOrder } from '../testing/orders';

const member = (id: string, name: string, handle?: string): Member => ({
  membershipId: id,
  name,
  key: { passId: `pass-${id}`, ...(handle ? { handle } : {}), sign: async (t: string) => `sig:${id}:${t.length}` },
});

function harness(over: Partial<EngineOptions> & { mode?: 'online' | 'offline' | 'syncing'; pending?: number; tillCode?: number | null } = {}) {
  const rows: (OutboxRow & { print: unknown; base: unknown })[] = [];
  const views = new Map<string, OrderView>();
  const failEnqueue = { next: null as string | null };
  const nullView = { on: false };
  const outbox = {
    enqueue: vi.fn(async (op: OutboxRow, o: { print?: unknown; base?: unknown }): Promise<Queued> => {
      if (failEnqueue.next) {
        const m = failEnqueue.next;
        failEnqueue.next = null;
        throw new Error(m);
      }
      if (rows.some((r) => r.idempotencyKey === op.idempotencyKey)) throw new Error('Ошибка местной базы: UNIQUE constraint failed: outbox.idempotency_key');
      const row = { ...op, seq: rows.length + 1, state: 'pending', print: o.print, base: o.base } as OutboxRow & { print: unknown; base: unknown };
      rows.push(row);
      let view: OrderView | null = null;
      if (op.orderId && !nullView.on) {
        const base = views.get(op.orderId) ?? (o.base as OrderView | null) ?? null;
        if (base) {
          view = { ...base, tillPending: true } as OrderView;
          if (op.kind === 'payment.refund') {
            const p = op.payload as { id: string; paymentId: string };
            view.payments = [...view.payments, { ...base.payments.find((x) => x.id === p.paymentId)!, id: p.id, kind: 'refund', refundOf: p.paymentId }];
          }
          views.set(op.orderId, view);
        }
      }
      return { op: row, view };
    }),
    submit: vi.fn(async (submit: Record<string, unknown>): Promise<Queued> => {
      const row = { ...submit, seq: rows.length + 1, state: 'pending' } as unknown as OutboxRow & { print: unknown; base: unknown };
      rows.push(row);
      return { op: row, view: null };
    }),
    view: vi.fn(async (id: string) => views.get(id) ?? null),
    reservedNumber: vi.fn(async () => null),
  } as unknown as OutboxFacade;
  const days = new Map<string, number>();
  const numbers = createOfflineNumbers({
    counterNext: vi.fn(async (day: string) => {
      const n = (days.get(day) ?? 0) + 1;
      days.set(day, n);
      return n;
    }),
  });
  const printed: TicketData[] = [];
  const printKitchen = vi.fn(async (t: TicketData): Promise<PrinterResult[]> => {
    printed.push(t);
    return [{ printerId: 'kitchen-1', ok: true, error: null, at: 1 }];
  });
  const api = {
    createOrder: vi.fn(),
    recordPayment: vi.fn(),
    refundOrder: vi.fn(),
    changeStatus: vi.fn(),
    shiftMovement: vi.fn(),
  };
  const sleeps: number[] = [];
  const conn = { mode: over.mode ?? 'online', pending: over.pending ?? 0 };
  const actor = { current: member('m1', 'Айгерим') as Member | null };
  const ops = createTillOps({
    api: api as unknown as ServerApi,
    outbox,
    numbers,
    connection: () => conn,
    isLocalSession: () => false,
    actor: () => actor.current,
    context: () => ({
      stations: [],
      itemStations: {},
      tillCode: over.tillCode === undefined ? 3 : over.tillCode,
      serverOffsetMs: 0,
      locationId: ID(2),
      locationName: 'Центр',
      currency: 'KZT',
      timeZone: 'UTC',
    }),
    printKitchen,
    instant: () => false,
    now: () => 1_765_700_000_000,
    sleep: async (ms) => {
      sleeps.push(ms);
    },
    ...over,
  });
  return { ops, api, outbox, rows, views, printed, printKitchen, sleeps, conn, actor, failEnqueue, nullView, days };
}

const quote = {
  lines: [{ menuItemId: ID(4), name: 'Лагман', unitPrice: 1500, qty: 2, total: 3000, modifiers: [] }],
  subtotal: 3000,
  deliveryFee: 0,
  total: 3000,
};
const request = { locationId: ID(2), type: 'pickup', source: 'pos', items: [{ menuItemId: ID(4), qty: 2 }] };

describe('creating an order', () => {
  it('online with nothing pending goes to the server', async () => {
    const h = harness();
    h.api.createOrder.mockResolvedValue({ order: sampleOrder(), replayed: false });
    const r = await h.ops.createOrder({ request, quote, key: 'till:k1' });
    expect(r.queued).toBe(false);
    expect(h.api.createOrder).toHaveBeenCalledWith(expect.objectContaining({ source: 'pos', items: [expect.objectContaining({ id: expect.any(String) })] }), 'till:k1');
    expect(h.rows).toEqual([]);
  });

  it('online with two operations pending queues an order.create numbered 3001 with its ticket', async () => {
    const h = harness({ pending: 2 });
    const r = await h.ops.createOrder({ request, quote, key: 'till:k2' });
    expect(r.queued).toBe(true);
    expect(h.api.createOrder).not.toHaveBeenCalled();
    const row = h.rows[0]!;
    expect(row.kind).toBe('order.create');
    expect(row.idempotencyKey).toBe('till:k2');
    const order = (row.payload as { order: Record<string, unknown> }).order;
    expect(order).toMatchObject({ number: 3001, subtotal: 3000, total: 3000, deliveryFee: 0, kitchenPrintedAt: expect.any(String) });
    expect(row.actor).toMatchObject({ membershipId: 'm1', passId: 'pass-m1' });
    expect(row.display).toMatchObject({ staffName: 'Айгерим', orderNumber: 3001, currency: 'KZT' });
    expect(row.print).toEqual([{ key: `kitchen:${order.id}:0`, orderId: order.id, printedAt: expect.any(Number), printers: ['kitchen-1'], ok: true }]);
    expect(h.printed).toHaveLength(1);
    // The outbox gave no view: the first view stands in, and it reads as an order.
    expect(readOrderView(r.order)).not.toBeNull();
    expect(r.order.tillPending).toBe(true);
  });

  it('without an opened pass fails before taking a number or printing', async () => {
    const h = harness({ mode: 'offline' });
    h.actor.current = { ...member('m1', 'Айгерим'), key: null };
    await expect(h.ops.createOrder({ request, quote, key: 'k' })).rejects.toThrow(
      'Нет связи, а пропуск для работы без связи не открыт — войдите по PIN ещё раз, когда вернётся связь.',
    );
    expect(h.days.size).toBe(0);
    expect(h.printKitchen).not.toHaveBeenCalled();
  });

  it('three network failures 3 s and 6 s apart, then the order becomes an operation', async () => {
    const h = harness();
    h.api.createOrder.mockRejectedValue(new NetworkError('Сервер недоступен (503)'));
    const r = await h.ops.createOrder({ request, quote, key: 'k' });
    expect(h.api.createOrder).toHaveBeenCalledTimes(3);
    expect(h.sleeps).toEqual([3000, 6000]);
    expect(r.queued).toBe(true);
    // The same ids as the server attempts carried.
    const sent = h.api.createOrder.mock.calls[0]![0] as { id: string };
    expect((h.rows[0]!.payload as { order: { id: string } }).order.id).toBe(sent.id);
  });

  it('a refusal is not retried and reaches the caller', async () => {
    const h = harness();
    h.api.createOrder.mockRejectedValue(new HttpError('Смена закрыта', 409, undefined, { code: 'shift_closed' }));
    await expect(h.ops.createOrder({ request, quote, key: 'k' })).rejects.toThrow('Смена закрыта');
    expect(h.api.createOrder).toHaveBeenCalledTimes(1);
    expect(h.rows).toEqual([]);
  });

  it.each([
    ['a scheduled order', { ...request, scheduledFor: '2026-12-15T10:00:00Z' }, {}],
    ['a map-checked delivery', { ...request, delivery: { text: 'x' } }, {}],
    ['payments without a shift', request, { payments: [{ method: 'cash', amount: 3000 }] }],
  ])('%s while queueing fails with the offline text', async (_name, req, extra) => {
    const h = harness({ mode: 'offline' });
    await expect(h.ops.createOrder({ request: req, quote, key: 'k', ...extra })).rejects.toThrow(
      'Нет связи с сервером — станет доступно, когда связь вернётся.',
    );
    expect(h.rows).toEqual([]);
  });

  it('a failed enqueue fails the write with the native text; a failing listener never does', async () => {
    const onQueued = vi.fn(() => {
      throw new Error('listener');
    });
    const h = harness({ mode: 'offline', onQueued });
    h.failEnqueue.next = 'Операция не подписана';
    await expect(h.ops.createOrder({ request, quote, key: 'k' })).rejects.toThrow('Операция не подписана');
    const r = await h.ops.createOrder({ request, quote, key: 'k' });
    expect(r.queued).toBe(true);
    expect(onQueued).toHaveBeenCalledTimes(1);
  });

  it('a NaN amount is refused with "Неверная операция" and nothing is queued', async () => {
    const h = harness({ mode: 'offline' });
    await expect(
      h.ops.createOrder({ request, quote, key: 'k', payments: [{ method: 'card', amount: NaN }], shiftId: ID(6) }),
    ).rejects.toThrow(/^Неверная операция$/);
    expect(h.rows).toEqual([]);
  });

  it('instant mode without a till code or reserved number sends the order to the server', async () => {
    const h = harness({ instant: () => true, tillCode: null });
    h.api.createOrder.mockResolvedValue({ order: sampleOrder(), replayed: false });
    const r = await h.ops.createOrder({ request, quote, key: 'k' });
    expect(r.queued).toBe(false);
    expect(h.api.createOrder).toHaveBeenCalledTimes(1);
  });

  it('instant mode with an opened native pass submits through the native signer with check false', async () => {
    const h = harness({ instant: () => true });
    h.actor.current = member('m1', 'Айгерим', 'h-1');
    const r = await h.ops.createOrder({ request, quote, key: 'k' });
    expect(r.instant).toBe(true);
    expect(h.outbox.submit).toHaveBeenCalledWith(
      expect.objectContaining({ kind: 'order.create', check: false, idempotencyKey: 'k', actor: { membershipId: 'm1', passId: 'pass-m1', handle: 'h-1' } }),
      { print: [], base: null },
    );
  });
});

describe('refunds', () => {
  const paid = () =>
    readOrderView(
      sampleOrder({
        payments: [
          { id: ID(21), kind: 'payment', method: 'cash', amount: 1000, received: 1000, change: 0, refundOf: null, reason: null, staffName: null, deviceId: null, shiftId: ID(6), createdAt: '2026-12-14T10:00:00Z', fiscal: { status: 'none', ref: null } },
          { id: ID(22), kind: 'payment', method: 'card', amount: 2000, received: null, change: null, refundOf: null, reason: null, staffName: null, deviceId: null, shiftId: ID(6), createdAt: '2026-12-14T10:00:00Z', fiscal: { status: 'none', ref: null } },
        ],
      }),
    )!;

  it('two payments while queueing: one refund each with its own key, then the cancellation', async () => {
    const h = harness({ mode: 'offline' });
    await h.ops.refundOrder(paid(), { reason: 'Гость передумал', cancelOrder: true }, 'K', { shiftId: ID(6), actorMayRefund: true });
    expect(h.rows.map((r) => [r.kind, r.idempotencyKey])).toEqual([
      ['payment.refund', `K:refund:${ID(21)}`],
      ['payment.refund', `K:refund:${ID(22)}`],
      ['order.status', 'K:cancel'],
    ]);
    expect(h.rows[1]!.display).toMatchObject({ method: 'card', amount: 2000 });
  });

  it('a retry after the second refund failed to queue queues only the rest', async () => {
    const h = harness({ mode: 'offline' });
    const order = paid();
    let calls = 0;
    const real = h.outbox.enqueue;
    h.outbox.enqueue = vi.fn(async (...a: Parameters<OutboxFacade['enqueue']>) => {
      if (++calls === 2) throw new Error('Местная база занята');
      return real(...a);
    });
    await expect(h.ops.refundOrder(order, { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: true })).rejects.toThrow('Местная база занята');
    await h.ops.refundOrder(order, { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: true });
    expect(h.rows.map((r) => r.idempotencyKey)).toEqual([`K:refund:${ID(21)}`, `K:refund:${ID(22)}`]);
  });

  it('the approver signs the same text when the actor may not refund', async () => {
    const h = harness({ mode: 'offline' });
    await h.ops.refundOrder(paid(), { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: false, approver: member('boss', 'Марат') });
    expect(h.rows[0]!.approver).toMatchObject({ membershipId: 'boss', passId: 'pass-boss' });
    expect(h.rows[0]!.display).toMatchObject({ approverName: 'Марат' });
  });

  it('online with network failures: retried, then the error; never an operation', async () => {
    const h = harness();
    h.api.refundOrder.mockRejectedValue(new NetworkError('нет сети'));
    await expect(h.ops.refundOrder(paid(), { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: true })).rejects.toThrow('нет сети');
    expect(h.sleeps).toEqual([3000, 6000]);
    expect(h.rows).toEqual([]);
  });
  it('a refund sent unanswered is never queued under other keys: queueing fails until the server answers', async () => {
    const h = harness({ fallback: [] });
    const order = paid();
    h.api.refundOrder.mockRejectedValueOnce(new NetworkError('Сервер не ответил вовремя'));
    await expect(h.ops.refundOrder(order, { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: true })).rejects.toThrow('Сервер не ответил вовремя');
    h.conn.mode = 'offline';
    await expect(h.ops.refundOrder(order, { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: true })).rejects.toThrow(
      'Нет связи с сервером — действие не выполнено, попробуйте ещё раз',
    );
    expect(h.rows).toEqual([]);
    // Another request (another key) may still be queued; the held one is sent again online.
    await h.ops.refundOrder(order, { reason: 'Гость отказался' }, 'K2', { shiftId: ID(6), actorMayRefund: true });
    expect(h.rows.map((r) => r.idempotencyKey)).toEqual([`K2:refund:${ID(21)}`, `K2:refund:${ID(22)}`]);
    h.conn.mode = 'online';
    h.api.refundOrder.mockResolvedValueOnce({ order, refunds: [] });
    await h.ops.refundOrder(order, { reason: 'Ошибка' }, 'K', { shiftId: ID(6), actorMayRefund: true });
    expect(h.api.refundOrder).toHaveBeenLastCalledWith(order.id, { reason: 'Ошибка' }, 'K', undefined);
  });
});

describe('payments saved on the till', () => {
  const cash = { method: 'cash', amount: 1000, received: 2000 };

  it('the outbox answers no view: its stored view is read', async () => {
    const h = harness({ mode: 'offline' });
    h.nullView.on = true;
    const order = readOrderView(sampleOrder())!;
    const stored = { ...order, payment: { status: 'partial', paid: 1000, due: 2000, method: 'cash' } } as OrderView;
    h.views.set(order.id, stored);
    expect((await h.ops.recordPayment(order, cash, 'k', ID(6))).order).toBe(stored);
  });

  it('no view anywhere: the payment entry is added to the given copy and the due counted again', async () => {
    const h = harness({ mode: 'offline' });
    h.nullView.on = true;
    const a = await h.ops.recordPayment(readOrderView(sampleOrder())!, cash, 'k', ID(6));
    expect(a.queued).toBe(true);
    expect(a.payment).toMatchObject({ kind: 'payment', method: 'cash', amount: 1000, received: 2000, change: 1000, shiftId: ID(6) });
    expect(a.order.payment).toEqual({ status: 'partial', paid: 1000, due: 2000, method: 'cash' });
  });
});

describe('status, payments, voids', () => {
  it('in instant mode a cancellation goes to the server, "ready" the instant way', async () => {
    const h = harness({ instant: () => true });
    h.actor.current = member('m1', 'Айгерим', 'h-1');
    const order = readOrderView(sampleOrder())!;
    h.api.changeStatus.mockResolvedValue({ order, changed: true });
    expect((await h.ops.changeStatus(order, 'cancelled', 'Гость ушёл')).queued).toBe(false);
    const ready = await h.ops.changeStatus(order, 'ready');
    expect([ready.queued, ready.instant, ready.order.status]).toEqual([true, true, 'ready']);
  });

  it('a table payment while queueing fails outside instant mode', async () => {
    const h = harness({ mode: 'offline' });
    const order = readOrderView(sampleOrder({ table: { id: ID(30), name: '5', hallName: 'Зал' } }))!;
    await expect(h.ops.recordPayment(order, { method: 'cash', amount: 100 }, 'k', ID(6))).rejects.toThrow(
      'Нет связи с сервером — станет доступно, когда связь вернётся.',
    );
  });

  it('the kitchen reads the time of the send and of the void on their tickets, not the opening of the order', async () => {
    const h = harness({ mode: 'offline' });
    const line = { id: ID(3), menuItemId: ID(4), name: 'Чай', unitPrice: 500, qty: 3, total: 1500, comment: null, modifiers: [] };
    const order = readOrderView(sampleOrder({ createdAt: '2025-12-14T07:00:00.000Z', table: { id: ID(30), name: '5', hallName: 'Зал' }, items: [line] }))!;
    await h.ops.roundSend(order, [{ menuItemId: ID(4), name: 'Чай', qty: 1, modifiers: [] }], 'till:r1');
    await h.ops.itemVoid(order, ID(3), { reason: 'Ошибка' }, null);
    expect(h.printed.map((t) => [t.kind, t.orderedAt])).toEqual([
      ['order', new Date(1_765_700_000_000).toISOString()],
      ['void', new Date(1_765_700_000_000).toISOString()],
    ]);
  });

  it('voiding 1 of 3 carries the quantity and a split id; the whole line neither', async () => {
    const h = harness({ mode: 'offline' });
    const line = { id: ID(3), menuItemId: ID(4), name: 'Чай', unitPrice: 500, qty: 3, total: 1500, comment: null, modifiers: [] };
    const order = readOrderView(sampleOrder({ items: [line] }))!;
    await h.ops.itemVoid(order, ID(3), { quantity: 1, reason: 'Ошибка' }, null);
    await h.ops.itemVoid(order, ID(3), { reason: 'Ошибка' }, null);
    expect(h.rows[0]!.payload).toMatchObject({ quantity: 1, splitItemId: expect.any(String) });
    expect(h.rows[1]!.payload).not.toHaveProperty('splitItemId');
    expect(h.printed[0]).toMatchObject({ kind: 'void', voidReason: 'Ошибка', items: [{ name: 'Чай', qty: 1 }] });
  });
});
