// tableBackend: the one door through which the screens of tables read the floor and table orders
// and carry out table actions. The server table service turns each call into one request through
// the server client (the read layer refuses writes and quotes unless the till is plainly online,
// and marks the floor stale after each write; the mirroring client keeps every answered order in
// the local mirror). The instant wrapper, while instant mode lets table actions run as local
// operations, carries out the actions the operations engine supports on this till at once, prices
// rounds from the menu on the till, lays this till's unsent orders over the floor, and makes every
// server-only action wait until the order's own operations have reached the server.
//
// Owns: the wrapper's order memo (the most recently used orders, at most memoLimit of them) and
// last floor (they live as long as the service).
import { texts } from '../i18n';
import { HttpError, NetworkError } from '../native/net-errors';
import { stableId } from '../native/server-api';
import { priceLocally } from '../counter/pricing';
import type { DraftLine } from '../menu/draft';
import type { MenuEntry } from '../menu/model';
import { liveLines, serviceCharge, type OrderView } from '../orders/records';
import type { TillOps } from '../orders/engine';
import type { OutboxFacade } from '../orders/outbox';
import {
  floorView,
  quoteTotals,
  readFloorPlan,
  readRoundQuote,
  readTableCall,
  readTableRequest,
  tableConflictOf,
  tableOrder,
  tableOrderOf,
  type FloorView,
  type QuoteTotals,
  type TableCall,
  type TableOrder,
  type TableRequest,
  type TableSummary,
} from './records';

export interface VoidInput {
  reason: string;
  quantity?: number;
  writeOff?: boolean;
}

export interface TableService {
  floor(): Promise<FloorView>;
  openTable(tableId: string, guestCount: number, key: string): Promise<TableOrder>;
  order(orderId: string): Promise<TableOrder>;
  orderCopy(orderId: string): Promise<TableOrder | null>;
  quote(orderId: string, lines: readonly DraftLine[]): Promise<QuoteTotals>;
  quoteLocal(order: TableOrder, lines: readonly DraftLine[]): QuoteTotals | null;
  sendRound(orderId: string, lines: readonly DraftLine[], key: string): Promise<TableOrder>;
  setGuests(orderId: string, guestCount: number): Promise<TableOrder>;
  precheck(orderId: string, revision: number): Promise<TableOrder>;
  cancelPrecheck(orderId: string, approvalId?: string | null): Promise<TableOrder>;
  move(orderId: string, tableId: string, revision: number, approvalId?: string | null): Promise<TableOrder>;
  takeOver(orderId: string): Promise<TableOrder>;
  voidItem(orderId: string, itemId: string, input: VoidInput, revision: number, approvalId?: string | null): Promise<TableOrder>;
  acceptRequest(requestId: string): Promise<{ request: TableRequest; order: TableOrder | null; changed: boolean }>;
  rejectRequest(requestId: string, body: { reason: string; comment?: string }): Promise<{ request: TableRequest; order: null; changed: boolean }>;
  handleCall(callId: string): Promise<{ call: TableCall; changed: boolean }>;
  cancelEmpty(orderId: string): Promise<void>;
  readonly partialVoid: true;
}

/** What the server table service needs of the server client (the read layer over the mirroring
 * client). */
export interface TableServer {
  floor(locationId: string): Promise<unknown>;
  openTable(tableId: string, guestCount: number, key: string): Promise<unknown>;
  order(orderId: string): Promise<unknown>;
  orderCopy?(orderId: string): Promise<unknown>;
  quoteRound(orderId: string, items: unknown[]): Promise<unknown>;
  sendRound(orderId: string, items: unknown[], key: string): Promise<unknown>;
  tableAction(orderId: string, action: string, body: unknown, approvalId?: string | null): Promise<unknown>;
  acceptTableRequest(requestId: string): Promise<unknown>;
  rejectTableRequest(requestId: string, body: unknown): Promise<unknown>;
  handleTableCall(callId: string): Promise<unknown>;
  changeStatus(orderId: string, status: string, reason?: string | null, approvalId?: string | null): Promise<unknown>;
}

