import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { applyLanguage } from '../i18n';
import { setLocalZone } from '../i18n/time';
import { configurePageLog } from '../log';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import { readOrderView, type OrderView } from '../orders';
import { ShellNativeContext } from '../shell/native-context';
import { ID, sampleOrder } from '../testing/orders';
import { createHistoryLoader, type HistoryPage, type HistoryState } from './loader';
import { businessToday, dayBefore, filterDay, historyQuery, initialFilter, mergePage, type HistoryFilter } from './query';
import { HistoryView } from './screen';

afterEach(() => {
  cleanup();
  applyLanguage('ru');
  vi.useRealTimers();
});

const order = (n: number, over: Record<string, unknown> = {}): OrderView =>
  readOrderView(sampleOrder({ id: ID(100 + n), number: n, ...over }))!;

const paidInCash = {
  payment: { status: 'paid', paid: 3000, due: 0, method: 'cash' },
  payments: [
    {
      id: ID(90),
      kind: 'payment',
      method: 'cash',
      amount: 3000,
      received: null,
      change: null,
      refundOf: null,
      reason: null,
      staffName: null,
      deviceId: null,
      createdAt: '2026-12-14T10:00:00Z',
      fiscal: { status: 'none', ref: null },
    },
  ],
};

describe('business day', () => {
  const at = (iso: string) => Date.parse(iso);
  // Orders and their numbers count in the location's zone by the server's clock, whatever the
  // computer's own date.
  it.each<[string, number, number, string | null, string]>([
    ['Almaty before midnight', at('2026-12-14T18:59:00Z'), 0, 'Asia/Almaty', '2026-12-14'],
    ['Almaty after 23:00 UTC is the next day there', at('2026-12-14T19:00:00Z'), 0, 'Asia/Almaty', '2026-12-15'],
    ['Kiritimati is a day ahead of UTC from 10:00', at('2026-12-14T10:00:00Z'), 0, 'Pacific/Kiritimati', '2026-12-15'],
    ['Pago Pago is a day behind UTC before 11:00', at('2026-12-14T10:59:00Z'), 0, 'Pacific/Pago_Pago', '2026-12-13'],
    ['the server clock ahead moves the day', at('2026-12-14T18:58:00Z'), 3 * 60_000, 'Asia/Almaty', '2026-12-15'],
    ['the server clock behind keeps it', at('2026-12-14T19:01:00Z'), -3 * 60_000, 'Asia/Almaty', '2026-12-14'],
  ])('%s', (_, now, offset, zone, day) => {
    expect(businessToday(now, offset, zone)).toBe(day);
  });

  it.each<[string, Partial<HistoryFilter>, string]>([
    ['today', { day: 'today' }, '2026-03-01'],
    ['yesterday on the first of a month', { day: 'yesterday' }, '2026-02-28'],
    ['a picked day', { day: 'pick', picked: '2026-02-10' }, '2026-02-10'],
    ['a picked day after today asks for today', { day: 'pick', picked: '2026-03-02' }, '2026-03-01'],
    ['a picked text that is no date', { day: 'pick', picked: '2026-02-30' }, '2026-03-01'],
  ])('filter day: %s', (_, over, day) => {
    expect(filterDay({ ...initialFilter('2026-03-01'), ...over }, '2026-03-01')).toBe(day);
  });

  it('counts back over a year and a leap day', () => {
    expect([dayBefore('2027-01-01'), dayBefore('2028-03-01')]).toEqual(['2026-12-31', '2028-02-29']);
  });
});

