import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { toasts } from '../kit';
import { NetworkError } from '../native/net-errors';
import { readOrderView, type OrderView } from '../orders';
import { OUTSIDE_SHIFT, ShiftProvider, type ShiftContextValue } from '../shift';
import { sampleShift, SHIFT_ID } from '../shift/fixtures';
import { ID, sampleOrder } from '../testing/orders';
import { CancelDialog } from './dialogs';
import { PaymentScreen, type PaymentScreenProps } from './payment-screen';
import { RequestKeys } from './request-keys';

const order = (over: Record<string, unknown> = {}) =>
  readOrderView(sampleOrder({ total: 345_000, subtotal: 345_000, payment: { status: 'unpaid', paid: 0, due: 345_000, method: null }, ...over }))!;

const paidBy = (o: OrderView, amount: number, method = 'cash'): OrderView => {
  const due = o.payment.due - amount;
  return { ...o, payment: { status: due === 0 ? 'paid' : 'partial', paid: o.payment.paid + amount, due, method: method as never } } as OrderView;
};

interface World {
  mode: 'online' | 'offline';
  tillOps: {
    queueing: () => boolean;
    blockReason: () => string | null;
    recordPayment: ReturnType<typeof vi.fn>;
    createOrder: ReturnType<typeof vi.fn>;
  };
  api: { order: ReturnType<typeof vi.fn>; orders: ReturnType<typeof vi.fn> };
  outbox: { view: ReturnType<typeof vi.fn>; unsentOrders: ReturnType<typeof vi.fn> };
  printReceipt: ReturnType<typeof vi.fn>;
  endSession: ReturnType<typeof vi.fn>;
  instant: boolean;
}

function world(over: Partial<World> = {}): World {
  const w: World = {
    mode: 'online',
    tillOps: {
      queueing: () => w.mode !== 'online',
      blockReason: () => null,
      recordPayment: vi.fn(),
      createOrder: vi.fn(),
    },
    api: { order: vi.fn(async (id: string) => order({ id })), orders: vi.fn(async () => []) },
    outbox: { view: vi.fn(async () => null), unsentOrders: vi.fn(async () => []) },
    printReceipt: vi.fn(async () => null),
    endSession: vi.fn(),
    instant: false,
    ...over,
  };
  return w;
}

const CONNECTIONS = { online: { mode: 'online', pending: 0 }, offline: { mode: 'offline', pending: 0 } } as const;

const openShift: ShiftContextValue = { ...OUTSIDE_SHIFT, state: { status: 'open', shift: sampleShift() }, refresh: vi.fn() };

function mount(w: World, props: Partial<PaymentScreenProps>, shift: ShiftContextValue = openShift) {
  const app = {
    tillOps: w.tillOps,
    api: w.api,
    outbox: w.outbox,
    printReceipt: w.printReceipt,
    endSession: w.endSession,
    instant: w.instant,
    config: { receipts: { autoPrint: true, printerId: null } },
    can: () => true,
    session: { membershipId: 'm1', locationId: ID(2) },
    getConnection: () => CONNECTIONS[w.mode],
    subscribeConnection: () => () => {},
    localSession: false,
  } as unknown as AppContext;
  const wrap = (node: ReactNode) => (
    <AppContextProvider value={app}>
      <ShiftProvider value={shift}>{node}</ShiftProvider>
    </AppContextProvider>
  );
  const all = { keys: new RequestKeys(), onDone: vi.fn(), onBack: vi.fn(), ...props };
  const view = render(wrap(<PaymentScreen {...all} />));
  return { ...all, view, rerender: () => view.rerender(wrap(<PaymentScreen {...all} />)) };
}

