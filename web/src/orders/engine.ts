// tillOps: the one place where the window writes orders, payments, refunds, status changes and
// cash movements. Each write goes to the server, or becomes a signed operation in the native
// outbox (while the till is offline, has a backlog or works from an offline pass), or in instant
// mode is applied locally at once and sent by the native side.
import { texts } from '../i18n';
import { NetworkError, OfflineError } from '../native/net-errors';
import type { ServerApi } from '../native/server-api';
import { stableId } from '../native/server-api';
import { withApprover, type Member } from './approval';
import { buildEnvelope, type OpProof } from './envelope';
import { newId as defaultNewId } from './ids';
import {
  OfflineNumberError,
  firstView,
  paymentEntry,
  iso,
  printAndWait,
  printOrderByStation,
  roundTicket,
  splitByStation,
  takeOrderNumber,
  type OfflineNumbers,
  type PrintKitchen,
  type PrinterResult,
  type Station,
} from './offline';
import { paymentSummary, refundablePayments, type OrderPayment, type OrderView } from './records';
import type { OutboxFacade, OutboxRow, PrintEntry, Queued } from './outbox';

export const FALLBACK_DELAYS_MS = [3000, 6000];

/** A round whose kitchen tickets were handed to the printers and whose operation was not stored:
 * the round may be on paper, so the caller keeps its key and sends it again as the same round.
 * The message is the failure's own. */
export class RoundNotQueuedError extends Error {
  override name = 'RoundNotQueuedError';
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
  }
}

export interface WorkContext {
  stations: Station[];
  itemStations: Record<string, string>;
  tillCode: number | null;
  serverOffsetMs: number;
  locationId: string;
  locationName: string;
  currency: string;
  timeZone: string | null;
}

export interface EngineOptions {
  api: ServerApi;
  outbox?: OutboxFacade | null;
  numbers?: OfflineNumbers | null;
  connection: () => { mode: 'online' | 'offline' | 'syncing'; pending: number };
  isLocalSession: () => boolean;
  actor: () => Member | null;
  // Read again for every write (the till code and the clock's offset may change meanwhile).
  context: () => WorkContext | Promise<WorkContext>;
  printKitchen: PrintKitchen;
  instant: () => boolean;
  onLocal?: (kind: string, ms: number) => void;
  onQueued?: (row: OutboxRow) => void;
  printWaitMs?: number;
  fallback?: number[];
  now?: () => number;
  newId?: () => string;
  sleep?: (ms: number) => Promise<void>;
}

type Line = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

interface QueueArgs {
  kind: string;
  payload: Record<string, unknown>;
  extras?: Record<string, unknown>;
  key?: string;
  base?: OrderView | null;
  print?: PrintEntry[];
  approver?: Member | null;
}

const ignore = (f: () => void) => {
  try {
    f();
  } catch {
    /* a listener's failure never fails a stored write */
  }
};

