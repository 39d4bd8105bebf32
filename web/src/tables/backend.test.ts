import { describe, expect, it, vi } from 'vitest';
import { createServerApi, stableId } from '../native/server-api';
import { nativeTransport } from '../native/transport';
import { netAnswer, nativeOver, shellDouble } from '../testing/shell-double';
import { ITEM, LOC, MOD, sampleMenu } from '../testing/menu';
import { buildLocationMenu, readMenuSnapshot } from '../menu/model';
import type { DraftLine } from '../menu/draft';
import type { OrderView } from '../orders/records';
import { instantTableService, PricingProblem, RequestClosed, serverTableService, type InstantOptions, type TableMenu } from './backend';
import { TableConflict } from './records';
import { ID, STATION, TABLE, line, openOrder, samplePlan, tableView } from './fixtures';

type Req = { method: string; path: string; headers: [string, string][]; body?: string };
const header = (r: Req, name: string) => r.headers.find(([n]) => n === name)?.[1];

const ORDER = tableView();
const orderId = ORDER.id;

// The real server client over a scripted shell: `route` answers each request.
function server(route: (req: Req) => unknown = () => netAnswer(200, { order: ORDER })) {
  const double = shellDouble({ net_request: (args) => route(args.request as Req) });
  const api = createServerApi({
    baseUrl: 'https://till.example',
    transport: nativeTransport(nativeOver(double).netRequest, {}),
    streamFetch: () => Promise.reject(new Error('unused')),
    getStaffToken: () => 'tok',
    connection: { reached: () => {}, failed: () => {} },
  });
  const requests = () => double.calls.filter((c) => c.name === 'net_request').map((c) => c.args.request as Req);
  return { api, requests, service: serverTableService(api, LOC) };
}

const draft = (itemId: string, qty: number, modifiers: DraftLine['modifiers'] = []): DraftLine => ({ key: itemId, itemId, name: 'x', qty, modifiers });

