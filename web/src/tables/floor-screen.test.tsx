import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FloorScreen, type FloorScreenProps } from './floor-screen';
import { TableConflict, tableOrder, type FloorTable, type FloorView, type TableSummary } from './records';
import { ID, TABLE, WAITER, tableView } from './fixtures';
import { appContext, clearToasts, freshDrafts, lastToast, mountIn, serviceDouble, type Connection } from './test-harness';

afterEach(clearToasts);

const summary = (orderId: string, over: Partial<TableSummary> = {}): TableSummary => ({
  orderId,
  number: 7,
  guestCount: 2,
  waiterName: 'Айгуль',
  waiterMembershipId: WAITER.me,
  total: 350_000,
  due: 350_000,
  openedAt: '2026-12-14T12:00:00Z',
  lastRoundAt: null,
  prechecked: false,
  kitchenProblem: false,
  readyRounds: 0,
  ...over,
});
const table = (id: string, name: string, order: TableSummary | null = null, over: Partial<FloorTable> = {}): FloorTable => ({ id, name, seats: 4, shape: 'square', x: 0, y: 0, w: 1, h: 1, order, ...over });
const floor = (tables: FloorTable[], halls = 1): FloorView => ({
  currency: 'KZT',
  serviceChargePercent: null,
  halls: Array.from({ length: halls }, (_, i) => ({ id: `h${i}`, name: i === 0 ? 'Основной' : 'Терраса', tables: i === 0 ? tables : [] })),
});

function setup(f: FloorView, o: { connection?: Connection; floorOrders?: boolean; instant?: boolean; props?: Partial<FloorScreenProps> } = {}) {
  const service = serviceDouble(tableView(), f);
  const drafts = freshDrafts();
  const ctx = appContext({ connection: o.connection, floorOrders: o.floorOrders, instant: o.instant });
  const props: FloorScreenProps = {
    backend: service,
    viewer: { membershipId: WAITER.me, canLeadOthers: false },
    can: () => true,
    onOpenOrder: vi.fn(),
    refreshSignal: 0,
    onPay: vi.fn(),
    drafts,
    ...o.props,
  };
  mountIn(ctx.app, <FloorScreen {...props} />);
  return { service, drafts, props };
}

const list = async () => {
  const tab = await screen.findByTestId('floor-list-view');
  fireEvent.mouseDown(tab, { button: 0 });
};
const tile = (name: string) => screen.getByRole('button', { name: new RegExp(`^Стол ${name},`) });

