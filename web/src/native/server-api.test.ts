import { afterEach, describe, expect, it, vi } from 'vitest';
import { createServerApi, stableId } from './server-api';
import { HttpError, NetworkError, InsecureServerError, NoSessionError, checkServerUrl, validationDetails, isUnauthorized } from './net-errors';
import { nativeStreamFetch, nativeTransport } from './transport';
import { createConnectionTracker } from './connection';
import { netAnswer, nativeOver, shellDouble } from '../testing/shell-double';
import { ID, sampleOrder } from '../testing/orders';

type Req = { method: string; path: string; headers: [string, string][]; body?: string; class: string };

function harness(answer: (req: Req) => unknown, token: { v: string | null } = { v: 'tok-A' }) {
  const double = shellDouble({
    net_request: (args) => answer(args.request as Req),
  });
  const native = nativeOver(double);
  const marks: Array<[string, number | undefined]> = [];
  const entries: unknown[] = [];
  const perf = { mark: (n: string, v?: number) => marks.push([n, v]), api: (e: unknown) => entries.push(e) };
  const tracker = createConnectionTracker(() => 1000);
  const events: string[] = [];
  const connection = {
    reached: () => {
      events.push('reached');
      tracker.reached();
    },
    failed: (m: string, c?: 'heartbeat' | 'request') => {
      events.push(`failed:${c}:${m}`);
      tracker.failed(m, c);
    },
  };
  const api = createServerApi({
    baseUrl: 'till.example/',
    transport: nativeTransport(native.netRequest, perf),
    streamFetch: () => Promise.reject(new Error('unused')),
    getStaffToken: () => token.v,
    connection,
    perf,
  });
  const requests = () => double.calls.filter((c) => c.name === 'net_request').map((c) => c.args.request as Req);
  return { api, double, requests, marks, entries, tracker, events, token };
}

const header = (r: Req, name: string) => r.headers.find(([n]) => n === name)?.[1];

afterEach(() => vi.useRealTimers());

