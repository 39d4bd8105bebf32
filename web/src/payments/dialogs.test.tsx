import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { NetworkError, OfflineError } from '../native/net-errors';
import { readOrderView, type ApprovalDeps, type OrderView } from '../orders';
import { OUTSIDE_SHIFT, ShiftProvider, type ShiftContextValue } from '../shift';
import { OTHER_SHIFT, SHIFT_ID, sampleShift } from '../shift/fixtures';
import { ID, sampleOrder } from '../testing/orders';
import { RefundDialog, RejectDialog } from './dialogs';
import { RequestKeys } from './request-keys';

const payment = (n: number, method: string, amount: number, shiftId = SHIFT_ID) => ({
  id: ID(20 + n),
  kind: 'payment',
  method,
  amount,
  received: method === 'cash' ? amount : null,
  change: method === 'cash' ? 0 : null,
  refundOf: null,
  reason: null,
  staffName: null,
  deviceId: null,
  shiftId,
  createdAt: '2026-12-14T10:00:00Z',
  fiscal: { status: 'none', ref: null },
});
const paid = (over: Record<string, unknown> = {}) =>
  readOrderView(
    sampleOrder({
      payments: [payment(1, 'card', 1000), payment(2, 'cash', 2000)],
      payment: { status: 'paid', paid: 3000, due: 0, method: 'mixed' },
      ...over,
    }),
  )!;

const CONNECTIONS = { online: { mode: 'online', pending: 0 }, offline: { mode: 'offline', pending: 0 } } as const;
const openShift: ShiftContextValue = { ...OUTSIDE_SHIFT, state: { status: 'open', shift: sampleShift() }, refresh: vi.fn() };

function mount(o: { order?: OrderView; canRefund?: boolean; canCancel?: boolean; mode?: 'online' | 'offline'; refund?: ReturnType<typeof vi.fn> }) {
  const mode = o.mode ?? 'online';
  const refundOrder = o.refund ?? vi.fn(async (order: OrderView) => ({ order, queued: false }));
  const app = {
    tillOps: { queueing: () => mode !== 'online', blockReason: () => null, refundOrder },
    outbox: { view: vi.fn(async () => null) },
    getConnection: () => CONNECTIONS[mode],
    subscribeConnection: () => () => {},
    localSession: false,
    instant: false,
  } as unknown as AppContext;
  const deps: ApprovalDeps = {
    server: { approvers: vi.fn(async () => [{ membershipId: 'boss', name: 'Марат Сейтов' }]), approve: vi.fn() },
    queueing: () => mode !== 'online',
    me: 'me',
    locationId: ID(2),
    passList: vi.fn(async () => []),
    passOpen: vi.fn(),
    passSign: vi.fn(async () => 's'),
    passRelease: vi.fn(async () => null),
    deviceId: async () => 'dev-1',
  };
  const onDone = vi.fn();
  render(
    <AppContextProvider value={app}>
      <ShiftProvider value={openShift}>
        <RefundDialog
          target={{ order: o.order ?? paid(), cancelAfter: false }}
          keys={new RequestKeys()}
          canCancel={o.canCancel ?? true}
          canRefund={o.canRefund ?? true}
          approvalDeps={deps}
          onClose={() => {}}
          onDone={onDone}
          onSessionGone={() => {}}
        />
      </ShiftProvider>
    </AppContextProvider>,
  );
  return { refundOrder, onDone, deps };
}

const reason = (code: string) => fireEvent.click(document.querySelector(`[data-testid=refund-reasons] [data-reason=${code}]`)!);
const confirm = () => screen.getByTestId('refund-confirm');

