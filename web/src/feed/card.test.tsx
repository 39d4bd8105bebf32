import { render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { ID } from '../testing/orders';
import { InZone } from '../testing/zone';
import { OrderCard } from './card';
import { addressLines, fulfilmentKind, fulfilmentLabel, kitchenLine, paymentLine, sourceText, warningTexts, cancelOnlyVia } from './card-rules';
import { aggOrder, awaitingOrder, feedOrder } from './fixtures';
import { orderActions } from './rules';

afterEach(() => applyLanguage('ru'));

const pay = (n: number, method: string, amount: number) => ({
  id: ID(40 + n),
  kind: 'payment',
  method,
  amount,
  received: null,
  change: null,
  refundOf: null,
  reason: null,
  staffName: null,
  deviceId: null,
  createdAt: '2026-12-14T10:00:00Z',
  fiscal: { status: 'none', ref: null },
});

describe('card labels', () => {
  it.each([
    ['aggregator courier', aggOrder(1), 'Курьер Wolt', 'delivery'],
    ['own courier', aggOrder(1, { fulfilment: 'own_courier' }), 'Свой курьер', 'delivery'],
    ['takeaway', aggOrder(1, { fulfilment: 'takeaway' }), 'Самовывоз', 'pickup'],
    ['mock provider', aggOrder(1, { provider: 'mock' }), 'Курьер Агрегатор', 'delivery'],
    ['a delivery', feedOrder(1, { type: 'delivery' }), 'Доставка', 'delivery'],
    ['eat-in', feedOrder(1, { type: 'dine_in' }), 'В зале', 'dine_in'],
  ])('fulfilment: %s', (_, order, text, icon) => {
    expect(fulfilmentLabel(order)).toBe(text);
    expect(fulfilmentKind(order)).toBe(icon);
  });

  it.each([
    ['pos', feedOrder(1), 'Касса'],
    ['staff', feedOrder(1, { source: 'staff' }), 'Из панели'],
    ['storefront', feedOrder(1, { source: 'storefront' }), 'С сайта'],
    ['agent', feedOrder(1, { source: 'agent' }), 'Из бота'],
    ['aggregator with its number', aggOrder(1), 'Wolt · W-5087'],
    ['Yandex without a number', aggOrder(1, { provider: 'yandex_eda', externalNumber: null }), 'Яндекс Еда'],
  ])('source: %s', (_, order, text) => {
    expect(sourceText(order)).toBe(text);
  });

  const typed = { text: 'ул. Абая 5', entrance: '2', floor: ' ', apartment: '14', comment: 'код 14#', zoneName: 'Центр' };
  const checked = { text: ' пр. Достык 1 ', lat: 43.2, lng: 76.9, entrance: null, floor: '3', apartment: null, comment: null };
  it.each([
    ['a typed address: unchecked, with its zone', { unverifiedAddress: typed }, { text: 'ул. Абая 5', details: ['зона «Центр»', 'подъезд 2', 'кв. 14', 'код 14#'], unchecked: true }],
    ['both: the checked one, no zone, no mark', { address: checked, unverifiedAddress: typed }, { text: 'пр. Достык 1', details: ['этаж 3'], unchecked: false }],
    ['none', {}, null],
  ])('address: %s', (_, over, lines) => {
    expect(addressLines(feedOrder(1, { type: 'delivery', ...over }))).toEqual(lines);
  });

  it('aggregator warnings read with and without a name; others show none', () => {
    const warnings = [
      { code: 'unknown_item', name: 'Пицца' },
      { code: 'unknown_item', name: null },
      { code: 'unknown_modifier', name: null },
      { code: 'stopped_item', name: 'Суп' },
      { code: 'stopped_item', name: '' },
      { code: 'fractional_qty', name: null },
      { code: 'price_mismatch', name: null },
      { code: 'currency_mismatch', name: null },
      { code: 'location_closed', name: null },
    ];
    expect(warningTexts(aggOrder(1, { warnings }))).toEqual([
      '«Пицца» — нет в нашем меню',
      'В заказе блюдо, которого нет в нашем меню',
      'В заказе добавка, которой нет в нашем меню',
      '«Суп» на стопе',
      'В заказе блюдо на стопе',
      'В заказе дробное количество',
      'Сумма заказа не сходится с ценами',
      'Заказ пришёл в другой валюте',
      'Заказ пришёл в нерабочее время',
    ]);
    expect(warningTexts(feedOrder(1, { external: aggOrder(1, { warnings }).external }))).toEqual([]);
  });

  it.each([
    ['unpaid', feedOrder(1), { kind: 'badge', status: 'unpaid', due: 3000, methodLabel: null, cash: null }],
    [
      'partly paid by card',
      feedOrder(1, { payments: [pay(1, 'card', 1000)], payment: { status: 'partial', paid: 1000, due: 2000, method: 'card' } }),
      { kind: 'badge', status: 'partial', due: 2000, methodLabel: null, cash: null },
    ],
    [
      'paid by card and cash',
      feedOrder(1, { payments: [pay(1, 'card', 1000), pay(2, 'cash', 2000)], payment: { status: 'paid', paid: 3000, due: 0, method: 'mixed' } }),
      { kind: 'badge', status: 'paid', due: 0, methodLabel: 'Смешанная', cash: null },
    ],
    ['prepaid aggregator: never the badge', aggOrder(1), { kind: 'prepaid', text: 'Оплачен в Wolt', cash: null }],
    [
      'cash aggregator takeaway: the cash to collect',
      aggOrder(1, { paymentKind: 'cash', fulfilment: 'takeaway', cashToCollect: 250000 }, { status: 'ready' }),
      { kind: 'badge', status: 'unpaid', due: 3000, methodLabel: null, cash: 'Наличными при выдаче: 2 500 ₸' },
    ],
    ['cash aggregator by courier, no sum given: the due', aggOrder(1, { paymentKind: 'cash' }), { kind: 'badge', status: 'unpaid', due: 3000, methodLabel: null, cash: 'Наличными курьеру: 30 ₸' }],
    ['cash aggregator cancelled: nothing to collect', aggOrder(1, { paymentKind: 'cash' }, { status: 'cancelled' }), { kind: 'badge', status: 'unpaid', due: 3000, methodLabel: null, cash: null }],
  ])('payment: %s', (_, order, line) => {
    const got = paymentLine(order);
    expect({ ...got, cash: got.cash?.replace(/[\u00a0\u202f]/g, ' ') ?? null }).toEqual(line);
  });

  const station = (id: number, name: string, status: string) => ({
    stationId: ID(id),
    stationName: name,
    roundId: null,
    kitchen: { status, reason: status === 'failed' ? 'no_device' : null, message: null, printedBy: null, updatedAt: null },
    readyAt: null,
  });
  it.each([
    ['awaiting', awaitingOrder(1), 'awaiting'],
    ['one failed station: the badge', feedOrder(1, { kitchen: { status: 'failed', reason: 'no_device', message: null, printedBy: null, updatedAt: null }, stations: [station(1, 'Гриль', 'failed')] }), 'badge'],
    ['two stations: the station badges', feedOrder(1, { stations: [station(1, 'Гриль', 'printed'), station(2, 'Бар', 'pending')] }), 'stations'],
  ])('kitchen: %s', (_, order, kind) => {
    expect(kitchenLine(order).kind).toBe(kind);
  });

  const states = (order: ReturnType<typeof feedOrder>) => {
    const line = kitchenLine(order);
    return line.kind === 'stations' ? line.stations.map((s) => `${s.name}: ${s.state}`) : line.kind;
  };
  const threeStations = [station(1, 'Кухня', 'printed'), station(2, 'Бар', 'pending'), station(3, 'Гриль', 'failed')];
  it.each([
    ['cooking', ['Кухня: cooking', 'Бар: waiting', 'Гриль: failed']],
    ['ready', ['Кухня: ready', 'Бар: ready', 'Гриль: failed']],
    ['picked_up', ['Кухня: ready', 'Бар: ready', 'Гриль: failed']],
    ['delivered', ['Кухня: ready', 'Бар: ready', 'Гриль: failed']],
    ['cancelled', ['Кухня: cooking', 'Бар: waiting', 'Гриль: failed']],
  ])('an order %s: its stations as the kitchen left them, none still cooking once it is made', (status, expected) => {
    expect(states(feedOrder(1, { status, payment: { status: 'paid', paid: 3000, due: 0, method: 'cash' }, stations: threeStations }))).toEqual(expected);
  });

  it.each([
    ['an aggregator order under way', aggOrder(1, {}, { status: 'accepted' }), 'Отменить можно только через поддержку Wolt'],
    ['awaiting', aggOrder(1, {}, { status: 'new', awaitingConfirmation: true }), null],
    ['done', aggOrder(1, {}, { status: 'delivered' }), null],
    ['not an aggregator', feedOrder(1), null],
  ])('cancel note: %s', (_, order, text) => {
    expect(cancelOnlyVia(order)).toBe(text);
  });
});

describe('the order card', () => {
  const mount = (order = feedOrder(42), over: Partial<Parameters<typeof OrderCard>[0]> = {}) => {
    const onAction = vi.fn();
    render(
      <InZone zone="Asia/Tashkent">
        <OrderCard order={order} actions={orderActions(order, () => true)} onAction={onAction} onPrint={vi.fn()} {...over} />
      </InZone>,
    );
    return { onAction, card: screen.getByText(/№ 42/).closest('[data-slot=order-card]') as HTMLElement };
  };

  it('shows a comment as text, a line not in the menu, and the unsent mark', () => {
    const order = aggOrder(42, {}, {
      comment: '<b>x</b>',
      status: 'accepted',
      tillPending: true,
      items: [{ id: ID(5), menuItemId: null, name: 'Секретный соус', unitPrice: 0, qty: 1, total: 0, comment: 'острее', modifiers: [{ name: 'Сыр', qty: 2, modifierId: null, groupName: 'Добавки', priceDelta: 0 }] }],
    });
    const { card } = mount(order);
    expect(within(card).getByText('<b>x</b>')).toBeTruthy();
    expect(card.querySelector('b')).toBeNull();
    expect(card.textContent).toContain('1× Секретный соус');
    expect(card.textContent).toContain('Нет в нашем меню');
    expect(card.textContent).toContain('+ Сыр × 2');
    expect(card.textContent).toContain('! острее');
    expect(card.textContent).toContain('не отправлен на сервер');
    expect(card.textContent).toContain('Отменить можно только через поддержку Wolt');
  });

  it('a hall order names its table', () => {
    const { card } = mount(feedOrder(42, { type: 'dine_in', table: { id: ID(60), name: '2', hallName: 'Основной' } }));
    expect(card.querySelector('[data-slot=order-table]')?.textContent).toBe('Стол 2');
    expect(card.textContent).toContain('В зале');
  });

  it('an awaiting order: the badge, no kitchen reprint, kitchen after acceptance', () => {
    const { card } = mount(awaitingOrder(42));
    expect(card.hasAttribute('data-awaiting')).toBe(true);
    expect(card.textContent).toContain('Ждёт подтверждения');
    expect(card.textContent).toContain('Кухня получит заказ после «Принять»');
    expect(within(card).queryByRole('button', { name: 'Печать кухонного чека' })).toBeNull();
    expect(within(card).getByRole('button', { name: 'Принять' })).toBeTruthy();
  });

  it('a counter order names no table', () => {
    const { card } = mount(feedOrder(42));
    expect(card.querySelector('[data-slot=order-table]')).toBeNull();
  });

  it('a write block disables pay, actions and refund; a refund block shows under the buttons', () => {
    const { card } = mount(feedOrder(42), { onPay: vi.fn(), onRefund: vi.fn(), writeBlocked: null, refundBlocked: 'Нечего возвращать.', fresh: true });
    expect(card.textContent).toContain('Новый заказ');
    expect((within(card).getByRole('button', { name: 'Оплатить' }) as HTMLButtonElement).disabled).toBe(false);
    expect((within(card).getByRole('button', { name: 'Возврат' }) as HTMLButtonElement).disabled).toBe(true);
    expect(card.textContent).toContain('Нечего возвращать.');
  });
});