describe('ServerApi requests', () => {
  it('sends the headers, body and class each method asks for, never authorization', async () => {
    const h = harness(() => netAnswer(200, { ok: true, order: sampleOrder() }));
    await h.api.heartbeat({ a: 1 });
    // An answer that is no menu fails its read (and so is never cached).
    await expect(h.api.menu()).rejects.toThrow('Сервер вернул неожиданный ответ (organization)');
    await h.api.createOrder({ items: [{ x: 1 }] }, 'till:k1');
    await h.api.changeStatus('o1', 'ready', null, 'appr-1');
    const [beat, menu, create, status] = h.requests();
    expect(beat).toMatchObject({ method: 'POST', path: '/device/heartbeat', class: 'read', body: '{"a":1}' });
    expect(header(beat!, 'x-staff-session')).toBeUndefined();
    expect(menu).toMatchObject({ method: 'GET', path: '/core/menu', class: 'read' });
    expect(menu!.body).toBeUndefined();
    expect(header(menu!, 'x-staff-session')).toBe('tok-A');
    expect(header(menu!, 'content-type')).toBeUndefined();
    expect(header(create!, 'idempotency-key')).toBe('till:k1');
    expect(header(create!, 'content-type')).toBe('application/json');
    expect(create!.class).toBe('write');
    expect(header(status!, 'x-approval-id')).toBe('appr-1');
    for (const r of h.requests()) {
      expect(header(r, 'accept')).toBe('application/json');
      expect(r.headers.some(([n]) => n.toLowerCase() === 'authorization')).toBe(false);
    }
  });

  it('keeps ETag answers per staff session and serves 304 from the kept body', async () => {
    let n = 0;
    const h = harness((req) => {
      n += 1;
      if (header(req, 'if-none-match') === '"v1"') return netAnswer(304, '');
      return netAnswer(200, { n }, { etag: '"v1"' });
    });
    const first = await h.api.availability('L');
    const again = await h.api.availability('L');
    expect(again).toEqual(first);
    expect(h.entries.at(-1)).toMatchObject({ outcome: 'ok', bytes: 0 });
    // Another staff session does not share the entry, and the old session's entry goes away.
    h.token.v = 'tok-B';
    await h.api.availability('L');
    h.token.v = 'tok-A';
    await h.api.availability('L');
    const sent = h.requests().filter((r) => r.path.includes('availability')).map((r) => header(r, 'if-none-match') ?? null);
    expect(sent).toEqual([null, '"v1"', null, null]);
  });

  it('pushes out the oldest of 41 kept answers', async () => {
    const h = harness((req) => (header(req, 'if-none-match') ? netAnswer(304, '') : netAnswer(200, { p: req.path }, { etag: 'e' })));
    for (let i = 0; i <= 40; i++) await h.api.request(`/core/x/${i}`);
    await h.api.request('/core/x/0');
    await h.api.request('/core/x/40');
    const last = h.requests().slice(-2).map((r) => header(r, 'if-none-match') ?? null);
    expect(last).toEqual([null, 'e']);
  });

  it.each([
    [502, NetworkError, 'Сервер недоступен (502)', 'offline'],
    [503, NetworkError, 'Сервер недоступен (503)', 'offline'],
    [500, HttpError, 'boom', 'online'],
    [409, HttpError, 'HTTP 409', 'online'],
    [422, HttpError, 'a, b', 'online'],
  ] as const)('status %i fails with its class and text and moves the tracker', async (status, cls, text, mode) => {
    const body = status === 500 ? { message: 'boom' } : status === 422 ? { message: ['a', 'b'], retryAfterSec: 3 } : {};
    const h = harness(() => netAnswer(status, body));
    const err = await h.api.request('/core/menu').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(cls);
    expect((err as Error).message).toBe(text);
    expect(h.tracker.get().mode).toBe(mode);
    if (status === 422) expect((err as HttpError).retryAfterSec).toBe(3);
    if (status >= 500) expect(h.marks.some(([m]) => m === 'net.fail.5xx')).toBe(true);
  });

  it.each([
    [{ kind: 'connect', message: 'Connection refused' }, 'Нет связи с сервером (Connection refused)', 'error'],
    [{ kind: 'timeout', message: 'late' }, 'Сервер не ответил вовремя', 'timeout'],
  ])('a proxy failure %o is a NetworkError', async (failure, text, outcome) => {
    const h = harness(() => Promise.reject(failure));
    const err = await h.api.menu().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(NetworkError);
    expect((err as Error).message).toBe(text);
    expect(h.entries.at(-1)).toMatchObject({ outcome });
    expect(h.marks).toContainEqual([`net.fail.${failure.kind}`, undefined]);
    expect(h.events).toEqual([`failed:request:${text}`]);
  });

  it('a GET unanswered after 8000 ms fails with the timeout text', async () => {
    vi.useFakeTimers();
    const h = harness(() => new Promise(() => {}));
    const p = h.api.menu().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(7999);
    expect(h.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(((await p) as Error).message).toBe('Сервер не ответил вовремя');
  });

  it('refuses to send for an http address', async () => {
    const double = shellDouble();
    const native = nativeOver(double);
    const api = createServerApi({
      baseUrl: 'http://till.example',
      transport: nativeTransport(native.netRequest),
      streamFetch: () => Promise.reject(new Error('unused')),
      getStaffToken: () => null,
      connection: { reached() {}, failed() {} },
    });
    await expect(api.menu()).rejects.toBeInstanceOf(InsecureServerError);
    expect(double.calls).toEqual([]);
  });

  it('sends no staff request without a session; a device request still goes', async () => {
    const h = harness(() => netAnswer(200, { staff: [] }), { v: null });
    const err = await h.api.currentShift().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(NoSessionError);
    expect(isUnauthorized(err)).toBe(false);
    expect((err as Error).message).toBe('Сессия завершена — войдите снова.');
    await expect(h.api.logout()).rejects.toBeInstanceOf(NoSessionError);
    expect(h.requests()).toEqual([]);
    expect(h.events).toEqual([]);
    await h.api.staffList();
    expect(h.requests().map((r) => r.path)).toEqual(['/device-auth/staff']);
  });

  it.each([
    ['the session ended meanwhile', null, NoSessionError],
    ['another member logged in meanwhile', 'tok-B', NoSessionError],
    ['the same session', 'tok-A', HttpError],
  ] as const)('a 401 when %s', async (_name, after, cls) => {
    const token: { v: string | null } = { v: 'tok-A' };
    const h = harness(() => {
      token.v = after;
      return netAnswer(401, { message: 'Session expired' });
    }, token);
    const err = await h.api.shiftReport('s1').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(cls);
    expect(isUnauthorized(err)).toBe(cls === HttpError);
    expect(header(h.requests()[0]!, 'x-staff-session')).toBe('tok-A');
    expect(h.events).toEqual(['reached']);
  });

  it('a login answer of the wrong form opens nothing', async () => {
    const h = harness(() => netAnswer(200, { sessionToken: 5 }));
    await expect(h.api.login('m1', '1234')).rejects.toThrow();
    expect(h.tracker.get().online).toBe(true);
  });

  it('accepts a pass expiry as text or milliseconds', async () => {
    const session = {
      sessionToken: 't', expiresAt: '2030-01-01T00:00:00Z', user: { id: 'u', name: 'Айгуль' },
      organization: { id: 'o', name: 'O', slug: 'o' }, membershipId: 'm1', locationId: 'L', grants: { 'orders.pay': 'all' },
    };
    for (const expiresAt of ['2030-01-01T00:00:00Z', 1893456000000]) {
      const h = harness(() => netAnswer(200, { ...session, offlinePass: { passId: 'p', expiresAt, handle: 'ab' } }));
      expect((await h.api.login('m1', '1')).offlinePass?.expiresAt).toBe(expiresAt);
    }
  });
});

describe('attendance and phone records', () => {
  const device = { publicId: 'k7x2m9q4p1', secretVersion: 2, pageBase: 'https://a.test/p', stepSeconds: 30, serverTime: '2026-03-01T10:00:00+05:00' };
  const person = { membershipId: 'm1', name: 'Айгуль', photoUrl: null };
  const invite = { inviteId: 'i/1', url: 'https://p.test/j/tok-secret-1', codeExpiresAt: 'x', inviteExpiresAt: 'y', person };
  const status = { inviteId: 'i/1', status: 'waiting', person, connectedAt: null, codeExpiresAt: 'x', inviteExpiresAt: 'y' };
  const phone = { id: 's1', person, deviceId: 'd', locationId: 'L', connectedAt: 'a', lastActiveAt: 'b', expiresAt: 'c' };
  type Api = ReturnType<typeof harness>['api'];

  it.each<[string, (api: Api) => Promise<unknown>, unknown, string]>([
    ['attendanceDevice', (a) => a.attendanceDevice(), { ...device, stepSeconds: -5 }, 'stepSeconds'],
    ['attendanceDevice', (a) => a.attendanceDevice(), { ...device, publicId: 'SHORT' }, 'publicId'],
    ['attendanceDevice', (a) => a.attendanceDevice(), { ...device, secretVersion: 0 }, 'secretVersion'],
    ['phoneInvite', (a) => a.phoneInvite(), { ...invite, url: 'not a url tok-secret-1' }, 'url'],
    ['phoneInviteCode', (a) => a.phoneInviteCode('i/1'), { ...invite, person: null }, 'person'],
    ['phoneInviteStatus', (a) => a.phoneInviteStatus('i/1'), { ...status, status: 'scanned' }, 'status'],
    ['waiterPhones', (a) => a.waiterPhones(), { sessions: [phone], canDisconnect: 'yes' }, 'canDisconnect'],
  ])('%s refuses an answer with a wrong %s, naming the field and never its value', async (_name, call, body, field) => {
    const h = harness(() => netAnswer(200, body));
    const e = await call(h.api).then(
      () => null,
      (err: unknown) => err as Error,
    );
    expect(e?.message).toBe(`Сервер вернул неожиданный ответ (${field})`);
    expect(e?.message).not.toContain('tok-secret');
  });

  it('answers the checked records without the extra members; only the invite and the phone list carry the staff session', async () => {
    const answers: Record<string, unknown> = {
      '/attendance/device': { ...device, secret: 'dropped-by-the-proxy-anyway' },
      '/device-auth/phone-invites': invite,
      '/device-auth/phone-invites/i%2F1/code': invite,
      '/device-auth/phone-invites/i%2F1': status,
      '/device-auth/phones': { sessions: [phone], canDisconnect: true },
    };
    const h = harness((req) => netAnswer(200, answers[req.path] ?? {}));
    expect(await h.api.attendanceDevice()).toEqual(device);
    expect(await h.api.phoneInvite()).toEqual(invite);
    expect(await h.api.phoneInviteCode('i/1')).toEqual(invite);
    expect(await h.api.phoneInviteStatus('i/1')).toEqual(status);
    expect(await h.api.waiterPhones()).toEqual({ sessions: [phone], canDisconnect: true });
    await h.api.phoneInviteClose('i/1');
    await h.api.disconnectWaiterPhone('s/1');
    expect(h.requests().map((r) => [r.method, r.path, header(r, 'x-staff-session') ?? null])).toEqual([
      ['GET', '/attendance/device', null],
      ['POST', '/device-auth/phone-invites', 'tok-A'],
      ['POST', '/device-auth/phone-invites/i%2F1/code', null],
      ['GET', '/device-auth/phone-invites/i%2F1', null],
      ['GET', '/device-auth/phones', 'tok-A'],
      ['POST', '/device-auth/phone-invites/i%2F1/close', null],
      ['POST', '/device-auth/phones/s%2F1/disconnect', 'tok-A'],
    ]);
  });
});

describe('orders of a location', () => {
  const [A, B] = [ID(11), ID(12)];
  it('pages on by cursor, percent-encoded, replacing earlier copies in place', async () => {
    const h = harness((req) => {
      if (!req.path.includes('cursor='))
        return netAnswer(200, { orders: [sampleOrder({ id: A, total: 7 }), sampleOrder({ id: B, payment: undefined })], nextCursor: 'x/1' });
      return netAnswer(200, { orders: [sampleOrder({ id: A, total: 9 }), { nope: 1 }], nextCursor: null });
    });
    const orders = await h.api.orders('L 1');
    expect(orders.map((o) => [o.id, o.total])).toEqual([[A, 9], [B, 3000]]);
    expect(h.requests()[1]!.path).toBe('/core/orders?locationId=L%201&view=feed&limit=250&cursor=x%2F1');
    expect(orders[1]!.payment).toEqual({ status: 'unpaid', paid: 0, due: 3000, method: null });
  });

  it('falls back once to the plain list when the first page is refused with 400', async () => {
    const h = harness((req) => (req.path.includes('view=feed') ? netAnswer(400, {}) : netAnswer(200, { orders: [sampleOrder({ id: A })] })));
    expect((await h.api.orders('L')).map((o) => o.id)).toEqual([A]);
    expect(h.requests().map((r) => r.path)).toEqual(['/core/orders?locationId=L&view=feed&limit=250', '/core/orders?locationId=L']);
  });
});

describe('writes', () => {
  it('a retried createOrder sends the same ids; reportFailed cuts and defaults its reason', async () => {
    const h = harness(() => netAnswer(200, { order: sampleOrder(), replayed: false }));
    await h.api.createOrder({ items: [{}, { id: 'keep' }] }, 'till:same');
    await h.api.createOrder({ items: [{}, { id: 'keep' }] }, 'till:same');
    const [a, b] = h.requests().map((r) => JSON.parse(r.body!));
    expect(a).toEqual(b);
    expect(a.items[1].id).toBe('keep');
    expect(a.id).toBe(stableId('till:same', 'order'));
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab]/);
    await h.api.reportFailed('j', 'c', '');
    await h.api.reportFailed('j', 'c', 'x'.repeat(700));
    const [empty, long] = h.requests().slice(2).map((r) => JSON.parse(r.body!).error);
    expect(empty).toBe('Ошибка печати');
    expect(long).toHaveLength(500);
  });
});

