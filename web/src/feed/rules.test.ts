import { describe, expect, it } from 'vitest';
import { ID } from '../testing/orders';
import { aggOrder, awaitingOrder, feedOrder, grants } from './fixtures';
import {
  capShown,
  cardWriteBlock,
  mergeList,
  orderActions,
  replacesShown,
  reprintTickets,
  sourceFilter,
  tabCounts,
  visibleOrders,
  type BlockState,
  type CopyFrom,
} from './rules';
import type { OrderView } from './records';

const kitchen = (status: string) => ({ status, reason: null, message: null, printedBy: null, updatedAt: null });

describe('which copy of an order is shown', () => {
  const o = (over: Record<string, unknown>) => feedOrder(1, over);
  it.each<[string, Record<string, unknown>, Record<string, unknown>, CopyFrom, boolean]>([
    ['accepted does not replace ready', { status: 'ready' }, { status: 'accepted' }, 'stream', false],
    ['ready with a failed kitchen replaces ready with a pending one', { status: 'ready', kitchen: kitchen('pending') }, { status: 'ready', kitchen: kitchen('failed') }, 'stream', true],
    ['the same rank replaces', { status: 'accepted' }, { status: 'accepted', comment: 'x' }, 'stream', true],
    ['cancelled outranks everything', { status: 'picked_up' }, { status: 'cancelled' }, 'list', true],
    // Another till's payment came by the stream (revision 6); an older list answer must not undo it.
    ['a lower revision never wins at equal rank', { status: 'accepted', revision: 6 }, { status: 'accepted', revision: 5 }, 'list', false],
    ['a lower revision never wins even ranked higher', { status: 'accepted', revision: 6 }, { status: 'ready', revision: 5 }, 'stream', false],
    ['a higher revision at equal rank replaces', { status: 'accepted', revision: 5 }, { status: 'accepted', revision: 6 }, 'list', true],
    // The till's offline "Готов" was refused: the server's copy without unsent operations is the truth.
    ['a listed copy without unsent operations replaces a higher-ranked local view', { status: 'ready', tillPending: true, revision: 3 }, { status: 'accepted', revision: 3 }, 'list', true],
    ['a streamed copy does not undo a higher-ranked local view', { status: 'ready', tillPending: true, revision: 3 }, { status: 'accepted', revision: 3 }, 'stream', false],
    ['missing revisions compare by rank alone', { status: 'ready', revision: 4 }, { status: 'cooking' }, 'list', false],
  ])('%s', (_, shown, incoming, from, replaces) => {
    expect(replacesShown(o(shown), o(incoming), from)).toBe(replaces);
  });
});

describe('merging a list answer', () => {
  const map = (...orders: OrderView[]) => new Map(orders.map((o) => [o.id, o]));
  it('a shown order the list lacks stays unless final without unsent operations', () => {
    const shown = map(feedOrder(1), feedOrder(2, { status: 'picked_up' }), feedOrder(3, { status: 'cancelled', tillPending: true }), feedOrder(4));
    const merged = mergeList(shown, [feedOrder(4, { status: 'ready' }), feedOrder(5)]);
    expect([...merged.values()].map((o) => [o.number, o.status])).toEqual([
      [1, 'new'],
      [3, 'cancelled'],
      [4, 'ready'],
      [5, 'new'],
    ]);
  });

  it('keeps at most the limit: the oldest final orders without unsent operations go first', () => {
    const at = (h: number) => `2026-12-14T${String(h).padStart(2, '0')}:00:00Z`;
    const shown = map(
      feedOrder(1, { status: 'picked_up', createdAt: at(9) }),
      feedOrder(2, { status: 'new', createdAt: at(1) }),
      feedOrder(3, { status: 'cancelled', createdAt: at(2), tillPending: true }),
      feedOrder(4, { status: 'delivered', createdAt: at(3) }),
      feedOrder(5, { status: 'picked_up', createdAt: at(4) }),
    );
    expect([...capShown(shown, 3).keys()].map((id) => Number(id.slice(-3)) - 100)).toEqual([1, 2, 3]);
    // Nothing droppable left: more than the limit stays.
    expect(capShown(map(feedOrder(1), feedOrder(2)), 1).size).toBe(2);
  });
});

