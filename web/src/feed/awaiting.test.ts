import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answeredFromCopy } from '../orders/refs';
import {
  acceptKind,
  clockText,
  displayMode,
  noticeOf,
  repeatRing,
  sideContent,
  sortAwaiting,
  timerText,
  urgencyOf,
  visibleAwaiting,
  withNotice,
  type Notice,
} from './awaiting-rules';
import { createAwaitingStore } from './awaiting-store';
import { createReloader } from './reload';
import { LOC, OTHER_LOC, aggOrder, awaitingOrder, feedOrder } from './fixtures';
import type { OrderView } from './records';

vi.mock('../orders/refs', () => ({ answeredFromCopy: vi.fn(() => false) }));

const T = Date.parse('2026-12-14T10:00:00Z');
// A promise the test settles when it chooses: a server answer held.
const deferred = <V>() => {
  let resolve!: (v: V) => void;
  const promise = new Promise<V>((r) => (resolve = r));
  return { promise, resolve };
};
const iso = (ms: number) => new Date(ms).toISOString();
// An awaiting Wolt order made `age` ms before T whose deadline is `left` ms after T (none: null).
const wolt = (n: number, age: number, left: number | null, ext: Record<string, unknown> = {}) =>
  aggOrder(n, { acceptBy: left === null ? null : iso(T + left), ...ext }, { status: 'new', awaitingConfirmation: true, createdAt: iso(T - age) });

describe('urgency and the timer line', () => {
  it.each<[string, OrderView, string, string]>([
    ['3 min to the deadline, waiting 30 s', wolt(1, 30_000, 180_000), 'calm', 'Принять за 3:00'],
    ['3 min to the deadline, waiting 60 s', wolt(1, 60_000, 180_000), 'urgent', 'Принять за 3:00'],
    ['60 s to the deadline', wolt(1, 1000, 60_000), 'last', 'Принять за 1:00'],
    ['past the deadline', wolt(1, 1000, 0), 'expired', 'Wolt мог отменить, ждём ответа'],
    ['no deadline, first minute', awaitingOrder(1, { createdAt: iso(T - 59_999) }), 'calm', 'Ждёт 1:00'],
    ['no deadline, after a minute', awaitingOrder(1, { createdAt: iso(T - 61_200) }), 'urgent', 'Ждёт 1:02'],
  ])('%s', (_, order, urgency, text) => {
    expect(urgencyOf(order, T).urgency).toBe(urgency);
    expect(timerText(order, T)).toBe(text);
  });

  it.each([
    [150_000, '2:30'],
    [149_001, '2:30'],
    [0, '0:00'],
    [-5, '0:00'],
    [61_000, '1:01'],
    [600_000, '10:00'],
  ])('%i ms reads %s', (d, text) => {
    expect(clockText(d)).toBe(text);
  });

  it('the clock is the till\'s time plus the server offset: the server 2 min ahead, acceptBy = server now + 150 s', () => {
    const tillNow = T;
    const serverNow = tillNow + 120_000;
    const order = wolt(1, 0, null, { acceptBy: iso(serverNow + 150_000) });
    expect(timerText(order, tillNow + 120_000)).toBe('Принять за 2:30');
  });
});

