import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { toasts } from '../kit';
import { HttpError } from '../native/net-errors';
import { BoundedIds } from '../feed/bounded';
import { ID } from '../testing/orders';
import { GuestPanel } from './panel';
import { guestScreenProps } from './shell';
import { RequestClosed, floorAlerts, readTableEvent, type TableCall, type TableRequest } from './records';
import { announce, callAge, mergeChange, noticeTitle, tableAlerts } from './rules';
import { createAlertWatcher } from './watcher';

afterEach(() => applyLanguage('ru'));

const LOC = ID(2);
const T = Date.parse('2026-12-14T10:00:00Z');
const line = (qty: number, name = 'Лагман') => ({ menuItemId: ID(40), name, qty, unitPrice: 1500, total: 1500 * qty, modifiers: [], comment: null });
const request = (n: number, over: Partial<TableRequest> = {}): TableRequest => ({
  id: ID(100 + n),
  locationId: LOC,
  tableId: ID(60),
  tableName: '5',
  hallName: 'Зал',
  status: 'pending',
  createdAt: '2026-12-14T09:59:00Z',
  guestCount: 2,
  comment: null,
  lines: [line(2), line(1, 'Чай')],
  total: 4500,
  orderId: null,
  orderNumber: null,
  roundNo: null,
  decidedAt: null,
  decidedByName: null,
  reason: null,
  ...over,
});
const call = (n: number, kind: 'bill' | 'waiter', over: Partial<TableCall> = {}): TableCall => ({
  id: ID(200 + n),
  locationId: LOC,
  tableId: ID(60),
  tableName: '5',
  hallName: 'Зал',
  kind,
  status: 'open',
  createdAt: '2026-12-14T09:59:30Z',
  handledAt: null,
  handledByName: null,
  ...over,
});
const tableMsg = (change: object) => ({ event: 'table', data: JSON.stringify(change), id: '9' });

describe('guest alerts, pure', () => {
  it('a change: the item leaves and comes back at the end while pending or open', () => {
    let a = { requests: [request(1), request(2)], calls: [call(1, 'bill')] };
    a = mergeChange(a, { request: request(1, { comment: 'x' }) });
    expect(a.requests.map((r) => [r.id, r.comment])).toEqual([[ID(102), null], [ID(101), 'x']]);
    a = mergeChange(a, { request: request(2, { status: 'accepted' }) });
    a = mergeChange(a, { call: call(1, 'bill', { status: 'handled' }) });
    a = mergeChange(a, { call: call(2, 'waiter') });
    expect([a.requests.map((r) => r.id), a.calls.map((c) => c.id)]).toEqual([[ID(101)], [ID(202)]]);
  });

  it.each([
    [[1], 'Стол 5: заказ гостя, 1 позиция'],
    [[2, 1], 'Стол 5: заказ гостя, 3 позиции'],
    [[5], 'Стол 5: заказ гостя, 5 позиций'],
    [[10, 1], 'Стол 5: заказ гостя, 11 позиций'],
    [[21], 'Стол 5: заказ гостя, 21 позиция'],
  ])('a request of portions %o is announced as "%s", once', (qtys, text) => {
    const ids = new BoundedIds();
    const alerts = { requests: [request(1, { lines: qtys.map((q) => line(q)) })], calls: [] };
    expect(announce(alerts, ids).messages).toEqual([text]);
    expect(announce(alerts, ids).messages).toEqual([]);
  });

  it('calls are announced by kind; several messages read "Ждут ответа: n"', () => {
    const { messages, newCalls } = announce({ requests: [], calls: [call(1, 'bill'), call(2, 'waiter')] }, new BoundedIds());
    expect(messages).toEqual(['Стол 5 просит счёт', 'Стол 5 зовёт официанта']);
    expect(newCalls).toHaveLength(2);
    expect(noticeTitle(messages)).toBe('Ждут ответа: 2');
    expect(noticeTitle(messages.slice(0, 1))).toBe('Стол 5 просит счёт');
  });

  it.each([
    ['2026-12-14T09:59:30Z', 'только что'],
    ['2026-12-14T09:59:00Z', '1 мин назад'],
    ['2026-12-14T09:45:10Z', '14 мин назад'],
    ['2026-12-14T10:05:00Z', 'только что'],
  ])('a call made at %s: %s', (at, text) => {
    expect(callAge(at, T)).toBe(text);
  });

  it('a table\'s alerts are sorted by creation time', () => {
    const all = { requests: [request(1, { createdAt: '2026-12-14T09:58:00Z' }), request(2, { createdAt: '2026-12-14T09:50:00Z', tableId: ID(61) }), request(3, { createdAt: '2026-12-14T09:40:00Z' })], calls: [] };
    expect(tableAlerts(all, ID(60)).requests.map((r) => r.id)).toEqual([ID(103), ID(101)]);
  });

  it('reads messages and floors, ignoring what does not read', () => {
    expect(readTableEvent(JSON.stringify({ kind: 'call', call: call(1, 'bill') }))).toEqual({ call: call(1, 'bill') });
    expect(readTableEvent('nope')).toBeNull();
    expect(readTableEvent(JSON.stringify({ kind: 'request', request: { id: 'x' } }))).toBeNull();
    expect(floorAlerts({ tableRequests: [request(1), request(2, { status: 'rejected' }), { id: 1 }], tableCalls: [call(1, 'bill', { status: 'handled' })] })).toEqual({ requests: [request(1)], calls: [] });
  });
});