describe('floor screen', () => {
  it('a location whose halls have no tables says so', async () => {
    setup(floor([], 2));
    expect(await screen.findByText('В точке нет столов')).toBeTruthy();
  });

  it('"Мои" on a hall where colleagues lead every table says there are none', async () => {
    setup(floor([table(TABLE.t1, '1', summary(ID(1), { waiterMembershipId: WAITER.colleague }))]));
    fireEvent.mouseDown(await screen.findByTestId('floor-mine'), { button: 0 });
    expect(await screen.findByText('У вас нет открытых столов')).toBeTruthy();
  });

  it('offline a free table does not open; an occupied one does', async () => {
    const { props, service } = setup(floor([table(TABLE.t1, '1'), table(TABLE.t2, '2', summary(ID(2)))]), { connection: { mode: 'offline', pending: 0 } });
    await list();
    fireEvent.click(await waitFor(() => tile('1')));
    expect(lastToast()).toMatchObject({ tone: 'warning', title: 'Стол 1 не открыть без связи', description: 'Нет связи с сервером — станет доступно, когда связь вернётся.' });
    expect(screen.queryByTestId('guests-dialog')).toBeNull();
    fireEvent.click(tile('2'));
    expect(props.onOpenOrder).toHaveBeenCalledWith(ID(2));
    expect(service.openTable).not.toHaveBeenCalled();
  });

  it.each([false, true])('without the right to create orders a free table opens by neither its tile nor its alerts dialog (instant mode: %s)', async (instant) => {
    const call = { id: ID(50), locationId: ID(51), tableId: TABLE.t2, tableName: '2', hallName: 'Основной', kind: 'waiter' as const, status: 'open' as const, createdAt: '2026-12-14T12:00:00Z', handledAt: null, handledByName: null };
    const { service } = setup(floor([table(TABLE.t1, '1'), table(TABLE.t2, '2', null, { calls: [call] })]), {
      instant,
      props: {
        can: (grant) => grant !== 'orders.create',
        alertsDialog: (t, _f, _close, openTable) => (
          <button type="button" data-testid="alerts-open" onClick={openTable}>
            {`Открыть стол ${t.name}`}
          </button>
        ),
      },
    });
    await list();
    fireEvent.click(await waitFor(() => tile('1')));
    expect(lastToast()).toMatchObject({ tone: 'warning', title: 'Стол 1 не открыть: нет права создавать заказы' });
    expect(screen.queryByTestId('guests-dialog')).toBeNull();
    fireEvent.click(tile('2'));
    fireEvent.click(await screen.findByTestId('alerts-open'));
    expect(lastToast()).toMatchObject({ title: 'Стол 2 не открыть: нет права создавать заказы' });
    expect(screen.queryByTestId('guests-dialog')).toBeNull();
    expect(service.openTable).not.toHaveBeenCalled();
  });

  it('the alerts dialog of a free table leads to its guest count when the member may open it', async () => {
    const call = { id: ID(50), locationId: ID(51), tableId: TABLE.t2, tableName: '2', hallName: 'Основной', kind: 'bill' as const, status: 'open' as const, createdAt: '2026-12-14T12:00:00Z', handledAt: null, handledByName: null };
    setup(floor([table(TABLE.t2, '2', null, { calls: [call] })]), {
      props: { alertsDialog: (_t, _f, _close, openTable) => <button type="button" data-testid="alerts-open" onClick={openTable} /> },
    });
    await list();
    fireEvent.click(await waitFor(() => tile('2')));
    fireEvent.click(await screen.findByTestId('alerts-open'));
    expect(await screen.findByTestId('guests-dialog')).toBeTruthy();
  });

  it('the peek shows the total in the floor\'s currency before its order loads', async () => {
    const { service } = setup({ ...floor([table(TABLE.t2, '2', summary(ID(2)))]), currency: 'USD' });
    service.order.mockReturnValue(new Promise(() => {}));
    await list();
    fireEvent.contextMenu(await waitFor(() => tile('2')));
    const peek = await screen.findByTestId('peek');
    expect(peek.textContent).toContain('Загружаем заказ…');
    expect(peek.querySelector('[data-slot=money]')?.textContent).toContain('$');
    expect(peek.textContent).not.toContain('₸');
  });

  it('opens a free table with its guests under one key, and the lines another order left there follow it', async () => {
    const f = floor([table(TABLE.t1, '1'), table(TABLE.t2, '2', summary(ID(2)))]);
    const { props, service, drafts } = setup(f);
    const opened = tableOrder(tableView({ id: ID(300), table: { id: TABLE.t1, name: '1', hallName: 'Основной' } }));
    service.openTable.mockResolvedValue(opened);
    drafts.set(TABLE.t1, () => [{ key: 'tea', itemId: 'tea', name: 'Чай', qty: 1, modifiers: [], orderId: ID(2) }]);
    await list();
    fireEvent.click(await waitFor(() => tile('1')));
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: '3' })));
    expect(service.openTable).toHaveBeenCalledWith(TABLE.t1, 3, expect.stringMatching(/^till:/));
    expect(props.onOpenOrder).toHaveBeenCalledWith(ID(300));
    expect(drafts.get(TABLE.t1)).toEqual([]);
    expect(drafts.get(TABLE.t2).map((l) => l.key)).toEqual(['tea']);
  });

  it('a table taken meanwhile: the conflict notice, the floor again and the other order opens', async () => {
    const { props, service } = setup(floor([table(TABLE.t1, '1')]));
    service.openTable.mockRejectedValue(new TableConflict('Стол уже занят', ID(77), 'table_occupied'));
    await list();
    fireEvent.click(await waitFor(() => tile('1')));
    const loads = service.floor.mock.calls.length;
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: '2' })));
    expect(lastToast()).toMatchObject({ tone: 'warning', title: 'Стол уже занят', description: 'Стол только что открыл другой сотрудник — открываем его заказ.' });
    expect(props.onOpenOrder).toHaveBeenCalledWith(ID(77));
    expect(screen.queryByTestId('guests-dialog')).toBeNull();
    await waitFor(() => expect(service.floor.mock.calls.length).toBe(loads + 1));
  });

  it('the peek of an order offers no payment while this till holds its unsent lines', async () => {
    const orderId = tableView().id;
    const { drafts } = setup(floor([table(TABLE.t2, '2', summary(orderId))]));
    drafts.set(TABLE.t2, () => [{ key: 'tea', itemId: 'tea', name: 'Чай', qty: 2, modifiers: [], orderId }]);
    await list();
    fireEvent.contextMenu(await waitFor(() => tile('2')));
    await screen.findByTestId('peek');
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Стол 2 · № 101' })).toBeTruthy());
    expect(screen.getByText('Не отправлено · 2')).toBeTruthy();
    expect(screen.getByTestId<HTMLButtonElement>('peek-pay').disabled).toBe(true);
    expect(screen.getByText('Сначала отправьте на кухню')).toBeTruthy();
  });

  it('with floorOrders off no order is looked up and the pending dot still shows', async () => {
    const { service } = setup(floor([table(TABLE.t2, '2', summary(ID(2), { pending: true }))]));
    await list();
    await waitFor(() => tile('2'));
    expect(service.order).not.toHaveBeenCalled();
    expect(document.querySelector('[data-slot=pending-dot]')).not.toBeNull();
  });

  it('with floorOrders on a card shows the lines of a looked-up order', async () => {
    const { service } = setup(floor([table(TABLE.t2, '2', summary(tableView().id))]), { floorOrders: true });
    await list();
    await waitFor(() => expect(service.order).toHaveBeenCalledWith(tableView().id));
    await waitFor(() => expect(tile('2').textContent).toContain('2 × Борщ'));
  });
});