describe('ring, order and display', () => {
  it.each<[string, OrderView[], { period: number; sound: string } | null]>([
    ['nothing visible', [], null],
    ['an ordinary awaiting order', [awaitingOrder(1, { createdAt: iso(T - 120_000) })], { period: 30_000, sound: 'order' }],
    ['a calm aggregator order', [wolt(1, 1000, 180_000)], { period: 15_000, sound: 'aggregator' }],
    ['an urgent aggregator order', [wolt(1, 60_000, 180_000)], { period: 8000, sound: 'aggregator' }],
    ['the last minute', [awaitingOrder(2), wolt(1, 1000, 30_000)], { period: 8000, sound: 'aggregator' }],
  ])('repeat ring: %s', (_, visible, ring) => {
    expect(repeatRing(visible, T)).toEqual(ring);
  });

  it('cards: last, urgent, calm, expired; least time left first, then the oldest', () => {
    const orders = [
      wolt(1, 1000, -1),
      wolt(2, 1000, 170_000),
      wolt(3, 90_000, 300_000),
      wolt(4, 1000, 40_000),
      awaitingOrder(5, { createdAt: iso(T - 120_000) }),
      wolt(6, 1000, 120_000),
      awaitingOrder(7, { createdAt: iso(T - 100_000) }),
    ];
    expect(sortAwaiting(orders, T).map((o) => o.number)).toEqual([4, 3, 5, 7, 6, 2, 1]);
  });

  it.each<[string, OrderView | undefined, boolean, Parameters<typeof displayMode>[2]['screen'], string]>([
    ['no card', undefined, false, 'orders', 'side'],
    ['calm', wolt(1, 1000, 180_000), false, 'orders', 'side'],
    ['last minute', wolt(1, 1000, 30_000), false, 'other', 'full'],
    ['last minute on the payment screen', wolt(1, 1000, 30_000), false, 'payment', 'blink'],
    ['last minute on a locked till', wolt(1, 1000, 30_000), true, 'other', 'side'],
  ])('display: %s', (_, first, locked, screen, mode) => {
    expect(displayMode(first, T, { locked, screen })).toBe(mode);
  });

  it.each([
    ['full', 'other', null, 'nothing'],
    ['side', 'orders', { showsAwaiting: true }, 'nothing'],
    ['side', 'orders', { showsAwaiting: false }, 'chip'],
    ['side', 'orders', null, 'cards'],
    ['blink', 'payment', null, 'cards'],
  ] as const)('side region in %s mode on %s with feed %o: %s', (mode, screen, feed, shown) => {
    expect(sideContent(mode, screen, feed && { ...feed, reveal: () => {} })).toBe(shown);
  });

  it.each([
    ['with warnings: open first', wolt(1, 0, null, { warnings: [{ code: 'price_mismatch', name: null }] }), 'none'],
    ['an aggregator order: a preparation time', wolt(1, 0, null), 'prep'],
    ['a scheduled aggregator order', aggOrder(1, {}, { status: 'new', awaitingConfirmation: true, scheduledFor: iso(T + 3_600_000) }), 'direct'],
    ['a storefront order', awaitingOrder(1, { source: 'storefront' }), 'direct'],
  ])('accept kind: %s', (_, order, kind) => {
    expect(acceptKind(order)).toBe(kind);
  });

  it('offline, an order stays until ten minutes after its deadline', () => {
    const orders = [wolt(1, 0, -540_000), wolt(2, 0, -600_000), awaitingOrder(3)];
    expect(visibleAwaiting(orders, false, T).map((o) => o.number)).toEqual([1, 3]);
    expect(visibleAwaiting(orders, true, T)).toHaveLength(3);
  });

  it('notices: the same id moves to the end; at most 20 are kept', () => {
    const n = (i: number): Notice => ({ id: `cancel:${i}`, kind: 'cancel', order: feedOrder(i), afterAccept: false });
    let list: Notice[] = [n(1), n(2)];
    list = withNotice(list, n(1));
    expect(list.map((x) => x.id)).toEqual(['cancel:2', 'cancel:1']);
    for (let i = 3; i < 40; i++) list = withNotice(list, n(i));
    expect(list).toHaveLength(20);
    expect(list[19]!.id).toBe('cancel:39');
  });

  it.each([
    ['created accepted aggregator order that never waited: auto', 'created', aggOrder(1, {}, { status: 'accepted' }), 'auto'],
    ['an update of it: none', 'updated', aggOrder(1, {}, { status: 'accepted' }), null],
    ['cancelled by the aggregator after confirmation', 'updated', aggOrder(1, { cancelledBy: 'aggregator' }, { status: 'cancelled', confirmedAt: iso(T) }), 'cancel+after'],
    ['cancelled without cancelledBy: none', 'updated', aggOrder(1, {}, { status: 'cancelled' }), null],
    ['not an aggregator: none', 'created', feedOrder(1, { status: 'accepted' }), null],
  ])('notice of %s', (_, kind, order, expected) => {
    const n = noticeOf(kind, order);
    expect(n ? `${n.kind}${n.afterAccept ? '+after' : ''}` : null).toBe(expected);
  });
});

