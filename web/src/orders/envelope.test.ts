import { describe, expect, it, vi } from 'vitest';
import { buildEnvelope, chooseKey, type EnvelopeInput } from './envelope';
import { outboxFacade, kitchenPrinted, type OutboxStore } from './outbox';
import { sha256Hex } from './canonical';

const signer = { passId: 'pass-1', sign: vi.fn(async (text: string) => `sig(${text.length})`) };
const input = (over: Partial<EnvelopeInput> = {}): EnvelopeInput => ({
  kind: 'order.guests',
  payload: { orderId: 'o1', guestCount: 2 },
  display: { staffName: 'Айгерим' },
  opId: 'op-1',
  actor: { membershipId: 'm1', signer },
  now: 0,
  serverOffsetMs: 1500,
  ...over,
});

describe('building an envelope', () => {
  it('matches the shared vector: replacement key, check false', async () => {
    const seen: string[] = [];
    const op = await buildEnvelope(
      input({ check: false, actor: { membershipId: 'm1', signer: { passId: 'p', sign: async (t) => (seen.push(t), 'x') } } }),
    );
    expect(seen[0]).toBe(
      'offline-op|op-1|order.guests|1|till:op-1|1970-01-01T00:00:00.000Z|1970-01-01T00:00:01.500Z|0cecd8065d51be1aa6c981a9d2ffb7b8eefac17bf280750c7cd1e0df44c9857b|check:0',
    );
    expect(op).toMatchObject({
      idempotencyKey: 'till:op-1',
      v: 1,
      entityKeys: ['order:o1'],
      clientTime: 0,
      serverTimeEstimate: 1500,
      createdAt: 0,
      orderId: 'o1',
      shiftId: null,
      check: false,
      approver: null,
      actor: { membershipId: 'm1', passId: 'p', proof: 'x' },
    });
  });

  it('without check the text ends with the digest and the envelope has no check', async () => {
    const texts: string[] = [];
    const op = await buildEnvelope(input({ actor: { membershipId: 'm1', signer: { passId: 'p', sign: async (t) => (texts.push(t), 'x') } } }));
    expect(texts[0]!.endsWith(await sha256Hex('{"guestCount":2,"orderId":"o1"}'))).toBe(true);
    expect('check' in op).toBe(false);
  });

  it('the approver signs the same text as the actor', async () => {
    const texts: string[] = [];
    const op = await buildEnvelope(
      input({
        actor: { membershipId: 'm1', signer: { passId: 'p', sign: async (t) => (texts.push(t), 'a') } },
        approve: async (t) => (texts.push(t), { membershipId: 'boss', passId: 'bp', proof: 'b' }),
      }),
    );
    expect(texts[0]).toBe(texts[1]);
    expect(op.approver).toEqual({ membershipId: 'boss', passId: 'bp', proof: 'b' });
  });

  it('the digest skips undefined members and keeps null ones', async () => {
    const texts: string[] = [];
    await buildEnvelope(
      input({
        payload: { orderId: 'o1', comment: undefined, reason: null },
        actor: { membershipId: 'm1', signer: { passId: 'p', sign: async (t) => (texts.push(t), 'x') } },
      }),
    );
    expect(texts[0]!.split('|')[7]).toBe(await sha256Hex('{"orderId":"o1","reason":null}'));
  });

  it.each([
    ['order.create without payments', { order: { id: 'o9' } }, 'o9', null, ['order:o9']],
    ['order.create with payments', { order: { id: 'o9' }, payments: [{ shiftId: 's1' }] }, 'o9', 's1', ['order:o9']],
    ['payment.refund', { orderId: 'o2', shiftId: 's2' }, 'o2', 's2', ['order:o2']],
    ['shift.movement', { shiftId: 's3' }, null, 's3', ['shift:s3']],
    ['table.open', { order: { id: 'o4' } }, 'o4', null, ['order:o4']],
    ['item.void', { orderId: 'o5' }, 'o5', null, ['order:o5']],
    ['note', { orderId: 'o6' }, null, null, []],
  ])('order and shift of %s', async (name, payload, orderId, shiftId, keys) => {
    const op = await buildEnvelope(input({ kind: name.split(' ')[0]!, payload }));
    expect([op.orderId, op.shiftId, op.entityKeys]).toEqual([orderId, shiftId, keys]);
  });

  it.each([
    ['NaN amount', { payload: { orderId: 'o1', amount: NaN } }],
    ['infinite amount', { payload: { orderId: 'o1', amount: Infinity } }],
    ['bar in opId', { opId: 'op|1' }],
    ['bar in key', { idempotencyKey: 'k|1' }],
  ])('refuses %s with "Неверная операция" and signs nothing', async (_name, over) => {
    const sign = vi.fn(async () => 'x');
    await expect(buildEnvelope(input({ ...over, actor: { membershipId: 'm', signer: { passId: 'p', sign } } }))).rejects.toThrow(
      /^Неверная операция$/,
    );
    expect(sign).not.toHaveBeenCalled();
  });

  it('a failing signer fails the envelope', async () => {
    const sign = async () => {
      throw new Error('Пропуск закрыт: войдите по PIN ещё раз');
    };
    await expect(buildEnvelope(input({ actor: { membershipId: 'm', signer: { passId: 'p', sign } } }))).rejects.toThrow('Пропуск закрыт');
  });

  it.each([
    [undefined, 'till:op'],
    ['', 'till:op'],
    ['K', 'K'],
    ['x'.repeat(200), 'x'.repeat(200)],
    ['x'.repeat(201), 'till:op'],
  ])('key %s chooses %s', (given, chosen) => {
    expect(chooseKey(given, 'op')).toBe(chosen);
  });
});

describe('outbox facade', () => {
  const store = () => {
    const calls: [string, unknown[]][] = [];
    const handler = (name: string) => async (...args: unknown[]) => {
      calls.push([name, args]);
      if (name === 'journalPrinted') return args[0] === 'kitchen:o1:0:st1';
      return null;
    };
    return { calls, store: new Proxy({}, { get: (_t, name: string) => handler(name) }) as unknown as OutboxStore };
  };

  it('issues([]) and release([]) call nothing', async () => {
    const s = store();
    const f = outboxFacade(s.store);
    expect(await f.issues([])).toEqual([]);
    await f.release([], 'x');
    expect(s.calls).toEqual([]);
  });

  it('enqueue passes one print entry as a list and no base as null; apply sends opIds', async () => {
    const s = store();
    const f = outboxFacade(s.store);
    const entry = { key: 'kitchen:o1:0', orderId: 'o1', printedAt: 1, printers: ['p'], ok: true };
    await f.enqueue({ opId: 'a' } as never, { print: entry });
    await f.applyResults([{ opId: 'a' }, { opId: 'b' }], { results: [] });
    await f.list('unsent');
    expect(s.calls).toEqual([
      ['outboxEnqueue', [{ opId: 'a' }, [entry], null]],
      ['outboxApply', [['a', 'b'], { results: [] }]],
      ['outboxList', ['unsent', 200]],
    ]);
  });

  it('kitchen printed check: station key first, then the key without station', async () => {
    const f = outboxFacade(store().store);
    expect(await kitchenPrinted(f, 'o1', 0, 'st1')).toBe(true);
    expect(await kitchenPrinted(f, 'o1', 0, 'st2')).toBe(false);
  });

  it('a journal that cannot be read counts as not printed', async () => {
    const f = outboxFacade({ journalPrinted: async () => Promise.reject(new Error('db')) } as unknown as OutboxStore);
    expect(await f.printed('k')).toBe(false);
  });
});