describe('the watcher', () => {
  beforeEach(() => vi.useFakeTimers({ now: T }));
  afterEach(() => vi.useRealTimers());

  const start = () => {
    const sound = { play: vi.fn() };
    const notice = vi.fn();
    const w = createAlertWatcher({ sound, notice, locationId: LOC });
    return { w, sound, notice };
  };

  it('two new calls in one poll give one sound and "Ждут ответа: 2"; a call still open a minute later rings again', async () => {
    const { w, sound, notice } = start();
    await w.reload({ floor: async () => ({ tableCalls: [call(1, 'bill'), call(2, 'waiter')] }) });
    expect([sound.play.mock.calls.length, notice.mock.calls]).toEqual([1, [['Ждут ответа: 2']]]);
    // The waiter call is answered within the minute; the bill call is not.
    w.apply({ call: call(2, 'waiter', { status: 'handled' }) });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sound.play).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sound.play).toHaveBeenCalledTimes(2);
    w.stop();
  });

  it('a pending request rings every 30 s until it is decided; a failed poll changes nothing', async () => {
    const { w, sound } = start();
    expect(w.onEvent(tableMsg({ kind: 'request', request: request(1) }))).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sound.play).toHaveBeenCalledTimes(3);
    await w.reload({ floor: async () => Promise.reject(new Error('down')) });
    expect(w.get().requests).toHaveLength(1);
    w.apply({ request: request(1, { status: 'accepted' }) });
    await vi.advanceTimersByTimeAsync(90_000);
    expect(sound.play).toHaveBeenCalledTimes(3);
    w.stop();
  });

  it('a floor read that began before a message keeps the message\'s verdict', async () => {
    const { w, sound } = start();
    let answer!: (v: unknown) => void;
    const reading = w.reload({ floor: () => new Promise((r) => (answer = r)) });
    w.onEvent(tableMsg({ kind: 'request', request: request(1) }));
    w.onEvent(tableMsg({ kind: 'call', call: call(1, 'bill', { status: 'handled' }) }));
    answer({ tableRequests: [], tableCalls: [call(1, 'bill')] });
    await reading;
    expect([w.get().requests.map((r) => r.id), w.get().calls]).toEqual([[ID(101)], []]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sound.play).toHaveBeenCalledTimes(2);
    w.stop();
  });

  it('messages of another location, unreadable ones and other events change nothing; a request seen again is not announced again', async () => {
    const { w, notice } = start();
    expect(w.onEvent(tableMsg({ kind: 'request', request: request(1, { locationId: ID(9) }) }))).toBe(false);
    expect(w.onEvent({ event: 'table', data: '{', id: null })).toBe(false);
    expect(w.onEvent({ event: 'order', data: '{}', id: null })).toBe(false);
    expect(w.get()).toEqual({ requests: [], calls: [] });
    w.onEvent(tableMsg({ kind: 'request', request: request(1) }));
    w.apply({ request: request(1, { status: 'cancelled' }) });
    w.onEvent(tableMsg({ kind: 'request', request: request(1) }));
    expect(notice).toHaveBeenCalledTimes(1);
    w.stop();
  });
});