describe('order answers read leniently, else checked strictly', () => {
  type Api = ReturnType<typeof harness>['api'];
  const reads: [string, (api: Api) => Promise<{ id: string; payment: unknown }>, Record<string, unknown>][] = [
    ['order', (api) => api.order(ID(1)), {}],
    ['changeStatus', async (api) => (await api.changeStatus(ID(1), 'accepted')).order, { changed: true }],
    ['createOrder', async (api) => (await api.createOrder({ items: [] }, 'till:c')).order, { replayed: false }],
  ];
  const withoutPayment = sampleOrder();
  delete withoutPayment.payment;
  delete withoutPayment.payments;

  it.each(reads)('%s takes an order without payment as unpaid with its total due', async (_name, call, rest) => {
    const h = harness(() => netAnswer(200, { order: withoutPayment, ...rest }));
    const o = await call(h.api);
    expect(o.id).toBe(ID(1));
    expect(o.payment).toEqual({ status: 'unpaid', paid: 0, due: 3000, method: null });
  });

  it.each(reads)('%s refuses a half-formed order with the unexpected-answer text naming its field', async (_name, call, rest) => {
    for (const [order, field] of [
      [{ id: ID(1) }, 'order.number'],
      [sampleOrder({ status: 'eaten' }), 'order.status'],
      [sampleOrder({ items: [{ id: ID(3) }] }), 'order.items.0.menuItemId'],
    ] as const) {
      const h = harness(() => netAnswer(200, { order, ...rest }));
      const e = await call(h.api).then(
        () => null,
        (x: unknown) => x as Error,
      );
      expect(e?.name).toBe('AnswerFormError');
      expect(e?.message).toBe(`Сервер вернул неожиданный ответ (${field})`);
      // The server answered: the till stays online.
      expect(h.events).toEqual(['reached']);
    }
  });
});

