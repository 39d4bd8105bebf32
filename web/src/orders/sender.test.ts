import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { HttpError, NetworkError } from '../native/net-errors';
import { applyLanguage } from '../i18n';
import { batchOp, createOutboxSender, type SenderOptions } from './sender';
import type { OutboxFacade, OutboxRow } from './outbox';

const row = (seq: number, over: Partial<OutboxRow> = {}): OutboxRow =>
  ({
    seq,
    opId: `op-${seq}`,
    idempotencyKey: `till:op-${seq}`,
    kind: 'order.guests',
    v: 1,
    entityKeys: [],
    payload: { orderId: 'o', guestCount: 2 },
    display: {},
    actor: { membershipId: 'm', passId: 'p', proof: 'x'.repeat(43) },
    approver: null,
    clientTime: 0,
    serverTimeEstimate: 0,
    createdAt: 0,
    orderId: null,
    shiftId: null,
    state: 'pending',
    attempts: 0,
    lastError: null,
    doneAt: null,
    ...over,
  }) as OutboxRow;

// A small outbox with the native store's claim, release and apply rules.
function store(count: number) {
  const rows = Array.from({ length: count }, (_, i) => row(i + 1));
  const releaseFails = { next: false };
  const outbox = {
    counts: vi.fn(async () => {
      const p = rows.filter((r) => r.state === 'pending' || r.state === 'sending');
      return { pending: p.length, oldestPendingAt: p.length ? 0 : null, errors: 0, issues: 0 };
    }),
    claim: vi.fn(async (limit: number) => {
      const got = rows.filter((r) => r.state === 'pending').slice(0, limit);
      for (const r of got) r.state = 'sending';
      return got.map((r) => ({ ...r }));
    }),
    release: vi.fn(async (seqs: number[], error: string) => {
      if (releaseFails.next) {
        releaseFails.next = false;
        throw new Error('db busy');
      }
      for (const r of rows) if (seqs.includes(r.seq)) Object.assign(r, { state: 'pending', lastError: error });
    }),
    resetSending: vi.fn(async () => {
      for (const r of rows) if (r.state === 'sending') r.state = 'pending';
    }),
    applyResults: vi.fn(async (sent: OutboxRow[], answer: { results: { opId: string; status: string }[] }) => {
      for (const res of answer.results) {
        const r = rows.find((x) => x.opId === res.opId)!;
        r.state = res.status === 'held' ? 'pending' : 'done';
      }
      return { orderIds: [], shiftTouched: false, confirmed: sent.map((s) => ({ kind: s.kind, ms: 1 })) };
    }),
  } as unknown as OutboxFacade;
  return { rows, outbox, releaseFails };
}

const answerFor = (status = 'applied') => async (batch: unknown) => ({
  results: (batch as { ops: { opId: string }[] }).ops.map((op) => ({
    opId: op.opId,
    status,
    issues: [],
    rejection: null,
    order: null,
    shift: null,
  })),
  processed: (batch as { ops: unknown[] }).ops.length,
  serverTime: '2026-12-14T10:00:00.000Z',
});

function sender(s: ReturnType<typeof store>, over: Partial<SenderOptions> = {}) {
  const mode = { v: 'online' as 'online' | 'offline' | 'syncing' };
  const pending: number[] = [];
  const errors: (string | null)[] = [];
  const send = vi.fn(answerFor());
  const x = createOutboxSender({
    outbox: s.outbox,
    send,
    connection: { mode: () => mode.v, setPending: (p) => pending.push(p) },
    serverOffsetMs: async () => 1000,
    appVersion: 'desktop 1.0.0',
    onError: (t) => errors.push(t),
    now: () => 0,
    ...over,
  });
  return { x, send: (over.send as typeof send | undefined) ?? send, mode, pending, errors };
}