/** A guest's request decided elsewhere: the server answered 409 with already_rejected or
 * already_accepted. */
export class RequestClosed extends Error {
  override name = 'RequestClosed';
  constructor(readonly code: 'already_rejected' | 'already_accepted') {
    super(code === 'already_rejected' ? texts().tables.alreadyRejected : texts().tables.alreadyAccepted);
  }
}

/** A round that cannot be priced on the till; its message is the pricing problem. */
export class PricingProblem extends Error {
  override name = 'PricingProblem';
}

const conflicts = async <T>(call: () => Promise<T>): Promise<T> => {
  try {
    return await call();
  } catch (e) {
    if (e instanceof HttpError && e.status === 409) throw tableConflictOf(e.body, e.message);
    throw e;
  }
};

const requestConflicts = async <T>(call: () => Promise<T>): Promise<T> => {
  try {
    return await call();
  } catch (e) {
    if (e instanceof HttpError && e.status === 409) {
      const code = (e.body as { code?: unknown } | null)?.code;
      if (code === 'already_rejected' || code === 'already_accepted') throw new RequestClosed(code);
    }
    throw e;
  }
};

/** Items of a quote or a round: menu item, quantity, and the modifiers only when there are some. */
export const draftItems = (lines: readonly DraftLine[]) =>
  lines.map((l) => ({
    menuItemId: l.itemId,
    qty: l.qty,
    ...(l.modifiers.length > 0 ? { modifiers: l.modifiers.map((m) => ({ modifierId: m.modifierId, qty: 1 })) } : {}),
  }));

const asView = (v: unknown) => v as OrderView;

export interface ServerTableService extends TableService {
  /** The order as the server client answers it, or null when the answer carries none. */
  orderView(orderId: string): Promise<OrderView | null>;
}

export function serverTableService(api: TableServer, locationId: string): ServerTableService {
  const action = (orderId: string, path: string, body: unknown, approvalId?: string | null) =>
    conflicts(async () => tableOrderOf(await api.tableAction(orderId, path, body, approvalId)));
  return {
    partialVoid: true,
    floor: async () => floorView(readFloorPlan(await api.floor(locationId))),
    openTable: (tableId, guestCount, key) => conflicts(async () => tableOrderOf(await api.openTable(tableId, guestCount, key))),
    order: async (orderId) => tableOrderOf(await api.order(orderId)),
    orderView: async (orderId) => {
      try {
        const o = (await api.order(orderId)) as OrderView | null;
        return o && typeof o.id === 'string' ? o : null;
      } catch (e) {
        // An answer that reads as no order is no order; failures of the request pass.
        if (e instanceof HttpError || e instanceof NetworkError) throw e;
        return null;
      }
    },
    orderCopy: async (orderId) => {
      try {
        const o = (await api.orderCopy?.(orderId)) as OrderView | null | undefined;
        return o && o.table ? tableOrder(o) : null;
      } catch {
        return null;
      }
    },
    quote: (orderId, lines) => conflicts(async () => quoteTotals(readRoundQuote(await api.quoteRound(orderId, draftItems(lines))))),
    quoteLocal: () => null,
    sendRound: (orderId, lines, key) => conflicts(async () => tableOrderOf(await api.sendRound(orderId, draftItems(lines), key))),
    setGuests: (orderId, guestCount) => action(orderId, 'guests', { guestCount }),
    precheck: (orderId, revision) => action(orderId, 'precheck', { revision }),
    cancelPrecheck: (orderId, approvalId) => action(orderId, 'precheck/cancel', {}, approvalId),
    move: (orderId, tableId, revision, approvalId) => action(orderId, 'move', { tableId, revision }, approvalId),
    takeOver: (orderId) => action(orderId, 'take-over', {}),
    voidItem: (orderId, itemId, input, revision, approvalId) =>
      action(
        orderId,
        `items/${itemId}/void`,
        {
          reason: input.reason,
          revision,
          ...(input.quantity !== undefined ? { quantity: input.quantity } : {}),
          ...(input.writeOff !== undefined ? { writeOff: input.writeOff } : {}),
        },
        approvalId,
      ),
    acceptRequest: (requestId) =>
      requestConflicts(async () => {
        const a = ((await api.acceptTableRequest(requestId)) ?? {}) as { order?: unknown; request?: unknown; changed?: unknown };
        const order = a.order ? asView(a.order) : null;
        return { request: readTableRequest(a.request), order: order && order.table ? tableOrder(order) : null, changed: a.changed === true };
      }),
    rejectRequest: (requestId, body) =>
      requestConflicts(async () => {
        const a = ((await api.rejectTableRequest(requestId, body.comment !== undefined ? body : { reason: body.reason })) ?? {}) as { request?: unknown; changed?: unknown };
        return { request: readTableRequest(a.request), order: null, changed: a.changed === true };
      }),
    handleCall: async (callId) => {
      const a = (await api.handleTableCall(callId)) as { call?: unknown; changed?: unknown } | null;
      return { call: readTableCall(a?.call), changed: a?.changed === true };
    },
    cancelEmpty: async (orderId) => {
      await conflicts(() => api.changeStatus(orderId, 'cancelled'));
    },
  };
}