describe('history query', () => {
  const LOC = ID(2);
  it.each<[string, Partial<HistoryFilter>, string | null, Record<string, unknown>]>([
    ['the first page of today', {}, null, { locationId: LOC, from: '2026-12-14', to: '2026-12-14', limit: 30 }],
    ['search trimmed', { q: ' 123 ' }, null, { locationId: LOC, from: '2026-12-14', to: '2026-12-14', limit: 30, q: '123' }],
    ['search of spaces only is left out', { q: '   ' }, null, { locationId: LOC, from: '2026-12-14', to: '2026-12-14', limit: 30 }],
    [
      'every select and a further page',
      { state: 'closed', type: 'dine_in', payment: 'unpaid', channel: 'aggregator', day: 'yesterday' },
      'c2',
      { locationId: LOC, from: '2026-12-13', to: '2026-12-13', limit: 30, state: 'closed', type: 'dine_in', payment: 'unpaid', channel: 'aggregator', cursor: 'c2' },
    ],
  ])('%s', (_, over, cursor, query) => {
    expect(historyQuery({ ...initialFilter('2026-12-14'), ...over }, LOC, '2026-12-14', cursor)).toEqual(query);
  });

  it('merges a further page: repeated orders replaced in place, new ones appended in order', () => {
    const merged = mergePage([order(1), order(2), order(3)], [order(4), order(2, { total: 9 }), order(5)]);
    expect(merged.map((o) => [o.number, o.total])).toEqual([
      [1, order(1).total],
      [2, 9],
      [3, order(3).total],
      [4, order(4).total],
      [5, order(5).total],
    ]);
  });
});