describe('server table service', () => {
  const cases: [string, (s: ReturnType<typeof serverTableService>) => Promise<unknown>, string, unknown, Record<string, string>][] = [
    ['openTable', (s) => s.openTable(TABLE.t2, 3, 'till:o'), `/core/tables/${TABLE.t2}/open`, { orderId: stableId('till:o', 'order'), guestCount: 3 }, { 'idempotency-key': 'till:o' }],
    ['setGuests', (s) => s.setGuests(orderId, 4), `/core/orders/${orderId}/guests`, { guestCount: 4 }, {}],
    ['precheck', (s) => s.precheck(orderId, 4), `/core/orders/${orderId}/precheck`, { revision: 4 }, {}],
    ['cancelPrecheck', (s) => s.cancelPrecheck(orderId, 'appr-1'), `/core/orders/${orderId}/precheck/cancel`, {}, { 'x-approval-id': 'appr-1' }],
    ['move', (s) => s.move(orderId, TABLE.t10, 4, 'appr-2'), `/core/orders/${orderId}/move`, { tableId: TABLE.t10, revision: 4 }, { 'x-approval-id': 'appr-2' }],
    ['takeOver', (s) => s.takeOver(orderId), `/core/orders/${orderId}/take-over`, {}, {}],
    ['voidItem whole', (s) => s.voidItem(orderId, ID(911), { reason: 'Гость отказался', writeOff: false }, 4), `/core/orders/${orderId}/items/${ID(911)}/void`, { reason: 'Гость отказался', revision: 4, writeOff: false }, {}],
    ['voidItem part', (s) => s.voidItem(orderId, ID(911), { reason: 'Гость отказался', quantity: 1 }, 4, 'appr-3'), `/core/orders/${orderId}/items/${ID(911)}/void`, { reason: 'Гость отказался', revision: 4, quantity: 1 }, { 'x-approval-id': 'appr-3' }],
    ['cancelEmpty', (s) => s.cancelEmpty(orderId), `/core/orders/${orderId}/status`, { status: 'cancelled' }, {}],
  ];
  it.each(cases)('%s sends its one request', async (_n, run, path, body, headers) => {
    const h = server();
    await run(h.service);
    const [req] = h.requests();
    expect(req!.method).toBe('POST');
    expect(req!.path).toBe(path);
    expect(JSON.parse(req!.body!)).toEqual(body);
    for (const [k, v] of Object.entries(headers)) expect(header(req!, k)).toBe(v);
    expect(header(req!, 'x-staff-session')).toBe('tok');
    if (!headers['x-approval-id']) expect(header(req!, 'x-approval-id')).toBeUndefined();
  });

  it('an order answer it cannot read fails with the unexpected-answer text, never as a half order', async () => {
    // A server view without its money or names passes the server client only as a bare id.
    const h = server(() => netAnswer(200, { order: { ...ORDER, currency: null, number: undefined } }));
    for (const run of [() => h.service.order(orderId), () => h.service.openTable(TABLE.t2, 2, 'till:x'), () => h.service.setGuests(orderId, 2)]) {
      await expect(run()).rejects.toThrow('Сервер вернул неожиданный ответ');
    }
  });

  it('sends the round with ids from its key, modifiers only where there are some, and answers the table order', async () => {
    const h = server();
    const order = await h.service.sendRound(orderId, [draft(ITEM.plov, 2), draft(ITEM.latte, 1, [{ modifierId: MOD.oat, name: 'Овсяное' }])], 'till:r');
    expect(order.rounds).toHaveLength(1);
    const body = JSON.parse(h.requests()[0]!.body!);
    expect(body).toEqual({
      roundId: stableId('till:r', 'round'),
      items: [
        { menuItemId: ITEM.plov, qty: 2, id: stableId('till:r', 'line:0') },
        { menuItemId: ITEM.latte, qty: 1, modifiers: [{ modifierId: MOD.oat, qty: 1 }], id: stableId('till:r', 'line:1') },
      ],
    });
  });

  it('reads the floor and the quote into their working forms', async () => {
    const h = server((req) =>
      req.path.startsWith('/core/floor')
        ? netAnswer(200, samplePlan({ openOrders: [openOrder(orderId, TABLE.t2)] }))
        : netAnswer(200, { orderId, currency: 'KZT', lines: [], roundSubtotal: 0, subtotal: 350_000, serviceChargePercent: 10, serviceCharge: 35_000, total: 385_000, paid: 0, due: 385_000 }),
    );
    const floor = await h.service.floor();
    expect(h.requests()[0]!.path).toBe(`/core/floor?locationId=${LOC}`);
    expect(floor.halls[0]!.tables.find((t) => t.id === TABLE.t2)!.order!.orderId).toBe(orderId);
    expect(await h.service.quote(orderId, [draft(ITEM.plov, 1)])).toEqual({ lines: [], subtotal: 350_000, serviceCharge: { percent: 10, amount: 35_000 }, total: 385_000 });
  });

  it.each([
    [{ statusCode: 409, code: 'table_occupied', message: 'Стол занят', orderId: ID(77) }, 'Стол занят', 'table_occupied', ID(77)],
    [{ message: 'Конфликт' }, 'Конфликт', null, null],
  ])('a 409 becomes a TableConflict: %j', async (body, message, code, other) => {
    const h = server(() => netAnswer(409, body));
    const e = await h.service.openTable(TABLE.t2, 2, 'till:x').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(TableConflict);
    expect(e).toMatchObject({ message, code, orderId: other });
  });

  it.each([
    ['already_accepted', 'Заказ гостя уже принят — его позиции в чеке стола'],
    ['already_rejected', 'Заказ гостя уже отклонён — принять его нельзя'],
  ])('a request decided elsewhere (%s) closes with its text', async (code, text) => {
    const h = server(() => netAnswer(409, { statusCode: 409, code, message: 'x' }));
    const e = await h.service.acceptRequest(ID(5)).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(RequestClosed);
    expect((e as Error).message).toBe(text);
  });

  it('reads a decided request: changed false is kept, an unreadable request is the unexpected-answer text', async () => {
    const decided = { id: ID(5), locationId: LOC, tableId: TABLE.t1, tableName: '1', hallName: 'Основной', status: 'accepted', createdAt: '2026-12-14T12:10:00Z', guestCount: 2, comment: null, lines: [], total: 0, orderId: null, orderNumber: null, roundNo: null, decidedAt: null, decidedByName: null, reason: null };
    const kept = server(() => netAnswer(200, { request: decided, order: null, changed: false }));
    expect((await kept.service.acceptRequest(ID(5))).changed).toBe(false);
    const broken = server(() => netAnswer(200, { request: { id: 'x' }, changed: true }));
    await expect(broken.service.acceptRequest(ID(5))).rejects.toThrow('Сервер вернул неожиданный ответ');
  });
});