describe('the visible list', () => {
  const at = (m: number) => `2026-12-14T10:${String(m).padStart(2, '0')}:00Z`;
  const orders = [
    feedOrder(1187, { createdAt: at(1), guest: { id: ID(50), name: 'Асель Нурова', phone: '+7 701 555 87 12', phoneMasked: false, orderNo: 3 } }),
    aggOrder(12, { externalNumber: 'W-8790' }, { createdAt: at(2), status: 'accepted' }),
    feedOrder(300, { createdAt: at(3), status: 'picked_up' }),
    awaitingOrder(401, { createdAt: at(5) }),
    awaitingOrder(402, { createdAt: at(4), source: 'storefront' }),
    feedOrder(55, { createdAt: at(6), status: 'ready', tillPending: true }),
  ];
  const numbers = (view: Partial<Parameters<typeof visibleOrders>[1]>) =>
    visibleOrders(orders, { tab: 'active', source: 'all', search: '', ...view }).map((o) => o.number);

  it.each<[string, Partial<Parameters<typeof visibleOrders>[1]>, number[]]>([
    ['active: awaiting first, oldest first; then the newest first', {}, [402, 401, 55, 12, 1187]],
    ['done', { tab: 'done' }, [300]],
    ['unsent', { tab: 'unsent' }, [55]],
    ['cooking holds accepted', { tab: 'cooking' }, [12]],
    ['source online', { source: 'online' }, [402]],
    ['source Wolt', { source: 'agg:wolt' }, [12]],
    ['87 finds number 1187 and aggregator number W-8790, not a phone (fewer than 5 digits)', { search: '87', tab: 'all' }, [12, 1187]],
    ['a phone typed with +, spaces and 7 digits finds the guest', { search: '+701 555 8', tab: 'all' }, [1187]],
    ['letters match the guest name whatever the case', { search: 'АСЕ', tab: 'all' }, [1187]],
    ['letters never match order numbers', { search: 'w-87', tab: 'all' }, [12]],
    ['"(.*" finds nothing and throws nothing', { search: '(.*', tab: 'all' }, []],
    ['a blank search matches everything', { search: '   ', tab: 'all' }, [402, 401, 55, 300, 12, 1187]],
  ])('%s', (_, view, expected) => {
    expect(numbers(view)).toEqual(expected);
  });

  it('counts each tab for the chosen source', () => {
    expect(tabCounts(orders, 'all')).toEqual({ active: 5, all: 6, unsent: 1, new: 3, cooking: 1, ready: 1, done: 1 });
    expect(tabCounts(orders, 'online')).toEqual({ active: 1, all: 1, unsent: 0, new: 1, cooking: 0, ready: 0, done: 0 });
  });

  it.each<[string, OrderView[], Parameters<typeof sourceFilter>[1], boolean, Array<[string, number]>]>([
    ['one source and "all": no filter', [feedOrder(1), feedOrder(2)], 'all', false, [['all', 0], ['hall', 0]]],
    [
      'several sources in the fixed order with awaiting counts',
      [aggOrder(3, { provider: 'glovo' }, { status: 'new', awaitingConfirmation: true }), aggOrder(4), feedOrder(1), awaitingOrder(2, { source: 'agent' })],
      'all',
      true,
      [['all', 2], ['hall', 0], ['online', 1], ['agg:wolt', 0], ['agg:glovo', 1]],
    ],
    ['a chosen source with no orders stays listed', [feedOrder(1)], 'agg:mock', true, [['all', 0], ['hall', 0], ['agg:mock', 0]]],
  ])('source filter: %s', (_, list, chosen, shown, entries) => {
    const f = sourceFilter(list, chosen);
    expect(f.shown).toBe(shown);
    expect(f.entries.map((e) => [e.key, e.awaiting])).toEqual(entries);
  });
});

