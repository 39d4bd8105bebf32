// A till killed at each step of a table round's send in instant mode, and started again: the round
// printed or queued before the kill is the same round after it, its tickets reach the paper once
// (once more only with the reprint mark when the kill cut the print itself), the lines added after
// the restart go out as the next round, and every portion the waiter entered reaches the outbox
// exactly once.
//
// Each window's life imports the modules afresh, so that nothing kept in memory (the key book, the
// ids derived from keys, the drafts) survives the kill; what survives is the "disk" of the world:
// the saved drafts, the outbox, the print journal and the paper.
import { describe, expect, it, vi } from 'vitest';
import { addLine } from '../menu/draft';
import { buildLocationMenu, readMenuSnapshot } from '../menu/model';
import type { OrderView } from '../orders/records';
import type { PrinterResult, TicketData } from '../orders/offline';
import { kitchenTicketKey } from '../print/routing';
import { ITEM, LOC, sampleLocationItem, sampleMenu } from '../testing/menu';
import { ID, STATION, TABLE, tableView } from './fixtures';
import { tableOrder } from './records';

type Step = 'before the ticket' | 'while the ticket prints' | 'between the ticket and the queue' | 'after the queue';

interface Paper {
  key: string;
  items: string[];
  reprint: boolean;
}
interface QueuedRound {
  roundId: string;
  items: { menuItemId: string; qty: number }[];
}

const never = () => new Promise<never>(() => {});
const STATIONS = [
  { id: STATION.hot, name: 'Горячий цех' },
  { id: STATION.bar, name: 'Бар' },
];
const itemStations = { [ITEM.plov]: STATION.hot, [ITEM.tea]: STATION.bar };
const PLOV = { id: ITEM.plov, name: 'Плов' };
const TEA = { id: ITEM.tea, name: 'Чай чёрный' };

/** What a till keeps across a kill: the drafts' rows, the outbox, the print journal, the paper. */
function world(base: OrderView) {
  const w = {
    saved: {} as Record<string, unknown>,
    ops: [] as QueuedRound[],
    journal: new Set<string>(),
    printing: new Map<string, string[]>(),
    paper: [] as Paper[],
    view: null as OrderView | null,
    /** The native side starting again: a print the kill cut is printed once more, marked. */
    restart() {
      for (const [key, items] of w.printing) {
        w.paper.push({ key, items, reprint: true });
        w.journal.add(key);
      }
      w.printing.clear();
    },
    apply(roundId: string, items: { id: string; menuItemId: string; name: string; qty: number; unitPrice: number; total: number }[]) {
      const from = w.view ?? base;
      const no = 1 + Math.max(0, ...(from.rounds ?? []).map((r) => r.no));
      w.view = {
        ...from,
        tillPending: true,
        rounds: [...(from.rounds ?? []), { ...from.rounds![0]!, id: roundId, no }],
        items: [...from.items, ...items.map((l) => ({ ...l, comment: null, modifiers: [], roundId, roundNo: no }))],
      } as OrderView;
      w.ops.push({ roundId, items: items.map((l) => ({ menuItemId: l.menuItemId, qty: l.qty })) });
    },
  };
  return w;
}
type World = ReturnType<typeof world>;

/** One life of the window: fresh modules over the world, killed when `crashAt` is reached. */
async function window(w: World, base: OrderView, crashAt: Step | null, o: { queueFailures?: string[] } = {}) {
  vi.resetModules();
  const { createTableDrafts } = await import('./drafts');
  const { instantTableService } = await import('./backend');
  const { createTillOps } = await import('../orders/engine');
  const { RequestKeys } = await import('../payments/request-keys');
  const { sendTableRounds } = await import('./round-send');

  let alive = true;
  let killed!: () => void;
  const kill = new Promise<void>((r) => (killed = r));
  const crash = (step: Step) => {
    if (crashAt !== step || !alive) return false;
    alive = false;
    killed();
    return true;
  };

  const drafts = createTableDrafts({ warn: () => {} });
  await drafts.install({
    load: async () => structuredClone(w.saved),
    put: async (tableId, lines) => {
      if (!alive) return;
      if (lines.length === 0) delete w.saved[tableId];
      else w.saved[tableId] = structuredClone(lines);
    },
  });

  // The native print path: one print per ticket key; a key already printed is skipped.
  const printKitchen = async (t: TicketData): Promise<PrinterResult[]> => {
    if (!alive) return never();
    const key = kitchenTicketKey(t);
    if (w.journal.has(key)) return [];
    const items = t.items.map((i) => `${i.qty} x ${i.name}`);
    if (crash('before the ticket')) return never();
    if (crash('while the ticket prints')) {
      w.printing.set(key, items);
      w.paper.push({ key, items, reprint: false });
      return never();
    }
    w.paper.push({ key, items, reprint: false });
    w.journal.add(key);
    return [{ printerId: 'k1', ok: true, error: null, at: 1 }];
  };
  const outbox = {
    submit: async (s: { kind: string; payload: { roundId: string; items: never[] } }) => {
      if (!alive || crash('between the ticket and the queue')) return never();
      const failure = o.queueFailures?.shift();
      if (failure) throw new Error(failure);
      w.apply(s.payload.roundId, s.payload.items);
      if (crash('after the queue')) return never();
      return { op: { ...s, seq: w.ops.length, state: 'pending' }, view: w.view };
    },
    view: async () => w.view,
    unsentOrders: async () => (w.view ? [w.view] : []),
  };
  const engine = createTillOps({
    api: {} as never,
    outbox: outbox as never,
    numbers: null,
    connection: () => ({ mode: 'online', pending: 0 }),
    isLocalSession: () => false,
    actor: () => ({ membershipId: ID(801), name: 'Айгуль', key: { passId: 'p1', handle: 'h1', sign: async () => 'sig' } }),
    context: () => ({ stations: STATIONS, itemStations, tillCode: 3, serverOffsetMs: 0, locationId: LOC, locationName: 'Центр', currency: 'KZT', timeZone: 'UTC' }),
    printKitchen,
    instant: () => true,
  });
  const m = buildLocationMenu(
    readMenuSnapshot(sampleMenu({ locationItems: [sampleLocationItem(ITEM.plov, 250000), sampleLocationItem(ITEM.tea, 50000)] })),
    LOC,
  )!;
  const server = {
    order: async () => tableOrder(base),
    orderView: async () => base,
    orderCopy: async () => null,
  };
  const backend = instantTableService(server as never, {
    tillOps: engine,
    outbox: outbox as never,
    locationId: LOC,
    menu: () => ({ items: m.items, stoppedModifierIds: m.stoppedModifierIds, currency: 'KZT', itemStations }),
    canCorrect: () => true,
  });
  const keys = new RequestKeys();
  const send = () => sendTableRounds({ drafts, backend, keys, show: () => {} }, TABLE.t2, base.id);
  return { drafts, send, kill, alive: () => alive };
}

