// tableDrafts: the lines that wait at a table on this till until they are sent to the kitchen as
// one round. The kitchen and other tills do not see them. One store per window, living as long as
// the window; saved per table through the local store so that they survive a restart.
//
// Owns: the map of table id to lines, the listeners, the set of tables to write, the save timer
// and the retry timers of the load and of failed writes. Nothing is written before the saved
// drafts were read; a failed write keeps its table to write again (on the next flush, a 5 s timer
// or the quit), a failed read is tried again, and a table whose lines were made or changed before
// the read finished keeps them: its saved lines are not taken (a waiter who entered them again
// would otherwise send double portions).
//
// Each line remembers the order it was added for, so that lines of an order moved or closed
// elsewhere never count for the next order at their table; and the quantity that a send took
// while its answer is not known, with the round's id and the send's idempotency key, so that after
// a lost answer or a restart the order tells whether the round exists before anything is sent
// again. The mark is written before the send starts, so before any kitchen ticket is printed: a
// round the order lacks is sent again as that same round (its key, its round id, exactly the
// quantities it took), and the kitchen's paper, keyed by the round id, is not printed twice.
import { logWarn } from '../log';
import { LINE_QTY_MAX, type DraftLine, type DraftModifier } from '../menu/draft';

export interface TableDraftLine extends DraftLine {
  /** The order the line was added for; absent on lines saved before orders were noted. */
  orderId?: string;
  /** A send that took `qty` of the line and whose round is not confirmed yet; `key` is the send's
   * idempotency key (absent on marks saved before keys were kept). */
  sending?: SendMark;
}

export interface SendMark {
  roundId: string;
  qty: number;
  key?: string;
}

/** A round whose send may have reached the server or the kitchen's paper and is not confirmed:
 * it goes out again as the same round, with the lines and quantities it took. */
export interface HeldRound {
  roundId: string;
  key: string;
  lines: DraftLine[];
}

export type DraftMap = Readonly<Record<string, readonly TableDraftLine[]>>;

export interface DraftPersistence {
  load(): Promise<unknown>;
  put(tableId: string, lines: TableDraftLine[]): Promise<unknown>;
}

export interface DraftTimers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface TableDraftsOptions {
  saveDelayMs?: number;
  retryMs?: number;
  timers?: DraftTimers;
  warn?: (message: string) => void;
}

export const SAVE_DELAY_MS = 300;
export const RETRY_MS = 5000;
export const LOG_SOURCE = 'table-drafts';

const isText = (v: unknown): v is string => typeof v === 'string';
const isQty = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= LINE_QTY_MAX;

/** A saved line as the store keeps it, or null: key, item and name texts and a quantity 1..99;
 * modifiers read from a list keeping the entries with a text id and name; other fields dropped. */
export function readSavedLine(v: unknown): TableDraftLine | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.key) || !isText(o.itemId) || !isText(o.name) || !isQty(o.qty)) return null;
  const modifiers: DraftModifier[] = Array.isArray(o.modifiers)
    ? o.modifiers.flatMap((m) => {
        const e = m as Record<string, unknown> | null;
        return e && isText(e.modifierId) && isText(e.name) ? [{ modifierId: e.modifierId, name: e.name }] : [];
      })
    : [];
  const line: TableDraftLine = { key: o.key, itemId: o.itemId, name: o.name, qty: o.qty, modifiers };
  if (isText(o.orderId)) line.orderId = o.orderId;
  const s = o.sending as Record<string, unknown> | null | undefined;
  if (s && typeof s === 'object' && isText(s.roundId) && isQty(s.qty)) {
    line.sending = { roundId: s.roundId, qty: s.qty };
    if (isText(s.key) && s.key.length > 0) line.sending.key = s.key;
  }
  return line;
}

