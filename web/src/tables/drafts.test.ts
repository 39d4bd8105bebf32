import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLine, setLineQty } from '../menu/draft';
import { createTableDrafts, readSavedLine, type TableDraftLine } from './drafts';
import { startTableDrafts } from './start';

const T1 = 'table-1';
const T2 = 'table-2';
const A = 'order-a';
const B = 'order-b';
const borsch = { id: 'borsch', name: 'Борщ' };
const ayran = { id: 'ayran', name: 'Айран' };
const line = (item: { id: string; name: string }, qty: number, over: Partial<TableDraftLine> = {}): TableDraftLine => ({ key: item.id, itemId: item.id, name: item.name, qty, modifiers: [], ...over });
const qtys = (lines: readonly TableDraftLine[]) => lines.map((l) => `${l.key}×${l.qty}${l.sending ? `(${l.sending.qty} in ${l.sending.roundId})` : ''}`);

// A local store double: rows by table, a log of writes, scripted failures.
function storeDouble(rows: Record<string, unknown> = {}) {
  const saved: Record<string, unknown> = { ...rows };
  const puts: [string, TableDraftLine[]][] = [];
  const fail = { load: [] as string[], put: [] as string[] };
  return {
    saved,
    puts,
    fail,
    persistence: {
      load: async () => {
        const f = fail.load.shift();
        if (f) throw new Error(f);
        return structuredClone(saved);
      },
      put: async (tableId: string, lines: TableDraftLine[]) => {
        const f = fail.put.shift();
        if (f) throw new Error(f);
        puts.push([tableId, lines]);
        if (lines.length === 0) delete saved[tableId];
        else saved[tableId] = structuredClone(lines);
      },
    },
  };
}



beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(rows: Record<string, unknown> = {}) {
  const warnings: string[] = [];
  const drafts = createTableDrafts({ warn: (m) => warnings.push(m) });
  const store = storeDouble(rows);
  return { drafts, store, warnings };
}