const pay = () => screen.getByTestId('payment-pay');
const opened = () => waitFor(() => expect(screen.getByTestId('payment-screen').dataset.loaded).toBe('true'));
// Money texts carry narrow no-break spaces; compare them as plain spaces.
const plain = (s: string | null | undefined) => (s ?? '').replace(/\s/g, ' ');
const press = (testid: string) => fireEvent.click(screen.getByTestId(testid));
const typeDigits = (digits: string) => {
  for (const d of digits) fireEvent.click(document.querySelector(`[data-slot=numpad] [data-key="${d}"]`)!);
};
const lastToast = () => toasts.list().at(-1);

afterEach(() => {
  for (const t of toasts.list()) toasts.close(t.id);
});

describe('paying an existing order', () => {
  it('the quick sums of 3 450 ₸; 5 000 enters the digits and shows a change of 1 550 ₸', async () => {
    mount(world(), { order: order() });
    await opened();
    expect([0, 1, 2, 3].map((i) => plain(screen.getByTestId(`quick-sum-${i}`).textContent))).toEqual(['Без сдачи', '3 500 ₸', '4 000 ₸', '5 000 ₸']);
    press('quick-sum-3');
    expect(plain(document.querySelector('[data-slot=numpad-display]')!.textContent)).toBe('5 000');
    expect(plain(document.querySelector('[data-row=change]')!.textContent)).toContain('1 550');
  });

  it('cash 2 000 of 3 450: a part, then the due falls and the entry is empty; the toast comes with the last part', async () => {
    const w = world();
    const o = order();
    w.tillOps.recordPayment.mockImplementation(async (_o, body) => ({ order: paidBy(o, body.amount), payment: null, queued: false, instant: false }));
    mount(w, { order: o });
    await opened();
    typeDigits('2000');
    expect(plain(pay().textContent)).toBe('Оплатить · 2 000 ₸ (часть)');
    await act(async () => press('payment-pay'));
    expect(w.tillOps.recordPayment.mock.calls[0]![1]).toEqual({ method: 'cash', amount: 200_000, received: 200_000 });
    expect(plain(screen.getByTestId('payment-notice').textContent)).toBe('Наличные: 2 000 ₸ принято. Остаток оплатите другим способом или тем же.');
    expect(plain(document.querySelector('[data-row=due]')!.textContent)).toContain('1 450');
    expect(document.querySelector('[data-slot=numpad-display]')!.textContent).toBe('0');
  });

  it('two presses in one frame send one request', async () => {
    const w = world();
    let answer!: (v: unknown) => void;
    w.tillOps.recordPayment.mockReturnValue(new Promise((r) => (answer = r)));
    mount(w, { order: order() });
    await opened();
    press('quick-sum-0');
    press('payment-pay');
    press('payment-pay');
    expect(w.tillOps.recordPayment).toHaveBeenCalledTimes(1);
    await act(async () => answer({ order: paidBy(order(), 345_000), payment: { change: 0 }, queued: false, instant: false }));
  });

  it('card with another sum above the due is refused by the rule', async () => {
    mount(world(), { order: order() });
    await opened();
    press('pay-method-card');
    expect(screen.getByTestId('payment-hint').textContent).toMatch(/^Проведите оплату на терминале/);
    press('payment-other-sum');
    typeDigits('4000');
    expect(pay()).toBeDisabled();
    expect(plain(pay().textContent)).toBe('Оплата прошла · 4 000 ₸');
  });

  it('an unanswered card attempt is held: the retry has the same key and method, other methods stay shut', async () => {
    const w = world();
    const o = order();
    w.tillOps.recordPayment.mockRejectedValueOnce(new NetworkError('Сервер не ответил вовремя'));
    const m = mount(w, { order: o });
    await opened();
    press('pay-method-card');
    press('payment-other-sum');
    typeDigits('1000');
    await act(async () => press('payment-pay'));
    expect(screen.getByTestId('payment-error').textContent).toContain('повтор не спишет деньги дважды');
    expect(screen.getByTestId('pay-method-cash')).toBeDisabled();
    // Leaving and coming back keeps the attempt: the same method, sum and key.
    m.view.unmount();
    w.mode = 'offline';
    w.tillOps.recordPayment.mockResolvedValueOnce({ order: paidBy(o, 100_000, 'card'), payment: null, queued: true, instant: false });
    mount(w, { order: o, keys: m.keys });
    await opened();
    expect(plain(pay().textContent)).toBe('Оплата прошла · 1 000 ₸ (часть)');
    await act(async () => press('payment-pay'));
    const [first, second] = w.tillOps.recordPayment.mock.calls;
    expect(second![1]).toEqual(first![1]);
    expect(second![2]).toBe(first![2]);
    expect(screen.getByTestId('pay-method-cash')).not.toBeDisabled();
  });

  it('an online read of the order on opening releases a held attempt', async () => {
    const keys = new RequestKeys();
    keys.hold(ID(1), { method: 'card', entry: { digits: '1000', exact: null }, other: true, fingerprint: 'f', key: 'till:k' });
    mount(world(), { order: order(), keys });
    await opened();
    expect(keys.held(ID(1))).toBeNull();
    expect(screen.getByTestId('pay-method-cash')).not.toBeDisabled();
  });

  it.each([
    ['queueing without an open shift', {}, OUTSIDE_SHIFT, 'Без связи — только в открытой смене', 'Без связи оплата — только в открытой смене этой кассы.'],
    ['a table order queueing outside instant mode', { table: { id: ID(30), name: '5', hallName: 'Зал' } }, openShift, 'Нет связи — оплата, когда она вернётся', 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
  ])('write block: %s', async (_name, over, shift, label, reason) => {
    const w = world({ mode: 'offline' });
    mount(w, { order: order(over) }, shift as ShiftContextValue);
    await waitFor(() => expect(screen.getByTestId('payment-blocked')).toBeInTheDocument());
    expect(screen.getByTestId('payment-blocked').textContent).toBe(label);
    expect(screen.getByTestId('payment-blocked').closest('[title]')!.getAttribute('title')).toBe(reason);
    press('pay-method-card');
    if (label.startsWith('Нет связи')) expect(screen.getByTestId('payment-hint').textContent).not.toContain('отмеченная кассиром');
  });

  it('queueing: the till\'s own view replaces the host\'s copy before paying', async () => {
    const w = world({ mode: 'offline' });
    w.outbox.view.mockResolvedValue(paidBy(order(), 100_000));
    mount(w, { order: order() });
    await waitFor(() => expect(plain(document.querySelector('[data-row=due]')!.textContent)).toContain('2 450'));
  });

  it.each([
    ['no receipt printer', null, 'Без сдачи. Принтер для чеков не настроен.'],
    ['a failed receipt', { ok: false, error: 'Нет бумаги' }, 'Без сдачи. Чек не напечатан: Нет бумаги'],
  ])('finishing with %s: the payment stands and the toast says so', async (_name, result, description) => {
    const w = world();
    w.printReceipt.mockResolvedValue(result);
    w.tillOps.recordPayment.mockResolvedValue({ order: paidBy(order(), 345_000), payment: { change: 0 }, queued: false, instant: false });
    const m = mount(w, { order: order() });
    await opened();
    press('quick-sum-0');
    await act(async () => press('payment-pay'));
    expect(m.onDone).toHaveBeenCalled();
    expect(lastToast()).toMatchObject({ title: 'Заказ № 17 оплачен', description });
  });

  it('a 401 ends the session', async () => {
    const w = world();
    const { HttpError } = await import('../native/net-errors');
    w.tillOps.recordPayment.mockRejectedValue(new HttpError('no', 401, undefined, {}));
    mount(w, { order: order() });
    await opened();
    press('quick-sum-0');
    await act(async () => press('payment-pay'));
    expect(w.endSession).toHaveBeenCalledWith('Сессия завершена — войдите снова.');
  });

  it('409 shift_closed shows the shift-closed notice instead of the button', async () => {
    const w = world();
    const { HttpError } = await import('../native/net-errors');
    w.tillOps.recordPayment.mockRejectedValue(new HttpError('Смена закрыта', 409, undefined, { code: 'shift_closed' }));
    mount(w, { order: order() }, { ...OUTSIDE_SHIFT, state: { status: 'loading' }, refresh: vi.fn() });
    await opened();
    press('quick-sum-0');
    await act(async () => press('payment-pay'));
    expect(screen.getByTestId('shift-closed-notice').textContent).toContain('Откройте её, чтобы принять оплату.');
    expect(screen.queryByTestId('payment-pay')).toBeNull();
  });
});

describe('the order\'s contents', () => {
  // A table order after two voids: one of two borsch (the kept part and the voided part split
  // off) and the whole ayran; the tea stands.
  const struck = (from: string | null) => ({ at: '2026-12-14T15:20:00+05:00', reason: 'Гость отказался', by: 'Айгуль', fromItemId: from, writeOff: false });
  const item = (id: number, name: string, qty: number, unitPrice: number, voided: ReturnType<typeof struck> | null = null) => ({
    id: ID(id),
    menuItemId: ID(id + 100),
    name,
    unitPrice,
    qty,
    total: qty * unitPrice,
    comment: null,
    modifiers: [],
    voided,
  });
  const afterVoids = () =>
    order({
      items: [item(31, 'Борщ', 1, 150_000), item(32, 'Борщ', 1, 150_000, struck(ID(31))), item(33, 'Айран', 1, 50_000, struck(null)), item(34, 'Чай', 2, 60_000)],
      subtotal: 270_000,
      total: 270_000,
      payment: { status: 'unpaid', paid: 0, due: 270_000, method: null },
    });
  const digits = (el: Element | null) => Number((el?.textContent ?? '').replace(/\D/g, ''));

  it('leaves the voided lines out: the rest, with what remains of a line voided in part, add up to the subtotal and the due', async () => {
    const w = world();
    // The fresh copy read on opening is the same order.
    w.api.order.mockResolvedValue(afterVoids());
    mount(w, { order: afterVoids() });
    await opened();
    const lines = [...document.querySelectorAll('[data-slot=order-summary] [data-line]')];
    expect(lines.map((l) => [l.getAttribute('data-line'), plain(l.querySelector('[data-slot=line-quantity]')?.textContent)])).toEqual([
      [ID(31), '1 × 1 500 ₸'],
      [ID(34), '2 × 600 ₸'],
    ]);
    const sum = lines.reduce((n, l) => n + digits(l.querySelector(':scope > div > [data-slot=money]')), 0);
    expect(sum).toBe(digits(document.querySelector('[data-slot=order-totals] [data-row=subtotal] [data-slot=money]')));
    expect(sum).toBe(digits(document.querySelector('[data-row=due] [data-slot=money]')));
  });

  it("shows a table's service charge between the subtotal and the total, so the rows add up to the total", async () => {
    const w = world();
    const charged = () => order({ items: [item(34, 'Чай', 2, 60_000)], subtotal: 120_000, serviceCharge: { percent: 10, amount: 12_000 }, total: 132_000, payment: { status: 'unpaid', paid: 0, due: 132_000, method: null } });
    w.api.order.mockResolvedValue(charged());
    mount(w, { order: charged() });
    await opened();
    const rows = [...document.querySelectorAll('[data-slot=order-totals] [data-row]')].map((r) => [r.getAttribute('data-row'), plain(r.textContent)]);
    expect(rows).toEqual([
      ['subtotal', 'Сумма1 200 ₸'],
      ['service-charge', 'Обслуживание 10 %120 ₸'],
      ['total', 'Итого1 320 ₸'],
    ]);
  });
});

describe('paying a new order', () => {
  const draft = {
    request: { locationId: ID(2), type: 'pickup', items: [{ menuItemId: ID(4), qty: 1 }] },
    quote: { currency: 'KZT', type: 'pickup', lines: [{ menuItemId: ID(4), name: 'Лагман', unitPrice: 345_000, qty: 1, total: 345_000, modifiers: [] }], subtotal: 345_000, deliveryFee: 0, total: 345_000 },
    key: 'till:draft-1',
  };

  it('card 1 000 only collects a part; cash 3 000 creates the order with both in one request, change 550 ₸', async () => {
    const w = world();
    const created = order({ payments: [], number: 3001 });
    w.tillOps.createOrder.mockResolvedValue({
      order: { ...created, payments: [{ kind: 'payment', change: 0 }, { kind: 'payment', change: 55_000 }] },
      queued: false,
      instant: false,
      kitchen: null,
    });
    const onPendingChange = vi.fn();
    const onCreated = vi.fn();
    const m = mount(w, { draft, onPendingChange, onCreated });
    press('pay-method-card');
    press('payment-other-sum');
    typeDigits('1000');
    press('payment-pay');
    expect(w.tillOps.createOrder).not.toHaveBeenCalled();
    expect(onPendingChange).toHaveBeenLastCalledWith([{ method: 'card', amount: 100_000, received: null, change: 0 }]);
    expect(plain(screen.getByTestId('payment-notice').textContent)).toBe('Карта: 1 000 ₸ принято. Остаток оплатите другим способом или тем же.');
    press('pay-method-cash');
    typeDigits('3000');
    await act(async () => press('payment-pay'));
    expect(w.tillOps.createOrder).toHaveBeenCalledTimes(1);
    expect(w.tillOps.createOrder.mock.calls[0]![0]).toMatchObject({
      key: 'till:draft-1',
      shiftId: SHIFT_ID,
      payments: [
        { method: 'card', amount: 100_000 },
        { method: 'cash', amount: 245_000, received: 300_000 },
      ],
    });
    expect(onCreated).toHaveBeenCalled();
    expect(m.onDone).toHaveBeenCalled();
    expect(plain(lastToast()!.description as string)).toMatch(/^Сдача 550 ₸\./);
  });

  it('a creation without connection keeps the parts; "Повторить" sends the same request', async () => {
    const w = world();
    w.tillOps.createOrder.mockRejectedValueOnce(new NetworkError('x'));
    mount(w, { draft, initialPending: [{ method: 'cash', amount: 345_000, received: 345_000, change: 0 }] });
    expect(screen.getByTestId('payment-all-entered')).toBeInTheDocument();
    await act(async () => press('payment-retry'));
    expect(screen.getByTestId('payment-error').textContent).toContain('второго заказа и второй оплаты не будет');
    w.tillOps.createOrder.mockResolvedValueOnce({ order: order({ payments: [] }), queued: false, instant: false, kitchen: null });
    await act(async () => press('payment-retry'));
    const [a, b] = w.tillOps.createOrder.mock.calls;
    expect(b![0]).toEqual(a![0]);
  });

  it('back with parts taken asks first; without parts it goes at once', async () => {
    const m = mount(world(), { draft, initialPending: [{ method: 'card', amount: 100_000, received: null, change: 0 }] });
    press('payment-back');
    expect(m.onBack).not.toHaveBeenCalled();
    expect(screen.getByText('Вернуться к заказу?')).toBeInTheDocument();
    m.view.unmount();
    const n = mount(world(), { draft });
    press('payment-back');
    expect(n.onBack).toHaveBeenCalled();
  });
});

describe('cancel dialog', () => {
  it('"other" needs text; the reason sent is trimmed', () => {
    const onConfirm = vi.fn();
    render(<CancelDialog order={order()} onClose={() => {}} onConfirm={onConfirm} />);
    fireEvent.click(document.querySelector('[data-reason=other]')!);
    const confirm = screen.getByTestId('cancel-confirm');
    fireEvent.change(screen.getByTestId('cancel-reason-text'), { target: { value: '   ' } });
    expect(confirm).toBeDisabled();
    fireEvent.change(screen.getByTestId('cancel-reason-text'), { target: { value: '  Гость ушёл  ' } });
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledWith('Гость ушёл');
  });
});
