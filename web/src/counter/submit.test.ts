import { describe, expect, it } from 'vitest';
import { HttpError, NetworkError } from '../native/net-errors';
import type { CreateOrderRequest } from './draft';
import type { LocalPrice, OrderQuote } from './pricing';
import { pressSubmit, type CreateResult, type PressInput } from './submit';
import { SubmitKey } from './submit-key';

const request = (qty: number): CreateOrderRequest => ({ locationId: 'loc', type: 'pickup', source: 'pos', items: [{ menuItemId: 'soup', qty }], customer: { phone: '87011234567' } });
const quoteOf = (total: number): OrderQuote => ({
  locationId: 'loc',
  type: 'pickup',
  currency: 'KZT',
  lines: [{ menuItemId: 'soup', name: 'Лагман', qty: 1, unitPrice: total, total, modifiers: [] }],
  subtotal: total,
  deliveryFee: 0,
  total,
});
const created: CreateResult = { order: { number: 5 }, queued: false, instant: false, kitchen: null };

// A press with a counting key maker; `server` answers each creation in turn.
function rig(server: Array<CreateResult | Error>, read: () => Promise<unknown> = async () => ({ id: 'x' })) {
  let n = 0;
  const submitKey = new SubmitKey(() => `till:${++n}`);
  const sent: Array<{ key: string; quote: OrderQuote }> = [];
  const reads: string[] = [];
  const press = (over: Partial<PressInput> = {}) =>
    pressSubmit({
      request: request(1),
      quote: quoteOf(1500),
      priceNow: null,
      unclear: null,
      submitKey,
      readOrder: async (id) => {
        reads.push(id);
        return read();
      },
      createOrder: async (a) => {
        sent.push({ key: a.key, quote: a.quote });
        const next = server.shift()!;
        if (next instanceof Error) throw next;
        return next;
      },
      pay: null,
      zoneName: null,
      orderIdOf: (key) => `order-of-${key}`,
      ...over,
    });
  return { press, sent, reads };
}

describe('pressSubmit', () => {
  it('repeats an unanswered request under the same key and keeps the attempt', async () => {
    const r = rig([new NetworkError('503'), created]);
    const first = await r.press();
    expect(first).toEqual({
      kind: 'kept',
      message: 'Нет связи — неизвестно, дошёл ли заказ. Нажмите кнопку ещё раз, когда связь вернётся: второй заказ не появится.',
      unclear: { key: 'till:1', orderId: 'order-of-till:1', fingerprint: JSON.stringify(request(1)) },
    });
    const second = await r.press({ unclear: first.kind === 'kept' ? first.unclear! : null });
    expect(second).toEqual({ kind: 'sent', result: created });
    expect(r.sent.map((s) => s.key)).toEqual(['till:1', 'till:1']);
    expect(r.reads).toEqual([]);
  });

  it('keeps a refusal without an attempt, and the same key for the same request', async () => {
    const refusal = new HttpError('x', 422, undefined, { statusCode: 422, code: 'item_stopped', message: 'Лагман на стопе', details: {} });
    const r = rig([refusal, created]);
    expect(await r.press()).toEqual({ kind: 'kept', message: 'Лагман на стопе' });
    await r.press();
    expect(r.sent.map((s) => s.key)).toEqual(['till:1', 'till:1']);
  });

  // A changed draft after an unclear attempt first asks whether that attempt made the order.
  const unclear = { key: 'till:old', orderId: 'order-old', fingerprint: JSON.stringify(request(1)) };
  it.each([
    ['found: that order is the result, nothing new is sent', async () => ({ id: 'order-old', number: 9 }), 'sent', 0],
    ['404: a new key for the new request', async () => Promise.reject(new HttpError('x', 404, undefined, null)), 'sent', 1],
    ['no answer: the same text, nothing sent', async () => Promise.reject(new NetworkError('x')), 'kept', 0],
  ] as const)('%s', async (_case, read, kind, creations) => {
    const r = rig([created], read);
    const outcome = await r.press({ request: request(2), unclear });
    expect(outcome.kind).toBe(kind);
    expect(r.reads).toEqual(['order-old']);
    expect(r.sent.length).toBe(creations);
    if (creations) expect(r.sent[0]!.key).toBe('till:1');
    if (kind === 'sent' && creations === 0) expect(outcome).toEqual({ kind: 'sent', result: { order: { id: 'order-old', number: 9 }, queued: false, instant: false, kitchen: null } });
    if (kind === 'kept') expect((outcome as { message: string }).message).toMatch(/^Нет связи — неизвестно/);
  });

  it('takes over the key of an unclear attempt kept with a restored draft', async () => {
    const r = rig([created]);
    await r.press({ unclear });
    expect(r.sent.map((s) => s.key)).toEqual(['till:old']);
  });

  it('sends a fresh till price under local pricing, and nothing when it refuses', async () => {
    const fresh: LocalPrice = { ok: true, quote: quoteOf(1700) };
    const r = rig([created]);
    await r.press({ priceNow: () => fresh });
    expect(r.sent[0]!.quote.total).toBe(1700);
    const stopped = await r.press({ priceNow: () => ({ ok: false, problem: '«Лагман» на стопе — уберите его из заказа.' }) });
    expect(stopped).toEqual({ kind: 'kept', message: '«Лагман» на стопе — уберите его из заказа.' });
    expect(r.sent.length).toBe(1);
  });

  it('hands a paid order over with its key and creates nothing', async () => {
    const r = rig([]);
    const handed: unknown[] = [];
    expect(await r.press({ pay: (a) => handed.push(a) })).toEqual({ kind: 'handed' });
    expect(handed).toEqual([{ request: request(1), quote: quoteOf(1500), key: 'till:1' }]);
    expect(r.sent).toEqual([]);
  });

  it('ends the session on 401', async () => {
    const r = rig([new HttpError('x', 401, undefined, null)]);
    expect(await r.press()).toEqual({ kind: 'unauthorized' });
  });
});