describe('refund dialog', () => {
  it('other needs three characters after trimming', () => {
    mount({});
    reason('other');
    fireEvent.change(screen.getByTestId('refund-reason-text'), { target: { value: ' ab ' } });
    expect(confirm()).toBeDisabled();
    fireEvent.change(screen.getByTestId('refund-reason-text'), { target: { value: ' abc ' } });
    expect(confirm()).not.toBeDisabled();
  });

  it.each([
    ['offered for a new order', {}, true, true],
    ['not for a delivered order', { status: 'delivered' }, true, false],
    ['not without orders.cancel', {}, false, false],
  ])('the cancel box: %s', (_name, over, canCancel, shown) => {
    mount({ order: paid(over), canCancel });
    expect(!!screen.queryByTestId('refund-cancel')).toBe(shown);
  });

  it('an abandoned approval leaves the dialog open, not busy, without an error', async () => {
    const { refundOrder } = mount({ canRefund: false });
    reason('guest');
    fireEvent.click(confirm());
    await screen.findByText(/Возврат всех оплат \(2\)/);
    await act(async () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' }));
    await waitFor(() => expect(screen.queryByText(/Возврат всех оплат \(2\)/)).toBeNull());
    expect(screen.getByTestId('refund-dialog')).toBeInTheDocument();
    expect(confirm()).not.toBeDisabled();
    expect(screen.queryByTestId('refund-error')).toBeNull();
    expect(refundOrder).not.toHaveBeenCalled();
  });

  it('no connection: the error says a repeat does not return money twice; the repeat has the same key', async () => {
    const refund = vi.fn().mockRejectedValueOnce(new NetworkError('x')).mockImplementation(async (order: OrderView) => ({ order, queued: false }));
    const { onDone } = mount({ refund });
    reason('mistake');
    await act(async () => fireEvent.click(confirm()));
    expect(screen.getByTestId('refund-error').textContent).toBe(
      'Нет связи с сервером — действие не выполнено, попробуйте ещё раз Повтор не вернёт деньги дважды.',
    );
    await act(async () => fireEvent.click(confirm()));
    expect(refund.mock.calls[1]![2]).toBe(refund.mock.calls[0]![2]);
    expect(refund.mock.calls[0]![1]).toEqual({ reason: 'Ошибка кассира' });
    expect(onDone).toHaveBeenCalled();
  });

  it.each([
    ['a payment of the previous shift', paid({ payments: [payment(1, 'card', 1000, OTHER_SHIFT)] }), true],
    ['a table order', paid({ table: { id: ID(30), name: '5', hallName: 'Зал' } }), false],
    ['this shift\'s payments', paid(), false],
  ])('while queueing, %s', (_name, order, refused) => {
    mount({ order, mode: 'offline' });
    reason('guest');
    expect(!!screen.queryByTestId('refund-refusal')).toBe(refused);
    expect(confirm().hasAttribute('disabled')).toBe(refused);
  });

  it('while queueing, a table order is refused when pressed, with the no-connection error', async () => {
    // The till does not return a table order's money on its own: the engine refuses it.
    const refund = vi.fn(async () => Promise.reject(new OfflineError()));
    mount({ order: paid({ table: { id: ID(30), name: '5', hallName: 'Зал' } }), mode: 'offline', refund });
    reason('guest');
    await act(async () => fireEvent.click(confirm()));
    expect(refund).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('refund-refusal')).toBeNull();
    expect(screen.getByTestId('refund-error').textContent).toBe(
      'Нет связи с сервером — действие не выполнено, попробуйте ещё раз Повтор не вернёт деньги дважды.',
    );
  });
});

describe('reject dialog', () => {
  it('the confirm waits for a reason; other with a message sends it trimmed', () => {
    const onConfirm = vi.fn();
    render(<RejectDialog open title="Отклонить заказ № 17?" text="t" reasons={['no_item', 'too_busy', 'closed', 'other']} onClose={() => {}} onConfirm={onConfirm} />);
    expect(screen.getByTestId('reject-confirm')).toBeDisabled();
    expect(screen.getByText('Закрываемся')).toBeInTheDocument();
    fireEvent.click(document.querySelector('[data-reason=other]')!);
    fireEvent.change(screen.getByTestId('reject-comment'), { target: { value: '  Кухня закрыта ' } });
    fireEvent.click(screen.getByTestId('reject-confirm'));
    expect(onConfirm).toHaveBeenCalledWith({ reason: 'other', comment: 'Кухня закрыта' });
  });
});