describe('the guest panel', () => {
  const service = (over: Partial<Record<'acceptRequest' | 'rejectRequest' | 'handleCall', ReturnType<typeof vi.fn>>> = {}) => ({
    acceptRequest: vi.fn(async () => ({ request: request(1, { status: 'accepted' }), order: null, changed: true })),
    rejectRequest: vi.fn(async () => ({ request: request(1, { status: 'rejected' }), changed: true })),
    handleCall: vi.fn(async () => ({ call: call(1, 'bill', { status: 'handled' }), changed: true })),
    ...over,
  });
  const mount = (held: string[], o: { svc?: ReturnType<typeof service>; onPrecheck?: () => void; blocked?: string | null } = {}) => {
    const onChange = vi.fn();
    const svc = o.svc ?? service();
    render(
      <GuestPanel
        tableName="5"
        currency="KZT"
        alerts={{ requests: [request(1, { comment: 'Без лука' })], calls: [call(1, 'bill')] }}
        service={svc}
        can={(g) => held.includes(g)}
        blocked={o.blocked ?? null}
        now={T}
        onChange={onChange}
        onPrecheck={o.onPrecheck}
      />,
    );
    return { onChange, svc };
  };
  const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent);
  const toastTitles = () => toasts.list().map((x) => x.title);

  it.each([
    ['orders.set_status only: calls, no request buttons', ['orders.set_status'], ['Несу']],
    ['orders.cancel only: reject, no call answer', ['orders.cancel'], ['Отклонить']],
    ['orders.create: everything', ['orders.create'], ['Несу', 'Принять', 'Отклонить']],
  ])('%s', (_, held, expected) => {
    mount(held);
    expect(buttons()).toEqual(expected);
  });

  it('shows the request card\'s texts', () => {
    mount(['orders.create']);
    const card = screen.getByRole('region', { name: 'Заказ гостя' });
    expect(card.textContent).toContain('Заказ гостя · 3 позиции');
    expect(card.textContent).toContain('С QR-меню');
    expect(card.textContent).toContain('Гостей: 2');
    expect(card.textContent).toContain('Без лука');
    expect(card.textContent).toContain('Пока не принят, его нет ни в чеке, ни на кухне.');
    expect(screen.getByText('Просит счёт')).toBeTruthy();
  });

  it.each([
    ['accepted', { changed: true }, 'Стол 5: заказ гостя принят — ушёл на кухню'],
    ['a colleague was faster', { changed: false }, 'Этот заказ гостя уже принял другой сотрудник'],
  ])('accepting: %s', async (_, answer, text) => {
    const svc = service({ acceptRequest: vi.fn(async () => ({ request: request(1, { status: 'accepted' }), order: null, ...answer })) });
    const { onChange } = mount(['orders.create'], { svc });
    fireEvent.click(screen.getByRole('button', { name: 'Принять' }));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith({ request: request(1, { status: 'accepted' }) }));
    expect(toastTitles()).toContain(text);
  });

  it.each([
    ['decided elsewhere', new RequestClosed('already_accepted'), 'Заказ гостя уже принят — его позиции в чеке стола'],
    ['an item on stop (422)', new HttpError('x', 422, undefined, { statusCode: 422, code: 'item_stopped', message: 'stop', details: { items: [{ name: 'Лагман' }] } }), 'На стопе: Лагман. Отклоните заказ с причиной «Нет блюда».'],
    ['the location closed (422)', new HttpError('x', 422, undefined, { statusCode: 422, code: 'location_closed', message: 'closed', details: {} }), 'Точка сейчас закрыта — заказ гостя принять нельзя'],
  ])('a failed accept, %s: the danger text, and the owner reloads', async (_, error, text) => {
    const svc = service({ acceptRequest: vi.fn(async () => Promise.reject(error)) });
    const { onChange } = mount(['orders.create'], { svc });
    fireEvent.click(screen.getByRole('button', { name: 'Принять' }));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith(null));
    expect(toastTitles()).toContain(text);
  });

  it('answering a bill call suggests the precheck only where the panel prints one', async () => {
    const onPrecheck = vi.fn();
    mount(['orders.create'], { onPrecheck });
    fireEvent.click(screen.getByRole('button', { name: 'Несу' }));
    await screen.findByText('Гость ждёт счёт: напечатайте пречек');
    expect(toastTitles()).toContain('Стол 5: несёте счёт');
    fireEvent.click(screen.getByRole('button', { name: 'Пречек' }));
    expect(onPrecheck).toHaveBeenCalledTimes(1);
  });

  it('a block disables the buttons and shows the note', () => {
    mount(['orders.create'], { blocked: 'Нет связи с сервером — станет доступно, когда связь вернётся.' });
    for (const name of ['Несу', 'Принять', 'Отклонить']) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByText('Нет связи с сервером — станет доступно, когда связь вернётся.').length).toBeGreaterThan(0);
  });

  it('rejecting asks for a reason from the short list and sends it', async () => {
    const { svc } = mount(['orders.create']);
    fireEvent.click(screen.getByRole('button', { name: 'Отклонить' }));
    await screen.findByText('Стол 5: отклонить заказ гостя?');
    expect(screen.queryByText('Не доставляем сюда')).toBeNull();
    fireEvent.click(document.querySelector('[data-testid=reject-reasons] [data-reason=too_busy]')!);
    fireEvent.click(screen.getByTestId('reject-confirm'));
    await waitFor(() => expect(svc.rejectRequest).toHaveBeenCalledWith(ID(101), { reason: 'too_busy' }));
    await act(async () => {});
    expect(toastTitles()).toContain('Стол 5: заказ гостя отклонён — гость увидит причину');
  });
});

