import { describe, expect, it } from 'vitest';
import { offReasons, tableRules, tableWriteBlock, voidQuantity, voidReasonText, type TableRules } from './rules';
import { attentionCount, hasTables, minutesSince, sortedTables, tileModel, tileState, visibleTables, waiterInitials } from './tiles';
import type { FloorTable, TableSummary } from './records';
import { ID, WAITER } from './fixtures';

const grants = (...held: string[]) => (g: string) => held.includes(g);
const me = (...held: string[]) => ({ membershipId: WAITER.me, can: grants(...held) });
// A round of sent lines, each standing or voided.
const sent = (...voided: boolean[]) => ({ items: voided.map((v) => ({ voided: v ? { reason: 'Гость отказался', by: null, writeOff: null } : null })) }) as never;
const order = (over: Partial<Parameters<typeof tableRules>[0]> = {}) => ({
  waiterMembershipId: WAITER.me,
  waiterName: 'Айгуль',
  closed: false,
  prechecked: false,
  rounds: [sent(false)],
  paid: 0,
  due: 100,
  ...over,
});

const on = (r: TableRules) =>
  Object.entries(r)
    .filter(([k, v]) => v !== false && v !== null && k !== 'hint' && k !== 'voidHint')
    .map(([k, v]) => (v === true ? k : `${k}:${v}`));

describe('table rules', () => {
  it.each([
    ['own order with rounds, nothing unsent', order(), 0, me('orders.pay', 'orders.correct'), ['add', 'guests', 'precheck', 'pay', 'move:allowed', 'voidItem:allowed'], null],
    ['unassigned order: anyone acts, nobody takes over', order({ waiterMembershipId: null }), 0, me(), ['add', 'guests', 'precheck', 'move:allowed', 'voidItem:needs_manager'], null],
    ["a colleague's table without orders.others", order({ waiterMembershipId: WAITER.colleague, waiterName: 'Ерлан' }), 0, me('orders.pay'), [], 'Только просмотр — стол ведёт Ерлан'],
    ["a colleague's table with orders.others", order({ waiterMembershipId: WAITER.colleague }), 0, me('orders.others'), ['add', 'guests', 'precheck', 'move:allowed', 'takeOver', 'voidItem:needs_manager'], null],
    ["a nameless colleague's table", order({ waiterMembershipId: WAITER.colleague, waiterName: null }), 0, me(), [], 'Только просмотр — стол ведёт другой сотрудник'],
    ['closed order', order({ closed: true }), 0, me('orders.others', 'orders.pay'), [], 'Заказ закрыт'],
    ['prechecked with unsent lines', order({ prechecked: true }), 2, me('orders.correct', 'orders.pay'), ['guests', 'move:allowed', 'cancelPrecheck:allowed'], 'Пречек напечатан: чтобы дозаказать, отмените пречек'],
    ['unsent lines', order(), 2, me('orders.pay'), ['add', 'guests', 'send', 'move:allowed', 'voidItem:needs_manager'], 'Сначала отправьте на кухню'],
    ['new order without rounds', order({ rounds: [] }), 0, me('orders.pay'), ['add', 'guests', 'move:allowed', 'cancelEmpty'], 'Добавьте блюда из меню справа'],
    ['prechecked and partly paid', order({ prechecked: true, paid: 50 }), 0, me('orders.pay'), ['guests', 'pay', 'move:needs_manager'], null],
    ['nothing due', order({ due: 0 }), 0, me('orders.pay'), ['add', 'guests', 'precheck', 'move:allowed', 'voidItem:needs_manager'], null],
    ['every sent line voided: no bill to print, the table may be freed', order({ rounds: [sent(true), sent(true, true)], due: 0 }), 0, me('orders.pay', 'orders.correct'), ['add', 'guests', 'move:allowed', 'cancelEmpty', 'voidItem:allowed'], null],
    ['one line of two voided: the rest is billed', order({ rounds: [sent(true, false)] }), 0, me('orders.pay', 'orders.correct'), ['add', 'guests', 'precheck', 'pay', 'move:allowed', 'voidItem:allowed'], null],
  ])('%s', (_name, o, unsent, viewer, offered, hint) => {
    const r = tableRules(o, unsent, viewer);
    expect(on(r)).toEqual(offered);
    expect(r.hint).toBe(hint);
  });

  it.each([
    ['every sent line voided, nothing paid: cancelled', order({ rounds: [sent(true), sent(true, true)], due: 0 }), true],
    ['one line of two voided: not', order({ rounds: [sent(true, false)] }), false],
    ['a line standing in a later round: not', order({ rounds: [sent(true), sent(false)] }), false],
    ['every line voided, something paid: not', order({ rounds: [sent(true)], paid: 50, due: 0 }), false],
    ['nothing sent, nothing paid: cancelled', order({ rounds: [] }), true],
    ["every line voided at a colleague's table, without orders.others: not", order({ rounds: [sent(true)], waiterMembershipId: WAITER.colleague }), false],
  ])('the empty order: %s', (_name, o, cancel) => {
    expect(tableRules(o, 0, me('orders.pay')).cancelEmpty).toBe(cancel);
  });

  it('a prechecked order on which something was paid offers no precheck cancellation and shows the void hint', () => {
    const r = tableRules(order({ prechecked: true, paid: 50 }), 0, me('orders.correct'));
    expect(r.cancelPrecheck).toBeNull();
    expect(r.voidItem).toBeNull();
    expect(r.voidHint).toBe('Пречек напечатан: чтобы отменить отправленную позицию, сначала отмените пречек.');
  });

  it('a block reason leaves only adding and sending', () => {
    const r = tableRules(order({ waiterMembershipId: WAITER.colleague }), 3, me('orders.others', 'orders.pay', 'orders.correct'), 'Сверяем заказ с сервером…');
    expect(on(r)).toEqual(['add', 'send']);
    expect([r.hint, r.voidHint]).toEqual([null, null]);
  });
});

