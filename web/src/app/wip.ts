// wip: each member's unfinished counter order and counter-order payment on this till, kept in the
// meta value work_in_progress (a JSON object by membership id) so that it survives lock, logout
// and restart. The meta value is the only copy; changes run one after another.
import { serialQueue } from '../native/queue';
import type { LocalCache } from '../native/local-cache';

export const WIP_KEY = 'work_in_progress';

export interface PendingPayment {
  method?: string;
  amount: number;
  [k: string]: unknown;
}

export interface WorkInProgressEntry {
  membershipId: string;
  name: string;
  savedAt: number;
  cart: unknown | null;
  payment: { draft?: unknown; pending: PendingPayment[] } | null;
}

const worthKeeping = (e: WorkInProgressEntry) => e.cart !== null || e.payment !== null;

// The money taken in an entry: the sum of its pending payments.
export function takenIn(e: WorkInProgressEntry): number {
  return (e.payment?.pending ?? []).reduce((sum, p) => sum + (typeof p.amount === 'number' ? p.amount : 0), 0);
}

function readAll(text: string | null): Record<string, WorkInProgressEntry> {
  if (text === null) return {};
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, WorkInProgressEntry>) : {};
  } catch {
    return {};
  }
}

export function createWip(cache: LocalCache) {
  const queue = serialQueue();
  const change = (apply: (all: Record<string, WorkInProgressEntry>) => void) =>
    queue(async () => {
      const all = readAll(await cache.getMeta(WIP_KEY));
      apply(all);
      await cache.setMeta({ [WIP_KEY]: Object.keys(all).length === 0 ? null : JSON.stringify(all) });
    });
  const read = () => queue(async () => readAll(await cache.getMeta(WIP_KEY)));
  return {
    load: async (membershipId: string) => (await read())[membershipId] ?? null,
    save: (entry: WorkInProgressEntry) =>
      change((all) => {
        if (worthKeeping(entry)) all[entry.membershipId] = entry;
        else delete all[entry.membershipId];
      }),
    clear: (membershipId: string) =>
      change((all) => {
        delete all[membershipId];
      }),
    all: async () => Object.values(await read()),
  };
}

export type Wip = ReturnType<typeof createWip>;