// ---- the instant wrapper ----

const menuOf = (): TableMenu => {
  const m = buildLocationMenu(readMenuSnapshot(sampleMenu()), LOC)!;
  return { items: m.items, stoppedModifierIds: m.stoppedModifierIds, currency: 'KZT', itemStations: { [ITEM.plov]: STATION.hot } };
};

function wrapper(
  o: { instant?: boolean; correct?: boolean; menu?: TableMenu | null; pending?: Map<string, OrderView>; unsent?: OrderView[]; route?: (req: Req) => unknown; memoLimit?: number } = {},
) {
  const h = server(o.route ?? ((req) => (req.path.startsWith('/core/floor') ? netAnswer(200, samplePlan()) : netAnswer(200, { order: ORDER }))));
  const pending = o.pending ?? new Map<string, OrderView>();
  const flags = { instant: o.instant ?? true };
  const applied = (view: OrderView) => ({ ...view, tillPending: true }) as OrderView;
  const tillOps = {
    tablesInstant: vi.fn(() => flags.instant),
    tableOpen: vi.fn(async (a: { tableId: string }) => applied({ ...ORDER, id: ID(300), table: { id: a.tableId, name: '1', hallName: 'Основной' } } as OrderView)),
    roundSend: vi.fn(async (base: OrderView, _items: unknown[], _key: string) => applied(base)),
    orderGuests: vi.fn(async (base: OrderView, n: number) => applied({ ...base, guestCount: n })),
    orderPrecheck: vi.fn(async (base: OrderView) => applied({ ...base, prechecked: true })),
    itemVoid: vi.fn(async (base: OrderView) => applied(base)),
  };
  const outbox = { view: vi.fn(async (id: string) => pending.get(id) ?? null), unsentOrders: vi.fn(async () => o.unsent ?? []) };
  let clock = 0;
  const sleeps: number[] = [];
  const options: InstantOptions = {
    tillOps: tillOps as unknown as InstantOptions['tillOps'],
    outbox,
    locationId: LOC,
    menu: () => (o.menu === undefined ? menuOf() : o.menu),
    canCorrect: () => o.correct ?? true,
    memoLimit: o.memoLimit,
    now: () => clock,
    sleep: async (ms) => {
      sleeps.push(ms);
      clock += ms;
    },
  };
  return { ...h, tillOps, outbox, flags, pending, sleeps, service: instantTableService(h.service, options) };
}