describe('why an offered action is off', () => {
  const reasons = (o: ReturnType<typeof order>, unsent: number, viewer: ReturnType<typeof me>, block: string | null = null) =>
    offReasons(o, unsent, viewer, tableRules(o, unsent, viewer, block), block);
  const colleague = { waiterMembershipId: WAITER.colleague, waiterName: 'Ерлан' };

  it.each([
    ['own order with rounds: only the menu entries that do not apply', order(), 0, me('orders.pay'), null, { takeOver: 'Стол уже ваш', cancelPrecheck: 'Пречек не печатали', cancelEmpty: 'В заказе есть позиции — сначала отмените их' }],
    [
      'every line voided: nothing to print or pay, the table is freed instead',
      order({ rounds: [sent(true, true)], due: 0 }),
      0,
      me('orders.pay'),
      null,
      {
        precheck: 'Все позиции отменены — оплачивать нечего. Освободите стол: «Ещё» → «Отменить пустой заказ».',
        pay: 'Все позиции отменены — оплачивать нечего. Освободите стол: «Ещё» → «Отменить пустой заказ».',
        takeOver: 'Стол уже ваш',
        cancelPrecheck: 'Пречек не печатали',
      },
    ],
    ['without orders.pay', order({ waiterMembershipId: null }), 0, me(), null, { pay: 'Нет права принимать оплату', takeOver: 'Стол ни за кем не закреплён — забирать не нужно', cancelPrecheck: 'Пречек не печатали', cancelEmpty: 'В заказе есть позиции — сначала отмените их' }],
    ['prechecked and partly paid', order({ prechecked: true, paid: 50 }), 0, me('orders.pay'), null, { precheck: 'Пречек уже напечатан', takeOver: 'Стол уже ваш', cancelPrecheck: 'По заказу уже есть оплата', cancelEmpty: 'По заказу уже есть оплата' }],
    ['paid in full', order({ paid: 100, due: 0 }), 0, me('orders.pay'), null, { pay: 'Заказ оплачен', takeOver: 'Стол уже ваш', cancelPrecheck: 'Пречек не печатали', cancelEmpty: 'По заказу уже есть оплата' }],
    ['nothing sent yet', order({ rounds: [] }), 0, me('orders.pay'), null, { precheck: 'Добавьте блюда из меню справа', pay: 'Добавьте блюда из меню справа', takeOver: 'Стол уже ваш', cancelPrecheck: 'Пречек не печатали' }],
    [
      "a colleague's table without orders.others: look only, nothing to take over",
      order(colleague),
      0,
      me('orders.pay'),
      null,
      {
        precheck: 'Только просмотр — стол ведёт Ерлан',
        pay: 'Только просмотр — стол ведёт Ерлан',
        move: 'Только просмотр — стол ведёт Ерлан',
        takeOver: 'Нет права вести чужие столы',
        cancelPrecheck: 'Только просмотр — стол ведёт Ерлан',
        cancelEmpty: 'Только просмотр — стол ведёт Ерлан',
      },
    ],
    ['closed', order({ closed: true }), 0, me('orders.pay', 'orders.others'), null, Object.fromEntries(['precheck', 'pay', 'move', 'takeOver', 'cancelPrecheck', 'cancelEmpty'].map((k) => [k, 'Заказ закрыт']))],
    [
      'while the order is checked with the server',
      order(colleague),
      0,
      me('orders.pay', 'orders.others'),
      'Сверяем заказ с сервером…',
      Object.fromEntries(['precheck', 'pay', 'move', 'takeOver', 'cancelPrecheck', 'cancelEmpty'].map((k) => [k, 'Сверяем заказ с сервером…'])),
    ],
  ])('%s', (_name, o, unsent, viewer, block, off) => {
    const all = reasons(o, unsent, viewer, block);
    expect(Object.fromEntries(Object.entries(all).filter(([, v]) => v !== null))).toEqual(off);
  });

  it('every action that is off has a reason, and none that is on', () => {
    const orders = [order(), order({ rounds: [] }), order({ rounds: [sent(true)], due: 0 }), order({ prechecked: true }), order({ prechecked: true, paid: 50 }), order(colleague), order({ waiterMembershipId: null }), order({ closed: true })];
    const viewers = [me(), me('orders.pay'), me('orders.pay', 'orders.others', 'orders.correct')];
    for (const o of orders)
      for (const viewer of viewers)
        for (const unsent of [0, 2])
          for (const block of [null, 'Сверяем заказ с сервером…']) {
            const r = tableRules(o, unsent, viewer, block);
            const why = offReasons(o, unsent, viewer, r, block);
            const on = { precheck: r.precheck, pay: r.pay, move: r.move !== null, takeOver: r.takeOver, cancelPrecheck: r.cancelPrecheck !== null, cancelEmpty: r.cancelEmpty };
            for (const [action, allowed] of Object.entries(on)) expect([action, why[action as keyof typeof why] === null], JSON.stringify({ o, unsent, block })).toEqual([action, allowed]);
          }
  });
});

