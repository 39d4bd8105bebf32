import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { OfflineError } from '../native/net-errors';
import { readOrderView, type OrderView } from './records';
import {
  OfflineNumberError,
  businessDay,
  createOfflineNumbers,
  firstView,
  printAndWait,
  printOrderByStation,
  roundTicket,
  takeOrderNumber,
  type PrinterResult,
  type TicketData,
} from './offline';
import { ID, sampleOrder } from '../testing/orders';

function counter(limit = 999) {
  const days = new Map<string, number>();
  const store = {
    counterNext: vi.fn(async (day: string, max: number) => {
      const n = (days.get(day) ?? 0) + 1;
      if (n > Math.min(max, limit)) return null;
      days.set(day, n);
      return n;
    }),
  };
  return { store, days };
}

describe('offline order numbers', () => {
  it('till 3 numbers 3001 to 3999, then the exhausted text', async () => {
    const c = counter();
    const numbers = createOfflineNumbers(c.store);
    const ctx = { tillCode: 3, timeZone: 'UTC', nowMs: 0 };
    expect(await numbers.next(ctx)).toBe(3001);
    c.days.set('1970-01-01', 998);
    expect(await numbers.next(ctx)).toBe(3999);
    const err = await numbers.next(ctx).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(OfflineNumberError);
    expect((err as Error).message).toBe('За сегодня без связи оформлено 999 заказов — номера кончились. Дождитесь связи.');
    expect(c.store.counterNext).toHaveBeenLastCalledWith('1970-01-01', 999);
  });

  it.each([0, 10, null, 2.5])('till code %s: the no-code text, counter untouched', async (code) => {
    const c = counter();
    await expect(createOfflineNumbers(c.store).next({ tillCode: code, nowMs: 0 })).rejects.toThrow(
      'У кассы нет номера (кода) на сервере — без связи заказ не оформить. Задайте код кассы в панели, когда вернётся связь.',
    );
    expect(c.store.counterNext).not.toHaveBeenCalled();
  });

  it('two calls at once get different numbers', async () => {
    const numbers = createOfflineNumbers(counter().store);
    const got = await Promise.all([1, 2, 3].map(() => numbers.next({ tillCode: 1, nowMs: 0 })));
    expect(got.sort()).toEqual([1001, 1002, 1003]);
  });

  it('the business day follows the zone: 23:30 UTC in UTC+5 is the next day', () => {
    const at = Date.UTC(2026, 11, 14, 23, 30);
    expect(businessDay(at, 'Asia/Almaty')).toBe('2026-12-15');
    expect(businessDay(at, 'UTC')).toBe('2026-12-14');
  });

  it('instant mode takes a reserved number first; without one the counter; outside the shell offline', async () => {
    const ctx = { tillCode: 3, timeZone: 'UTC', serverOffsetMs: 86_400_000 };
    const reservedNumber = vi.fn().mockResolvedValueOnce(42).mockRejectedValueOnce(new Error('db'));
    const numbers = createOfflineNumbers(counter().store);
    expect(await takeOrderNumber({ context: ctx, now: 0, instant: true, outbox: { reservedNumber }, numbers })).toBe(42);
    expect(reservedNumber).toHaveBeenCalledWith('1970-01-02', 5);
    expect(await takeOrderNumber({ context: ctx, now: 0, instant: true, outbox: { reservedNumber }, numbers })).toBe(3001);
    await expect(takeOrderNumber({ context: ctx, now: 0, instant: false, outbox: null, numbers: null })).rejects.toBeInstanceOf(
      OfflineError,
    );
  });
});

const ok = (id: string): PrinterResult => ({ printerId: id, ok: true, error: null, at: 1 });