describe('instant wrapper', () => {
  it('with instant mode off every action goes to the server', async () => {
    const w = wrapper({ instant: false });
    await w.service.openTable(TABLE.t1, 2, 'till:a');
    await w.service.sendRound(orderId, [draft(ITEM.plov, 1)], 'till:b');
    await w.service.setGuests(orderId, 2);
    await w.service.precheck(orderId, 4);
    await w.service.voidItem(orderId, ID(911), { reason: 'Гость отказался', writeOff: false }, 4);
    expect(w.requests().map((r) => r.path.split('/').slice(-1)[0])).toEqual(['open', 'rounds', 'guests', 'precheck', 'void']);
    expect(w.tillOps.tableOpen).not.toHaveBeenCalled();
    expect(w.service.quoteLocal(tableOrderOf(), [draft(ITEM.plov, 1)])).toBeNull();
  });

  it('opens a table of the last floor as an operation with its names and the service charge', async () => {
    const w = wrapper();
    await w.service.floor();
    const order = await w.service.openTable(TABLE.t1, 3, 'till:k');
    expect(w.tillOps.tableOpen).toHaveBeenCalledWith({ locationId: LOC, tableId: TABLE.t1, tableName: '1', hallName: 'Основной', guestCount: 3, serviceChargePercent: 10, key: 'till:k' });
    expect(order.orderId).toBe(ID(300));
    expect(w.requests().filter((r) => r.path.includes('/open'))).toHaveLength(0);
  });

  it('reads the floor once more for a table it does not know, and opens through the server when it is still missing', async () => {
    const w = wrapper();
    await w.service.openTable(TABLE.terrace, 2, 'till:t');
    expect(w.tillOps.tableOpen).toHaveBeenCalledTimes(1);
    await w.service.openTable(ID(999), 2, 'till:u');
    const paths = w.requests().map((r) => r.path.split('?')[0]);
    expect(paths).toEqual(['/core/floor', '/core/floor', `/core/tables/${ID(999)}/open`]);
  });

  it('lays this till\'s open unsent orders over the floor, never over another order', async () => {
    const items = Array.from({ length: 8 }, (_, i) => line(ID(950 + i), `Блюдо ${i}`, { roundNo: i < 2 ? 1 : null }));
    const own = { ...ORDER, id: ID(301), table: { id: TABLE.t1, name: '1', hallName: 'Основной' }, items: [...items, line(ID(960), 'Отменено', { voided: { at: '2026-12-14T12:00:00Z', reason: 'x', by: null } })] } as OrderView;
    const onTaken = { ...ORDER, id: ID(302), table: { id: TABLE.t2, name: '2', hallName: 'Основной' } } as OrderView;
    const paid = { ...ORDER, id: ID(303), table: { id: TABLE.t10, name: '10', hallName: 'Основной' }, payment: { status: 'paid', paid: 1, due: 0, method: 'cash' } } as OrderView;
    const w = wrapper({
      unsent: [own, onTaken, paid],
      route: (req) => (req.path.startsWith('/core/floor') ? netAnswer(200, samplePlan({ openOrders: [openOrder(ID(400), TABLE.t2)] })) : netAnswer(200, { order: ORDER })),
    });
    const tables = (await w.service.floor()).halls[0]!.tables;
    const t1 = tables.find((t) => t.id === TABLE.t1)!.order!;
    expect(t1).toMatchObject({ orderId: ID(301), pending: true, lineCount: 8, kitchenProblem: false, readyRounds: 0 });
    expect(t1.lines).toHaveLength(6);
    expect(t1.lines![2]).toEqual({ name: 'Блюдо 2', qty: 1, roundNo: null });
    expect(tables.find((t) => t.id === TABLE.t2)!.order!.orderId).toBe(ID(400));
    expect(tables.find((t) => t.id === TABLE.t10)!.order).toBeNull();
  });

  it('sends a round as an operation with lines priced on the till, ids from the key and the item\'s station', async () => {
    const w = wrapper();
    await w.service.order(orderId);
    await w.service.sendRound(orderId, [draft(ITEM.plov, 2), draft(ITEM.latte, 1, [{ modifierId: MOD.oat, name: 'Овсяное' }])], 'till:s');
    const [base, items, key] = w.tillOps.roundSend.mock.calls[0]!;
    expect(base.id).toBe(orderId);
    expect(key).toBe('till:s');
    expect(items).toEqual([
      { id: stableId('till:s', 'line:0'), menuItemId: ITEM.plov, name: 'Плов', unitPrice: 250000, qty: 2, modifiers: [], total: 500000, stationId: STATION.hot },
      {
        id: stableId('till:s', 'line:1'),
        menuItemId: ITEM.latte,
        name: 'Латте',
        unitPrice: 120000,
        qty: 1,
        modifiers: [{ modifierId: MOD.oat, groupName: 'Молоко', name: 'Овсяное', priceDelta: 30000, qty: 1 }],
        total: 150000,
      },
    ]);
    expect(w.requests().filter((r) => r.path.endsWith('/rounds'))).toHaveLength(0);
  });

  it('refuses to send an item that left the menu, and quotes the same lines on the server', async () => {
    const w = wrapper({
      route: (req) =>
        req.path.endsWith('/quote')
          ? netAnswer(200, { orderId, currency: 'KZT', lines: [], roundSubtotal: 0, subtotal: 1, serviceChargePercent: 0, serviceCharge: 0, total: 1, paid: 0, due: 1 })
          : netAnswer(200, { order: ORDER }),
    });
    await w.service.order(orderId);
    const gone = [draft(ID(4444), 1)];
    await expect(w.service.sendRound(orderId, gone, 'till:g')).rejects.toBeInstanceOf(PricingProblem);
    expect(w.tillOps.roundSend).not.toHaveBeenCalled();
    expect((await w.service.quote(orderId, gone)).total).toBe(1);
    expect(w.requests().at(-1)!.path).toBe(`/core/orders/${orderId}/rounds/quote`);
  });

  it('quotes locally from the remembered order with the service charge of its percent', async () => {
    const w = wrapper();
    await w.service.order(orderId);
    const q = await w.service.quote(orderId, [draft(ITEM.plov, 1)]);
    expect(q).toEqual({ lines: [{ unitPrice: 250000, total: 250000 }], subtotal: 600000, serviceCharge: { percent: 10, amount: 60000 }, total: 660000 });
    expect(w.requests().filter((r) => r.path.endsWith('/quote'))).toHaveLength(0);
    expect(wrapper({ menu: null }).service.quoteLocal(tableOrderOf(), [draft(ITEM.plov, 1)])).toBeNull();
  });

  it('takes the pending local view of an order first, then the remembered one, then the server\'s', async () => {
    const pendingView = { ...ORDER, guestCount: 9, tillPending: true } as OrderView;
    const w = wrapper({ pending: new Map([[orderId, pendingView]]) });
    expect((await w.service.order(orderId)).guestCount).toBe(9);
    await w.service.setGuests(orderId, 5);
    expect(w.tillOps.orderGuests.mock.calls[0]![0].guestCount).toBe(9);
    w.pending.clear();
    await w.service.precheck(orderId, 4);
    expect(w.tillOps.orderPrecheck.mock.calls[0]![0].guestCount).toBe(5);
    expect(w.requests()).toHaveLength(0);
  });

  it('remembers only the most recently used orders: one that dropped out is read from the server again', async () => {
    const ids = [ID(501), ID(502), ID(503)];
    const w = wrapper({
      memoLimit: 2,
      route: (req) => netAnswer(200, { order: { ...ORDER, id: req.path.split('/')[3] } }),
    });
    const reads = () => w.requests().map((r) => r.path.split('/')[3]);
    const [a, b, c] = ids as [string, string, string];
    await w.service.order(a);
    await w.service.order(b);
    // a is used again, so b is the least recent one when c comes.
    await w.service.setGuests(a, 3);
    await w.service.order(c);
    await w.service.setGuests(a, 4);
    expect(reads()).toEqual([a, b, c]);
    await w.service.setGuests(b, 3);
    expect(reads()).toEqual([a, b, c, b]);
    expect(w.tillOps.orderGuests.mock.calls.map((call) => call[0].id)).toEqual([a, a, b]);
  });

  it('voids on the till with orders.correct and no approval; otherwise waits and voids at the server', async () => {
    const input = { reason: 'Гость отказался', writeOff: false };
    const w = wrapper();
    await w.service.voidItem(orderId, ID(911), input, 4);
    expect(w.tillOps.itemVoid).toHaveBeenCalledTimes(1);
    await w.service.voidItem(orderId, ID(911), input, 4, 'appr-1');
    const v = wrapper({ correct: false });
    await v.service.voidItem(orderId, ID(911), input, 4);
    expect(v.tillOps.itemVoid).not.toHaveBeenCalled();
    expect([...w.requests(), ...v.requests()].filter((r) => r.method === 'POST').map((r) => r.path)).toEqual([`/core/orders/${orderId}/items/${ID(911)}/void`, `/core/orders/${orderId}/items/${ID(911)}/void`]);
  });

  it('a server-only action waits for the order\'s unsent operations, looking every 150 ms, and gives up after 10 s', async () => {
    const w = wrapper({ pending: new Map([[orderId, { ...ORDER, tillPending: true } as OrderView]]) });
    await expect(w.service.cancelPrecheck(orderId)).rejects.toThrow('Сервер ещё не ответил — попробуйте через несколько секунд.');
    expect(new Set(w.sleeps)).toEqual(new Set([150]));
    expect(w.sleeps.length).toBe(Math.ceil(10_000 / 150));
    expect(w.requests()).toHaveLength(0);
    w.pending.clear();
    await w.service.move(orderId, TABLE.t10, 4);
    expect(w.requests().map((r) => r.path)).toEqual([`/core/orders/${orderId}/move`]);
  });

  it('a failed base read without an order gives the not-answered text', async () => {
    const w = wrapper({ route: () => netAnswer(200, { order: null }) });
    await expect(w.service.setGuests(orderId, 2)).rejects.toThrow('Сервер ещё не ответил — попробуйте через несколько секунд.');
    expect(w.tillOps.orderGuests).not.toHaveBeenCalled();
  });
});

function tableOrderOf() {
  return { subtotal: 350_000, serviceCharge: { percent: 10, amount: 35_000 } } as never;
}