export function createTillOps(o: EngineOptions) {
  const now = o.now ?? Date.now;
  const newId = o.newId ?? defaultNewId;
  const waitMs = o.printWaitMs ?? 2000;
  const delays = o.fallback ?? FALLBACK_DELAYS_MS;
  const sleep = o.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));

  const queueing = () => {
    const c = o.connection();
    return !(c.mode === 'online' && c.pending === 0) || o.isLocalSession();
  };
  const queueBlock = (): string | null => {
    if (!o.outbox) return texts().offline.queueBlock.browser;
    if (!o.actor()?.key) return texts().offline.queueBlock.noPass;
    return null;
  };
  const instantMode = () => o.instant() && queueBlock() === null;
  const assertNoBlock = () => {
    const block = queueBlock();
    if (block) throw new OfflineError(block);
  };

  async function withRetries<T>(call: () => Promise<T>): Promise<T> {
    for (let attempt = 0; ; attempt++) {
      try {
        return await call();
      } catch (e) {
        const retryable = e instanceof NetworkError && !(e instanceof OfflineError);
        if (!retryable || attempt >= delays.length) throw e;
        await sleep(delays[attempt]!);
      }
    }
  }

  async function run<T>(server: () => Promise<T>, local: (() => Promise<T>) | null, instantAllowed: boolean): Promise<T> {
    if (queueing()) {
      if (!local) throw new OfflineError();
      return local();
    }
    if (instantAllowed && local && instantMode()) {
      try {
        return await local();
      } catch (e) {
        if (!(e instanceof OfflineNumberError)) throw e;
        return withRetries(server);
      }
    }
    try {
      return await withRetries(server);
    } catch (e) {
      if (local && e instanceof NetworkError && !(e instanceof OfflineError) && queueBlock() === null) return local();
      throw e;
    }
  }

  const proofOf = async (m: Member, text: string): Promise<OpProof> => {
    if (!m.key) throw new OfflineError(texts().offline.queueBlock.noPass);
    return { membershipId: m.membershipId, passId: m.key.passId, proof: await m.key.sign(text) };
  };

  async function queue(a: QueueArgs): Promise<Queued> {
    assertNoBlock();
    const started = now();
    const actor = o.actor()!;
    const ctx = await o.context();
    const instant = instantMode();
    const display: Record<string, unknown> = {
      staffName: actor.name,
      currency: ctx.currency,
      locationName: ctx.locationName,
      ...a.extras,
      ...(a.approver ? { approverName: a.approver.name } : {}),
    };
    const opId = newId();
    const clientTime = now();
    const outbox = o.outbox!;
    let queued: Queued;
    const handle = actor.key?.handle;
    if (instant && handle && (!a.approver || a.approver.key?.handle)) {
      const ref = (m: Member) => ({ membershipId: m.membershipId, passId: m.key!.passId, handle: m.key!.handle });
      queued = await outbox.submit(
        {
          kind: a.kind,
          payload: a.payload,
          display,
          opId,
          ...(a.key ? { idempotencyKey: a.key } : {}),
          check: false,
          actor: ref(actor),
          approver: a.approver ? ref(a.approver) : null,
          clientTime,
          serverOffsetMs: ctx.serverOffsetMs,
        },
        { print: a.print, base: a.base ?? null },
      );
    } else {
      const approver = a.approver;
      const op = await buildEnvelope({
        kind: a.kind,
        payload: a.payload,
        display,
        opId,
        idempotencyKey: a.key,
        actor: { membershipId: actor.membershipId, signer: actor.key! },
        ...(approver ? { approve: (text: string) => proofOf(approver, text) } : {}),
        now: clientTime,
        serverOffsetMs: ctx.serverOffsetMs,
        ...(instant ? { check: false } : {}),
      });
      queued = await outbox.enqueue(op, { print: a.print, base: a.base ?? null });
    }
    ignore(() => o.onLocal?.(a.kind, now() - started));
    ignore(() => o.onQueued?.(queued.op));
    return queued;
  }

  // Keys of refund requests sent to the server and not answered.
  const unansweredRefunds = new Set<string>();

  const numberFor = async () =>
    takeOrderNumber({ context: await o.context(), now: now(), instant: instantMode(), outbox: o.outbox, numbers: o.numbers });

  const stationOf = (ctx: WorkContext, menuItemId: unknown) =>
    typeof menuItemId === 'string' ? ctx.itemStations[menuItemId] : undefined;

  // ---- the writes ----

  async function createOrder(args: {
    request: Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
    quote: { lines: Line[]; subtotal: number; deliveryFee: number; total: number };
    key: string;
    payments?: { method: string; amount: number; received?: number }[] | null;
    shiftId?: string | null;
    zoneName?: string | null;
  }) {
    const { request, quote, key } = args;
    const payments = args.payments ?? [];
    const parts = payments.map((p) =>
      p.method === 'cash'
        ? { method: p.method, amount: p.amount, received: p.received ?? p.amount }
        : { method: p.method, amount: p.amount },
    );
    const items: Line[] = (request.items ?? []).map((it: Line, i: number) => ({ ...it, id: it.id ?? stableId(key, `line:${i}`) }));
    const body = {
      ...request,
      id: request.id ?? stableId(key, 'order'),
      items,
      ...(parts.length ? { payments: parts } : {}),
    };
    const localAllowed =
      !request.scheduledFor &&
      !request.delivery &&
      quote.lines.length === items.length &&
      (payments.length === 0 || !!args.shiftId);

    const server = async () => {
      const a = await o.api.createOrder(body, key);
      return { order: a.order as OrderView, queued: false, kitchen: null as null | (PrinterResult & { stationName: string | null })[], instant: false };
    };
    const local = async () => {
      assertNoBlock();
      const instant = instantMode();
      const ctx = await o.context();
      const number = await numberFor();
      const stationIds = new Set(ctx.stations.map((s) => s.id));
      const type = request.type ?? 'pickup';
      const isDelivery = type === 'delivery';
      const order: Record<string, unknown> = {
        id: body.id,
        locationId: request.locationId,
        number,
        type,
        items: quote.lines.map((q, i) => {
          const st = stationOf(ctx, q.menuItemId);
          return {
            id: items[i]!.id,
            menuItemId: q.menuItemId,
            name: q.name,
            unitPrice: q.unitPrice,
            qty: q.qty,
            ...(items[i]!.comment ? { comment: items[i]!.comment } : {}),
            modifiers: (q.modifiers ?? []).map((m: Line) => ({
              modifierId: m.modifierId,
              groupName: m.groupName,
              name: m.name,
              priceDelta: m.priceDelta,
              qty: m.qty,
            })),
            total: q.total,
            ...(st && stationIds.has(st) ? { stationId: st } : {}),
          };
        }),
        subtotal: quote.subtotal,
        deliveryFee: isDelivery ? quote.deliveryFee : 0,
        total: isDelivery ? quote.total : quote.subtotal,
        ...(request.comment ? { comment: request.comment } : {}),
        ...(request.manualDelivery ? { delivery: request.manualDelivery } : {}),
        ...(request.customer ? { customer: request.customer } : {}),
      };
      const payload: Record<string, unknown> = { order };
      if (payments.length)
        payload.payments = payments.map((p, i) => ({
          id: stableId(key, `payment:${i}`),
          method: p.method,
          amount: p.amount,
          ...(p.method === 'cash' ? { received: p.received ?? p.amount } : {}),
          shiftId: args.shiftId,
        }));
      const extras = { orderNumber: number, ...(args.zoneName ? { zoneName: args.zoneName } : {}) };
      const view0 = firstView(payload as never, { currency: ctx.currency, zoneName: args.zoneName }, now());
      const groups = await printOrderByStation(o.printKitchen, view0, order.items as Line[] as never, ctx.stations, {
        waitMs: instant ? waitMs : null,
        now,
      });
      const printedGroups = groups.filter((g) => g.results.some((r) => r.ok));
      if (groups.length > 0 && printedGroups.length === groups.length) order.kitchenPrintedAt = iso(printedGroups[0]!.at);
      else {
        const withStation = printedGroups.filter((g) => g.station);
        if (withStation.length) order.kitchenPrinted = withStation.map((g) => ({ stationId: g.station!.id, at: iso(g.at) }));
      }
      const print: PrintEntry[] = instant
        ? []
        : groups
            .filter((g) => g.results.length > 0)
            .map((g) => ({
              key: `kitchen:${body.id}:0${g.station ? `:${g.station.id}` : ''}`,
              orderId: body.id,
              printedAt: g.at,
              printers: g.results.map((r) => r.printerId),
              ok: g.results.some((r) => r.ok),
            }));
      const q = await queue({ kind: 'order.create', payload, extras, key, print });
      const kitchen = groups.flatMap((g) => g.results.map((r) => ({ ...r, stationName: g.station?.name ?? null })));
      return { order: q.view ?? firstView(payload as never, { currency: ctx.currency, zoneName: args.zoneName }, q.op.clientTime), queued: true, kitchen, instant };
    };
    return run(server, localAllowed ? local : null, true);
  }

  // The outbox's view of an order, or null when it has none or cannot be read.
  const storedView = async (orderId: string) => {
    try {
      return (await o.outbox?.view(orderId)) ?? null;
    } catch {
      return null;
    }
  };
  // The order with one more payment entry and its summary counted again: what the order shows
  // once the queued payment applies, when the outbox answers no view of its own.
  const withPayment = (order: OrderView, entry: ReturnType<typeof paymentEntry>): OrderView => {
    const payments = [...order.payments, entry as unknown as OrderPayment];
    return { ...order, payments, payment: paymentSummary(payments, order.total), tillPending: true } as OrderView;
  };

  async function recordPayment(
    order: OrderView,
    part: { method: string; amount: number; received?: number },
    key: string,
    shiftId?: string | null,
  ) {
    const localAllowed = !!shiftId && (!order.table || instantMode());
    const server = async () => {
      const a = await o.api.recordPayment(order.id, part, key);
      return { order: a.order as OrderView, payment: a.payment as OrderPayment | null, replayed: (a as { replayed?: unknown }).replayed === true, queued: false, instant: false };
    };
    const local = async () => {
      const instant = instantMode();
      const id = stableId(key, 'payment');
      const payload = {
        id,
        orderId: order.id,
        shiftId,
        method: part.method,
        amount: part.amount,
        ...(part.method === 'cash' ? { received: part.received ?? part.amount } : {}),
      };
      const q = await queue({ kind: 'payment.record', payload, extras: { orderNumber: order.number }, key, base: order });
      const view = q.view ?? (await storedView(order.id)) ?? withPayment(order, paymentEntry({ ...payload, shiftId: shiftId! }, iso(q.op.clientTime)));
      return { order: view, payment: view.payments.find((p) => p.id === id) ?? null, replayed: false, queued: true, instant };
    };
    return run(server, localAllowed ? local : null, true);
  }

  async function refundOrder(
    order: OrderView,
    body: { reason: string; cancelOrder?: boolean },
    key: string,
    opts: { shiftId?: string | null; actorMayRefund: boolean; approver?: Member | null; approvalId?: string | null },
  ) {
    const localAllowed = queueing() && !!opts.shiftId && !order.table && (opts.actorMayRefund || !!opts.approver);
    const server = async () => {
      try {
        const answer = await o.api.refundOrder(order.id, body, key, opts.approvalId);
        unansweredRefunds.delete(key);
        return { order: answer.order as OrderView, queued: false };
      } catch (e) {
        // A refund that never got an answer may have been applied: its key stays with the server.
        if (e instanceof NetworkError && !(e instanceof OfflineError)) unansweredRefunds.add(key);
        else unansweredRefunds.delete(key);
        throw e;
      }
    };
    const local = async () => {
      // The server may already have returned this money under the request's key; operations
      // under other keys could return it a second time, so the request waits for the server.
      if (unansweredRefunds.has(key)) throw new OfflineError(texts().orders.noConnection);
      assertNoBlock();
      // The outbox's own view knows the refunds already queued: a retry after a partial failure
      // queues only the rest instead of hitting the stored keys again.
      const current = (await o.outbox!.view(order.id)) ?? order;
      let last: OrderView | null = null;
      for (const p of refundablePayments(current.payments)) {
        const q = await queue({
          kind: 'payment.refund',
          payload: { id: stableId(key, `refund:${p.id}`), orderId: order.id, paymentId: p.id, shiftId: opts.shiftId, reason: body.reason },
          extras: { orderNumber: order.number, method: p.method, amount: p.amount },
          key: `${key}:refund:${p.id}`,
          approver: opts.actorMayRefund ? null : opts.approver,
          base: order,
        });
        last = q.view ?? last;
      }
      if (body.cancelOrder) {
        const q = await queue({
          kind: 'order.status',
          payload: { orderId: order.id, status: 'cancelled', reason: body.reason },
          extras: { orderNumber: order.number },
          key: `${key}:cancel`,
          base: order,
        });
        last = q.view ?? last;
      }
      return { order: last ?? order, queued: true };
    };
    return run(server, localAllowed ? local : null, false);
  }

  async function changeStatus(
    order: OrderView,
    status: string,
    reason?: string | null,
    opts: { approvalId?: string | null; approver?: Member | null } = {},
  ) {
    const localAllowed = status !== 'new' && !order.table && (!opts.approvalId || !!opts.approver);
    const server = async () => ({
      order: (await o.api.changeStatus(order.id, status, reason, opts.approvalId)).order as OrderView,
      queued: false,
      instant: false,
    });
    const local = async () => {
      const instant = instantMode();
      const q = await queue({
        kind: 'order.status',
        payload: { orderId: order.id, status, ...(reason ? { reason } : {}) },
        extras: { orderNumber: order.number },
        base: order,
        approver: opts.approver,
      });
      return { order: q.view ?? ({ ...order, status } as OrderView), queued: true, instant };
    };
    return run(server, localAllowed ? local : null, status !== 'cancelled');
  }

  async function shiftMovement(
    shift: { id: string; number?: number },
    movement: { kind: 'deposit' | 'withdrawal'; amount: number; reason: string },
    key: string,
    opts: { approvalId?: string | null; approver?: Member | null } = {},
  ) {
    const localAllowed = !opts.approvalId || !!opts.approver;
    const server = async () => ({ shift: await o.api.shiftMovement(shift.id, movement, key, opts.approvalId), queued: false });
    const local = async () => {
      await queue({
        kind: 'shift.movement',
        payload: { id: stableId(key, 'movement'), shiftId: shift.id, kind: movement.kind, amount: movement.amount, reason: movement.reason.trim() },
        extras: { shiftNumber: shift.number },
        key,
        approver: movement.kind === 'withdrawal' ? opts.approver : null,
      });
      return { shift: null, queued: true };
    };
    return run(server, localAllowed ? local : null, false);
  }

  // ---- table writes: always operations (called only while tablesInstant) ----

  const noView = () => new Error(texts().offline.notAnsweredYet);

  async function tableOpen(a: {
    locationId: string;
    tableId: string;
    tableName: string;
    hallName: string;
    guestCount: number;
    serviceChargePercent?: number | null;
    key: string;
  }): Promise<OrderView> {
    assertNoBlock();
    const number = await numberFor();
    const q = await queue({
      kind: 'table.open',
      payload: { order: { id: stableId(a.key, 'order'), locationId: a.locationId, tableId: a.tableId, number, guestCount: a.guestCount } },
      extras: {
        orderNumber: number,
        tableName: a.tableName,
        hallName: a.hallName,
        waiterMembershipId: o.actor()?.membershipId,
        serviceChargePercent: a.serviceChargePercent ?? null,
      },
      key: a.key,
    });
    if (!q.view) throw noView();
    return q.view;
  }

  async function roundSend(order: OrderView, lines: Line[], key: string, comment?: string | null): Promise<OrderView> {
    assertNoBlock();
    const ctx = await o.context();
    const roundId = stableId(key, 'round');
    const roundNo = 1 + Math.max(0, ...(order.rounds ?? []).map((r) => r.no));
    const groups = splitByStation(lines as never[], ctx.stations);
    const sentAt = now();
    const printed = await Promise.all(
      groups.map((g) =>
        printAndWait(
          o.printKitchen,
          roundTicket(order, { ticketId: newId(), roundId, roundNo, kind: 'order', at: sentAt, comment, ...(g.station ? { station: g.station } : {}) }, g.lines),
          { waitMs, now },
        ).then((r) => ({ ...r, station: g.station })),
      ),
    );
    const kitchenPrinted = printed.filter((p) => p.ok && p.station).map((p) => ({ stationId: p.station!.id, at: iso(p.at) }));
    let q: Queued;
    try {
      q = await queue({
        kind: 'round.send',
        payload: { orderId: order.id, roundId, items: lines, ...(comment ? { comment } : {}), ...(kitchenPrinted.length ? { kitchenPrinted } : {}) },
        extras: { orderNumber: order.number },
        key,
        base: order,
      });
    } catch (e) {
      throw new RoundNotQueuedError(e);
    }
    return q.view ?? order;
  }

  async function orderGuests(order: OrderView, guestCount: number): Promise<OrderView> {
    const q = await queue({ kind: 'order.guests', payload: { orderId: order.id, guestCount }, extras: { orderNumber: order.number }, base: order });
    return q.view ?? order;
  }

  async function orderPrecheck(order: OrderView): Promise<OrderView> {
    const q = await queue({
      kind: 'order.precheck',
      payload: { orderId: order.id, total: order.total },
      extras: { orderNumber: order.number },
      base: order,
    });
    return q.view ?? order;
  }

  async function itemVoid(
    order: OrderView,
    itemId: string,
    v: { quantity?: number | null; reason: string; writeOff?: boolean | null },
    approver: Member | null,
  ): Promise<OrderView> {
    assertNoBlock();
    const line = order.items.find((l) => l.id === itemId);
    if (!line) throw noView();
    const ctx = await o.context();
    const split = v.quantity != null && v.quantity < line.qty ? newId() : null;
    const stationId = line.station?.id ?? stationOf(ctx, line.menuItemId);
    const station = ctx.stations.find((s) => s.id === stationId);
    const roundId = line.roundId ?? order.id;
    const roundNo = order.rounds?.find((r) => r.id === line.roundId)?.no ?? line.roundNo ?? 1;
    const ticket = roundTicket(
      order,
      { ticketId: newId(), roundId, roundNo, kind: 'void', at: now(), voidReason: v.reason, ...(station ? { station } : {}) },
      [{ name: line.name, qty: v.quantity ?? line.qty, comment: line.comment, modifiers: line.modifiers }],
    );
    const printed = await printAndWait(o.printKitchen, ticket, { waitMs, now });
    const q = await queue({
      kind: 'item.void',
      payload: {
        orderId: order.id,
        itemId,
        reason: v.reason,
        ...(v.quantity != null ? { quantity: v.quantity } : {}),
        ...(split ? { splitItemId: split } : {}),
        ...(v.writeOff != null ? { writeOff: v.writeOff } : {}),
        ...(printed.ok ? { kitchenPrintedAt: iso(printed.at) } : {}),
      },
      extras: { orderNumber: order.number },
      base: order,
      approver,
    });
    return q.view ?? order;
  }

  return {
    queueing,
    // The work context (location, its zone, the server clock's offset) the engine writes with.
    context: () => o.context(),
    blockReason: () => (queueing() ? queueBlock() : null),
    tablesInstant: () => instantMode() && o.connection().mode !== 'offline' && !o.isLocalSession(),
    tableOpen,
    roundSend,
    orderGuests,
    orderPrecheck,
    itemVoid: (...a: Parameters<typeof itemVoid>) => withApprover(a[3], () => itemVoid(...a)),
    createOrder,
    recordPayment,
    // An offline approver's pass signs only the one approved action: it is released once the
    // action queued, failed or went to the server.
    refundOrder: (...a: Parameters<typeof refundOrder>) => withApprover(a[3].approver, () => refundOrder(...a)),
    changeStatus: (...a: Parameters<typeof changeStatus>) => withApprover(a[3]?.approver, () => changeStatus(...a)),
    shiftMovement: (...a: Parameters<typeof shiftMovement>) => withApprover(a[3]?.approver, () => shiftMovement(...a)),
  };
}

export type TillOps = ReturnType<typeof createTillOps>;