describe('table writes', () => {
  const table = { id: ID(20), name: '2', hallName: 'Зал' };
  const answered = sampleOrder({ id: ID(21), type: 'dine_in', table });
  const calls: [string, (api: ReturnType<typeof harness>['api']) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['openTable', (api) => api.openTable(ID(20), 3, 'till:open'), `/core/tables/${ID(20)}/open`, { guestCount: 3 }],
    ['sendRound', (api) => api.sendRound(ID(21), [{ menuItemId: ID(4), qty: 2 }], 'till:round'), `/core/orders/${ID(21)}/rounds`, {}],
    ['tableAction', (api) => api.tableAction(ID(21), 'precheck', { revision: 4 }, 'appr-9'), `/core/orders/${ID(21)}/precheck`, { revision: 4 }],
  ];

  it.each(calls)('%s reads the order from the answer {order}', async (_name, call, path, body) => {
    const h = harness(() => netAnswer(201, { order: answered, replayed: false }));
    const order = (await call(h.api)) as { id: string; table: unknown };
    expect(order.id).toBe(ID(21));
    expect(order.table).toEqual(table);
    const [req] = h.requests();
    expect(req!.path).toBe(path);
    expect(JSON.parse(req!.body!)).toMatchObject(body);
  });

  it.each(calls)('%s fails with the unexpected-answer text when the answer holds no order', async (_name, call) => {
    const h = harness(() => netAnswer(200, { ok: true }));
    await expect(call(h.api)).rejects.toThrow('Сервер вернул неожиданный ответ');
  });

  it('the keyed writes carry their key and the ids derived from it', async () => {
    const h = harness(() => netAnswer(201, { order: answered }));
    await h.api.openTable(ID(20), 2, 'till:open-2');
    await h.api.sendRound(ID(21), [{ menuItemId: ID(4), qty: 1 }, { menuItemId: ID(5), qty: 2 }], 'till:round-2');
    const [open, round] = h.requests();
    expect(header(open!, 'idempotency-key')).toBe('till:open-2');
    expect(JSON.parse(open!.body!).orderId).toBe(stableId('till:open-2', 'order'));
    const sent = JSON.parse(round!.body!);
    expect(header(round!, 'idempotency-key')).toBe('till:round-2');
    expect(sent.roundId).toBe(stableId('till:round-2', 'round'));
    expect(sent.items.map((i: { id: string }) => i.id)).toEqual([stableId('till:round-2', 'line:0'), stableId('till:round-2', 'line:1')]);
  });
});