describe('void reason and quantity', () => {
  it.each([
    [null, '', null],
    ['guest', '', 'Гость отказался'],
    ['stock', 'ignored', 'Нет в наличии'],
    ['other', '  ab  ', null],
    ['other', '  abc ', 'abc'],
    ['other', 'я'.repeat(500), 'я'.repeat(500)],
    ['other', 'я'.repeat(501), null],
  ] as const)('%s with %j reads %j', (reason, own, text) => {
    expect(voidReasonText(reason, own)).toBe(text);
  });

  it.each([
    [5, null, true, 5],
    [5, 2, false, 5],
    [5, 0, true, 1],
    [5, 7, true, 5],
    [5, 2.6, true, 3],
    [5, 2, true, 2],
  ])('line of %s, chosen %s, partial %s → %s', (qty, chosen, partial, want) => {
    expect(voidQuantity(qty, chosen, partial)).toBe(want);
  });
});

const summary = (over: Partial<TableSummary> = {}): TableSummary => ({
  orderId: ID(1),
  number: 1,
  guestCount: 2,
  waiterName: 'Айгуль Серикова',
  waiterMembershipId: WAITER.me,
  total: 1000,
  due: 1000,
  openedAt: '2026-12-14T12:00:00Z',
  lastRoundAt: null,
  prechecked: false,
  kitchenProblem: false,
  readyRounds: 0,
  ...over,
});
const table = (name: string, over: Partial<FloorTable> = {}): FloorTable => ({ id: `id-${name}`, name, seats: 4, shape: 'square', x: 0, y: 0, w: 1, h: 1, order: null, ...over });
const call = { kind: 'bill' } as never;