describe('kitchen tickets', () => {
  const stations = [
    { id: ID(70), name: 'Горячий цех' },
    { id: ID(71), name: 'Бар' },
  ];
  const line = (name: string, stationId?: string) => ({ name, qty: 1, comment: null, modifiers: [], stationId });

  it('three groups, the one without station first; one group prints the whole order', async () => {
    const order = readOrderView(sampleOrder())!;
    const printed: TicketData[] = [];
    const print = async (t: TicketData) => (printed.push(t), [ok('p')]);
    const lines = [line('Чай', ID(71)), line('Хлеб', ID(99)), line('Лагман', ID(70))];
    const groups = await printOrderByStation(print, order, lines, stations, { now: () => 5 });
    expect(groups.map((g) => g.station?.name ?? null)).toEqual([null, 'Горячий цех', 'Бар']);
    expect(printed.map((t) => t.items.map((i) => i.name))).toEqual([['Хлеб'], ['Лагман'], ['Чай']]);
    printed.length = 0;
    await printOrderByStation(print, order, [line('Лагман', ID(70))], stations, { now: () => 5 });
    expect(printed[0]!.items.map((i) => i.name)).toEqual(['Лагман']);
    expect(printed[0]!.station).toEqual(stations[0]);
  });

  it('a printer answering late or failing counts as not printed', async () => {
    vi.useFakeTimers();
    const slow = () => new Promise<PrinterResult[]>((r) => setTimeout(() => r([ok('p')]), 3000));
    const waiting = printAndWait(slow, {} as TicketData, { waitMs: 2000, now: () => 9 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(await waiting).toEqual({ ok: false, results: [], at: 9 });
    vi.useRealTimers();
    const failed = await printAndWait(() => Promise.reject(new Error('x')), {} as TicketData, { waitMs: 2000, now: () => 9 });
    expect(failed.ok).toBe(false);
  });

  it('a round line of quantity 0 shows 1', () => {
    const t = roundTicket(readOrderView(sampleOrder())!, { ticketId: 't', roundId: 'r', roundNo: 2, kind: 'order', at: 0 }, [
      { name: 'Чай', qty: 0 },
    ]);
    expect(t.items).toEqual([{ name: 'Чай', qty: 1, comment: null, modifiers: [] }]);
    expect(t).toMatchObject({ orderType: 'dine_in', tableName: null, roundNo: 2, customerName: null });
  });
});

describe('first view of an order made as an operation', () => {
  afterEach(() => applyLanguage('ru'));
  const payload = (over: Record<string, unknown> = {}) => ({
    order: {
      id: ID(1),
      locationId: ID(2),
      number: 3001,
      type: 'pickup',
      items: [{ id: ID(3), menuItemId: ID(4), name: 'Лагман', unitPrice: 5000, qty: 1, modifiers: [], total: 5000 }],
      subtotal: 5000,
      deliveryFee: 0,
      total: 5000,
      ...over,
    },
    payments: [{ id: ID(5), method: 'cash', amount: 5000, received: 10000, shiftId: ID(6) }],
  });

  it('reads as an order, with change and a paid summary', () => {
    const v = firstView(payload(), { currency: 'KZT' }, 0);
    expect(readOrderView(v)).not.toBeNull();
    expect(v.payments[0]).toMatchObject({ received: 10000, change: 5000 });
    expect(v.payment).toEqual({ status: 'paid', paid: 5000, due: 0, method: 'cash' });
    expect(v.tillPending).toBe(true);
    expect(v.kitchen).toMatchObject({ status: 'failed', reason: 'print_failed', updatedAt: '1970-01-01T00:00:00.000Z' });
  });

  it('kitchen texts follow the interface language', () => {
    applyLanguage('kk');
    const printed = firstView(payload({ kitchenPrintedAt: '2026-12-14T10:00:00.000Z' }), {}, 0) as OrderView;
    expect(printed.kitchen).toMatchObject({ status: 'printed', printedBy: 'осы касса', updatedAt: '2026-12-14T10:00:00.000Z' });
    expect(firstView(payload(), {}, 0).kitchen.message).toBe(
      'Кухняға чек кассада басылмады — қайта басып шығарыңыз немесе ауызша айтыңыз',
    );
  });

  it('a delivery carries the zone and the typed address', () => {
    const v = firstView(payload({ type: 'delivery', delivery: { zoneId: ID(9), text: 'Абая 1' } }), { zoneName: 'Центр' }, 0);
    expect(v.zoneId).toBe(ID(9));
    expect(v.unverifiedAddress).toEqual({ text: 'Абая 1', entrance: null, floor: null, apartment: null, comment: null, zoneName: 'Центр' });
  });
});