describe('status actions', () => {
  const labels = (o: OrderView, ...held: string[]) => orderActions(o, grants(...held)).map((a) => `${a.label}${a.approval ? ' (PIN)' : ''}${a.primary ? '' : ' ·'}`);
  it.each<[string, OrderView, string[], string[]]>([
    ['a new counter order', feedOrder(1), ['orders.set_status', 'orders.cancel'], ['Принять', 'Отменить ·']],
    ['a delivery order in status ready', feedOrder(1, { type: 'delivery', status: 'ready' }), ['orders.set_status'], ['Передан курьеру', 'Отменить (PIN) ·']],
    ['a pickup order in status ready', feedOrder(1, { status: 'ready' }), ['orders.set_status', 'orders.cancel'], ['Выдан', 'Отменить ·']],
    ['on the way', feedOrder(1, { type: 'delivery', status: 'on_the_way' }), ['orders.set_status', 'orders.cancel'], ['Доставлен', 'Отменить ·']],
    ['only cancelling, with the cancel grant', feedOrder(1, { status: 'cooking' }), ['orders.cancel'], ['Отменить ·']],
    ['only orders.create: cancelling needs a PIN', feedOrder(1, { status: 'cooking' }), ['orders.create'], ['Отменить (PIN) ·']],
    ['no grants', feedOrder(1), [], []],
    ['a final order', feedOrder(1, { status: 'picked_up' }), ['orders.set_status', 'orders.cancel'], []],
    ['awaiting', awaitingOrder(1), ['orders.set_status', 'orders.cancel'], ['Принять', 'Отклонить ·']],
    ['awaiting, only set_status: rejecting needs a PIN', awaitingOrder(1), ['orders.set_status'], ['Принять', 'Отклонить (PIN) ·']],
    ['aggregator accepted', aggOrder(1, {}, { status: 'accepted' }), ['orders.set_status', 'orders.cancel'], ['Готов']],
    ['aggregator takeaway ready', aggOrder(1, { fulfilment: 'takeaway' }, { status: 'ready' }), ['orders.set_status'], ['Выдан']],
    ['aggregator courier ready', aggOrder(1, {}, { status: 'ready' }), ['orders.set_status'], ['Передан курьеру']],
    ['aggregator own courier on the way', aggOrder(1, { fulfilment: 'own_courier' }, { status: 'on_the_way' }), ['orders.set_status'], ['Доставлен']],
    ['aggregator courier on the way: nothing', aggOrder(1, {}, { status: 'on_the_way' }), ['orders.set_status', 'orders.cancel'], []],
  ])('%s', (_, order, held, expected) => {
    expect(labels(order, ...held)).toEqual(expected);
  });

  it('awaiting actions are marked accept and reject', () => {
    expect(orderActions(awaitingOrder(1), grants('orders.set_status', 'orders.cancel')).map((a) => [a.kind, a.status])).toEqual([
      ['accept', 'accepted'],
      ['reject', 'cancelled'],
    ]);
  });
});

describe('the write block of a card', () => {
  const block: BlockState = { queueing: true, cutOff: false, engineBlock: null };
  it.each<[string, OrderView, BlockState, string | null]>([
    // Operations waiting (instant mode, a backlog) do not stop the answer to an aggregator.
    ['an awaiting order with operations pending', awaitingOrder(1), block, null],
    ['an awaiting order offline', awaitingOrder(1), { ...block, cutOff: true }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    ['a table order while queueing', feedOrder(1, { type: 'dine_in', table: { id: ID(60), name: '5', hallName: 'Зал' } }), block, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    ['a counter order while queueing: the engine decides', feedOrder(1), { ...block, engineBlock: 'нет пропуска' }, 'нет пропуска'],
    ['online', feedOrder(1), { queueing: false, cutOff: false, engineBlock: null }, null],
  ])('%s', (_, order, s, text) => {
    expect(cardWriteBlock(order, s)).toBe(text);
  });
});

describe('reprint tickets', () => {
  const line = (n: number, station: { id: string; name: string } | null, voided = false) => ({
    id: ID(70 + n),
    menuItemId: ID(80 + n),
    name: `Блюдо ${n}`,
    unitPrice: 100,
    qty: 0,
    total: 0,
    comment: null,
    modifiers: [],
    station,
    voided: voided ? { at: '2026-12-14T10:00:00Z', reason: 'x', by: null } : null,
  });
  const grill = { id: ID(90), name: 'Гриль' };
  const bar = { id: ID(91), name: 'Бар' };

  it('one ticket per station when the lines span two or more, lines without a station in a group of their own', () => {
    const tickets = reprintTickets(feedOrder(7, { items: [line(1, grill), line(2, null), line(3, bar), line(4, grill, true)] }));
    expect(tickets.map((t) => [t.station?.name ?? null, t.items.map((i) => [i.name, i.qty])])).toEqual([
      ['Гриль', [['Блюдо 1', 1]]],
      [null, [['Блюдо 2', 1]]],
      ['Бар', [['Блюдо 3', 1]]],
    ]);
    expect(tickets.every((t) => t.ticketId === t.orderId && t.number === 7)).toBe(true);
  });

  it('one ticket with the only station, and the aggregator block', () => {
    const [t] = reprintTickets(aggOrder(8, {}, { items: [line(1, grill)], readyBy: '2026-12-14T10:30:00Z' }));
    expect([t!.station, t!.external]).toEqual([grill, { provider: 'wolt', number: 'W-5087', readyBy: '2026-12-14T10:30:00Z' }]);
  });
});