describe('server address and error helpers', () => {
  it.each([
    ['till.example/', { ok: true, url: 'https://till.example' }],
    ['  HTTPS://till.example//  ', { ok: true, url: 'HTTPS://till.example' }],
    ['http://till.example', { ok: false, reason: 'insecure' }],
    ['ftp://till.example', { ok: false, reason: 'invalid' }],
    ['https://:443', { ok: false, reason: 'invalid' }],
    ['https://user@till.example', { ok: false, reason: 'invalid' }],
    ['https://u:p@till.example', { ok: false, reason: 'invalid' }],
  ])('checkServerUrl(%j)', (text, expected) => {
    expect(checkServerUrl(text)).toEqual(expected);
  });

  it('reads validation details only from a 422 with a known code', () => {
    const e = new HttpError('x', 422, undefined, { code: 'item_stopped', message: 'm', details: { id: 1 } });
    expect(validationDetails(e)).toEqual({ statusCode: 422, code: 'item_stopped', message: 'm', details: { id: 1 } });
    expect(validationDetails(new HttpError('x', 422, undefined, { code: 'other' }))).toBeNull();
    expect(validationDetails(new HttpError('x', 400, undefined, { code: 'item_stopped' }))).toBeNull();
    expect(isUnauthorized(new HttpError('x', 401, undefined, null))).toBe(true);
  });
});

