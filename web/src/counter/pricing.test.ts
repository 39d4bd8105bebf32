import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../i18n';
import type { MenuEntry, ModifierGroup } from '../menu/model';
import type { DraftLine } from '../menu/draft';
import { lineTotal } from '../orders/records';
import { currentState, deliveryFeeFor, localState, priceLocally, quoteFingerprint, readOrderQuote, activeZones, type DeliveryZone } from './pricing';

const milk: ModifierGroup = {
  id: 'g-milk',
  name: 'Молоко',
  minSelect: 1,
  maxSelect: 1,
  modifiers: [
    { id: 'm-cow', name: 'Коровье', priceDelta: 0 },
    { id: 'm-oat', name: 'Овсяное', priceDelta: 300 },
  ],
};
const syrup: ModifierGroup = {
  id: 'g-syrup',
  name: 'Сироп',
  minSelect: 0,
  maxSelect: 2,
  modifiers: [
    { id: 's-a', name: 'Ваниль', priceDelta: 200 },
    { id: 's-b', name: 'Карамель', priceDelta: 200 },
    { id: 's-c', name: 'Скидка', priceDelta: -2000 },
  ],
};
const entry = (id: string, name: string, price: number, over: Partial<MenuEntry> = {}): MenuEntry => ({
  id,
  categoryId: null,
  name,
  price,
  imageUrl: null,
  available: true,
  unavailable: null,
  groups: [],
  ...over,
});
const menu = {
  items: [
    entry('latte', 'Латте', 1200, { groups: [milk, syrup] }),
    entry('soup', 'Лагман', 2500),
    entry('tea', 'Чай', 500, { available: false, unavailable: { stopUntil: null, timeZone: 'Asia/Almaty' } }),
  ],
  stoppedModifierIds: new Set(['s-b']),
};
const line = (itemId: string, name: string, qty = 1, mods: [string, string][] = []): DraftLine => ({
  key: [itemId, ...mods.map((m) => m[0]).sort()].join('+'),
  itemId,
  name,
  qty,
  modifiers: mods.map(([modifierId, n]) => ({ modifierId, name: n })),
});
const zone = (over: Partial<DeliveryZone> = {}): DeliveryZone => ({
  id: 'z1',
  locationId: 'loc',
  name: 'Центр',
  fee: 500,
  minOrder: 3000,
  freeFrom: 10000,
  isActive: true,
  ...over,
});
const opts = { locationId: 'loc', currency: 'KZT', zones: [zone()] };
const price = (lines: DraftLine[], type: 'dine_in' | 'pickup' | 'delivery' = 'pickup', zoneId: string | null = null, m = menu, o = opts) =>
  priceLocally({ type, lines, delivery: { zoneId } }, m, o);

afterEach(() => applyLanguage('ru'));

describe('deliveryFeeFor', () => {
  it.each([
    [10000, 9999, 500],
    [10000, 10000, 0],
    [null, 1_000_000, 500],
  ])('freeFrom %s, subtotal %s → %s', (freeFrom, subtotal, fee) => {
    expect(deliveryFeeFor(zone({ freeFrom }), subtotal)).toBe(fee);
  });
});

describe('priceLocally refusals', () => {
  const manyMods = Array.from({ length: 31 }, (_, i) => [`x${i}`, `Добавка ${i}`] as [string, string]);
  it.each([
    ['an item missing from the menu', [line('gone', 'Плов')], 'pickup', null, '«Плов» нет в меню на кассе — уберите его из заказа.'],
    ['an item on the stop list', [line('tea', 'Чай зелёный')], 'pickup', null, '«Чай зелёный» на стопе — уберите его из заказа.'],
    ['a modifier the item no longer has', [line('latte', 'Латте', 1, [['m-cow', 'Коровье'], ['m-soy', 'Соевое']])], 'pickup', null, 'Добавка «Соевое» к «Латте» не найдена в меню на кассе.'],
    ['a stopped modifier', [line('latte', 'Латте', 1, [['m-cow', 'Коровье'], ['s-b', 'Карамель']])], 'pickup', null, 'Добавка «Карамель» на стопе.'],
    ['a required group left empty (restored draft)', [line('latte', 'Латте')], 'pickup', null, '«Латте»: Выберите: Молоко'],
    ['a group over its maximum', [line('latte', 'Латте', 1, [['m-cow', 'Коровье'], ['m-oat', 'Овсяное']])], 'pickup', null, '«Латте»: Молоко: не больше 1'],
    ['a line with 31 modifiers', [line('latte', 'Латте', 1, manyMods)], 'pickup', null, '«Латте»: Добавки: не больше 30'],
    ['101 lines', Array.from({ length: 101 }, (_, i) => line('soup', `Лагман ${i}`)), 'pickup', null, 'Заказ: не больше 100'],
    ['a delivery without a zone', [line('soup', 'Лагман')], 'delivery', null, 'Выберите зону доставки.'],
    ['a delivery to a zone not loaded', [line('soup', 'Лагман')], 'delivery', 'z9', 'Выберите зону доставки.'],
  ] as const)('%s', (_case, lines, type, zoneId, problem) => {
    expect(price([...lines] as DraftLine[], type, zoneId)).toEqual({ ok: false, problem });
  });

  it('reports the first problem only, in line order', () => {
    expect(price([line('soup', 'Лагман'), line('tea', 'Чай'), line('gone', 'Плов')])).toEqual({
      ok: false,
      problem: '«Чай» на стопе — уберите его из заказа.',
    });
  });

  it('speaks Kazakh', () => {
    applyLanguage('kk');
    const r = price([line('latte', 'Латте')]);
    expect(r.ok).toBe(false);
    expect((r as { problem: string }).problem).toBe('«Латте»: Таңдаңыз: Молоко');
  });
});