describe('saving', () => {
  it('gathers three quick changes into one write of the last lines, 300 ms after the first', async () => {
    const { drafts, store } = setup();
    await drafts.install(store.persistence);
    drafts.update(T1, A, (l) => addLine(l, borsch));
    await vi.advanceTimersByTimeAsync(100);
    drafts.update(T1, A, (l) => addLine(l, borsch));
    drafts.update(T1, A, (l) => setLineQty(l, 'borsch', 5));
    await vi.advanceTimersByTimeAsync(199);
    expect(store.puts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.puts).toEqual([[T1, [line(borsch, 5, { orderId: A })]]]);
  });

  it('clearing a table without lines changes and writes nothing', async () => {
    const { drafts, store } = setup();
    await drafts.install(store.persistence);
    const told = vi.fn();
    drafts.subscribe(told);
    drafts.clear(T1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(told).not.toHaveBeenCalled();
    expect(store.puts).toEqual([]);
  });

  it('a flush writes at once (the page being hidden)', async () => {
    const { drafts, store } = setup();
    await drafts.install(store.persistence);
    drafts.update(T1, A, (l) => addLine(l, ayran));
    await drafts.flush();
    expect(store.puts).toHaveLength(1);
  });

  it('a failed write keeps the table to write: retried after 5 s and by the next flush, each failure logged once', async () => {
    const { drafts, store, warnings } = setup();
    await drafts.install(store.persistence);
    store.fail.put.push('диск полон', 'диск полон', 'нет базы');
    drafts.update(T1, A, (l) => addLine(l, borsch));
    await drafts.flush();
    expect(store.saved).toEqual({});
    await vi.advanceTimersByTimeAsync(5000);
    await drafts.flush();
    expect(warnings).toEqual(['draft not saved: диск полон', 'draft not saved: нет базы']);
    await drafts.flush();
    expect(store.saved[T1]).toEqual([line(borsch, 1, { orderId: A })]);
    // Nothing is left to write.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store.puts).toHaveLength(1);
  });
});

describe('loading', () => {
  it('keeps the valid lines of saved rows and writes back rows it had to change', async () => {
    const { drafts, store } = setup({
      [T1]: [],
      [T2]: [{ key: 'x', itemId: 'x', name: 'X', qty: 0, modifiers: [] }, { key: 'y', itemId: 'y', name: 'Y', qty: 100, modifiers: [] }],
      't-3': [
        { key: 'tea', itemId: 'tea', name: 'Чай', qty: 2, modifiers: [{ modifierId: 'm1', name: 'Лимон' }, { modifierId: 'm2' }, 'x'], extra: 1 },
        { key: 'bad' },
      ],
      't-4': 'not a list',
      't-5': [{ key: 'soup', itemId: 'soup', name: 'Суп', qty: 1, modifiers: [], orderId: A, sending: { roundId: 'r9', qty: 1 } }],
    });
    await drafts.install(store.persistence);
    expect(drafts.all()).toEqual({
      't-3': [{ key: 'tea', itemId: 'tea', name: 'Чай', qty: 2, modifiers: [{ modifierId: 'm1', name: 'Лимон' }] }],
      't-5': [{ key: 'soup', itemId: 'soup', name: 'Суп', qty: 1, modifiers: [], orderId: A, sending: { roundId: 'r9', qty: 1 } }],
    });
    await vi.advanceTimersByTimeAsync(300);
    expect(store.puts.map(([id, l]) => [id, l.length]).sort()).toEqual([['t-3', 1], ['t-4', 0], [T1, 0], [T2, 0]]);
  });

  it('a table changed before the read finished keeps its lines: its saved lines are not taken, other tables\' are', async () => {
    const { drafts, store } = setup({
      [T1]: [line(borsch, 2, { orderId: A }), line(ayran, 1, { orderId: A })],
      [T2]: [line(ayran, 3, { orderId: B })],
      't-3': [line(borsch, 1)],
    });
    // The waiter enters the same two portions of borsch again at table 1, and clears table 3.
    drafts.update(T1, A, (l) => addLine(l, borsch, [], 2));
    drafts.set('t-3', () => [line(ayran, 1)]);
    drafts.clear('t-3');
    await drafts.install(store.persistence);
    expect(qtys(drafts.get(T1))).toEqual(['borsch×2']);
    expect(qtys(drafts.get(T2))).toEqual(['ayran×3']);
    expect(drafts.get('t-3')).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(qtys(store.saved[T1] as TableDraftLine[])).toEqual(['borsch×2']);
    expect(store.saved['t-3']).toBeUndefined();
    expect(store.puts.map(([id]) => id).sort()).toEqual(['t-3', T1]);
  });

  it('reads again after a failed read, saving nothing before it worked', async () => {
    const { drafts, store, warnings } = setup({ [T1]: [line(borsch, 2, { orderId: A })] });
    store.fail.load.push('база занята', 'база занята');
    await drafts.install(store.persistence);
    drafts.update(T1, A, (l) => addLine(l, ayran));
    await vi.advanceTimersByTimeAsync(300);
    expect(store.puts).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.puts).toEqual([]);
    expect(warnings).toEqual(['saved drafts not read: база занята']);
    // The saved lines arrive after the new ones: the new ones stand, and are written over them.
    await vi.advanceTimersByTimeAsync(5000);
    expect(qtys(drafts.get(T1))).toEqual(['ayran×1']);
    await vi.advanceTimersByTimeAsync(300);
    expect(qtys(store.saved[T1] as TableDraftLine[])).toEqual(['ayran×1']);
  });
});

