import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HttpError, NetworkError } from '../native/net-errors';
import { OTHER_LOC, LOC, awaitingOrder, feedOrder } from './fixtures';
import { createFeedStore } from './store';
import type { OrderView } from './records';

const event = (kind: string, order: OrderView | Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  event: 'order',
  data: JSON.stringify({ kind, order, ...extra }),
  id: '1',
});

function feed(o: { orders?: () => Promise<unknown[]>; copy?: unknown[] | null } = {}) {
  const sound = { play: vi.fn() };
  const onUnauthorized = vi.fn();
  const onLoaded = vi.fn();
  const orders = vi.fn(o.orders ?? (async () => []));
  const store = createFeedStore({
    locationId: LOC,
    orders,
    ordersCopy: async () => (o.copy ? { orders: o.copy } : null),
    sound,
    onUnauthorized,
    onLoaded,
  });
  const numbers = () => [...store.get().orders.values()].map((x) => `${x.number}:${x.status}`);
  return { store, sound, onUnauthorized, onLoaded, orders, numbers };
}

describe('the feed list', () => {
  it('merges the answer, marks loaded once, and tells load failures apart', async () => {
    let answer: unknown = [feedOrder(1), feedOrder(2, { status: 'ready' })];
    const f = feed({
      orders: async () => {
        if (answer instanceof Error) throw answer;
        return answer as unknown[];
      },
    });
    await f.store.load();
    expect(f.numbers()).toEqual(['1:new', '2:ready']);
    expect(f.onLoaded).toHaveBeenCalledWith(false);
    answer = new NetworkError('Нет связи с сервером (refused)');
    await f.store.load();
    expect(f.store.get().error).toBe('Нет связи с сервером. Показаны последние известные заказы.');
    answer = new Error('Сервер вернул неожиданный ответ на список заказов');
    await f.store.load();
    expect(f.store.get().error).toBe('Не удалось загрузить заказы: Сервер вернул неожиданный ответ на список заказов');
    expect(f.numbers()).toEqual(['1:new', '2:ready']);
    answer = new HttpError('no', 401, undefined, null);
    await expect(f.store.load()).rejects.toBeInstanceOf(HttpError);
    expect(f.onUnauthorized).toHaveBeenCalledTimes(1);
    expect(f.onLoaded).toHaveBeenCalledTimes(1);
  });

  it('runs one load at a time with one more queued', async () => {
    const answers: Array<(v: unknown[]) => void> = [];
    const f = feed({ orders: () => new Promise((r) => answers.push(r)) });
    const first = f.store.load();
    const second = f.store.load();
    const third = f.store.load();
    expect(f.orders).toHaveBeenCalledTimes(1);
    answers[0]!([feedOrder(1)]);
    await first;
    await vi.waitFor(() => expect(f.orders).toHaveBeenCalledTimes(2));
    answers[1]!([feedOrder(1), feedOrder(2)]);
    expect(await second).toBe(true);
    expect(await third).toBe(true);
    expect(f.orders).toHaveBeenCalledTimes(2);
    expect(f.numbers()).toEqual(['1:new', '2:new']);
  });

  it('the till\'s copy shows while no server answer came and nothing is shown', async () => {
    const f = feed({ copy: [feedOrder(7)] });
    await f.store.openCopy();
    expect([f.numbers(), f.store.get().fromCopy, f.onLoaded.mock.calls]).toEqual([['7:new'], true, [[true]]]);
    const g = feed({ copy: [feedOrder(7)], orders: async () => [feedOrder(1)] });
    await g.store.load();
    await g.store.openCopy();
    expect(g.numbers()).toEqual(['1:new']);
  });

  it('an older list answer never undoes a newer stream copy (another till\'s payment)', async () => {
    let list = [feedOrder(1, { status: 'accepted', revision: 5 })];
    const f = feed({ orders: async () => list });
    await f.store.load();
    const paid = feedOrder(1, { status: 'accepted', revision: 6, payment: { status: 'paid', paid: 3000, due: 0, method: 'card' } });
    f.store.onEvent(event('updated', paid));
    list = [feedOrder(1, { status: 'accepted', revision: 5 })];
    await f.store.load();
    expect(f.store.get().orders.get(paid.id)?.payment.status).toBe('paid');
  });

  it('a list read before a status change was saved on the till keeps its unsent mark; a later read clears it', async () => {
    const answers: Array<(v: unknown[]) => void> = [];
    const f = feed({ orders: () => new Promise((r) => answers.push(r)) });
    const first = f.store.load();
    answers[0]!([feedOrder(1, { status: 'accepted' })]);
    await first;
    // The read begins, the status change is saved on the till offline, then the read answers
    // with the copy it took before.
    const stale = f.store.load();
    f.store.answer(feedOrder(1, { status: 'ready', tillPending: true }), true);
    answers[1]!([feedOrder(1, { status: 'accepted' })]);
    await stale;
    expect([f.numbers(), f.store.get().orders.get(feedOrder(1).id)?.tillPending]).toEqual([['1:ready'], true]);
    // Read after the change: the operation was sent (or refused), the list's copy is the truth.
    const later = f.store.load();
    answers[2]!([feedOrder(1, { status: 'ready' })]);
    await later;
    expect([f.numbers(), f.store.get().orders.get(feedOrder(1).id)?.tillPending]).toEqual([['1:ready'], undefined]);
  });
});