describe('outbox sender passes', () => {
  it('120 pending rows go in three batches in one drain, then empty', async () => {
    const s = store(120);
    const h = sender(s);
    expect(await h.x.flush()).toBe('empty');
    expect(h.send.mock.calls.map(([b]) => (b as { ops: unknown[] }).ops.length)).toEqual([50, 50, 20]);
    expect(h.pending.at(-1)).toBe(0);
    const first = h.send.mock.calls[0]![0] as Record<string, unknown>;
    expect(first).toMatchObject({
      deviceTime: '1970-01-01T00:00:00.000Z',
      serverTimeEstimate: '1970-01-01T00:00:01.000Z',
      appVersion: 'desktop 1.0.0',
      capabilities: ['held'],
    });
  });

  it('an empty outbox claims nothing and sends nothing', async () => {
    const s = store(0);
    const h = sender(s);
    expect(await h.x.pass()).toBe('empty');
    expect(s.outbox.claim).not.toHaveBeenCalled();
  });

  it('offline with pending rows: no claim, failed', async () => {
    const s = store(3);
    const h = sender(s);
    h.mode.v = 'offline';
    expect(await h.x.pass()).toBe('failed');
    expect(s.outbox.claim).not.toHaveBeenCalled();
  });

  it('all rows held back: stalled', async () => {
    const s = store(2);
    const h = sender(s, { send: vi.fn(answerFor('held')) });
    expect(await h.x.flush()).toBe('stalled');
  });

  it.each([
    ['unreachable', new NetworkError('Сервер недоступен (503)'), 'Сервер недоступен (503)', 'failed'],
    ['not supported', new HttpError('nf', 404, undefined, null), 'Сервер ещё не принимает операции, сделанные без связи — они сохранены на кассе.', 'failed'],
    ['unauthorized', new HttpError('u', 401, undefined, null), 'Сервер не узнал кассу (привязка отозвана) — операции сохранены на кассе и уйдут после новой привязки.', 'stopped'],
    ['unauthorized in Kazakh', new HttpError('u', 401, undefined, null), 'Сервер кассаны танымады (касса ажыратылған) — операциялар кассада сақталды, касса қайта қосылғаннан кейін жіберіледі.', 'stopped', 'kk'],
  ])('%s: rows back to pending with the text', async (_name, error, text, outcome, language?: string) => {
    applyLanguage(language === 'kk' ? 'kk' : 'ru');
    onTestFinished(() => applyLanguage('ru'));
    const s = store(2);
    const h = sender(s, { send: vi.fn(async () => Promise.reject(error)) });
    expect(await h.x.pass()).toBe(outcome);
    expect(s.rows.map((r) => [r.state, r.lastError])).toEqual([
      ['pending', text],
      ['pending', text],
    ]);
    expect(h.errors.at(-1)).toBe(text);
  });

  it('after a 401 nothing more is sent until resume', async () => {
    const s = store(2);
    const send = vi.fn(async () => Promise.reject(new HttpError('u', 401, undefined, null)));
    const h = sender(s, { send });
    await h.x.pass();
    expect(await h.x.pass()).toBe('stopped');
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('an answer that is not a sync result fails the send', async () => {
    const s = store(1);
    const h = sender(s, { send: vi.fn(async () => ({ results: 'x' })) });
    expect(await h.x.pass()).toBe('failed');
    expect(s.rows[0]!.state).toBe('pending');
    expect(s.outbox.applyResults).not.toHaveBeenCalled();
  });

  it('rows left sending by a failed release are put back before the next claim', async () => {
    const s = store(2);
    let fail = true;
    const send = vi.fn(async (b: unknown) => (fail ? Promise.reject(new NetworkError('down')) : answerFor()(b)));
    const h = sender(s, { send });
    s.releaseFails.next = true;
    expect(await h.x.pass()).toBe('failed');
    expect(s.rows.map((r) => r.state)).toEqual(['sending', 'sending']);
    fail = false;
    expect(await h.x.flush()).toBe('empty');
    expect(s.rows.map((r) => r.state)).toEqual(['done', 'done']);
  });
});

describe('batch operations', () => {
  it.each([
    ['no approver, check null', row(1, { check: null }), { approver: false, check: false }],
    ['approver and check false', row(2, { approver: { membershipId: 'b', passId: 'q', proof: 'y'.repeat(43) }, check: false }), { approver: true, check: true }],
  ])('%s', (_name, r, has) => {
    const op = batchOp(r);
    expect(['approver' in op, 'check' in op]).toEqual([has.approver, has.check]);
    expect(op.clientTime).toBe('1970-01-01T00:00:00.000Z');
  });

  it('a long app version is cut to 40 characters', async () => {
    const s = store(1);
    const h = sender(s, { appVersion: 'v'.repeat(60) });
    await h.x.pass();
    expect((h.send.mock.calls[0]![0] as { appVersion: string }).appVersion).toHaveLength(40);
  });
});

describe('the send loop', () => {
  it('backs off 2 s, 4 s ... while failing, waits 30 s when empty, and wake cuts a wait short', async () => {
    const s = store(1);
    const waits: number[] = [];
    let release: () => void = () => {};
    const sleep = vi.fn(
      (ms: number, signal: AbortSignal) =>
        new Promise<void>((r) => {
          waits.push(ms);
          release = r;
          signal.addEventListener('abort', () => r());
        }),
    );
    let down = true;
    const send = vi.fn(async (b: unknown) => (down ? Promise.reject(new NetworkError('down')) : answerFor()(b)));
    const h = sender(s, { sleep, send });
    void h.x.start();
    const tick = () => new Promise((r) => setTimeout(r, 0));
    await tick();
    release();
    await tick();
    expect(waits).toEqual([2000, 4000]);
    down = false;
    h.x.wake();
    await tick();
    await tick();
    expect(s.rows[0]!.state).toBe('done');
    expect(waits.at(-1)).toBe(30_000);
    expect(s.outbox.resetSending).toHaveBeenCalled();
    h.x.stop();
  });
});
