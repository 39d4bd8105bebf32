import { describe, expect, it, vi } from 'vitest';
import { fetchLooks, lookKey, tileLines, type Look } from './floor-lines';
import { tableOrder, type TableOrder, type TableSummary } from './records';
import { ID, ROUND, line, round, tableView } from './fixtures';
import type { TableDraftLine } from './drafts';

const summary = (over: Partial<TableSummary> = {}): TableSummary => ({
  orderId: ID(1),
  number: 1,
  guestCount: 2,
  waiterName: 'Айгуль',
  waiterMembershipId: null,
  total: 1000,
  due: 1000,
  openedAt: '2026-12-14T12:00:00Z',
  lastRoundAt: null,
  prechecked: false,
  kitchenProblem: false,
  readyRounds: 0,
  ...over,
});
const draft = (name: string, qty = 1): TableDraftLine => ({ key: name, itemId: name, name, qty, modifiers: [] });
const texts = (r: ReturnType<typeof tileLines>) => r.lines.map((l) => (l.muted ? `(${l.text})` : l.text));

describe('tile lines', () => {
  it('a card of 8 server lines and 2 drafts shows 4 lines and "ещё 6"', () => {
    const lines = Array.from({ length: 6 }, (_, i) => ({ name: `Блюдо ${i}`, qty: 1, roundNo: 1 }));
    const r = tileLines(summary({ lines, lineCount: 8 }), undefined, [draft('Чай'), draft('Кофе')], 4);
    expect(texts(r)).toEqual(['1 × Блюдо 0', '1 × Блюдо 1', '1 × Блюдо 2', '1 × Блюдо 3']);
    expect(r.more).toBe('ещё 6');
  });

  it('unsent lines of the server and of this till are muted with their note', () => {
    const r = tileLines(summary({ lines: [{ name: 'Борщ', qty: 2, roundNo: null }], lineCount: 1 }), undefined, [draft('Чай', 3)], 4);
    expect(texts(r)).toEqual(['(2 × Борщ)', '(3 × Чай)']);
    expect(r.lines.map((l) => l.note)).toEqual(['не отправлено', 'не отправлено']);
    expect(r.more).toBeUndefined();
  });

  it.each([
    ['nothing sent and no drafts', summary({ lines: [], lineCount: 0 }), undefined, 'Пока ничего не отправлено'],
    ['a summary without lines, not looked up yet', summary(), undefined, 'Загружаем заказ…'],
    ['a failed look with no order', summary(), { key: 'k', order: null, failed: true }, 'Заказ не загрузился — откройте стол'],
  ] as [string, TableSummary, Look | undefined, string][])('%s', (_n, s, look, more) => {
    expect(tileLines(s, look, [], 4).more).toBe(more);
  });

  it('takes the live lines of every round of the looked-up order, and the last round\'s stations', () => {
    const station = (stationId: string, name: string) => ({ stationId, stationName: name, roundId: ROUND.r2, kitchen: { status: 'printed', reason: null, message: null, printedBy: null, updatedAt: null }, readyAt: null });
    const order = tableOrder(
      tableView({
        rounds: [round(ROUND.r1, 1), round(ROUND.r2, 2)],
        items: [line(ID(1), 'Борщ', { roundId: ROUND.r1 }), line(ID(2), 'Хлеб', { roundId: ROUND.r1, voided: { at: '2026-12-14T12:00:00Z', reason: 'x', by: null } }), line(ID(3), 'Чай', { roundId: ROUND.r2 })],
        stations: [station(ID(71), 'Кухня'), station(ID(72), 'Бар')],
      }),
    );
    const r = tileLines(summary(), { key: 'k', order, failed: false }, [], 3);
    expect(texts(r)).toEqual(['1 × Борщ', '1 × Чай']);
    expect(r.stations?.map((s) => s.name)).toEqual(['Кухня', 'Бар']);
  });
});

describe('looks', () => {
  it('fetches only changed keys, four at a time, and a stop forgets what was not fetched', async () => {
    const memo = new Map<string, string>([[ID(1), lookKey(summary({ orderId: ID(1) }))]]);
    const waits = new Map<string, (o: TableOrder) => void>();
    const fetch = vi.fn((id: string) => new Promise<TableOrder>((r) => waits.set(id, r)));
    const looks = new Map<string, Look>();
    const wanted = [1, 2, 3, 4, 5, 6].map((n) => ({ orderId: ID(n), key: lookKey(summary({ orderId: ID(n) })) }));
    const stop = fetchLooks(wanted, memo, fetch, (id, look) => looks.set(id, look(looks.get(id))));
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([ID(2), ID(3), ID(4), ID(5)]);
    waits.get(ID(2))!(tableOrder(tableView()));
    await Promise.resolve();
    await Promise.resolve();
    expect(fetch).toHaveBeenCalledTimes(5);
    expect(looks.get(ID(2))?.failed).toBe(false);
    stop();
    expect([...memo.keys()].sort()).toEqual([ID(1), ID(2)]);
  });

  it('a failed fetch keeps the order looked up before', async () => {
    const before = tableOrder(tableView());
    const looks = new Map<string, Look>([[ID(1), { key: 'old', order: before, failed: false }]]);
    fetchLooks([{ orderId: ID(1), key: 'new' }], new Map(), () => Promise.reject(new Error('x')), (id, look) => looks.set(id, look(looks.get(id))));
    await new Promise((r) => setTimeout(r, 0));
    expect(looks.get(ID(1))).toEqual({ key: 'new', order: before, failed: true });
  });
});