describe('the shell\'s side of the screens', () => {
  const inputs = (svc: object) => ({
    alerts: { requests: [request(1)], calls: [call(1, 'bill'), call(2, 'waiter', { tableId: ID(61) })] },
    apply: vi.fn(),
    reload: vi.fn(),
    backend: svc as never,
    can: () => true,
    refresh: vi.fn(),
    openOrder: vi.fn(),
  });

  it.each([
    ['a change is merged', { call: call(1, 'bill', { status: 'handled' }) }, 'apply'],
    ['none reloads', undefined, 'reload'],
  ] as const)('%s and the screens load again', (_, change, called) => {
    const g = inputs({});
    guestScreenProps(g).onAlertChange(change);
    expect(g[called]).toHaveBeenCalledTimes(1);
    expect(g[called === 'apply' ? 'reload' : 'apply']).not.toHaveBeenCalled();
    expect(g.refresh).toHaveBeenCalledTimes(1);
  });

  it('the floor\'s alerts dialog shows its table\'s alerts in the floor\'s currency; an accepted request opens its order', async () => {
    const svc = { acceptRequest: vi.fn(async () => ({ request: request(1, { status: 'accepted' }), order: { orderId: ID(900) }, changed: true })) };
    const g = inputs(svc);
    const close = vi.fn();
    const dialog = guestScreenProps(g).alertsDialog!({ id: ID(60), name: '5' } as never, { currency: 'UZS', blocked: null }, close, vi.fn());
    render(<>{dialog}</>);
    expect(document.querySelectorAll('[data-slot=guest-call]')).toHaveLength(1);
    expect(screen.getByText('Стол 5')).toBeTruthy();
    expect(document.querySelector('[data-slot=guest-request]')?.textContent).toMatch(/сум|UZS/);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Принять' })));
    expect(g.apply).toHaveBeenCalledWith({ request: expect.objectContaining({ status: 'accepted' }) });
    expect(close).toHaveBeenCalled();
    expect(g.openOrder).toHaveBeenCalledWith(ID(900));
  });
});