describe('the awaiting orders store', () => {
  let now = T;
  beforeEach(() => {
    vi.useFakeTimers({ now: T });
    now = T;
  });
  afterEach(() => vi.useRealTimers());

  const msg = (kind: string, order: OrderView) => ({ event: 'order', data: JSON.stringify({ kind, order }), id: '5' });
  const start = (live = true) => {
    const sound = { play: vi.fn() };
    const store = createAwaitingStore({ sound, locationId: () => LOC, now: () => now });
    store.setConditions({ live, locked: false, screen: 'other', feed: null });
    const played = () => sound.play.mock.calls.map((c) => c[0]);
    return { store, sound, played };
  };

  it('a reload keeps the awaiting orders of the location and rings once per kind', async () => {
    const { store, played } = start();
    const list = [wolt(1, 0, 180_000), wolt(2, 0, 180_000), awaitingOrder(3), feedOrder(4), awaitingOrder(5, { locationId: OTHER_LOC })];
    expect(await store.reload(async () => list, 'tok')).toBe(true);
    expect([...store.get().orders.values()].map((o) => o.number)).toEqual([1, 2, 3]);
    expect(played()).toEqual(['aggregator', 'order']);
    expect(store.get().loadedToken).toBe('tok');
    store.stop();
  });

  it('an answer from the till\'s copy changes nothing', async () => {
    const { store } = start();
    vi.mocked(answeredFromCopy).mockReturnValueOnce(true);
    expect(await store.reload(async () => [awaitingOrder(1)], 'tok')).toBe(false);
    expect(store.get().orders.size).toBe(0);
    store.stop();
  });

  it('an order answered elsewhere during a reload does not come back from the older list', async () => {
    const { store, played } = start();
    let answer!: (l: unknown[]) => void;
    const loading = store.reload(() => new Promise((r) => (answer = r)), 'tok');
    store.onEvent(msg('updated', feedOrder(1, { status: 'accepted' })));
    store.onEvent(msg('created', awaitingOrder(2)));
    answer([awaitingOrder(1), awaitingOrder(3)]);
    await loading;
    expect([...store.get().orders.keys()].sort()).toEqual([awaitingOrder(2).id, awaitingOrder(3).id].sort());
    expect(played()).toEqual(['order', 'order']);
    store.stop();
  });

  // At login the stream can report open twice (the native relay still counts the locked session's
  // stream as open, then the new session's stream opens), so two reloads overlap. Wolt order 1 is
  // accepted on another till after the first list was made and before the new stream connected:
  // no message about it ever arrives, only the second list knows. Whichever answer comes first,
  // order 1 is never shown and never rung for; order 2, waiting in both lists, rings once.
  it.each([
    ['the first list answers after the second', ['second', 'first']],
    ['the first list answers while the second is still under way', ['first', 'second']],
  ] as const)('a list asked for at an earlier opening never brings back an order accepted since: %s', async (_n, answers) => {
    const { store, played } = start();
    const held = { first: deferred<unknown[]>(), second: deferred<unknown[]>() };
    const asked = [held.first, held.second];
    const reloader = createReloader({ load: () => store.reload(() => asked.shift()!.promise, 'tok') });
    reloader.start();
    reloader.start();
    const order1 = wolt(1, 0, 600_000).id;
    const lists = { first: [wolt(1, 0, 600_000), awaitingOrder(2)], second: [awaitingOrder(2)] };
    for (const which of answers) {
      held[which].resolve(lists[which]);
      await vi.advanceTimersByTimeAsync(0);
      expect([store.get().orders.has(order1), played().includes('aggregator')]).toEqual([false, false]);
    }
    expect([...store.get().orders.keys()]).toEqual([awaitingOrder(2).id]);
    expect(store.get().loadedToken).toBe('tok');
    // Order 2 rang once on first sight, then every 30 s; order 1 never.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(played()).toEqual(['order', 'order', 'order']);
    reloader.stop();
    store.stop();
  });

  it('a replayed message adds no second card or ring; an order answered elsewhere leaves silently and the ring stops', async () => {
    const { store, played } = start();
    const order = wolt(1, 0, 600_000);
    store.onEvent(msg('created', order));
    store.onEvent(msg('created', order));
    expect([store.get().orders.size, played()]).toEqual([1, ['aggregator']]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(played()).toEqual(['aggregator', 'aggregator']);
    store.onEvent(msg('updated', aggOrder(1, {}, { status: 'accepted' })));
    expect(store.get().orders.size).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(played()).toEqual(['aggregator', 'aggregator']);
    store.stop();
  });

  it('the repeat ring speeds up from 15 s to 8 s once the order turns urgent', async () => {
    const { store, sound } = start();
    store.onEvent(msg('created', wolt(1, 0, 600_000)));
    sound.play.mockClear();
    const ringsIn = async (ms: number) => {
      const before = sound.play.mock.calls.length;
      now += ms;
      await vi.advanceTimersByTimeAsync(ms);
      return sound.play.mock.calls.length - before;
    };
    expect(await ringsIn(30_000)).toBe(2);
    // Past a minute of waiting: 8 s.
    await ringsIn(31_000);
    expect(await ringsIn(32_000)).toBe(4);
    store.stop();
  });

  it('notices: auto for 8 s; a cancel once, until dismissed', async () => {
    const { store, played } = start();
    store.onEvent(msg('created', aggOrder(1, {}, { status: 'accepted', readyBy: iso(T + 1_200_000) })));
    store.onEvent(msg('updated', aggOrder(2, { cancelledBy: 'aggregator' }, { status: 'cancelled', confirmedAt: iso(T) })));
    store.onEvent(msg('updated', aggOrder(2, { cancelledBy: 'aggregator' }, { status: 'cancelled', confirmedAt: iso(T) })));
    expect(played()).toEqual(['aggregator', 'cancel']);
    expect(store.get().notices.map((n) => n.id)).toEqual([`auto:${aggOrder(1).id}`, `cancel:${aggOrder(2).id}`]);
    await vi.advanceTimersByTimeAsync(8000);
    expect(store.get().notices.map((n) => n.kind)).toEqual(['cancel']);
    store.dismiss(`cancel:${aggOrder(2).id}`);
    expect(store.get().notices).toEqual([]);
    store.stop();
  });

  it('unreadable data, other locations and other messages change nothing', () => {
    const { store, played } = start();
    store.onEvent({ event: 'order', data: 'nope', id: '1' });
    store.onEvent(msg('created', awaitingOrder(1, { locationId: OTHER_LOC })));
    store.onEvent({ event: 'table', data: '{}', id: '2' });
    expect([store.get().orders.size, played()]).toEqual([0, []]);
    store.stop();
  });
});
