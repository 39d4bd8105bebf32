import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { NetworkError } from '../native/net-errors';
import { stableId } from '../native/server-api';
import { RequestKeys } from '../payments';
import { ID, LOCATION, ROUND, TABLE, WAITER, line, round, tableView } from './fixtures';
import { TableConflict, tableOrder } from './records';
import { minutesSince } from './tiles';
import { TableScreen, type TableScreenProps } from './table-screen';
import { appContext, clearToasts, freshDrafts, lastToast, later, mountIn, serviceDouble, type Connection } from './test-harness';

const view = tableView();
const orderId = view.id;
const borsch = { key: 'borsch', itemId: ID(4001), name: 'Борщ', qty: 2, modifiers: [] };
const tea = { key: 'tea', itemId: ID(4002), name: 'Чай', qty: 1, modifiers: [] };

afterEach(() => {
  clearToasts();
  applyLanguage('ru');
});

function setup(o: { service?: ReturnType<typeof serviceDouble>; grants?: string[]; connection?: Connection; props?: Partial<TableScreenProps>; key?: string } = {}) {
  const service = o.service ?? serviceDouble(view);
  const drafts = freshDrafts();
  const grants = o.grants ?? ['orders.pay', 'orders.correct'];
  const ctx = appContext({ connection: o.connection });
  const props: TableScreenProps = {
    backend: service,
    orderId,
    viewer: { membershipId: WAITER.me, can: (g) => grants.includes(g) },
    menu: { menu: null, menuError: null, currency: 'KZT', reload: () => {} },
    refreshSignal: 0,
    onPay: vi.fn(),
    onBack: vi.fn(),
    drafts,
    keys: new RequestKeys(() => o.key ?? 'till:k1'),
    ...o.props,
  };
  const mounted = mountIn(ctx.app, <TableScreen {...props} />);
  return { service, drafts, props, ctx, mounted };
}

const loaded = () => waitFor(() => expect(screen.getByTestId('table-screen').dataset.loaded).toBe('true'));
const press = (id: string) => act(async () => void fireEvent.click(screen.getByTestId(id)));
const rounds = () => document.querySelectorAll('[data-slot=round-block]').length;
const drafted = (d: ReturnType<typeof freshDrafts>) => d.get(TABLE.t2).map((l) => `${l.key}×${l.qty}`);

describe('loading', () => {
  it('shows the mirror\'s copy at once with the checking rules, and the server\'s order when it answers', async () => {
    const service = serviceDouble(view);
    service.orderCopy.mockResolvedValue(tableOrder(view));
    const answer = later<ReturnType<typeof tableOrder>>();
    service.order.mockReturnValue(answer.promise);
    setup({ service });
    await waitFor(() => expect(screen.getByTestId('table-screen').dataset.order).toBe(orderId));
    expect(screen.getByTestId('table-screen').dataset.loaded).toBe('false');
    expect(screen.getByTestId<HTMLButtonElement>('table-precheck').disabled).toBe(true);
    expect(screen.getByTestId<HTMLButtonElement>('table-guests').disabled).toBe(true);
    await act(async () => answer.resolve(tableOrder(view)));
    await loaded();
    expect(screen.getByTestId<HTMLButtonElement>('table-precheck').disabled).toBe(false);
    expect(screen.getByTestId('table-totals').textContent).toContain('Обслуживание 10 %');
  });

  it('an order that does not load reads "Заказ не загрузился"', async () => {
    const service = serviceDouble(view);
    service.order.mockRejectedValue(new Error('Нет связи с сервером (connect)'));
    setup({ service });
    expect((await screen.findByTestId('table-error')).textContent).toBe('Заказ не загрузился: Нет связи с сервером (connect)');
  });

  it('an answer never replaces one from a later start: a load answered after a send keeps the new round', async () => {
    const service = serviceDouble(view);
    service.orderCopy.mockResolvedValue(tableOrder(view));
    const slowLoad = later<ReturnType<typeof tableOrder>>();
    service.order.mockReturnValue(slowLoad.promise);
    const withRound = tableView({ rounds: [round(ROUND.r1, 1), round(ROUND.r2, 2)] });
    service.sendRound.mockResolvedValue(tableOrder(withRound));
    const { drafts } = setup({ service });
    await waitFor(() => expect(rounds()).toBe(1));
    act(() => drafts.update(TABLE.t2, orderId, () => [tea]));
    await press('table-send');
    expect(rounds()).toBe(2);
    await act(async () => slowLoad.resolve(tableOrder(view)));
    expect(rounds()).toBe(2);
  });
});