describe('lines of an order', () => {
  it('a change of one order\'s lines keeps the lines another order left at the table', () => {
    const { drafts } = setup();
    drafts.set(T1, () => [line(ayran, 1, { orderId: B })]);
    drafts.update(T1, A, (l) => addLine(l, borsch, [], 2));
    expect(qtys(drafts.linesOf(T1, A))).toEqual(['borsch×2']);
    expect(qtys(drafts.get(T1))).toEqual(['ayran×1', 'borsch×2']);
  });

  it('gathers an order\'s lines from other tables and claims the lines saved without an order', () => {
    const { drafts } = setup();
    drafts.set(T1, () => [line(borsch, 2, { orderId: A }), line(ayran, 1, { orderId: B })]);
    drafts.set(T2, () => [line(borsch, 1), line(ayran, 3, { orderId: A })]);
    drafts.gather(A, T2);
    expect(qtys(drafts.get(T1))).toEqual(['ayran×1']);
    expect(drafts.get(T2).map((l) => `${l.key}×${l.qty}:${l.orderId}`)).toEqual(['borsch×3:order-a', 'ayran×3:order-a']);
  });

  it('a new order at a table sends other orders\' lines to their tables, or drops them with a warning', () => {
    const { drafts, warnings } = setup();
    drafts.set(T1, () => [line(borsch, 2, { orderId: A }), line(ayran, 1, { orderId: B })]);
    drafts.settleTable(T1, 'order-new', (id) => (id === A ? T2 : null));
    expect(drafts.get(T1)).toEqual([]);
    expect(qtys(drafts.get(T2))).toEqual(['borsch×2']);
    expect(warnings).toEqual(['unsent lines of order order-b dropped from table table-1: the order is not at a table (1 portions)']);
  });

  it('moves an order\'s lines with the order', () => {
    const { drafts } = setup();
    drafts.set(T1, () => [line(borsch, 2, { orderId: A }), line(ayran, 1, { orderId: B })]);
    drafts.move(A, T1, T2);
    expect(qtys(drafts.get(T1))).toEqual(['ayran×1']);
    expect(qtys(drafts.get(T2))).toEqual(['borsch×2']);
  });
});

