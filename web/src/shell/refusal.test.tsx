import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage, dictionaries } from '../i18n';
import type { OutboxRow } from '../orders/outbox';
import { describeOp, isMoneyOp, type DescribedRow } from './describe-op';
import { RefusalBarView, REFUSAL_LIMIT, type RefusalSource } from './refusal-bar';

const ru = dictionaries.ru;
// Money is formatted with non-breaking spaces; the table below writes plain ones.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');
const describe_ = (row: DescribedRow) => plain(describeOp(ru, row, 'ru-KZ'));

describe('describing an operation', () => {
  it.each<[string, DescribedRow, string]>([
    [
      'order with two payments, cash then card',
      {
        kind: 'order.create',
        payload: { order: { number: 17, type: 'pickup', total: 250000 }, payments: [{ method: 'cash', amount: 1 }, { method: 'card', amount: 2 }] },
        display: {},
      },
      'Заказ 17, самовывоз · 2 500 ₸, наличные + карта',
    ],
    ['order without payments', { kind: 'order.create', payload: { order: { number: 3, type: 'dine_in', total: 0 } } }, 'Заказ 3, в зале · 0 ₸, без оплаты'],
    [
      'payment, a method only the payment texts know',
      { kind: 'payment.record', payload: { amount: 50000, method: 'wolt' }, display: { orderNumber: 9 } },
      'Оплата 500 ₸, Wolt · заказ 9',
    ],
    ['payment without an order number', { kind: 'payment.record', payload: { amount: 100, method: 'card' } }, 'Оплата 1 ₸, карта · заказ —'],
    [
      'refund with amount and method in the display',
      { kind: 'payment.refund', payload: { reason: 'ошибка кассира' }, display: { orderNumber: 5, amount: 120000, method: 'kaspi_qr' } },
      'Возврат 1 200 ₸, Kaspi QR · заказ 5 · ошибка кассира',
    ],
    [
      'refund whose display lacks the method',
      { kind: 'payment.refund', payload: { reason: 'гость ушёл' }, display: { orderNumber: 5, amount: 120000 } },
      'Возврат оплаты · заказ 5 · гость ушёл',
    ],
    ['status with a reason', { kind: 'order.status', payload: { status: 'cancelled', reason: 'нет продуктов' }, display: { orderNumber: 8 } }, 'Заказ 8: отменён · нет продуктов'],
    ['status without a reason', { kind: 'order.status', payload: { status: 'on_the_way' }, display: { orderNumber: 8 } }, 'Заказ 8: в пути'],
    [
      'withdrawal with its shift number',
      { kind: 'shift.movement', payload: { kind: 'withdrawal', amount: 1000000, reason: 'инкассация' }, display: { shiftNumber: 12 } },
      'Изъятие 10 000 ₸ · инкассация · смена № 12',
    ],
    ['deposit without a shift number', { kind: 'shift.movement', payload: { kind: 'deposit', amount: 500, reason: 'размен' } }, 'Внесение 5 ₸ · размен'],
    [
      'table opened',
      { kind: 'table.open', payload: { order: { number: 21, guestCount: 4 } }, display: { tableName: '7', orderNumber: 21 } },
      'Стол 7 открыт · заказ 21 · гостей 4',
    ],
    [
      'round sent: quantities and totals summed',
      { kind: 'round.send', payload: { items: [{ qty: 2, total: 3000 }, { qty: 1, total: 1500 }] }, display: { orderNumber: 4 } },
      'Отправка на кухню · заказ 4 · 3 шт. · 45 ₸',
    ],
    ['guests', { kind: 'order.guests', payload: { guestCount: 3 }, display: { orderNumber: 4 } }, 'Гостей 3 · заказ 4'],
    ['precheck in the display currency', { kind: 'order.precheck', payload: { total: 990 }, display: { orderNumber: 4, currency: 'USD' } }, 'Пречек 9,90 $ · заказ 4'],
    ['item void', { kind: 'item.void', payload: { reason: 'пролили' }, display: { orderNumber: 4 } }, 'Отмена позиции · заказ 4 · пролили'],
    ['a kind the till does not know', { kind: 'note', payload: {} }, 'note'],
    // Rows are read from the store: broken ones still give a line rather than an exception.
    ['broken payload and display', { kind: 'payment.record', payload: null, display: null }, 'Оплата —, — · заказ —'],
    ['amount that is not whole minor units', { kind: 'order.precheck', payload: { total: 12.5 }, display: { orderNumber: 1 } }, 'Пречек — · заказ 1'],
    ['unknown currency code', { kind: 'order.precheck', payload: { total: 700 }, display: { orderNumber: 1, currency: 'not a code' } }, 'Пречек 7 ₸ · заказ 1'],
  ])('%s', (_name, row, line) => {
    expect(describe_(row)).toBe(line);
  });

  it('speaks Kazakh with the Kazakh dictionary', () => {
    expect(describeOp(dictionaries.kk, { kind: 'order.status', payload: { status: 'ready' }, display: { orderNumber: 2 } }, 'ru-KZ')).toBe('Тапсырыс 2: дайын');
  });

  it.each<[string, DescribedRow, boolean]>([
    ['payment', { kind: 'payment.record' }, true],
    ['refund', { kind: 'payment.refund' }, true],
    ['cash movement', { kind: 'shift.movement' }, true],
    ['order with a payment', { kind: 'order.create', payload: { payments: [{ method: 'cash' }] } }, true],
    ['order without payments', { kind: 'order.create', payload: { payments: [] } }, false],
    ['status change', { kind: 'order.status' }, false],
  ])('money operation: %s', (_name, row, money) => {
    expect(isMoneyOp(row)).toBe(money);
  });
});