const portions = (items: { menuItemId: string; qty: number }[], id: string) => items.filter((i) => i.menuItemId === id).reduce((n, i) => n + i.qty, 0);

// Each case loads the send's modules afresh for every life of the window: on a busy machine that
// alone takes seconds, so the cases get more than the default time.
describe('a till killed during a round\'s send in instant mode', { timeout: 60_000 }, () => {
  const steps: Step[] = ['before the ticket', 'while the ticket prints', 'between the ticket and the queue', 'after the queue'];
  it.each(steps)('%s: the round goes out once as itself, its paper once, the later lines as the next round', async (step) => {
    const base = tableView();
    const w = world(base);

    // 2 plov and a tea, sent; the till dies at the step.
    const first = await window(w, base, step);
    first.drafts.update(TABLE.t2, base.id, (l) => addLine(addLine(l, PLOV, [], 2), TEA));
    void first.send().catch(() => {});
    await first.kill;
    const mark = (w.saved[TABLE.t2] as { sending?: { roundId: string; key?: string } }[])[0]!.sending;
    expect(mark?.key).toMatch(/^till:/);
    const roundId = mark!.roundId;

    // Started again: the waiter adds one more plov and sends.
    w.restart();
    const next = await window(w, base, null);
    next.drafts.update(TABLE.t2, base.id, (l) => addLine(l, PLOV));
    await next.send();

    // The round sent before the kill is the first round in the outbox, with what it took.
    expect(w.ops.map((o) => o.roundId)[0]).toBe(roundId);
    expect(w.ops).toHaveLength(2);
    expect(portions(w.ops[0]!.items, ITEM.plov)).toBe(2);
    expect(portions(w.ops[0]!.items, ITEM.tea)).toBe(1);
    expect(w.ops[1]!.items).toEqual([{ menuItemId: ITEM.plov, qty: 1 }]);
    expect(next.drafts.get(TABLE.t2)).toEqual([]);
    expect(w.saved[TABLE.t2]).toBeUndefined();

    // Paper: each ticket once, and once more only marked as a reprint; every ticket is a queued
    // round's, with that round's lines.
    const keysOnPaper = new Set(w.paper.map((p) => p.key));
    for (const key of keysOnPaper) {
      const plain = w.paper.filter((p) => p.key === key && !p.reprint);
      const marked = w.paper.filter((p) => p.key === key && p.reprint);
      expect(plain.length, key).toBeLessThanOrEqual(1);
      expect(marked.length, key).toBeLessThanOrEqual(1);
      expect(w.ops.some((o) => key.includes(o.roundId)), key).toBe(true);
    }
    const tickets = (r: string) => w.paper.filter((p) => p.key.includes(r) && !p.reprint).map((p) => [p.key.slice(-STATION.hot.length), p.items]);
    expect(new Set(w.paper.filter((p) => p.key.includes(roundId)).map((p) => p.key))).toEqual(
      new Set([`kitchen:${base.id}:${roundId}:${STATION.hot}`, `kitchen:${base.id}:${roundId}:${STATION.bar}`]),
    );
    expect(w.paper.filter((p) => p.key.includes(roundId)).every((p) => p.items.join() === (p.key.endsWith(STATION.hot) ? '2 x Плов' : '1 x Чай чёрный'))).toBe(true);
    expect(tickets(w.ops[1]!.roundId)).toEqual([[STATION.hot, ['1 x Плов']]]);
  });

  it('a queue that fails after the tickets printed keeps the round: the next send is that round again, its paper once', async () => {
    const base = tableView();
    const w = world(base);
    const till = await window(w, base, null, { queueFailures: ['Ошибка местной базы: disk I/O error'] });
    till.drafts.update(TABLE.t2, base.id, (l) => addLine(l, PLOV, [], 2));
    await expect(till.send()).rejects.toThrow('Ошибка местной базы: disk I/O error');
    expect(w.paper.map((p) => p.items)).toEqual([['2 x Плов']]);
    const [held] = till.drafts.held(TABLE.t2, base.id);
    expect(held?.lines.map((l) => l.qty)).toEqual([2]);

    till.drafts.update(TABLE.t2, base.id, (l) => addLine(l, TEA));
    await till.send();
    expect(w.ops.map((r) => r.roundId)[0]).toBe(held!.roundId);
    expect(w.ops.map((r) => r.items.map((i) => `${i.qty}`).join())).toEqual(['2', '1']);
    expect(w.paper.map((p) => p.items)).toEqual([['2 x Плов'], ['1 x Чай чёрный']]);
    expect(till.drafts.get(TABLE.t2)).toEqual([]);
  });
});