describe('sending', () => {
  it('sends the lines under the key book\'s key, removes exactly what was sent, and says so', async () => {
    const service = serviceDouble(view);
    const answer = later<ReturnType<typeof tableOrder>>();
    service.sendRound.mockReturnValue(answer.promise);
    const { drafts } = setup({ service });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    await press('table-send');
    expect(service.sendRound).toHaveBeenCalledWith(orderId, [borsch], 'till:k1');
    // During the send one more borsch and a tea are added.
    act(() => drafts.update(TABLE.t2, orderId, (ls) => [...ls.map((l) => ({ ...l, qty: 3 })), tea]));
    await act(async () => answer.resolve(tableOrder(view)));
    expect(drafted(drafts)).toEqual(['borsch×1', 'tea×1']);
    expect(lastToast()?.title).toBe('Стол 2: отправлено на кухню');
  });

  it('a send whose answer is lost keeps its lines; before the next send the order tells: its round is there, nothing goes twice', async () => {
    const service = serviceDouble(view);
    service.sendRound.mockRejectedValueOnce(new NetworkError('Сервер не ответил вовремя'));
    const { drafts } = setup({ service });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    await press('table-send');
    expect(screen.getByTestId('table-error').textContent).toBe('Сервер не ответил вовремя');
    expect(drafts.unsettled(orderId)).toEqual([stableId('till:k1', 'round')]);
    const withRound = tableView({ rounds: [round(ROUND.r1, 1), round(stableId('till:k1', 'round'), 2)] });
    service.order.mockResolvedValue(tableOrder(withRound));
    await press('table-send');
    expect(service.sendRound).toHaveBeenCalledTimes(1);
    expect(drafts.get(TABLE.t2)).toEqual([]);
  });

  it('"Отправить и выйти" leaves even when the send fails, and says what was not sent and why', async () => {
    const service = serviceDouble(view);
    service.sendRound.mockRejectedValue(new TableConflict('Заказ закрыт', null, 'order_closed'));
    const { drafts, props } = setup({ service });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    await press('table-back');
    expect(within(screen.getByTestId('leave-dialog')).getByText('Не отправлено на кухню: 2')).toBeTruthy();
    await press('leave-send');
    await waitFor(() => expect(props.onBack).toHaveBeenCalledTimes(1));
    expect(lastToast()).toMatchObject({ tone: 'danger', title: 'Не отправлено на кухню: 2', description: 'Заказ закрыт' });
    expect(drafted(drafts)).toEqual(['borsch×2']);
  });

  it('leaving with unsent lines on a prechecked order goes straight back and keeps them', async () => {
    const service = serviceDouble(tableView({ prechecked: true }));
    const { drafts, props } = setup({ service });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    await press('table-back');
    expect(props.onBack).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('leave-dialog')).toBeNull();
    expect(drafted(drafts)).toEqual(['borsch×2']);
  });

  it('without a local price the totals come from the server 350 ms after the last change, asked once', async () => {
    const service = serviceDouble(view);
    const { drafts } = setup({ service });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    act(() => drafts.update(TABLE.t2, orderId, () => [{ ...borsch, qty: 3 }]));
    expect(screen.getByTestId('table-totals').textContent).toBe('Считаем итог…');
    await waitFor(() => expect(service.quote).toHaveBeenCalledTimes(1), { timeout: 2000 });
    expect(service.quote).toHaveBeenCalledWith(orderId, [{ ...borsch, qty: 3 }]);
  });

  it('offline: lines can be added, sending is off and the total waits for the server', async () => {
    const { drafts } = setup({ connection: { mode: 'offline', pending: 0 } });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    expect(screen.getByTestId<HTMLButtonElement>('table-send').disabled).toBe(true);
    expect(screen.getByTestId('table-offline').textContent).toBe('Нет связи: отправка, пречек и оплата — когда она вернётся.');
    expect(screen.getByTestId('table-totals').textContent).toBe('Итог с новыми блюдами посчитает сервер, когда вернётся связь.');
    expect(screen.getByTestId<HTMLButtonElement>('table-more').disabled).toBe(true);
  });
});