describe('priceLocally prices', () => {
  it('takes the current name and price, groups, deltas and the order rule of a line', () => {
    const r = price([{ ...line('latte', 'Латте старый', 2, [['m-oat', 'Овсяное'], ['s-a', 'Ваниль']]) }, line('soup', 'Лагман')], 'dine_in');
    expect(r).toEqual({
      ok: true,
      quote: {
        locationId: 'loc',
        type: 'dine_in',
        currency: 'KZT',
        lines: [
          {
            menuItemId: 'latte',
            name: 'Латте',
            qty: 2,
            unitPrice: 1200,
            total: 3400,
            modifiers: [
              { modifierId: 'm-oat', groupName: 'Молоко', name: 'Овсяное', priceDelta: 300, qty: 1 },
              { modifierId: 's-a', groupName: 'Сироп', name: 'Ваниль', priceDelta: 200, qty: 1 },
            ],
          },
          { menuItemId: 'soup', name: 'Лагман', qty: 1, unitPrice: 2500, total: 2500, modifiers: [] },
        ],
        subtotal: 5900,
        deliveryFee: 0,
        total: 5900,
      },
    });
  });

  // The agreement table: per line the total is the order layer's rule, and the sum is the total.
  const cheapLatte = line('latte', 'Латте', 1, [['m-oat', 'Овсяное'], ['s-a', 'Ваниль'], ['s-c', 'Скидка']]);
  it.each([
    ['a negative delta clamped at zero', [line('latte', 'Латте', 3, [['m-cow', 'Коровье'], ['s-c', 'Скидка']])], 10000, 0, 500],
    ['qty 99', [line('soup', 'Лагман', 99)], 10000, 247500, 0],
    ['one below freeFrom', [line('soup', 'Лагман', 3), cheapLatte], 7501, 7500, 500],
    ['exactly freeFrom', [line('soup', 'Лагман', 3), cheapLatte], 7500, 7500, 0],
  ] as const)('%s', (_case, lines, freeFrom, subtotal, fee) => {
    const r = price([...lines] as DraftLine[], 'delivery', 'z1', menu, { ...opts, zones: [zone({ freeFrom })] });
    if (!r.ok) throw new Error(r.problem);
    for (const l of r.quote.lines) expect(l.total).toBe(lineTotal(l));
    expect([r.quote.subtotal, r.quote.deliveryFee, r.quote.total]).toEqual([subtotal, fee, subtotal + fee]);
  });

  it('charges no fee from freeFrom on and ignores the zone minimum', () => {
    const at = price([line('soup', 'Лагман', 4)], 'delivery', 'z1', menu, { ...opts, zones: [zone({ freeFrom: 10000 })] });
    expect(at.ok && at.quote.deliveryFee).toBe(0);
    const small = price([line('soup', 'Лагман')], 'delivery', 'z1', menu, { ...opts, zones: [zone({ minOrder: 5000 })] });
    expect(small.ok && [small.quote.subtotal, small.quote.deliveryFee, small.quote.total]).toEqual([2500, 500, 3000]);
  });
});

describe('quote state', () => {
  const request = { type: 'pickup', items: [{ menuItemId: 'soup', qty: 1 }] };
  it('belongs to the pricing way and the request: a server quote is none once the till prices', () => {
    const server = quoteFingerprint('server', request);
    const ok = localState(server, price([line('soup', 'Лагман')]));
    expect(currentState(ok, server)).toBe(ok);
    expect(currentState(ok, quoteFingerprint('local', request))).toBeNull();
    expect(currentState(ok, quoteFingerprint('server', { ...request, comment: 'x' }))).toBeNull();
    expect(currentState(ok, null)).toBeNull();
  });
  it('turns a local refusal into a refused state with its text', () => {
    expect(localState('f', { ok: false, problem: 'p' })).toEqual({ status: 'refused', fingerprint: 'f', message: 'p' });
  });
});

describe('readers', () => {
  const quote = { locationId: 'loc', type: 'pickup', currency: 'KZT', lines: [], subtotal: 0, deliveryFee: 0, total: 0 };
  it.each([
    ['a priced order', quote, true],
    ['a negative total', { ...quote, total: -1 }, false],
    ['an unknown type', { ...quote, type: 'drive' }, false],
    ['a line without total', { ...quote, lines: [{ menuItemId: 'a', name: 'A', qty: 1, unitPrice: 1, modifiers: [] }] }, false],
    ['no object', 'ok', false],
  ])('a quote answer: %s', (_case, value, reads) => {
    expect(readOrderQuote(value) !== null).toBe(reads);
  });
  it('keeps only active zones that read, in the server order', () => {
    const list = [zone({ id: 'b' }), zone({ id: 'a', isActive: false }), { id: 'c' }, zone({ id: 'd', fee: -5 }), zone({ id: 'e' })];
    expect(activeZones(list).map((z) => z.id)).toEqual(['b', 'e']);
    expect(activeZones({ zones: [] })).toEqual([]);
  });
});