describe('the feed and the order stream', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a new order from another till rings at once and every 30 s until it leaves status new', async () => {
    const f = feed();
    const order = feedOrder(5);
    // The feed was open a while before: the repeat counts from the new order, not from the opening.
    await vi.advanceTimersByTimeAsync(10_000);
    f.store.onEvent(event('created', order));
    expect(f.store.get().fresh.has(order.id)).toBe(true);
    expect(f.sound.play).toHaveBeenCalledTimes(1);
    // A replayed message adds no second ring.
    f.store.onEvent(event('created', order));
    expect(f.sound.play).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(f.sound.play).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.sound.play).toHaveBeenCalledTimes(2);
    f.store.onEvent(event('updated', feedOrder(5, { status: 'accepted' })));
    expect(f.store.get().fresh.size).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f.sound.play).toHaveBeenCalledTimes(2);
    f.store.stop();
  });

  it.each([
    ['an awaiting order', awaitingOrder(5)],
    ['an update', feedOrder(5)],
  ])('%s does not ring as a new order', (_, order) => {
    const f = feed();
    f.store.onEvent(event(order.awaitingConfirmation ? 'created' : 'updated', order));
    expect(f.sound.play).not.toHaveBeenCalled();
    expect(f.numbers()).toEqual(['5:new']);
    f.store.stop();
  });

  it('a moved order leaves; accepted never replaces ready; unreadable messages change nothing', async () => {
    const f = feed({ orders: async () => [feedOrder(1, { status: 'ready' }), feedOrder(2)] });
    await f.store.load();
    f.store.onEvent(event('updated', feedOrder(1, { status: 'accepted' })));
    f.store.onEvent(event('updated', feedOrder(2, { locationId: OTHER_LOC }), { movedFrom: LOC }));
    f.store.onEvent({ event: 'order', data: '{not json', id: '3' });
    f.store.onEvent(event('created', { id: 'x', number: 'no' }));
    f.store.onEvent(event('created', feedOrder(9, { locationId: OTHER_LOC })));
    f.store.onEvent({ event: 'catalog', data: '{}', id: null });
    expect(f.numbers()).toEqual(['1:ready']);
    f.store.stop();
  });

  it('a copy saved on the till replaces the shown one directly; acting ends the fresh mark', () => {
    const f = feed();
    f.store.onEvent(event('created', feedOrder(5, { status: 'ready' })));
    f.store.onEvent(event('created', feedOrder(6)));
    f.store.answer(feedOrder(5, { status: 'accepted', tillPending: true }), true);
    f.store.answer(feedOrder(6, { status: 'new', comment: 'x' }), false);
    expect(f.numbers()).toEqual(['5:accepted', '6:new']);
    expect(f.store.get().fresh.size).toBe(0);
    f.store.stop();
  });
});