const row = (seq: number, over: Partial<OutboxRow> = {}): OutboxRow =>
  ({
    seq,
    opId: `op-${seq}`,
    kind: 'order.status',
    payload: { status: 'cancelled' },
    display: { orderNumber: seq },
    state: 'rejected',
    lastError: null,
    ...over,
  }) as OutboxRow;

function source(rows: OutboxRow[], over: Partial<RefusalSource> = {}) {
  const outbox = {
    list: vi.fn(async () => rows),
    retry: vi.fn(async () => {}),
  };
  const syncNow = vi.fn(async () => {});
  return { outbox, syncNow, source: { instant: true, outbox, errors: rows.length, mode: 'online', syncNow, ...over } as RefusalSource };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

afterEach(() => {
  cleanup();
  applyLanguage('ru');
});

describe('refusal bar', () => {
  it.each<[string, Partial<RefusalSource>]>([
    ['outside instant mode', { instant: false }],
    ['without an outbox', { outbox: null }],
    ['without refusals', { errors: 0 }],
  ])('stays empty %s, without reading the queue', async (_name, over) => {
    const s = source([row(1)], over);
    render(<RefusalBarView source={s.source} onShow={() => {}} />);
    await settle();
    expect(screen.queryByTestId('refusal-bar')).toBeNull();
    expect(s.outbox.list).not.toHaveBeenCalled();
  });

  it('shows the newest of the oldest refusals; hiding it shows the next older, then nothing', async () => {
    const s = source([row(1), row(2, { lastError: 'заказ уже закрыт' })]);
    render(<RefusalBarView source={s.source} onShow={() => {}} />);
    await settle();
    expect(s.outbox.list).toHaveBeenCalledWith('errors', REFUSAL_LIMIT);
    expect(screen.getByTestId('refusal-bar').textContent).toBe('Сервер не принял: Заказ 2: отменён — заказ уже закрыт');
    fireEvent.click(screen.getByTestId('refusal-hide'));
    await settle();
    expect(screen.getByTestId('refusal-bar').textContent).toBe('Сервер не принял: Заказ 1: отменён');
    fireEvent.click(screen.getByTestId('refusal-hide'));
    await settle();
    expect(screen.queryByTestId('refusal-bar')).toBeNull();
  });

  it('a refused money operation calls the manager after a space', async () => {
    const s = source([row(4, { kind: 'payment.record', payload: { amount: 100000, method: 'cash' }, display: { orderNumber: 4 }, lastError: 'смена закрыта' })]);
    render(<RefusalBarView source={s.source} onShow={() => {}} />);
    await settle();
    expect(plain(screen.getByTestId('refusal-bar').textContent ?? '')).toBe(
      'Сервер не принял: Оплата 1 000 ₸, наличные · заказ 4 — смена закрыта Позовите управляющего: это деньги.',
    );
  });

  it('retry asks the outbox for that operation and wakes the sync, also when the retry fails; show calls back', async () => {
    const s = source([row(7)]);
    s.outbox.retry.mockRejectedValueOnce(new Error('store busy'));
    const onShow = vi.fn();
    render(<RefusalBarView source={s.source} onShow={onShow} />);
    await settle();
    fireEvent.click(screen.getByTestId('refusal-retry'));
    await settle();
    expect(s.outbox.retry).toHaveBeenCalledWith([7]);
    expect(s.syncNow).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('refusal-show'));
    expect(onShow).toHaveBeenCalledTimes(1);
  });

  it('reads again when the refusal count changes, and keeps the bar when a read fails', async () => {
    const s = source([row(1)]);
    const view = render(<RefusalBarView source={s.source} onShow={() => {}} />);
    await settle();
    s.outbox.list.mockRejectedValueOnce(new Error('locked'));
    view.rerender(<RefusalBarView source={{ ...s.source, errors: 2 }} onShow={() => {}} />);
    await settle();
    expect(s.outbox.list).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('refusal-bar').textContent).toBe('Сервер не принял: Заказ 1: отменён');
    s.outbox.list.mockResolvedValueOnce([row(1), row(3)]);
    view.rerender(<RefusalBarView source={{ ...s.source, errors: 3 }} onShow={() => {}} />);
    await settle();
    expect(screen.getByTestId('refusal-bar').textContent).toBe('Сервер не принял: Заказ 3: отменён');
  });

  it('leaving instant mode hides the bar', async () => {
    const s = source([row(1)]);
    const view = render(<RefusalBarView source={s.source} onShow={() => {}} />);
    await settle();
    view.rerender(<RefusalBarView source={{ ...s.source, instant: false }} onShow={() => {}} />);
    await settle();
    expect(screen.queryByTestId('refusal-bar')).toBeNull();
  });
});
