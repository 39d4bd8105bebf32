// MirroringApi: the server client with its order and shift writes followed by local writes. Every
// order a write answers with goes into the local order mirror, and payments, refunds and shift
// writes adjust the cached current shift, so that screens and the offline read layer show the
// new state at once. The caller gets the server's answer at once; the local writes run after it,
// one after another, and their failures are ignored.
import type { ServerApi } from '../native/server-api';
import type { LocalCache, freshnessStamps } from '../native/local-cache';

export function shiftSignal() {
  const listeners: Array<() => void> = [];
  return {
    emit() {
      for (const l of [...listeners]) l();
    },
    subscribe(listener: () => void) {
      listeners.push(listener);
      return () => {
        const i = listeners.indexOf(listener);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
  };
}
export type ShiftSignal = ReturnType<typeof shiftSignal>;

interface ShiftRecord {
  id: string;
  closedAt?: string | null;
  expectedCash?: number;
  revenue?: number;
  [k: string]: unknown;
}
interface ShiftCache {
  shift: ShiftRecord | null;
  lastClosed: unknown;
}
interface Counted {
  id: string;
  kind: string;
  method: string;
  amount: number;
  shiftId?: string | null;
}

export interface MirroringOptions {
  api: ServerApi;
  cache: LocalCache;
  signal: ShiftSignal;
  stamps?: Pick<ReturnType<typeof freshnessStamps>, 'mark'>;
  now?: () => number;
}

export function mirroringApi(o: MirroringOptions): ServerApi {
  const { api, cache, signal } = o;
  const now = o.now ?? Date.now;
  const counted = new Set<string>();
  let chain: Promise<void> = Promise.resolve();
  const later = (work: () => Promise<void>) => {
    chain = chain.then(work).catch(() => {});
  };

  const mirror = (order: unknown) => {
    if (order) later(() => cache.putOrder(order, now()));
  };

  const refreshReport = (shiftId: string) =>
    later(async () => {
      const report = await api.shiftReport(shiftId);
      await cache.putRef('shift_report', report, now());
    });

  const count = (entries: readonly Counted[] | undefined) =>
    later(async () => {
      const fresh = (entries ?? []).filter((p) => !counted.has(p.id));
      if (fresh.length === 0) return;
      const cached = await cache.getRef('current_shift');
      const payload = cached?.payload as ShiftCache | null | undefined;
      const shift = payload?.shift;
      if (!cached || !shift || shift.closedAt) return;
      let revenue = 0;
      let cash = 0;
      for (const p of fresh) {
        if (p.shiftId !== shift.id) continue;
        counted.add(p.id);
        const sign = p.kind === 'refund' ? -1 : 1;
        revenue += sign * p.amount;
        if (p.method === 'cash') cash += sign * p.amount;
      }
      if (revenue === 0 && cash === 0) return;
      const next = {
        ...payload,
        shift: { ...shift, expectedCash: (shift.expectedCash ?? 0) + cash, revenue: (shift.revenue ?? 0) + revenue },
      };
      await cache.putRef('current_shift', next, cached.fetchedAt);
      signal.emit();
      refreshReport(shift.id);
    });

  const setShift = (make: (old: ShiftCache | null) => ShiftCache, report?: unknown) =>
    later(async () => {
      const old = ((await cache.getRef('current_shift'))?.payload as ShiftCache | null | undefined) ?? null;
      const next = make(old);
      const at = now();
      await cache.putRef('current_shift', next, at);
      o.stamps?.mark('shift', { fetchedAt: at, fromCache: false });
      if (report !== undefined) await cache.putRef('shift_report', report, at);
      signal.emit();
      if (next.shift) refreshReport(next.shift.id);
    });

  const payments = (order: unknown) =>
    ((order as { payments?: Counted[] } | null)?.payments ?? []).filter((p) => p.kind === 'payment');

  return {
    ...api,
    createOrder: async (...args) => {
      const a = await api.createOrder(...args);
      mirror(a.order);
      count(payments(a.order));
      return a;
    },
    recordPayment: async (...args) => {
      const a = await api.recordPayment(...args);
      mirror(a.order);
      count([a.payment as Counted]);
      return a;
    },
    refundOrder: async (...args) => {
      const a = await api.refundOrder(...args);
      mirror(a.order);
      count(a.refunds as Counted[]);
      return a;
    },
    changeStatus: async (...args) => {
      const a = await api.changeStatus(...args);
      mirror(a.order);
      return a;
    },
    acceptOrder: async (...args) => {
      const a = await api.acceptOrder(...args);
      mirror(a.order);
      return a;
    },
    rejectOrder: async (...args) => {
      const a = await api.rejectOrder(...args);
      mirror(a.order);
      return a;
    },
    acceptTableRequest: async (...args) => {
      const a = await api.acceptTableRequest(...args);
      mirror(a.order);
      return a;
    },
    openTable: async (...args) => {
      const a = await api.openTable(...args);
      mirror(a);
      return a;
    },
    sendRound: async (...args) => {
      const a = await api.sendRound(...args);
      mirror(a);
      return a;
    },
    tableAction: async (...args) => {
      const a = await api.tableAction(...args);
      mirror(a);
      return a;
    },
    openShift: async (...args) => {
      const shift = await api.openShift(...args);
      setShift((old) => ({ shift: shift as ShiftRecord, lastClosed: old?.lastClosed ?? null }));
      return shift;
    },
    shiftMovement: async (...args) => {
      const shift = await api.shiftMovement(...args);
      setShift((old) => ({ shift: shift as ShiftRecord, lastClosed: old?.lastClosed ?? null }));
      return shift;
    },
    closeShift: async (...args) => {
      const a = (await api.closeShift(...args)) as { shift?: Record<string, unknown>; report?: unknown } | null;
      const closed = a?.shift;
      const summary =
        closed && closed.closedAt != null && closed.countedCash != null && closed.cashDiff != null
          ? {
              id: closed.id,
              number: closed.number,
              closedAt: closed.closedAt,
              countedCash: closed.countedCash,
              cashDiff: closed.cashDiff,
            }
          : undefined;
      setShift((old) => ({ shift: null, lastClosed: summary ?? old?.lastClosed ?? null }), a?.report);
      return a;
    },
  };
}