// ---- the instant wrapper ----

export interface TableMenu {
  items: readonly MenuEntry[];
  stoppedModifierIds: ReadonlySet<string>;
  currency: string;
  itemStations: Readonly<Record<string, string>>;
}

export interface InstantOptions {
  tillOps: Pick<TillOps, 'tablesInstant' | 'tableOpen' | 'roundSend' | 'orderGuests' | 'orderPrecheck' | 'itemVoid'>;
  outbox: Pick<OutboxFacade, 'view' | 'unsentOrders'>;
  locationId: string;
  menu: () => TableMenu | null;
  canCorrect: () => boolean;
  waitMs?: number;
  stepMs?: number;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  memoLimit?: number;
}

export const UNSENT_WAIT_MS = 10_000;
/** How many orders the instant wrapper remembers: far more tables than a hall holds open at once,
 * so that a till taking orders all day does not keep every order it ever served. */
export const ORDER_MEMO_LIMIT = 200;
export const UNSENT_STEP_MS = 150;

/** The summary of an order this till knows from its own unsent operations. */
export function localSummary(o: OrderView): TableSummary {
  const rounds = o.rounds ?? [];
  const live = liveLines(o.items);
  return {
    orderId: o.id,
    number: o.number,
    guestCount: o.guestCount ?? 1,
    waiterName: o.waiter?.name ?? null,
    waiterMembershipId: o.waiter?.membershipId ?? null,
    total: o.total,
    due: o.payment.due,
    openedAt: o.createdAt,
    lastRoundAt: rounds.length > 0 ? rounds[rounds.length - 1]!.sentAt : null,
    prechecked: o.prechecked ?? false,
    kitchenProblem: false,
    readyRounds: 0,
    lines: live.slice(0, 6).map((l) => ({ name: l.name, qty: l.qty, roundNo: l.roundNo ?? null })),
    lineCount: live.length,
    pending: true,
  };
}

/** The floor with this till's unsent orders laid over it: an order stands on its table when the
 * table shows no order or shows that same order. */
export function overlayUnsent(floor: FloorView, unsent: readonly OrderView[]): FloorView {
  const open = unsent.filter((o) => o.table && o.status !== 'cancelled' && o.status !== 'picked_up' && o.payment.status !== 'paid');
  if (open.length === 0) return floor;
  return {
    ...floor,
    halls: floor.halls.map((h) => ({
      ...h,
      tables: h.tables.map((t) => {
        const o = open.find((u) => u.table!.id === t.id && (!t.order || t.order.orderId === u.id));
        return o ? { ...t, order: localSummary(o) } : t;
      }),
    })),
  };
}

