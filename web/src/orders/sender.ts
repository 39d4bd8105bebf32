// OutboxSender: sends the outbox from the window when the settings give the sync to the window
// instead of the native sync engine. It claims the oldest pending operations in batches of 50,
// posts them to the server, hands the per-operation results back to the native store and keeps
// the connection tracker's pending count current.
import { z } from 'zod';
import { texts } from '../i18n';
import { HttpError } from '../native/net-errors';
import { iso } from './offline';
import { readOrderView } from './records';
import type { OutboxCounts, OutboxFacade, OutboxRow, SyncApplied } from './outbox';

export const BATCH_SIZE = 50;
export const IDLE_WAIT_MS = 30_000;
export const BACKOFF_MS = [2000, 4000, 8000, 16000, 32000, 60000];

export type PassOutcome = 'stopped' | 'empty' | 'failed' | 'progress' | 'stalled';

const syncResultForm = z.object({
  results: z.array(
    z.object({
      opId: z.string(),
      status: z.enum(['applied', 'applied_with_issues', 'replayed', 'rejected', 'held']),
      issues: z.array(z.object({ code: z.string(), message: z.string(), details: z.record(z.string(), z.unknown()).nullable() })),
      rejection: z.object({ code: z.string(), message: z.string() }).nullable(),
      hold: z.object({ code: z.string(), message: z.string() }).nullish(),
      order: z
        .unknown()
        .refine((v) => v === null || readOrderView(v) !== null, 'order')
        .nullable(),
      shift: z.looseObject({}).nullable(),
    }),
  ),
  processed: z.number().int().nonnegative(),
  serverTime: z.string(),
});

export interface SenderOptions {
  outbox: OutboxFacade;
  send: (batch: unknown) => Promise<unknown>;
  connection: {
    mode: () => 'online' | 'offline' | 'syncing';
    setPending: (pending: number, oldestPendingAt: number | null) => void;
  };
  serverOffsetMs: () => Promise<number>;
  appVersion?: string | null;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
  onCounts?: (counts: OutboxCounts) => void;
  onApplied?: (applied: SyncApplied) => void;
  onError?: (text: string | null) => void;
  onUnauthorized?: () => void;
  now?: () => number;
}

const defaultSleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    if (signal.aborted) return resolve();
    const t = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(t);
      resolve();
    });
  });

export function batchOp(row: OutboxRow) {
  return {
    opId: row.opId,
    seq: row.seq,
    idempotencyKey: row.idempotencyKey,
    kind: row.kind,
    v: row.v,
    clientTime: iso(row.clientTime),
    serverTimeEstimate: iso(row.serverTimeEstimate),
    actor: row.actor,
    ...(row.approver ? { approver: row.approver } : {}),
    ...(typeof row.check === 'boolean' ? { check: row.check } : {}),
    payload: row.payload,
  };
}

export function createOutboxSender(o: SenderOptions) {
  const now = o.now ?? Date.now;
  const sleep = o.sleep ?? defaultSleep;
  let halted = false;
  let stopped = false;
  let failures = 0;
  let waking = new AbortController();
  let draining: Promise<PassOutcome> | null = null;
  // Rows whose release failed are still marked sending: put them back before the next claim.
  let resetNeeded = false;

  const refreshCounts = async () => {
    const counts = await o.outbox.counts();
    o.connection.setPending(counts.pending, counts.oldestPendingAt);
    o.onCounts?.(counts);
    return counts;
  };

  const failureText = (e: unknown) => {
    if (e instanceof HttpError && e.status === 401) return texts().offline.sync.unauthorized;
    if (e instanceof HttpError && e.status === 404) return texts().offline.sync.notSupported;
    return e instanceof Error ? e.message : String(e);
  };

  async function pass(): Promise<PassOutcome> {
    if (halted) return 'stopped';
    const before = await refreshCounts();
    if (before.pending === 0) return 'empty';
    if (o.connection.mode() === 'offline') return 'failed';
    if (resetNeeded) {
      await o.outbox.resetSending();
      resetNeeded = false;
    }
    const rows = await o.outbox.claim(BATCH_SIZE);
    if (rows.length === 0) return 'empty';
    const offset = await o.serverOffsetMs().catch(() => 0);
    const t = now();
    try {
      const answer = syncResultForm.parse(
        await o.send({
          deviceTime: iso(t),
          serverTimeEstimate: iso(t + offset),
          ...(o.appVersion ? { appVersion: o.appVersion.slice(0, 40) } : {}),
          capabilities: ['held'],
          ops: rows.map(batchOp),
        }),
      );
      const applied = await o.outbox.applyResults(rows, answer);
      o.onApplied?.(applied);
      const after = await refreshCounts();
      o.onError?.(null);
      return after.pending < before.pending ? 'progress' : 'stalled';
    } catch (e) {
      const text = failureText(e);
      if (e instanceof HttpError && e.status === 401) {
        halted = true;
        o.onUnauthorized?.();
      }
      try {
        await o.outbox.release(
          rows.map((r) => r.seq),
          text,
        );
      } catch {
        resetNeeded = true;
      }
      await refreshCounts().catch(() => undefined);
      o.onError?.(text);
      return halted ? 'stopped' : 'failed';
    }
  }

  const drain = (): Promise<PassOutcome> => {
    if (draining) return draining;
    draining = (async () => {
      for (;;) {
        const outcome = await pass();
        if (outcome === 'progress' || outcome === 'empty') failures = 0;
        if (outcome !== 'progress') return outcome;
      }
    })().finally(() => {
      draining = null;
    });
    return draining;
  };

  const cut = () => {
    waking.abort();
    waking = new AbortController();
  };

  async function loop() {
    await o.outbox.resetSending().catch(() => undefined);
    while (!stopped) {
      let outcome: PassOutcome;
      try {
        outcome = await drain();
      } catch (e) {
        o.onError?.(e instanceof Error ? e.message : String(e));
        outcome = 'failed';
      }
      if (stopped) return;
      let wait = IDLE_WAIT_MS;
      if (outcome === 'failed' || outcome === 'stalled') {
        wait = BACKOFF_MS[Math.min(failures, BACKOFF_MS.length - 1)]!;
        failures += 1;
      }
      await sleep(wait, waking.signal);
    }
  }

  let running: Promise<void> | null = null;
  return {
    start: () => {
      running ??= loop();
      return running;
    },
    wake: () => {
      failures = 0;
      cut();
    },
    flush: drain,
    refreshCounts,
    resume: () => {
      halted = false;
      cut();
    },
    stop: () => {
      stopped = true;
      cut();
    },
    pass,
  };
}

export type OutboxSender = ReturnType<typeof createOutboxSender>;