/** Lines of `from` added to `to`: the same key and order adds the quantities (at most 99). */
export function mergeLines(to: readonly TableDraftLine[], from: readonly TableDraftLine[]): TableDraftLine[] {
  const out = to.map((l) => ({ ...l }));
  for (const line of from) {
    const same = out.find((l) => l.key === line.key && l.orderId === line.orderId);
    if (same) {
      same.qty = Math.min(LINE_QTY_MAX, same.qty + line.qty);
      if (!same.sending && line.sending) same.sending = line.sending;
    } else out.push({ ...line });
  }
  return out;
}

/** The line as an order request needs it, without what the store keeps beside it. */
export const plainLine = (l: TableDraftLine): DraftLine => ({ key: l.key, itemId: l.itemId, name: l.name, qty: l.qty, modifiers: l.modifiers });

/** Whether a line of the table belongs to the order (a line saved without its order belongs to
 * whatever order stands at its table). */
export const ofOrder = (orderId: string) => (l: TableDraftLine) => l.orderId === undefined || l.orderId === orderId;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createTableDrafts(options: TableDraftsOptions = {}) {
  const saveDelay = options.saveDelayMs ?? SAVE_DELAY_MS;
  const retryMs = options.retryMs ?? RETRY_MS;
  const timers: DraftTimers = options.timers ?? {
    set: (run, ms) => setTimeout(run, ms),
    clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const warn = options.warn ?? ((m: string) => logWarn(LOG_SOURCE, m));

  let drafts: DraftMap = {};
  const listeners = new Set<() => void>();
  const dirty = new Set<string>();
  let persistence: DraftPersistence | null = null;
  let loaded = false;
  let saveTimer: unknown = null;
  let retryTimer: unknown = null;
  let loadTimer: unknown = null;
  let queue: Promise<void> = Promise.resolve();
  const logged = new Set<string>();
  // Rounds whose send is running now: only their answer may settle their lines.
  const inFlight = new Set<string>();

  const warnOnce = (text: string) => {
    if (logged.has(text)) return;
    logged.add(text);
    warn(text);
  };
  const tell = () => {
    for (const l of [...listeners]) l();
  };

  const schedule = () => {
    if (!persistence) return;
    if (saveTimer === null) saveTimer = timers.set(() => void flush(), saveDelay);
  };

  const replace = (tableId: string, next: readonly TableDraftLine[]) => {
    const copy: Record<string, readonly TableDraftLine[]> = { ...drafts };
    if (next.length === 0) delete copy[tableId];
    else copy[tableId] = next;
    drafts = copy;
    dirty.add(tableId);
  };

  function set(tableId: string, update: (lines: readonly TableDraftLine[]) => readonly TableDraftLine[]) {
    const had = tableId in drafts;
    const next = update(drafts[tableId] ?? []);
    if (next.length === 0 && !had) return;
    replace(tableId, next);
    schedule();
    tell();
  }

  function flush(): Promise<void> {
    if (saveTimer !== null) timers.clear(saveTimer);
    saveTimer = null;
    if (!persistence || !loaded || dirty.size === 0) return queue;
    const p = persistence;
    const ids = [...dirty];
    dirty.clear();
    for (const id of ids) {
      queue = queue.then(async () => {
        try {
          await p.put(id, [...(drafts[id] ?? [])]);
        } catch (e) {
          // The table stays to be written: at the next flush, by the retry timer or at the quit.
          dirty.add(id);
          warnOnce(`draft not saved: ${message(e)}`);
          if (retryTimer === null) {
            retryTimer = timers.set(() => {
              retryTimer = null;
              void flush();
            }, retryMs);
          }
        }
      });
    }
    return queue;
  }

  async function load(): Promise<void> {
    const p = persistence;
    if (!p || loaded) return;
    let saved: unknown;
    try {
      saved = await p.load();
    } catch (e) {
      warnOnce(`saved drafts not read: ${message(e)}`);
      if (loadTimer === null) {
        loadTimer = timers.set(() => {
          loadTimer = null;
          void load();
        }, retryMs);
      }
      return;
    }
    loaded = true;
    let taken = false;
    const rows = saved && typeof saved === 'object' && !Array.isArray(saved) ? (saved as Record<string, unknown>) : {};
    for (const [tableId, value] of Object.entries(rows)) {
      const lines = Array.isArray(value) ? value.map(readSavedLine).filter((l): l is TableDraftLine => l !== null) : [];
      // Lines made or changed here while the read ran win over the saved ones; the table is
      // dirty, so its row is written again as it stands now.
      if ((drafts[tableId] ?? []).length > 0 || dirty.has(tableId)) continue;
      if (lines.length === 0) {
        // An empty or unreadable row is written again as it stands now (deleted when empty).
        dirty.add(tableId);
        continue;
      }
      if (lines.length !== (Array.isArray(value) ? value.length : -1)) dirty.add(tableId);
      drafts = { ...drafts, [tableId]: lines };
      taken = true;
    }
    if (dirty.size > 0) schedule();
    if (taken) tell();
  }

  // ---- the rounds being sent ----

  const settle = (roundId: string, sent: boolean) => {
    inFlight.delete(roundId);
    for (const [tableId, lines] of Object.entries(drafts)) {
      if (!lines.some((l) => l.sending?.roundId === roundId)) continue;
      const next = lines.flatMap((l) => {
        if (l.sending?.roundId !== roundId) return [l];
        const { sending, ...rest } = l;
        if (!sent) return [rest];
        const qty = l.qty - sending.qty;
        return qty > 0 ? [{ ...rest, qty }] : [];
      });
      replace(tableId, next);
    }
    tell();
    return flush();
  };

  function unsettled(orderId: string): string[] {
    const ids = new Set<string>();
    for (const lines of Object.values(drafts)) for (const l of lines) if (l.orderId === orderId && l.sending) ids.add(l.sending.roundId);
    return [...ids];
  }

  return {
    get: (tableId: string): readonly TableDraftLine[] => drafts[tableId] ?? [],
    all: (): DraftMap => drafts,
    set,
    clear: (tableId: string) => set(tableId, () => []),
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    flush,
    /** Installs persistence and reads the saved drafts, trying again until the read works. */
    install(p: DraftPersistence): Promise<void> {
      persistence = p;
      return load();
    },
    /** The lines of one order at its table. */
    linesOf: (tableId: string, orderId: string): TableDraftLine[] => (drafts[tableId] ?? []).filter(ofOrder(orderId)),
    /** Changes the lines of one order at its table; the lines of other orders there stay. */
    update(tableId: string, orderId: string, change: (lines: readonly TableDraftLine[]) => readonly TableDraftLine[]) {
      set(tableId, (all) => {
        const mine = all.filter(ofOrder(orderId));
        const others = all.filter((l) => !ofOrder(orderId)(l));
        return [...others, ...change(mine).map((l) => ({ ...l, orderId }))];
      });
    },
    /** Brings the order's lines from every other table to the table it stands at, and claims the
     * lines saved there without an order. */
    gather(orderId: string, tableId: string) {
      const away = Object.entries(drafts).filter(([id, lines]) => id !== tableId && lines.some((l) => l.orderId === orderId));
      const here = drafts[tableId] ?? [];
      const unclaimed = here.some((l) => l.orderId === undefined);
      if (away.length === 0 && !unclaimed) return;
      let moved: TableDraftLine[] = here.map((l) => (l.orderId === undefined ? { ...l, orderId } : l));
      for (const [id, lines] of away) {
        moved = mergeLines(moved, lines.filter((l) => l.orderId === orderId));
        replace(id, lines.filter((l) => l.orderId !== orderId));
      }
      replace(tableId, moved);
      schedule();
      tell();
    },
    /** Moves the order's lines from one table to another (the order was moved). */
    move(orderId: string, from: string, to: string) {
      if (from === to) return;
      const lines = (drafts[from] ?? []).filter(ofOrder(orderId));
      if (lines.length === 0) return;
      replace(from, (drafts[from] ?? []).filter((l) => !ofOrder(orderId)(l)));
      replace(to, mergeLines(drafts[to] ?? [], lines.map((l) => ({ ...l, orderId }))));
      schedule();
      tell();
    },
    /** A new order opened at the table: lines of other orders there follow their order to the
     * table it stands at now (`whereIs`), or are dropped with a warning. */
    settleTable(tableId: string, newOrderId: string, whereIs: (orderId: string) => string | null) {
      const here = drafts[tableId] ?? [];
      const strangers = here.filter((l) => l.orderId !== undefined && l.orderId !== newOrderId);
      if (strangers.length === 0) return;
      replace(tableId, here.filter((l) => !strangers.includes(l)));
      for (const orderId of new Set(strangers.map((l) => l.orderId!))) {
        const lines = strangers.filter((l) => l.orderId === orderId);
        const to = whereIs(orderId);
        if (to && to !== tableId) replace(to, mergeLines(drafts[to] ?? [], lines));
        else warn(`unsent lines of order ${orderId} dropped from table ${tableId}: the order is not at a table (${lines.reduce((n, l) => n + l.qty, 0)} portions)`);
      }
      schedule();
      tell();
    },
    /** A send starts: the lines it takes are marked with the round and the send's key and written
     * at once; the send waits for the write. */
    startSend(tableId: string, orderId: string, roundId: string, sent: readonly DraftLine[], key?: string): Promise<void> {
      inFlight.add(roundId);
      const qty = new Map(sent.map((l) => [l.key, l.qty]));
      const mark = (q: number): SendMark => (key ? { roundId, qty: q, key } : { roundId, qty: q });
      set(tableId, (all) => all.map((l) => (ofOrder(orderId)(l) && qty.has(l.key) ? { ...l, orderId, sending: mark(qty.get(l.key)!) } : l)));
      return flush();
    },
    /** The order's rounds that wait to go out again, in the order of their lines. */
    held(tableId: string, orderId: string): HeldRound[] {
      const rounds = new Map<string, HeldRound>();
      for (const l of (drafts[tableId] ?? []).filter(ofOrder(orderId))) {
        const s = l.sending;
        if (!s?.key || inFlight.has(s.roundId)) continue;
        const r = rounds.get(s.roundId) ?? { roundId: s.roundId, key: s.key, lines: [] };
        r.lines.push({ ...plainLine(l), qty: s.qty });
        rounds.set(s.roundId, r);
      }
      return [...rounds.values()];
    },
    /** The round exists: exactly what it took leaves the drafts, written at once. */
    sent: (roundId: string) => settle(roundId, true),
    /** The round does not exist: its lines wait again, written at once. */
    notSent: (roundId: string) => settle(roundId, false),
    /** A send ended without a known outcome: its lines stay marked until the order tells. */
    unanswered(roundId: string) {
      inFlight.delete(roundId);
    },
    /** The rounds whose sends are not settled, among the order's lines. */
    unsettled,
    /** The order as the server or the outbox shows it settles the marks of its sends that are not
     * running: a round it has took its lines. A round it lacks stays held when its key is kept (its
     * tickets may be on paper, or the server may still apply it: it goes out again as the same
     * round); a mark without a key frees its lines. */
    reconcile(order: { id: string; rounds?: readonly { id: string }[] | null }): Promise<void> {
      const rounds = new Set((order.rounds ?? []).map((r) => r.id));
      const keyed = new Set<string>();
      for (const lines of Object.values(drafts)) for (const l of lines) if (l.sending?.key) keyed.add(l.sending.roundId);
      const work: Promise<void>[] = [];
      for (const roundId of unsettled(order.id)) {
        if (rounds.has(roundId)) work.push(settle(roundId, true));
        else if (!inFlight.has(roundId) && !keyed.has(roundId)) work.push(settle(roundId, false));
      }
      return Promise.all(work).then(() => undefined);
    },
  };
}

export type TableDrafts = ReturnType<typeof createTableDrafts>;

/** The one store of the window. */
export const tableDrafts: TableDrafts = createTableDrafts();