export function instantTableService(server: ServerTableService, o: InstantOptions): TableService {
  const now = o.now ?? Date.now;
  const sleep = o.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const waitMs = o.waitMs ?? UNSENT_WAIT_MS;
  const stepMs = o.stepMs ?? UNSENT_STEP_MS;
  const memoLimit = o.memoLimit ?? ORDER_MEMO_LIMIT;
  // In the order of last use (a Map keeps insertion order): the first key is the least recent.
  // An order that dropped out is read again from the server when it is needed.
  const memo = new Map<string, OrderView>();
  let lastFloor: FloorView | null = null;
  const instant = () => o.tillOps.tablesInstant();

  const remember = (order: OrderView) => {
    memo.delete(order.id);
    memo.set(order.id, order);
    if (memo.size > memoLimit) memo.delete(memo.keys().next().value!);
    return order;
  };
  const recall = (orderId: string) => {
    const kept = memo.get(orderId);
    if (kept) {
      memo.delete(orderId);
      memo.set(orderId, kept);
    }
    return kept;
  };
  const keep = (t: TableOrder) => {
    remember(t.source);
    return t;
  };
  const local = (view: OrderView) => tableOrder(remember(view));

  const pendingView = async (orderId: string): Promise<OrderView | null> => {
    let v: OrderView | null = null;
    try {
      v = await o.outbox.view(orderId);
    } catch {
      return null;
    }
    return v && v.table && v.tillPending === true ? v : null;
  };

  const baseOrder = async (orderId: string): Promise<OrderView> => {
    const pending = await pendingView(orderId);
    if (pending) return pending;
    const kept = recall(orderId);
    if (kept) return kept;
    const fetched = await server.orderView(orderId);
    if (!fetched) throw new Error(texts().offline.notAnsweredYet);
    return remember(fetched);
  };

  const waitForUnsent = async (orderId: string) => {
    const deadline = now() + waitMs;
    while (await pendingView(orderId)) {
      if (now() >= deadline) throw new Error(texts().offline.notAnsweredYet);
      await sleep(stepMs);
    }
  };

  const priced = (lines: readonly DraftLine[], menu: TableMenu) =>
    priceLocally({ type: 'dine_in', lines, delivery: { zoneId: null } }, menu, { locationId: o.locationId, currency: menu.currency, zones: null });

  const quoteAgainst = (order: Pick<TableOrder, 'subtotal' | 'serviceCharge'>, lines: readonly DraftLine[], menu: TableMenu): QuoteTotals | null => {
    const p = priced(lines, menu);
    if (!p.ok) return null;
    const subtotal = order.subtotal + p.quote.subtotal;
    const percent = order.serviceCharge?.percent ?? null;
    const amount = percent ? serviceCharge(subtotal, percent) : 0;
    return {
      lines: p.quote.lines.map((l) => ({ unitPrice: l.unitPrice, total: l.total })),
      subtotal,
      serviceCharge: percent ? { percent, amount } : null,
      total: subtotal + amount,
    };
  };

  const linesForSending = (lines: readonly DraftLine[], key: string, menu: TableMenu) => {
    const p = priced(lines, menu);
    if (!p.ok) throw new PricingProblem(p.problem);
    return p.quote.lines.map((l, i) => {
      const station = menu.itemStations[l.menuItemId];
      return {
        id: stableId(key, `line:${i}`),
        menuItemId: l.menuItemId,
        name: l.name,
        unitPrice: l.unitPrice,
        qty: l.qty,
        modifiers: l.modifiers,
        total: l.total,
        ...(station ? { stationId: station } : {}),
      };
    });
  };

  const findTable = (floor: FloorView | null, tableId: string) => {
    for (const h of floor?.halls ?? []) {
      const t = h.tables.find((x) => x.id === tableId);
      if (t) return { table: t, hallName: h.name };
    }
    return null;
  };

  return {
    partialVoid: true,
    async floor() {
      const floor = await server.floor();
      lastFloor = floor;
      let unsent: OrderView[] = [];
      try {
        unsent = await o.outbox.unsentOrders(o.locationId);
      } catch {
        unsent = [];
      }
      return overlayUnsent(floor, unsent);
    },
    async openTable(tableId, guestCount, key) {
      if (!instant()) return keep(await server.openTable(tableId, guestCount, key));
      let found = findTable(lastFloor, tableId);
      if (!found) {
        lastFloor = await server.floor();
        found = findTable(lastFloor, tableId);
      }
      if (!found) return keep(await server.openTable(tableId, guestCount, key));
      const view = await o.tillOps.tableOpen({
        locationId: o.locationId,
        tableId,
        tableName: found.table.name,
        hallName: found.hallName,
        guestCount,
        serviceChargePercent: lastFloor?.serviceChargePercent ?? null,
        key,
      });
      return local(view);
    },
    async order(orderId) {
      const pending = await pendingView(orderId);
      if (pending) return local(pending);
      return keep(await server.order(orderId));
    },
    orderCopy: (orderId) => server.orderCopy(orderId),
    async quote(orderId, lines) {
      const menu = o.menu();
      const kept = recall(orderId);
      if (instant() && menu && kept) {
        const q = quoteAgainst(tableOrder(kept), lines, menu);
        if (q) return q;
      }
      return server.quote(orderId, lines);
    },
    quoteLocal(order, lines) {
      const menu = o.menu();
      if (!instant() || !menu) return null;
      return quoteAgainst(order, lines, menu);
    },
    async sendRound(orderId, lines, key) {
      const menu = o.menu();
      if (!instant() || !menu) return keep(await server.sendRound(orderId, lines, key));
      const base = await baseOrder(orderId);
      const items = linesForSending(lines, key, menu);
      return local(await o.tillOps.roundSend(base, items, key));
    },
    async setGuests(orderId, guestCount) {
      if (!instant()) return keep(await server.setGuests(orderId, guestCount));
      return local(await o.tillOps.orderGuests(await baseOrder(orderId), guestCount));
    },
    async precheck(orderId, revision) {
      if (!instant()) return keep(await server.precheck(orderId, revision));
      return local(await o.tillOps.orderPrecheck(await baseOrder(orderId)));
    },
    async cancelPrecheck(orderId, approvalId) {
      await waitForUnsent(orderId);
      return keep(await server.cancelPrecheck(orderId, approvalId));
    },
    async move(orderId, tableId, revision, approvalId) {
      await waitForUnsent(orderId);
      return keep(await server.move(orderId, tableId, revision, approvalId));
    },
    async takeOver(orderId) {
      await waitForUnsent(orderId);
      return keep(await server.takeOver(orderId));
    },
    async voidItem(orderId, itemId, input, revision, approvalId) {
      if (instant() && o.canCorrect() && !approvalId) {
        const base = await baseOrder(orderId);
        return local(await o.tillOps.itemVoid(base, itemId, input, null));
      }
      await waitForUnsent(orderId);
      return keep(await server.voidItem(orderId, itemId, input, revision, approvalId));
    },
    async acceptRequest(requestId) {
      const a = await server.acceptRequest(requestId);
      if (a.order) keep(a.order);
      return a;
    },
    rejectRequest: (requestId, body) => server.rejectRequest(requestId, body),
    handleCall: (callId) => server.handleCall(callId),
    async cancelEmpty(orderId) {
      await waitForUnsent(orderId);
      await server.cancelEmpty(orderId);
    },
  };
}

/** The table service of one location: the server service, wrapped by the instant wrapper when the
 * operations engine and the outbox exist. */
export function tableBackend(api: TableServer, locationId: string, instant?: Omit<InstantOptions, 'locationId'> | null): TableService {
  const server = serverTableService(api, locationId);
  return instant ? instantTableService(server, { ...instant, locationId }) : server;
}