describe('sending', () => {
  it('a sent round takes exactly what it carried: lines added or raised meanwhile stay', async () => {
    const { drafts, store } = setup();
    await drafts.install(store.persistence);
    drafts.update(T1, A, (l) => addLine(addLine(l, borsch, [], 2), ayran));
    const sent = drafts.linesOf(T1, A);
    await drafts.startSend(T1, A, 'r1', sent);
    expect(qtys(store.saved[T1] as TableDraftLine[])).toEqual(['borsch×2(2 in r1)', 'ayran×1(1 in r1)']);
    // During the send: one more borsch, a new line.
    drafts.update(T1, A, (l) => addLine(addLine(l, borsch), { id: 'tea', name: 'Чай' }));
    await drafts.sent('r1');
    expect(qtys(drafts.get(T1))).toEqual(['borsch×1', 'tea×1']);
    expect(qtys(store.saved[T1] as TableDraftLine[])).toEqual(['borsch×1', 'tea×1']);
  });

  it('a send without an answer keeps its lines marked; the order settles them: its round takes them, its absence frees them', async () => {
    const { drafts, store } = setup();
    await drafts.install(store.persistence);
    drafts.update(T1, A, (l) => addLine(l, borsch, [], 2));
    await drafts.startSend(T1, A, 'r1', drafts.linesOf(T1, A));
    // The answer is lost, and the order is read while the request may still be running.
    await drafts.reconcile({ id: A, rounds: [] });
    expect(drafts.unsettled(A)).toEqual(['r1']);
    drafts.unanswered('r1');
    await drafts.reconcile({ id: A, rounds: [{ id: 'r1' }] });
    expect(drafts.get(T1)).toEqual([]);
    expect(store.saved[T1]).toBeUndefined();

    drafts.update(T1, A, (l) => addLine(l, ayran));
    await drafts.startSend(T1, A, 'r2', drafts.linesOf(T1, A));
    drafts.unanswered('r2');
    await drafts.reconcile({ id: A, rounds: [{ id: 'r1' }] });
    expect(qtys(drafts.get(T1))).toEqual(['ayran×1']);
  });

  it('the marks of an unanswered send survive a restart and are settled by the order there', async () => {
    const first = setup();
    await first.drafts.install(first.store.persistence);
    first.drafts.update(T1, A, (l) => addLine(l, borsch, [], 2));
    await first.drafts.startSend(T1, A, 'r1', first.drafts.linesOf(T1, A));
    // Killed here: the next window reads what was written.
    const next = createTableDrafts({ warn: () => {} });
    await next.install(storeDouble(first.store.saved).persistence);
    expect(next.unsettled(A)).toEqual(['r1']);
    await next.reconcile({ id: A, rounds: [{ id: 'r1' }] });
    expect(next.get(T1)).toEqual([]);
  });

  it('a mark kept with its key survives a restart and holds its round while the order lacks it: it goes out again as that round', async () => {
    const first = setup();
    await first.drafts.install(first.store.persistence);
    first.drafts.update(T1, A, (l) => addLine(l, borsch, [], 2));
    await first.drafts.startSend(T1, A, 'r1', first.drafts.linesOf(T1, A), 'till:k1');
    // Killed here; the next window reads the mark, and one more borsch is added.
    const next = createTableDrafts({ warn: () => {} });
    await next.install(storeDouble(first.store.saved).persistence);
    next.update(T1, A, (l) => addLine(l, borsch));
    await next.reconcile({ id: A, rounds: [] });
    expect(qtys(next.get(T1))).toEqual(['borsch×3(2 in r1)']);
    expect(next.held(T1, A)).toEqual([{ roundId: 'r1', key: 'till:k1', lines: [line(borsch, 2)] }]);
    // While it is being sent again it is not held a second time.
    await next.startSend(T1, A, 'r1', next.held(T1, A)[0]!.lines, 'till:k1');
    expect(next.held(T1, A)).toEqual([]);
  });

  it('reads the sending mark of a saved line only when it is whole', () => {
    expect(readSavedLine({ key: 'k', itemId: 'i', name: 'n', qty: 2, sending: { roundId: 'r', qty: 0 } })).not.toHaveProperty('sending');
    expect(readSavedLine({ key: 'k', itemId: 'i', name: 'n', qty: 2, sending: { roundId: 'r', qty: 2 } })?.sending).toEqual({ roundId: 'r', qty: 2 });
    expect(readSavedLine({ key: 'k', itemId: 'i', name: 'n', qty: 2, sending: { roundId: 'r', qty: 2, key: 'till:k' } })?.sending).toEqual({ roundId: 'r', qty: 2, key: 'till:k' });
    expect(readSavedLine({ key: 'k', itemId: 'i', name: 'n', qty: 2, sending: { roundId: 'r', qty: 2, key: 7 } })?.sending).toEqual({ roundId: 'r', qty: 2 });
  });
});



describe('start in the application', () => {
  it('reads the saved drafts through the local store and writes at once when the page is hidden', async () => {
    const calls: string[] = [];
    const native = {
      localStore: {
        tableDraftsLoad: async () => {
          calls.push('load');
          return {};
        },
        tableDraftsPut: async (tableId: string, lines: unknown[]) => {
          calls.push(`put ${tableId} ${lines.length}`);
        },
      },
    } as never;
    const drafts = createTableDrafts({ warn: () => {} });
    const target = new EventTarget();
    startTableDrafts(native, true, drafts, target as never);
    await vi.advanceTimersByTimeAsync(0);
    drafts.update(T1, A, (l) => addLine(l, borsch));
    target.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(['load', `put ${T1} 1`]);
    const outside = createTableDrafts({ warn: () => {} });
    startTableDrafts(native, false, outside, target as never);
    expect(calls).toHaveLength(2);
  });
});
