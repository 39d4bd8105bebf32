// The window's facade over the native outbox, order-number and print-journal commands. It
// exists only inside the till's shell: outside it `createOutbox` answers null, so callers can
// tell that there is no outbox.
import type { NativeApi } from '../native/api';
import type { OrderView } from './records';
import type { OutboxOp } from './envelope';

export interface PrintEntry {
  key: string;
  orderId: string | null;
  printedAt: number;
  printers: string[];
  ok: boolean;
}

export type OutboxState = 'pending' | 'sending' | 'done' | 'issues' | 'held' | 'rejected' | 'blocked' | 'dismissed';

export interface OutboxRow extends Omit<OutboxOp, 'v' | 'check'> {
  seq: number;
  v: number;
  state: OutboxState;
  attempts: number;
  lastError: string | null;
  doneAt: number | null;
  check?: boolean | null;
}

export interface OutboxCounts {
  pending: number;
  oldestPendingAt: number | null;
  errors: number;
  issues: number;
}

export interface SyncIssue {
  opId: string;
  code: string;
  message: string;
  details: unknown;
  createdAt: number;
}

export interface SyncApplied {
  orderIds: string[];
  shiftTouched: boolean;
  confirmed: { kind: string; ms: number }[];
}

export interface Queued {
  op: OutboxRow;
  view: OrderView | null;
}

interface QueueOptions {
  print?: PrintEntry | PrintEntry[];
  base?: OrderView | null;
}

export type OutboxStore = Pick<
  NativeApi['localStore'],
  | 'outboxEnqueue'
  | 'opSubmit'
  | 'numbersTake'
  | 'outboxView'
  | 'outboxUnsentOrders'
  | 'outboxCounts'
  | 'outboxList'
  | 'outboxOfShift'
  | 'outboxIssues'
  | 'outboxClaim'
  | 'outboxRelease'
  | 'outboxResetSending'
  | 'outboxApply'
  | 'outboxRetry'
  | 'outboxDismiss'
  | 'outboxPurge'
  | 'journalPrinted'
  | 'journalPut'
>;

const listOf = (print: QueueOptions['print']) => (print === undefined ? [] : Array.isArray(print) ? print : [print]);

export function outboxFacade(store: OutboxStore) {
  return {
    enqueue: async (op: OutboxOp, o: QueueOptions = {}) =>
      (await store.outboxEnqueue(op, listOf(o.print), o.base ?? null)) as Queued,
    submit: async (submit: unknown, o: QueueOptions = {}) =>
      (await store.opSubmit(submit, listOf(o.print), o.base ?? null)) as Queued,
    reservedNumber: async (day: string, refillAt: number) =>
      (await store.numbersTake(day, refillAt)) as number | null,
    view: async (orderId: string) => (await store.outboxView(orderId)) as OrderView | null,
    unsentOrders: async (locationId: string) => ((await store.outboxUnsentOrders(locationId)) ?? []) as OrderView[],
    counts: async () => (await store.outboxCounts()) as OutboxCounts,
    list: async (tab: 'unsent' | 'errors' | 'issues' | 'sent', limit = 200) =>
      (await store.outboxList(tab, limit)) as OutboxRow[],
    ofShift: async (shiftId: string) => (await store.outboxOfShift(shiftId)) as OutboxRow[],
    issues: async (opIds: string[]) =>
      opIds.length === 0 ? [] : ((await store.outboxIssues(opIds)) as SyncIssue[]),
    claim: async (limit: number) => (await store.outboxClaim(limit)) as OutboxRow[],
    release: async (seqs: number[], error: string) => {
      if (seqs.length > 0) await store.outboxRelease(seqs, error);
    },
    resetSending: async () => {
      await store.outboxResetSending();
    },
    applyResults: async (rows: readonly { opId: string }[], response: unknown) =>
      (await store.outboxApply(
        rows.map((r) => r.opId),
        response,
      )) as SyncApplied,
    retry: async (seqs: number[]) => {
      await store.outboxRetry(seqs);
    },
    dismiss: async (seq: number) => {
      await store.outboxDismiss(seq);
    },
    purge: async () => {
      await store.outboxPurge();
    },
    // A journal that cannot be read counts the key as not printed.
    printed: async (key: string) => {
      try {
        return (await store.journalPrinted(key)) === true;
      } catch {
        return false;
      }
    },
    recordPrint: async (entry: PrintEntry) => {
      await store.journalPut(entry);
    },
  };
}

export type OutboxFacade = ReturnType<typeof outboxFacade>;

export function createOutbox(native: Pick<NativeApi, 'localStore'>, insideShell: boolean): OutboxFacade | null {
  return insideShell ? outboxFacade(native.localStore) : null;
}

// Journal key of a kitchen ticket: round part 0 for a new order, ":<stationId>" for a station.
export const kitchenKey = (orderId: string, round: string | number, stationId?: string | null) =>
  `kitchen:${orderId}:${round}${stationId ? `:${stationId}` : ''}`;

// The printed check of a kitchen job: its station's key when the journal has it, else the key
// without station.
export async function kitchenPrinted(
  outbox: Pick<OutboxFacade, 'printed'>,
  orderId: string,
  round: string | number,
  stationId?: string | null,
): Promise<boolean> {
  if (stationId && (await outbox.printed(kitchenKey(orderId, round, stationId)))) return true;
  return outbox.printed(kitchenKey(orderId, round));
}
