// The unsent export written before a forced unpair: its exact text, each operation once, and
// nothing but the members of an outbox row and a work-in-progress entry.
import { describe, expect, it } from 'vitest';
import type { WorkInProgressEntry } from '../app/wip';
import type { OutboxRow } from '../orders/outbox';
import { saveUnsentExport, unsentExportText } from './unsent-export';

// A row as a store might hand it, with things that must never reach Downloads beside its members.
const row = (seq: number, state: string, extra: Record<string, unknown> = {}) =>
  ({
    seq,
    opId: `op-${seq}`,
    idempotencyKey: `till:key-${seq}`,
    kind: 'payment.record',
    v: 1,
    entityKeys: [`order:o${seq}`],
    payload: { amount: 1000 * seq, method: 'cash' },
    display: { orderNumber: 3000 + seq },
    actor: { membershipId: 'm1', passId: 'p1', proof: `proof-${seq}`, handle: 'secret-handle' },
    approver: null,
    clientTime: 1_700_000_000_000 + seq,
    serverTimeEstimate: 1_700_000_000_000 + seq,
    state,
    attempts: 1,
    lastError: state === 'pending' ? null : 'Сервер не принял операцию',
    createdAt: 1_700_000_000_000 + seq,
    doneAt: null,
    orderId: `o${seq}`,
    shiftId: null,
    token: 'device-token',
    pin: '735194',
    ...extra,
  }) as unknown as OutboxRow;

const entry = (membershipId: string, amounts: number[], extra: Record<string, unknown> = {}) =>
  ({
    membershipId,
    name: `Кассир ${membershipId}`,
    savedAt: 1_700_000_000_500,
    cart: null,
    payment: amounts.length ? { pending: amounts.map((amount) => ({ method: 'cash', amount })) } : null,
    ...extra,
  }) as WorkInProgressEntry;

describe('the unsent export', () => {
  it('writes unsent then refused rows, each seq once, members only, and the paid orders', () => {
    const text = unsentExportText({
      deviceId: 'dev-1',
      savedAt: Date.UTC(2026, 2, 1, 10, 0, 0, 5),
      // Row 2 was refused between the two reads: it shows in both.
      unsent: [row(1, 'pending'), row(2, 'pending')],
      errors: [row(2, 'rejected'), row(3, 'blocked', { approver: { membershipId: 'm9', passId: 'p9', proof: 'ap', pin: '864209' } })],
      work: [entry('m1', [150000, 50000], { pinHash: 'x' }), entry('m2', []), entry('m3', [0])],
    });
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['kind', 'version', 'appVersion', 'deviceId', 'savedAt', 'operations', 'unfinishedOrders']);
    expect(parsed).toMatchObject({ kind: 'velmor-revor-unsent', version: 1, appVersion: 'desktop 1.0.0', deviceId: 'dev-1', savedAt: '2026-03-01T10:00:00.005Z' });
    expect(parsed.operations.map((r: OutboxRow) => [r.seq, r.state])).toEqual([
      [1, 'pending'],
      [2, 'rejected'],
      [3, 'blocked'],
    ]);
    expect(Object.keys(parsed.operations[0])).toEqual([
      'seq', 'opId', 'idempotencyKey', 'kind', 'v', 'entityKeys', 'payload', 'display', 'actor', 'approver',
      'clientTime', 'serverTimeEstimate', 'state', 'attempts', 'lastError', 'createdAt', 'doneAt', 'orderId', 'shiftId',
    ]);
    expect(parsed.operations[0].actor).toEqual({ membershipId: 'm1', passId: 'p1', proof: 'proof-1' });
    expect(parsed.operations[2].approver).toEqual({ membershipId: 'm9', passId: 'p9', proof: 'ap' });
    expect(parsed.unfinishedOrders).toEqual([
      { membershipId: 'm1', name: 'Кассир m1', savedAt: 1_700_000_000_500, cart: null, payment: { pending: [{ method: 'cash', amount: 150000 }, { method: 'cash', amount: 50000 }] } },
    ]);
    for (const secret of ['device-token', 'secret-handle', '735194', '864209', 'pinHash']) expect(text).not.toContain(secret);
    // Indented by two spaces.
    expect(text.split('\n')[1]).toBe('  "kind": "velmor-revor-unsent",');
  });

  it('without an outbox or a device id: no operations, deviceId null; it saves as "unsent"', async () => {
    const saved: Array<[string, string]> = [];
    const path = await saveUnsentExport({
      outbox: null,
      wip: { all: async () => [] },
      getMeta: async () => {
        throw new Error('Местная база не открылась');
      },
      fileSave: async (what, content) => {
        saved.push([what, content]);
        return '/home/k/Downloads/velmor-revor-unsent-20260301-1000.json';
      },
      now: () => Date.UTC(2026, 2, 1, 10),
    });
    expect(path).toBe('/home/k/Downloads/velmor-revor-unsent-20260301-1000.json');
    expect(saved[0]![0]).toBe('unsent');
    expect(JSON.parse(saved[0]![1])).toMatchObject({ deviceId: null, operations: [], unfinishedOrders: [] });
  });

  it('a failed read saves nothing', async () => {
    let saved = false;
    const attempt = saveUnsentExport({
      outbox: { list: async () => Promise.reject(new Error('Запрос к местной базе прерван')) },
      wip: { all: async () => [] },
      getMeta: async () => 'dev-1',
      fileSave: async () => {
        saved = true;
        return '';
      },
      now: Date.now,
    });
    await expect(attempt).rejects.toThrow('Запрос к местной базе прерван');
    expect(saved).toBe(false);
  });
});