describe('nativeStreamFetch', () => {
  function streamHarness(open: (args: Record<string, unknown>) => unknown, maxUnread?: number) {
    const double = shellDouble({ net_stream_open: open });
    const native = nativeOver(double);
    const fetchStream = nativeStreamFetch({
      insideApp: true,
      channel: native.channel,
      open: native.netStreamOpen,
      close: native.netStreamClose,
      lent: native.fallbackLent,
      fetch: () => Promise.reject(new Error('unused')),
      ...(maxUnread !== undefined ? { maxUnread } : {}),
    });
    return { double, fetchStream };
  }

  it('feeds chunks in order and ends normally; authorization never leaves the page', async () => {
    const h = streamHarness(() => ({ id: 7, status: 200, headers: { 'content-type': 'text/event-stream' }, body: null }));
    const res = await h.fetchStream('https://till.example/core/orders/stream?x=1', {
      headers: { Authorization: 'Bearer x', accept: 'text/event-stream' },
    });
    const open = h.double.calls.find((c) => c.name === 'net_stream_open')!.args;
    expect(open.path).toBe('/core/orders/stream?x=1');
    expect(open.headers).toEqual([['accept', 'text/event-stream']]);
    h.double.send(1, { type: 'chunk', text: 'data: а\n' });
    h.double.send(1, { type: 'chunk', text: '\n' });
    h.double.send(1, { type: 'end', error: null });
    h.double.send(1, { type: 'chunk', text: 'late' });
    expect(await res.text()).toBe('data: а\n\n');
  });

  it('fails the stream and closes the native one past the unread limit', async () => {
    const h = streamHarness(() => ({ id: 3, status: 200, headers: {}, body: null }), 8);
    const res = await h.fetchStream('https://till.example/core/orders/stream');
    h.double.send(1, { type: 'chunk', text: '12345' });
    expect(h.double.names()).not.toContain('net_stream_close');
    h.double.send(1, { type: 'chunk', text: '67890' });
    await expect(res.text()).rejects.toThrow('order stream reader fell behind');
    expect(h.double.calls.filter((c) => c.name === 'net_stream_close').map((c) => c.args)).toEqual([{ id: 3 }]);
  });

  it('outside the app the stream is fetched from the fallback server with its token', async () => {
    const fetched: Array<[string, Record<string, string>]> = [];
    const fetchStream = nativeStreamFetch({
      insideApp: false,
      channel: () => '',
      open: () => Promise.reject(new Error('unused')),
      close: () => Promise.resolve(null),
      lent: () => ({ server: 'https://till.example', token: 'dvk_x' }),
      fetch: (async (url: string, init: { headers: Record<string, string> }) => {
        fetched.push([url, init.headers]);
        return new Response('ok');
      }) as unknown as typeof fetch,
    });
    await fetchStream('https://other/core/orders/stream?a=1', { headers: { authorization: 'page', accept: 'text/event-stream' } });
    expect(fetched).toEqual([
      ['https://till.example/core/orders/stream?a=1', { accept: 'text/event-stream', authorization: 'Bearer dvk_x' }],
    ]);
  });

  it('a refused stream answers its text; an end before the open answer closes and aborts', async () => {
    const refused = streamHarness(() => ({ id: 1, status: 401, headers: {}, body: '{"code":"x"}' }));
    const res = await refused.fetchStream('https://s/core/orders/stream');
    expect([res.status, await res.text()]).toEqual([401, '{"code":"x"}']);

    let early!: ReturnType<typeof streamHarness>;
    early = streamHarness(() => {
      early.double.send(1, { type: 'end', error: 'gone' });
      return { id: 9, status: 200, headers: {}, body: null };
    });
    await expect(early.fetchStream('https://s/core/orders/stream')).rejects.toMatchObject({ name: 'AbortError' });
    expect(early.double.calls.filter((c) => c.name === 'net_stream_close').map((c) => c.args)).toEqual([{ id: 9 }]);
  });
});