describe('actions', () => {
  it('a precheck without a receipt printer says that printing comes with one', async () => {
    setup();
    await loaded();
    await press('table-precheck');
    expect(lastToast()).toMatchObject({ tone: 'success', title: 'Стол 2: пречек', description: 'Печать пречека появится с принтером чеков.' });
  });

  it('a stale revision on a void shows the conflict in the dialog and reloads the order', async () => {
    const service = serviceDouble(view);
    service.voidItem.mockRejectedValue(new TableConflict('Заказ только что изменили на другой кассе — он обновлён. Проверьте и повторите.', null, 'stale_revision'));
    setup({ service });
    await loaded();
    const loads = service.order.mock.calls.length;
    fireEvent.click(screen.getByRole('button', { name: '2 × Борщ: отменить позицию' }));
    fireEvent.click(within(screen.getByTestId('void-dialog')).getByRole('radio', { name: 'Гость отказался' }));
    await press('void-confirm');
    expect(service.voidItem).toHaveBeenCalledWith(orderId, ID(911), { reason: 'Гость отказался', writeOff: false }, 4, null);
    expect(screen.getByTestId('void-error').textContent).toBe('Заказ только что изменили на другой кассе — он обновлён. Проверьте и повторите.');
    await waitFor(() => expect(service.order.mock.calls.length).toBe(loads + 1));
  });

  it('a move after a precheck without orders.correct asks a manager first', async () => {
    setup({ service: serviceDouble(tableView({ prechecked: true })), grants: ['orders.pay'] });
    await loaded();
    fireEvent.keyDown(screen.getByTestId('table-more'), { key: 'Enter' });
    const move = await screen.findByTestId('table-move');
    await act(async () => void fireEvent.click(move));
    expect(await screen.findByText(/Перенос после пречека/)).toBeTruthy();
    expect(screen.queryByTestId('move-dialog')).toBeNull();
  });

  it('cancelling an empty order clears its lines and goes back to the floor', async () => {
    const empty = tableView({ rounds: [], items: [], subtotal: 0, total: 0, serviceCharge: null, payment: { status: 'unpaid', paid: 0, due: 0, method: null } });
    const { drafts, service, props } = setup({ service: serviceDouble(empty) });
    await loaded();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    act(() => drafts.set(TABLE.t2, (ls) => [...ls, { ...tea, orderId: 'another' }]));
    fireEvent.keyDown(screen.getByTestId('table-more'), { key: 'Enter' });
    const cancel = await screen.findByTestId('table-cancel-empty');
    await act(async () => void fireEvent.click(cancel));
    expect(service.cancelEmpty).toHaveBeenCalledWith(orderId);
    expect(props.onBack).toHaveBeenCalled();
    expect(drafted(drafts)).toEqual(['tea×1']);
    expect(lastToast()?.title).toBe('Стол 2 свободен');
  });

  it('a table whose every sent line was voided is freed from its screen; "Пречек" and "Оплата" say why they are off', async () => {
    const struck = { at: '2026-12-14T12:10:00Z', reason: 'Гость отказался', by: 'Айгуль', writeOff: false };
    const voided = tableView({
      items: [line(ID(911), 'Борщ', { qty: 2, total: 300_000, roundId: ROUND.r1, voided: struck }), line(ID(912), 'Айран', { unitPrice: 50_000, total: 50_000, roundNo: 1, voided: struck })],
      subtotal: 0,
      total: 0,
      serviceCharge: { percent: 10, amount: 0 },
      payment: { status: 'unpaid', paid: 0, due: 0, method: null },
    });
    const { service, props } = setup({ service: serviceDouble(voided), grants: ['orders.pay'] });
    await loaded();
    expect(screen.getByTestId<HTMLButtonElement>('table-pay').disabled).toBe(true);
    expect(screen.getByTestId('table-why').textContent).toBe('Все позиции отменены — оплачивать нечего. Освободите стол: «Ещё» → «Отменить пустой заказ».');
    expect(screen.getByTestId('table-pay').getAttribute('aria-describedby')).toBe('table-why');
    expect(screen.getByTestId<HTMLButtonElement>('table-precheck').disabled).toBe(true);
    expect(screen.getByTestId('table-precheck').getAttribute('aria-describedby')).toBe('table-why');
    fireEvent.keyDown(screen.getByTestId('table-more'), { key: 'Enter' });
    const cancel = await screen.findByTestId('table-cancel-empty');
    expect(cancel.getAttribute('aria-disabled')).toBeNull();
    await act(async () => void fireEvent.click(cancel));
    expect(service.cancelEmpty).toHaveBeenCalledWith(orderId);
    expect(props.onBack).toHaveBeenCalled();
    expect(lastToast()?.title).toBe('Стол 2 свободен');
  });

  it('each entry of "Ещё" that is off says why under it, with no hover', async () => {
    setup({ grants: ['orders.pay'] });
    await loaded();
    fireEvent.keyDown(screen.getByTestId('table-more'), { key: 'Enter' });
    await screen.findByTestId('table-cancel-empty');
    const why = (id: string) => screen.queryByTestId(`table-${id}-why`)?.textContent ?? null;
    expect(['move', 'take', 'unprecheck', 'cancel-empty'].map(why)).toEqual([null, 'Стол уже ваш', 'Пречек не печатали', 'В заказе есть позиции — сначала отмените их']);
    expect(screen.getByTestId('table-cancel-empty').getAttribute('aria-describedby')).toBe('table-cancel-empty-why');
    // The footer's buttons are on: nothing stands under them.
    expect(screen.queryByTestId('table-why')).toBeNull();
  });

  describe('a refused action', () => {
    // A colleague's table, which the member may take over.
    const colleagues = tableView({ waiter: { membershipId: WAITER.colleague, name: 'Ерлан' } });
    const withRound = tableOrder(tableView({ waiter: { membershipId: WAITER.colleague, name: 'Ерлан' }, revision: 5, rounds: [round(ROUND.r1, 1), round(ROUND.r2, 2)] }));
    const errorText = () => screen.queryByTestId('table-error')?.textContent ?? null;
    const takeOver = async () => {
      fireEvent.keyDown(screen.getByTestId('table-more'), { key: 'Enter' });
      const take = await screen.findByTestId('table-take');
      await act(async () => void fireEvent.click(take));
    };
    const mount = (service: ReturnType<typeof serviceDouble>) => {
      const s = setup({ service, grants: ['orders.pay', 'orders.others'] });
      // The order stream's refresh: a plain reload.
      let signal = 0;
      const refresh = async () => {
        const loads = service.order.mock.calls.length;
        s.mounted.rerender(<TableScreen {...s.props} refreshSignal={++signal} />);
        await waitFor(() => expect(service.order.mock.calls.length).toBe(loads + 1));
        await act(async () => {});
      };
      return { ...s, refresh };
    };

    it('keeps the conflict\'s text over the reload it starts and the reloads after it, until the next action starts', async () => {
      const service = serviceDouble(colleagues);
      service.takeOver.mockRejectedValue(new TableConflict('Нельзя', null, null));
      const { refresh } = mount(service);
      await loaded();
      const reload = later<ReturnType<typeof tableOrder>>();
      service.order.mockReturnValueOnce(reload.promise);
      await takeOver();
      expect(errorText()).toBe('Нельзя');
      // The reload answers the server's order, with a round sent meanwhile: it shows under the text.
      await act(async () => reload.resolve(withRound));
      expect(rounds()).toBe(2);
      expect(errorText()).toBe('Нельзя');
      service.order.mockResolvedValue(withRound);
      await refresh();
      expect(errorText()).toBe('Нельзя');
      // The next action starts: the text goes at once, before the action answers.
      const precheck = later<ReturnType<typeof tableOrder>>();
      service.precheck.mockReturnValueOnce(precheck.promise);
      await press('table-precheck');
      expect(errorText()).toBeNull();
      await act(async () => precheck.resolve(withRound));
    });

    type Step = (s: ReturnType<typeof serviceDouble>, refresh: () => Promise<void>) => Promise<void>;
    it.each<[string, Step, string, boolean]>([
      [
        'a failed load',
        async (s, refresh) => {
          s.order.mockRejectedValueOnce(new Error('Нет связи с сервером (connect)'));
          await refresh();
        },
        'Нет связи с сервером (connect)',
        false,
      ],
      [
        'a take-over whose answer was lost',
        async (s) => {
          s.takeOver.mockRejectedValueOnce(new NetworkError('Сервер не ответил вовремя'));
          await takeOver();
        },
        'Сервер не ответил вовремя',
        false,
      ],
      [
        'a refused take-over',
        async (s) => {
          s.takeOver.mockRejectedValueOnce(new TableConflict('Нельзя', null, null));
          await takeOver();
        },
        'Нельзя',
        true,
      ],
    ])('after %s the reloads that follow keep its text only when it is a refusal', async (_name, fail, text, stays) => {
      const service = serviceDouble(colleagues);
      const { refresh } = mount(service);
      await loaded();
      await fail(service, refresh);
      await waitFor(() => expect(errorText()).toBe(text));
      // A reload that fails, then one that answers.
      service.order.mockRejectedValueOnce(new Error('Сервер перегружен'));
      await refresh();
      expect(errorText()).toBe(stays ? text : 'Сервер перегружен');
      await refresh();
      expect(errorText()).toBe(stays ? text : null);
    });
  });

  it('lines of another order left at the table are neither shown nor sent', async () => {
    const { drafts, service } = setup();
    await loaded();
    act(() => drafts.set(TABLE.t2, () => [{ ...tea, orderId: 'another' }]));
    expect(screen.queryByTestId('table-drafts')).toBeNull();
    act(() => drafts.update(TABLE.t2, orderId, () => [borsch]));
    await press('table-send');
    expect(service.sendRound.mock.calls[0]![1]).toEqual([borsch]);
    expect(drafted(drafts)).toEqual(['tea×1']);
  });
});




