import { describe, expect, it } from 'vitest';
import { emptyDraft } from './draft';
import { readCart } from './holder';

const line = { key: 'soup', itemId: 'soup', name: 'Лагман', qty: 2, modifiers: [] };

describe('readCart', () => {
  it.each([
    ['a saved cart with its unclear attempt', { ...emptyDraft('pickup'), lines: [line], phone: '8701', unclear: { key: 'till:k', orderId: 'o', fingerprint: '{}' } }, true],
    ['a cart from before the unclear attempt was kept', { type: 'delivery', lines: [line], comment: '', phone: '', name: '', delivery: emptyDraft().delivery, scheduledFor: null }, true],
    ['no lines', { ...emptyDraft(), lines: [] }, false],
    ['a quantity over 99', { ...emptyDraft(), lines: [{ ...line, qty: 100 }] }, false],
    ['an unknown type', { ...emptyDraft(), type: 'drive', lines: [line] }, false],
    ['junk', 'cart', false],
    ['nothing', null, false],
  ])('%s', (_case, stored, reads) => {
    const cart = readCart(stored);
    expect(cart !== null).toBe(reads);
    if (cart) expect(cart.lines).toEqual([line]);
  });
  it('fills broken optional fields with their empty values', () => {
    expect(readCart({ type: 'pickup', lines: [line], comment: 5, delivery: 'x', scheduledFor: 7 })).toEqual({ ...emptyDraft('pickup'), lines: [line] });
  });
});
