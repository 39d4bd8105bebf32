import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HttpError, OfflineError } from '../native/net-errors';
import { quoteFingerprint, type LocalPrice, type OrderQuote } from './pricing';
import { useQuote, type QuoteInput } from './use-quote';

afterEach(() => vi.useRealTimers());

const quote = (total: number): OrderQuote => ({ locationId: 'loc', type: 'pickup', currency: 'KZT', lines: [], subtotal: total, deliveryFee: 0, total });
const request = (qty: number) => ({ items: [{ menuItemId: 'soup', qty }] });

function rig(answers: Array<() => Promise<unknown>>) {
  const asked: unknown[] = [];
  const ends = vi.fn();
  const input = (over: Partial<QuoteInput> & { qty?: number; local?: boolean; here?: LocalPrice | null }): QuoteInput => {
    const r = request(over.qty ?? 1);
    const local = over.local ?? false;
    return {
      request: r,
      fingerprint: quoteFingerprint(local ? 'local' : 'server', r),
      local,
      priceHere: () => over.here ?? null,
      localInputs: [over.here],
      ask: async (body) => {
        asked.push(body);
        return answers.shift()!();
      },
      onUnauthorized: ends,
      ...over,
    };
  };
  return { asked, ends, input };
}

describe('useQuote', () => {
  it('asks the server once, 350 ms after the last change, and shows only the current answer', async () => {
    vi.useFakeTimers();
    const r = rig([async () => quote(1500), async () => quote(3000)]);
    const view = renderHook((p: QuoteInput) => useQuote(p), { initialProps: r.input({ qty: 1 }) });
    await act(() => vi.advanceTimersByTimeAsync(200));
    view.rerender(r.input({ qty: 2 }));
    await act(() => vi.advanceTimersByTimeAsync(349));
    expect(r.asked).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(r.asked).toEqual([request(2)]);
    expect(view.result.current.state).toEqual({ status: 'ok', fingerprint: quoteFingerprint('server', request(2)), quote: quote(1500) });
    // A retry asks the same request again after the pause.
    act(() => view.result.current.retry());
    expect(view.result.current.state).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(r.asked).toEqual([request(2), request(2)]);
  });

  it.each([
    ['a refusal', async () => Promise.reject(new HttpError('x', 422, undefined, { code: 'item_stopped', message: 'Лагман на стопе', details: {} })), { status: 'refused', message: 'Лагман на стопе' }],
    ['no connection', async () => Promise.reject(new OfflineError('x')), { status: 'offline', message: 'Нет связи с сервером — итог неизвестен' }],
    ['an answer that is no quote', async () => ({ total: 'много' }), { status: 'error', message: 'Сервер прислал итог, который касса не понимает' }],
    ['a server error', async () => Promise.reject(new HttpError('Сбой', 500, undefined, null)), { status: 'error', message: 'Сбой' }],
  ])('shows %s', async (_case, answer, want) => {
    vi.useFakeTimers();
    const r = rig([answer]);
    const view = renderHook((p: QuoteInput) => useQuote(p), { initialProps: r.input({}) });
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(view.result.current.state).toMatchObject(want);
  });

  it('ends the session on 401', async () => {
    vi.useFakeTimers();
    const r = rig([async () => Promise.reject(new HttpError('x', 401, undefined, null))]);
    const view = renderHook((p: QuoteInput) => useQuote(p), { initialProps: r.input({}) });
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(r.ends).toHaveBeenCalledOnce();
    expect(view.result.current.state).toBeNull();
  });

  it('drops a server quote once the till prices, and prices at once from the current menu', async () => {
    vi.useFakeTimers();
    const r = rig([async () => quote(1500), async () => quote(1500)]);
    const view = renderHook((p: QuoteInput) => useQuote(p), { initialProps: r.input({}) });
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(view.result.current.state?.status).toBe('ok');
    // Queueing starts and the item has been stopped since: the till's price refuses it.
    const stopped: LocalPrice = { ok: false, problem: '«Лагман» на стопе — уберите его из заказа.' };
    view.rerender(r.input({ local: true, here: stopped }));
    expect(view.result.current.state).toEqual({ status: 'refused', fingerprint: quoteFingerprint('local', request(1)), message: stopped.problem });
    // Back online, the till's price is dropped and the server is asked again.
    view.rerender(r.input({ local: false }));
    expect(view.result.current.state).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(r.asked.length).toBe(2);
  });
});