describe('the minutes since the order opened', () => {
  afterEach(() => vi.useRealTimers());

  it('move with the clock every minute, the same figure the floor\'s tile counts', async () => {
    const openedAt = Date.parse(view.createdAt);
    // Opened 6 min 30 s ago; the clock then runs on.
    vi.useFakeTimers({ now: openedAt + 6.5 * 60_000, shouldAdvanceTime: true });
    setup();
    await loaded();
    const shown = () => screen.getByText(/^\d+ мин$/).textContent;
    const tile = () => `${minutesSince(view.createdAt, Date.now())} мин`;
    expect([shown(), tile()]).toEqual(['6 мин', '6 мин']);
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect([shown(), tile()]).toEqual(['7 мин', '7 мин']);
    await act(async () => void vi.advanceTimersByTime(59_000));
    expect(shown()).toBe('7 мин');
    await act(async () => void vi.advanceTimersByTime(1_000));
    expect([shown(), tile()]).toEqual(['8 мин', '8 мин']);
  });
});

describe('the guests\' panel', () => {
  const base = { locationId: LOCATION, tableName: '2', hallName: 'Основной', createdAt: '2026-12-14T12:00:00Z' };
  const call = (n: number, tableId: string) => ({ ...base, id: ID(7100 + n), tableId, kind: 'bill' as const, status: 'open' as const, handledAt: null, handledByName: null });
  const request = (n: number, tableId: string) => ({
    ...base,
    id: ID(7200 + n),
    tableId,
    status: 'pending' as const,
    guestCount: null,
    comment: null,
    lines: [{ menuItemId: ID(4001), name: 'Борщ', qty: 2, unitPrice: 150_000, total: 300_000, modifiers: [], comment: null }],
    total: 300_000,
    orderId: null,
    orderNumber: null,
    roundNo: null,
    decidedAt: null,
    decidedByName: null,
    reason: null,
  });
  const alerts = { requests: [request(1, TABLE.t2), request(2, TABLE.t1)], calls: [call(1, TABLE.t1), call(2, TABLE.t2)] };

  it('shows only its table\'s alerts; an answered bill call goes to the owner and offers the precheck', async () => {
    const onAlertChange = vi.fn();
    const service = serviceDouble(view);
    const handled = { ...call(2, TABLE.t2), status: 'handled' as const };
    service.handleCall.mockResolvedValue({ call: handled, changed: true });
    setup({ service, grants: ['orders.create'], props: { alerts, onAlertChange } });
    await loaded();
    expect(document.querySelectorAll('[data-slot=guest-call]')).toHaveLength(1);
    expect(document.querySelectorAll('[data-slot=guest-request]')).toHaveLength(1);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Несу' })));
    expect(service.handleCall).toHaveBeenCalledWith(call(2, TABLE.t2).id);
    expect(onAlertChange).toHaveBeenCalledWith({ call: handled });
    expect(lastToast()?.title).toBe('Стол 2: несёте счёт');
    expect(screen.getByText('Гость ждёт счёт: напечатайте пречек')).toBeTruthy();
  });

  it('an accepted request shows the order it answered, also over a reload that started before', async () => {
    const service = serviceDouble(view);
    const withRound = tableOrder(tableView({ rounds: [round(ROUND.r1, 1), round(ROUND.r2, 2)] }));
    service.acceptRequest.mockResolvedValue({ request: { ...request(1, TABLE.t2), status: 'accepted' }, order: withRound, changed: true });
    const onAlertChange = vi.fn();
    setup({ service, grants: ['orders.create'], props: { alerts, onAlertChange } });
    await loaded();
    expect(rounds()).toBe(1);
    const stale = later<ReturnType<typeof tableOrder>>();
    service.order.mockReturnValue(stale.promise);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Принять' })));
    expect(onAlertChange).toHaveBeenCalledWith({ request: expect.objectContaining({ status: 'accepted' }) });
    await waitFor(() => expect(rounds()).toBe(2));
    await act(async () => stale.resolve(tableOrder(view)));
    expect(rounds()).toBe(2);
  });
});