describe('history pages', () => {
  function loader(fetch: (q: Record<string, unknown>) => Promise<HistoryPage>) {
    const states: HistoryState[] = [];
    const warn = vi.fn();
    const onSessionGone = vi.fn();
    const l = createHistoryLoader({ fetch, warn, onSessionGone }, (s) => states.push(s));
    return { l, states, warn, onSessionGone, last: () => states.at(-1)! };
  }

  it('takes only the newest load: an older answer or failure after it is dropped', async () => {
    const answers: Array<(p: HistoryPage) => void> = [];
    const fails: Array<(e: Error) => void> = [];
    const h = loader(() => new Promise((resolve, reject) => (answers.push(resolve), fails.push(reject))));
    const first = h.l.load({ state: 'open' }, false);
    const second = h.l.load({ state: 'closed' }, false);
    answers[1]!({ orders: [order(2)], nextCursor: null });
    await second;
    answers[0]!({ orders: [order(1)], nextCursor: 'x' });
    await first;
    expect(h.last().orders.map((o) => o.number)).toEqual([2]);
    expect(h.last().cursor).toBeNull();
    const third = h.l.load({}, false);
    const fourth = h.l.load({}, false);
    answers[3]!({ orders: [order(4)], nextCursor: null });
    await fourth;
    fails[2]!(new NetworkError('down'));
    await third;
    expect(h.last().status).toBe('idle');
  });

  it('pages on with the cursor and merges; a page answering its own cursor ends the paging', async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce({ orders: [order(1), order(2)], nextCursor: 'c1' })
      .mockResolvedValueOnce({ orders: [order(2), order(3)], nextCursor: 'c1' });
    const h = loader(fetch);
    await h.l.load({ limit: 30 }, false);
    await h.l.load({ limit: 30 }, true);
    expect(fetch.mock.calls).toEqual([[{ limit: 30 }], [{ limit: 30, cursor: 'c1' }]]);
    expect(h.last().orders.map((o) => o.number)).toEqual([1, 2, 3]);
    expect(h.last().cursor).toBeNull();
    expect(h.warn).toHaveBeenCalledTimes(1);
    await h.l.load({ limit: 30 }, true);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each<[string, unknown, Partial<HistoryState>, boolean]>([
    ['no connection', new NetworkError('down'), { status: 'offline' }, false],
    ['refused by the read layer', new OfflineError('offline'), { status: 'offline' }, false],
    ['an old server', new HttpError('nf', 404, undefined, null), { status: 'old-server' }, false],
    ['no right', new HttpError('forbidden', 403, undefined, null), { status: 'error', error: 'Недостаточно прав' }, false],
    ['a refused search', new HttpError('q must be at most 50 characters', 400, undefined, null), { status: 'error', error: 'Не удалось загрузить историю: q must be at most 50 characters' }, false],
    ['session gone', new HttpError('no', 401, undefined, null), { status: 'idle' }, true],
  ])('a failure: %s keeps the list', async (_, error, want, gone) => {
    const fetch = vi.fn().mockResolvedValueOnce({ orders: [order(1)], nextCursor: null }).mockRejectedValueOnce(error);
    const h = loader(fetch);
    await h.l.load({}, false);
    await h.l.load({}, false);
    expect(h.last()).toMatchObject(want);
    expect(h.last().orders).toHaveLength(1);
    expect(h.onSessionGone).toHaveBeenCalledTimes(gone ? 1 : 0);
  });
});

// ---- the screen over a context of its own ----

function mountHistory(
  o: { mode?: 'online' | 'offline'; localSession?: boolean; canView?: boolean; history?: ReturnType<typeof vi.fn>; feed?: () => void; zone?: string | null } = {},
) {
  const history = o.history ?? vi.fn(async () => ({ orders: [order(1, { status: 'delivered' }), order(2, { status: 'cooking' })], nextCursor: null }));
  const listeners = new Set<() => void>();
  let connection = { mode: o.mode ?? 'online', pending: 0 };
  const app = {
    api: { orderHistory: history },
    session: { membershipId: 'me', locationId: ID(2) },
    can: (right: string) => right !== 'orders.view' || o.canView !== false,
    localSession: o.localSession ?? false,
    endSession: vi.fn(),
    getConnection: () => connection,
    subscribeConnection: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    tillOps: { queueing: () => false, blockReason: () => null, context: async () => ({ timeZone: 'Asia/Almaty', serverOffsetMs: 0 }) },
    timeZone: o.zone === undefined ? 'Asia/Almaty' : o.zone,
    config: { printers: [{ id: 'p1' }] },
    reprint: vi.fn(async () => [{ printerId: 'p1', ok: true, at: 0 }]),
    printReceipt: vi.fn(async () => ({ printerId: 'p1', ok: true, at: 0 })),
    cache: { getMeta: async () => null },
  } as unknown as AppContext;
  const native = { api: {}, insideApp: true, shown: { window: true } } as never;
  const ui = (value: AppContext) => (
    <AppContextProvider value={value}>
      <ShellNativeContext.Provider value={native}>
        <HistoryView onOpenFeed={o.feed} timings={{ searchMs: 350, aheadPx: 200 }} />
      </ShellNativeContext.Provider>
    </AppContextProvider>
  );
  const view = render(ui(app));
  return {
    history,
    app: app as unknown as { reprint: ReturnType<typeof vi.fn>; printReceipt: ReturnType<typeof vi.fn> },
    /** The menu told the location's zone. */
    zoneKnown(zone: string) {
      view.rerender(ui({ ...app, timeZone: zone } as AppContext));
    },
    setMode(mode: 'online' | 'offline') {
      connection = { mode, pending: 0 };
      act(() => listeners.forEach((l) => l()));
    },
  };
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const view = () => screen.getByTestId('history').dataset.view;

describe('history screen', () => {
  it('asks for the location day on the server clock, and searches after 350 ms of quiet typing', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse('2026-12-14T19:30:00Z'));
    const h = mountHistory();
    await tick(1);
    expect(h.history).toHaveBeenCalledTimes(1);
    expect(h.history.mock.calls[0]![0]).toMatchObject({ from: '2026-12-15', to: '2026-12-15' });
    const search = screen.getByRole('searchbox', { name: 'Найти по номеру заказа или номеру агрегатора' });
    expect([search.getAttribute('inputmode'), search.getAttribute('autocomplete')]).toEqual(['numeric', 'off']);
    fireEvent.change(search, { target: { value: '1' } });
    await tick(200);
    fireEvent.change(search, { target: { value: '12&state=open' } });
    await tick(349);
    expect(h.history).toHaveBeenCalledTimes(1);
    await tick(1);
    await tick(1);
    expect(h.history).toHaveBeenCalledTimes(2);
    expect(h.history.mock.calls[1]![0]).toMatchObject({ q: '12&state=open' });
  });

  it('asks for the location\'s day from the first request, before the screen knows the zone', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse('2026-12-14T19:30:00Z'));
    // The computer keeps UTC and the screen has no zone yet; the work context knows Almaty's.
    setLocalZone('UTC');
    const h = mountHistory({ zone: null });
    await tick(1);
    h.zoneKnown('Asia/Almaty');
    await tick(1);
    setLocalZone(null);
    expect(new Set(h.history.mock.calls.map((c) => (c[0] as { from: string }).from))).toEqual(new Set(['2026-12-15']));
  });

  it('lists the rows with their number, status and the count line', async () => {
    mountHistory({ feed: () => {} });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    const rows = screen.getAllByTestId('history-row');
    expect(rows.map((r) => r.getAttribute('aria-label'))).toEqual(['Заказ № 1', 'Заказ № 2']);
    expect(rows[1]!.textContent).toContain('№ 2');
    expect(screen.getByTestId('history-count').textContent).toBe('Показано заказов: 2');
  });

  it('each filter shows its name and choice, and offers the plain values', async () => {
    // jsdom does not scroll: the open list scrolls its chosen option into view.
    const proto = Element.prototype as { scrollIntoView?: () => void };
    const had = proto.scrollIntoView;
    proto.scrollIntoView = () => {};
    onTestFinished(() => {
      proto.scrollIntoView = had;
    });
    const h = mountHistory({ feed: () => {} });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    const trigger = (name: string) => screen.getByTestId(`history-select-${name}`).querySelector('[data-slot=select-trigger]')!;
    expect(['state', 'type', 'payment', 'channel'].map((n) => trigger(n).textContent)).toEqual([
      'Статус: Все',
      'Тип: Все',
      'Оплата: Все',
      'Источник: Все',
    ]);
    fireEvent.keyDown(trigger('state'), { key: 'Enter' });
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Все', 'В работе', 'Закрыт', 'Отменён']);
    fireEvent.click(options[2]!);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(trigger('state').textContent).toBe('Статус: Закрыт');
    expect(h.history.mock.calls.at(-1)![0]).toMatchObject({ state: 'closed' });
  });

  it('shows the chosen order in the order card: the open-order alert, no status actions, reprint, receipt copy and refund only with refundable payments', async () => {
    const delivered = order(1, { status: 'delivered', ...paidInCash });
    const cooking = order(2, { status: 'cooking' });
    // Unlike the feed, the history offers receipt and refund for an aggregator order too.
    const aggregator = order(3, {
      status: 'picked_up',
      source: 'aggregator',
      type: 'delivery',
      external: { provider: 'wolt', via: 'direct', externalOrderId: 'w-1', externalNumber: 'W-1', fulfilment: 'aggregator_courier', acceptBy: null, paymentKind: 'prepaid', cashToCollect: null, discountTotal: 0, customer: null, courier: null, address: null, warnings: [] },
      ...paidInCash,
    });
    const h = mountHistory({ feed: () => {}, history: vi.fn(async () => ({ orders: [delivered, cooking, aggregator], nextCursor: null })) });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(screen.getByTestId('history-pick').textContent).toBe('Выберите заказ в спискеЗдесь будет его карточка: состав, оплата, чек и возврат.');
    const rows = screen.getAllByTestId('history-row');
    const detail = () => screen.getByTestId('history-detail');
    const button = (name: string) => screen.queryByRole('button', { name });

    fireEvent.click(rows[1]!);
    expect(rows[1]!.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('history-still-open').textContent).toContain('Заказ ещё в работе: статус меняется в «Заказах».');
    expect(detail().querySelector('[data-slot=order-card]')?.getAttribute('data-number')).toBe('2');
    expect(detail().querySelectorAll('[data-action]')).toHaveLength(0);
    expect([button('Печать кухонного чека'), button('Печать чека гостю'), button('Возврат')].map((b) => b !== null)).toEqual([true, false, false]);

    for (const row of [rows[0]!, rows[2]!]) {
      fireEvent.click(row);
      expect(screen.queryByTestId('history-still-open')).toBeNull();
      expect([button('Печать чека гостю'), button('Возврат')].map((b) => b !== null)).toEqual([true, true]);
    }

    fireEvent.click(rows[0]!);
    await act(async () => fireEvent.click(button('Печать кухонного чека')!));
    expect(h.app.reprint).toHaveBeenCalledTimes(1);
    expect(h.app.reprint.mock.calls[0]![0]).toMatchObject({ number: 1 });
    await act(async () => fireEvent.click(button('Печать чека гостю')!));
    expect(h.app.printReceipt).toHaveBeenCalledWith(expect.objectContaining({ id: delivered.id }), { reprint: true });
  });

  it.each<[string, Parameters<typeof mountHistory>[0], string, string | null]>([
    ['without orders.view', { canView: false }, 'no-access', null],
    ['offline', { mode: 'offline', feed: () => {} }, 'offline', 'history-to-feed'],
    ['offline without a feed in the build', { mode: 'offline' }, 'offline', null],
    ['in a local session', { localSession: true, feed: () => {} }, 'offline', 'history-to-feed'],
    ['a load that lost the connection while still online', { history: vi.fn(async () => Promise.reject(new NetworkError('down'))) }, 'offline', 'history-refresh'],
  ])('%s', async (_, o, page, button) => {
    const h = mountHistory(o);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(view()).toBe(page);
    if (page === 'offline') expect(screen.getByTestId('history').textContent).toContain('История открывается только со связью');
    for (const id of ['history-to-feed', 'history-refresh']) expect(!!screen.queryByTestId(id), id).toBe(id === button);
    if (o?.mode === 'offline' || o?.localSession) expect(h.history).not.toHaveBeenCalled();
  });

  it('shows the offline page at once when the connection goes, and loads again when it is back', async () => {
    const h = mountHistory({ feed: () => {} });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    h.setMode('offline');
    expect(view()).toBe('offline');
    h.setMode('online');
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(view()).toBe('list');
    expect(h.history).toHaveBeenCalledTimes(2);
  });

  it.each<[string, boolean, string]>([
    ['an empty day', false, 'За этот день заказов нетВыберите другой день.'],
    ['nothing found with a search', true, 'Ничего не нашлосьПроверьте номер или сбросьте фильтры.'],
  ])('%s', async (_, searching, text) => {
    vi.useFakeTimers();
    mountHistory({ history: vi.fn(async () => ({ orders: [], nextCursor: null })) });
    await tick(1);
    if (searching) {
      fireEvent.change(screen.getByRole('searchbox'), { target: { value: '77' } });
      await tick(400);
    }
    expect(screen.getByTestId('history-list-pane').textContent).toContain(text);
  });
});

describe('history logging', () => {
  it('writes one warn line for a cursor that does not move', async () => {
    const lines: string[] = [];
    configurePageLog({ sink: (level, source, message) => void lines.push(`${level} ${source} ${message}`) });
    const fetch = vi.fn().mockResolvedValueOnce({ orders: [], nextCursor: 'same' }).mockResolvedValueOnce({ orders: [], nextCursor: 'same' });
    const mounted = mountHistory({ history: fetch });
    void mounted;
    await act(() => new Promise((r) => setTimeout(r, 10)));
    fireEvent.click(screen.getByTestId('history-more'));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(fetch.mock.calls[1]![0]).toMatchObject({ cursor: 'same' });
    expect(lines).toEqual(['warn history the server answered the page after cursor same with the same cursor; paging stops']);
    expect(screen.queryByTestId('history-more')).toBeNull();
    configurePageLog({ sink: () => {} });
  });
});