describe('tiles', () => {
  it.each([
    [null, 'free'],
    [summary(), 'busy'],
    [summary({ prechecked: true }), 'precheck'],
    [summary({ prechecked: true, readyRounds: 1 }), 'ready'],
    [summary({ readyRounds: 2, kitchenProblem: true }), 'kitchen_problem'],
  ] as const)('state of %j is %s', (s, state) => {
    expect(tileState(s)).toBe(state);
  });

  it.each([
    ['Айгуль Серикова', 'АС'],
    ['  дана ', 'ДА'],
    ['12 Ерлан 7', 'ЕР'],
    ['123', null],
    ['', null],
  ])('initials of %j are %j', (name, want) => {
    expect(waiterInitials(name)).toBe(want);
  });

  it.each([
    [59, 59, '59 мин'],
    [61, 61, '1 ч 1 мин'],
    [-5, 0, '0 мин'],
  ])('an order opened %s minutes ago shows %s minutes', (ago, minutes) => {
    const now = Date.parse('2026-12-14T12:00:00Z') + ago * 60_000 + 30_000;
    expect(minutesSince('2026-12-14T12:00:00Z', now)).toBe(Math.max(0, minutes));
  });

  it('models a tile: read-only for a colleague without orders.others, the alert label, figures only with an order', () => {
    const select = () => {};
    const now = Date.parse('2026-12-14T12:25:00Z');
    const colleague = table('5', { order: summary({ waiterMembershipId: WAITER.colleague }), calls: [call] });
    expect(tileModel(colleague, { membershipId: WAITER.me, canLeadOthers: false }, now, 'KZT', select)).toMatchObject({
      status: 'busy',
      readOnly: true,
      alert: { kind: 'bill', label: 'Просит счёт' },
      guests: 2,
      minutes: 25,
      total: 1000,
      waiterName: 'Айгуль Серикова',
      waiterInitials: 'АС',
    });
    expect(tileModel(colleague, { membershipId: WAITER.me, canLeadOthers: true }, now, 'KZT', select).readOnly).toBe(false);
    const free = tileModel(table('6'), { membershipId: WAITER.me, canLeadOthers: false }, now, 'KZT', select);
    expect(free).toMatchObject({ status: 'free', readOnly: false, seats: 4 });
    expect(free).not.toHaveProperty('guests');
    expect(free).not.toHaveProperty('alert');
  });

  it('sorts alerts first, then by state, then names with digit runs as numbers', () => {
    const tables = [
      table('10'),
      table('2', { order: summary() }),
      table('1', { order: summary({ kitchenProblem: true }) }),
      table('3', { requests: [{} as never] }),
      table('20', { order: summary({ prechecked: true }) }),
      table('11'),
    ];
    expect(sortedTables(tables).map((t) => t.name)).toEqual(['3', '1', '20', '2', '10', '11']);
    expect(attentionCount(tables)).toBe(3);
  });

  it('"mine" hides a colleague\'s table and keeps free and unassigned ones', () => {
    const tables = [table('1'), table('2', { order: summary({ waiterMembershipId: WAITER.colleague }) }), table('3', { order: summary({ waiterMembershipId: null }) }), table('4', { order: summary() })];
    expect(visibleTables(tables, 'mine', { membershipId: WAITER.me }).map((t) => t.name)).toEqual(['1', '3', '4']);
    expect(visibleTables(tables, 'all', { membershipId: WAITER.me })).toHaveLength(4);
  });

  it('has tables when some hall has one', () => {
    expect(hasTables({ halls: [{ id: 'a', name: 'A', tables: [] }] })).toBe(false);
    expect(hasTables({ halls: [{ id: 'a', name: 'A', tables: [] }, { id: 'b', name: 'B', tables: [table('1')] }] })).toBe(true);
    expect(hasTables(null)).toBe(false);
  });
});

describe('write block', () => {
  it.each([
    [{ mode: 'syncing', pending: 3, instant: true, localSession: false }, null],
    [{ mode: 'offline', pending: 0, instant: true, localSession: false }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    [{ mode: 'online', pending: 0, instant: false, localSession: false }, null],
    [{ mode: 'online', pending: 1, instant: false, localSession: false }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    [{ mode: 'online', pending: 0, instant: true, localSession: true }, 'Связь вернулась, вход восстанавливается — подождите несколько секунд.'],
    [{ mode: 'syncing', pending: 0, instant: false, localSession: false }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
  ] as const)('%j blocks with %j', (state, text) => {
    expect(tableWriteBlock(state)).toBe(text);
  });
});
