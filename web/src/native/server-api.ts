// ServerApi: one method per server operation, every request through the native request proxy.
// Outcomes are the answer's JSON, a NetworkError (not reached: the tracker goes offline) or an
// HttpError (reached). GET answers with an ETag are kept per staff session.
import { z } from 'zod';
import { texts } from '../i18n';
import { HttpError, InsecureServerError, NetFailure, NetworkError, NoSessionError, checkServerUrl } from './net-errors';
import { AnswerFormError, looseRecord, readOrder, readRecord, type OrderView } from './answer-forms';
import { attendanceDeviceForm } from '../attendance/records';
import { inviteStatusForm, phoneInviteForm, waiterPhonesForm } from '../phones/records';
import { createDerivedIds } from '../orders/ids';
import { orderPaymentForm, orderViewForm } from '../orders/records';
import { readMenuSnapshot } from '../menu/model';
import type { PerfSink, Transport } from './transport';

export const ETAG_CACHE_SIZE = 40;
export const GATEWAY_STATUSES = [502, 503, 504];
export const READ_LIMIT_MS = 8000;
export const WRITE_LIMIT_MS = 15000;

export interface ConnectionSink {
  reached(): void;
  failed(message: string, cls?: 'heartbeat' | 'request'): void;
}

// ---- answer forms of the frame ----

const grantsForm = z.lazy(() => z.record(z.string(), z.union([z.literal('all'), z.array(z.string())])));

export const staffSessionForm = z.object({
  sessionToken: z.string(),
  expiresAt: z.string(),
  user: z.object({ id: z.string(), name: z.string(), photoUrl: z.string().nullish() }),
  organization: z.object({ id: z.string(), name: z.string(), slug: z.string() }),
  membershipId: z.string(),
  locationId: z.string(),
  grants: grantsForm,
});
export type StaffSession = z.infer<typeof staffSessionForm>;

// The pass's expiry comes as an ISO 8601 text or as milliseconds since 1970.
const passForm = z.lazy(() => z.object({
  passId: z.string(),
  expiresAt: z.union([z.string(), z.number()]),
  grants: z.record(z.string(), z.unknown()).optional(),
  handle: z.string().optional(),
  secret: z.string().optional(),
}));
export type OfflinePass = z.infer<typeof passForm>;

export const loginAnswerForm = staffSessionForm.extend({ offlinePass: passForm.nullish() });
export type LoginAnswer = z.infer<typeof loginAnswerForm>;

export const rosterForm = z.lazy(() => z.object({
  generatedAt: z.unknown(),
  staff: z.array(
    z.object({
      membershipId: z.string(),
      name: z.string(),
      grants: grantsForm,
      pinVersion: z.number().int().min(0),
      photoUrl: z.string().nullish(),
    }),
  ),
}));
export type Roster = z.infer<typeof rosterForm>;

const deviceMeForm = z.lazy(() => z.object({
  device: z.object({
    id: z.string(),
    name: z.string().nullish(),
    type: z.string().nullish(),
    locationId: z.string().nullish(),
    tillCode: z.union([z.number(), z.string()]).nullish(),
    orgId: z.string().nullish(),
  }),
}));
export type DeviceMe = z.infer<typeof deviceMeForm>;

const staffListForm = z.lazy(() => z.object({
  staff: z.array(z.object({ membershipId: z.string(), name: z.string(), photoUrl: z.string().nullish() })),
}));

// ---- stable ids of retried writes ----

// The one table of derived ids of the window (order, line, round, payment ids per request key).
export const stableId = createDerivedIds();

// ---- the client ----

export interface ServerApiOptions {
  baseUrl: string;
  transport: Transport;
  streamFetch: (url: string, init?: { headers?: Record<string, string>; signal?: AbortSignal }) => Promise<Response>;
  getStaffToken: () => string | null | undefined;
  connection: ConnectionSink;
  perf?: PerfSink;
  limits?: { readMs: number; writeMs: number };
  now?: () => number;
}

interface RequestOptions {
  method?: string;
  json?: unknown;
  headers?: Record<string, string>;
  staff?: boolean;
}

interface Kept {
  token: string;
  etag: string;
  body: unknown;
}

function errorMessage(body: unknown, status: number): string {
  const m = (body as { message?: unknown } | null)?.message;
  if (Array.isArray(m) && m.length > 0) return m.map(String).join(', ');
  if (typeof m === 'string' && m !== '') return m;
  return `HTTP ${status}`;
}

const q = encodeURIComponent;

export function createServerApi(options: ServerApiOptions) {
  const perf = options.perf ?? {};
  const limits = options.limits ?? { readMs: READ_LIMIT_MS, writeMs: WRITE_LIMIT_MS };
  const now = options.now ?? (() => performance.now());
  const checked = checkServerUrl(options.baseUrl);
  const baseUrl = checked.ok ? checked.url : options.baseUrl;
  const etags = new Map<string, Kept>();
  let lastToken = '';

  // Entries of a token that is no longer held can never be served again: drop them, token and all.
  const noteToken = (token: string) => {
    if (token === lastToken) return;
    lastToken = token;
    for (const [key, kept] of etags) if (kept.token !== '' && kept.token !== token) etags.delete(key);
  };

  async function request<T = unknown>(path: string, o: RequestOptions = {}): Promise<T> {
    if (!checkServerUrl(baseUrl).ok) throw new InsecureServerError();
    const method = o.method ?? 'GET';
    const cls = path === '/device/heartbeat' ? 'heartbeat' : 'request';
    const read = method === 'GET' || cls === 'heartbeat';
    const token = o.staff ? (options.getStaffToken() ?? '') : '';
    // A staff request goes out only for a session: without one the server could only refuse it,
    // and that refusal would read as the end of whichever session is held when it arrives.
    if (o.staff && token === '') throw new NoSessionError();
    if (o.staff) noteToken(token);
    const headers: Record<string, string> = { accept: 'application/json', ...(o.headers ?? {}) };
    if (method !== 'GET') headers['content-type'] = 'application/json';
    if (token !== '') headers['x-staff-session'] = token;
    const cacheKey = `${token}\n${path}`;
    const kept = method === 'GET' ? etags.get(cacheKey) : undefined;
    if (kept) headers['if-none-match'] = kept.etag;

    const abort = new AbortController();
    let timedOut = false;
    const timer = setTimeout(
      () => {
        timedOut = true;
        abort.abort();
      },
      read ? limits.readMs : limits.writeMs,
    );
    const started = now();
    let res;
    try {
      res = await options.transport({
        method,
        path,
        headers,
        ...(method !== 'GET' ? { body: JSON.stringify(o.json ?? {}) } : {}),
        class: read ? 'read' : 'write',
        signal: abort.signal,
      });
    } catch (e) {
      const timeout = timedOut || (e instanceof NetFailure && e.netKind === 'timeout');
      const message = timeout
        ? texts().offline.server.timeout
        : texts().offline.server.noLink(e instanceof Error ? e.message : String(e));
      perf.api?.({ method, path, ms: now() - started, outcome: timeout ? 'timeout' : 'error' });
      options.connection.failed(message, cls);
      throw new NetworkError(message);
    } finally {
      clearTimeout(timer);
    }
    if (res.status === 304 && kept) {
      perf.api?.({ method, path, ms: now() - started, outcome: 'ok', bytes: 0 });
      options.connection.reached();
      return kept.body as T;
    }
    const text = await res.text();
    let body: unknown = null;
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      body = null;
    }
    const ok = res.status >= 200 && res.status < 300;
    const etag = res.headers.get('etag');
    if (method === 'GET' && ok && etag) {
      etags.delete(cacheKey);
      if (etags.size >= ETAG_CACHE_SIZE) etags.delete(etags.keys().next().value!);
      etags.set(cacheKey, { token, etag, body });
    }
    const length = res.headers.get('content-length');
    perf.api?.({
      method,
      path,
      ms: now() - started,
      outcome: ok ? 'ok' : 'error',
      ...(length !== null && Number.isFinite(Number(length)) ? { bytes: Number(length) } : {}),
    });
    if (GATEWAY_STATUSES.includes(res.status)) {
      const message = texts().offline.server.unavailable(res.status);
      options.connection.failed(message, cls);
      throw new NetworkError(message);
    }
    options.connection.reached();
    // A 401 for a session that has ended meanwhile (locked, logged out, another member in) says
    // nothing of the session held now.
    if (res.status === 401 && o.staff && (options.getStaffToken() ?? '') !== token) throw new NoSessionError();
    if (!ok) {
      const retry = (body as { retryAfterSec?: unknown } | null)?.retryAfterSec;
      throw new HttpError(
        errorMessage(body, res.status),
        res.status,
        typeof retry === 'number' ? retry : undefined,
        body,
      );
    }
    return body as T;
  }

  const get = <T = unknown>(path: string, staff = false) => request<T>(path, { staff });
  const post = <T = unknown>(
    path: string,
    json: unknown = {},
    marks: { staff?: boolean; key?: string; approvalId?: string | null } = {},
  ) => {
    const headers: Record<string, string> = {};
    if (marks.key) headers['idempotency-key'] = marks.key;
    if (marks.approvalId) headers['x-approval-id'] = marks.approvalId;
    return request<T>(path, { method: 'POST', json, headers, staff: marks.staff ?? false });
  };
  const parse = <T>(form: z.ZodType<T>, value: unknown): T => form.parse(value);
  // A record whose failed check names the field, never its value.
  const record = <T>(form: z.ZodType<T>, value: unknown): T => readRecord(form, value, texts().offline.server.unexpected);

  const orderOf = (answer: unknown): OrderView => {
    const o = readOrder((answer as { order?: unknown } | null)?.order);
    if (!o) throw new Error(texts().offline.server.unexpected);
    return o;
  };
  const ordersOf = (answer: unknown): OrderView[] => {
    const list = (answer as { orders?: unknown } | null)?.orders;
    if (!Array.isArray(list)) throw new Error(texts().offline.server.unexpectedOrders);
    return list.map(readOrder).filter((o): o is OrderView => o !== null);
  };
  // The order of an answer read leniently; an answer whose order does not read even so is checked
  // whole against its strict form, and fails naming the first field that breaks it.
  const orderReadOrStrict =
    (form: z.ZodType) =>
    (answer: unknown): OrderView => {
      const o = readOrder((answer as { order?: unknown } | null)?.order);
      if (o) return o;
      record(form, answer);
      // The strict form is narrower than the lenient reading: nothing it takes is left unread.
      throw new AnswerFormError(texts().offline.server.unexpected);
    };
  const orderAnswer = orderReadOrStrict(z.object({ order: orderViewForm }));
  const statusAnswer = orderReadOrStrict(z.object({ order: orderViewForm, changed: z.boolean() }));
  const createAnswer = orderReadOrStrict(z.object({ order: orderViewForm, replayed: z.boolean() }));
  // The payments of payment and refund answers, checked against the payment's form.
  const paymentAnswer = z.object({ payment: orderPaymentForm });
  const refundAnswer = z.object({ refund: orderPaymentForm });
  const refundsAnswer = z.object({ refunds: z.array(orderPaymentForm) });
  const withOrder = (answer: unknown, read = orderOf) => ({ ...(answer as object), order: read(answer) });
  const queryOf = (params: Record<string, unknown>) =>
    Object.entries(params)
      .filter(([, v]) => v !== null && v !== undefined && v !== '')
      .map(([k, v]) => `${q(k)}=${q(String(v))}`)
      .join('&');
  const idsFilled = (key: string, lines: unknown[], prefix = 'line:') =>
    lines.map((line, i) => {
      const l = line as Record<string, unknown>;
      return l.id ? l : { ...l, id: stableId(key, `${prefix}${i}`) };
    });

  const C = '/core';

  return {
    baseUrl,
    request,
    heartbeat: (body: unknown) => post('/device/heartbeat', body),
    claimJobs: async (limit: number) => ((await post<{ jobs?: unknown[] }>('/device/print-jobs/claim', { limit }))?.jobs ?? []),
    ackPrinted: (jobId: string, claimId: string) => post(`/device/print-jobs/${jobId}/printed`, { claimId }),
    reportFailed: (jobId: string, claimId: string, error: string) =>
      post(`/device/print-jobs/${jobId}/failed`, { claimId, error: error.slice(0, 500) || 'Ошибка печати' }),
    revokeDevice: async () => {
      parse(z.object({ ok: z.literal(true) }), await post('/device/revoke', {}));
    },
    syncOps: (batch: unknown) => post('/device-sync/ops', batch),
    staffList: async () => parse(staffListForm, await get('/device-auth/staff')).staff,
    approvers: async (permission: string) =>
      parse(staffListForm, await get(`/device-auth/staff?permission=${q(permission)}`)).staff,
    approve: (body: unknown) => post('/device-auth/approvals', body, { staff: true }),
    login: async (membershipId: string, pin: string) =>
      parse(loginAnswerForm, await post('/device-auth/login', { membershipId, pin })),
    resume: async (body: unknown) => parse(loginAnswerForm, await post('/device-auth/resume', body)),
    logout: async () => {
      await post('/device-auth/logout', {}, { staff: true });
    },
    roster: async () => parse(rosterForm, await get('/device-auth/roster')),
    deviceMe: async () => parse(deviceMeForm, await get('/device/me')),
    printTemplates: () => get('/device/print-templates'),
    attendanceDevice: async () => record(attendanceDeviceForm, await get('/attendance/device')),
    attendanceTillStaff: async () =>
      ((await get<{ staff?: unknown[] }>('/attendance/till/staff'))?.staff ?? []),
    attendanceTillClock: (body: unknown) => post('/attendance/till/clock', body),
    phoneInvite: async () => record(phoneInviteForm, await post('/device-auth/phone-invites', {}, { staff: true })),
    phoneInviteCode: async (inviteId: string) =>
      record(phoneInviteForm, await post(`/device-auth/phone-invites/${q(inviteId)}/code`, {})),
    phoneInviteStatus: async (inviteId: string) =>
      record(inviteStatusForm, await get(`/device-auth/phone-invites/${q(inviteId)}`)),
    phoneInviteClose: async (inviteId: string) => {
      await post(`/device-auth/phone-invites/${q(inviteId)}/close`, {});
    },
    waiterPhones: async () => record(waiterPhonesForm, await get('/device-auth/phones', true)),
    disconnectWaiterPhone: async (sessionId: string) => {
      await post(`/device-auth/phones/${q(sessionId)}/disconnect`, {}, { staff: true });
    },
    orders: async (locationId: string): Promise<OrderView[]> => {
      const byId = new Map<string, OrderView>();
      let cursor: string | null = null;
      for (let page = 0; page < 20; page++) {
        const path: string =
          `${C}/orders?locationId=${q(locationId)}&view=feed&limit=250` + (cursor ? `&cursor=${q(cursor)}` : '');
        let answer: unknown;
        try {
          answer = await get(path, true);
        } catch (e) {
          if (page === 0 && e instanceof HttpError && e.status === 400) {
            return ordersOf(await get(`${C}/orders?locationId=${q(locationId)}`, true));
          }
          throw e;
        }
        for (const o of ordersOf(answer)) byId.set(o.id, o);
        const next = (answer as { nextCursor?: unknown }).nextCursor;
        if (typeof next !== 'string' || next === '') break;
        cursor = next;
      }
      return [...byId.values()];
    },
    orderHistory: async (params: Record<string, unknown>) => {
      const a = await get<{ nextCursor?: unknown }>(`${C}/orders/history?${queryOf(params)}`, true);
      const next = a?.nextCursor;
      return { orders: ordersOf(a), nextCursor: typeof next === 'string' && next !== '' ? next : null };
    },
    order: async (orderId: string) => orderAnswer(await get(`${C}/orders/${orderId}`, true)),
    changeStatus: async (orderId: string, status: string, reason?: string | null, approvalId?: string | null) =>
      withOrder(
        await post(`${C}/orders/${orderId}/status`, reason ? { status, reason } : { status }, { staff: true, approvalId }),
        statusAnswer,
      ),
    acceptOrder: async (orderId: string, prepMinutes?: number | null) =>
      withOrder(await post(`${C}/orders/${orderId}/accept`, prepMinutes != null ? { prepMinutes } : {}, { staff: true })),
    rejectOrder: async (orderId: string, body: unknown, approvalId?: string | null) =>
      withOrder(await post(`${C}/orders/${orderId}/reject`, body, { staff: true, approvalId })),
    menu: async () => readMenuSnapshot(await get(`${C}/menu`, true)),
    availability: async (locationId: string) => looseRecord.parse(await get(`${C}/locations/${locationId}/availability`, true)),
    deliveryZones: async (locationId: string) =>
      ((await get<{ zones?: unknown[] }>(`${C}/delivery-zones?locationId=${q(locationId)}`, true))?.zones ?? []),
    guestLookup: (phone: string) => get(`${C}/guests/lookup?phone=${q(phone)}`, true),
    quote: (body: unknown) => post(`${C}/orders/quote`, body, { staff: true }),
    createOrder: async (order: Record<string, unknown>, key: string) => {
      const lines = Array.isArray(order.items) ? idsFilled(key, order.items) : order.items;
      const body = { ...order, id: order.id ?? stableId(key, 'order'), ...(lines !== undefined ? { items: lines } : {}) };
      return withOrder(await post(`${C}/orders`, body, { staff: true, key }), createAnswer);
    },
    recordPayment: async (orderId: string, body: unknown, key: string) => {
      const a = withOrder(await post(`${C}/orders/${orderId}/payments`, body, { staff: true, key }));
      return { ...a, payment: record(paymentAnswer, a).payment };
    },
    refundPayment: async (orderId: string, paymentId: string, reason: string, key: string, approvalId?: string | null) => {
      const a = withOrder(await post(`${C}/orders/${orderId}/payments/${paymentId}/refund`, { reason }, { staff: true, key, approvalId }));
      return { ...a, refund: record(refundAnswer, a).refund };
    },
    refundOrder: async (orderId: string, body: unknown, key: string, approvalId?: string | null) => {
      const a = withOrder(await post(`${C}/orders/${orderId}/refund`, body, { staff: true, key, approvalId }));
      return { ...a, refunds: record(refundsAnswer, a).refunds };
    },
    floor: async (locationId: string) => looseRecord.parse(await get(`${C}/floor?locationId=${q(locationId)}`, true)),
    // Table writes answer {order}: the order is read from the answer's member, as for every other
    // order write.
    openTable: async (tableId: string, guestCount: number, key: string) =>
      orderOf(await post(`${C}/tables/${tableId}/open`, { orderId: stableId(key, 'order'), guestCount }, { staff: true, key })),
    sendRound: async (orderId: string, items: unknown[], key: string) =>
      orderOf(await post(`${C}/orders/${orderId}/rounds`, { roundId: stableId(key, 'round'), items: idsFilled(key, items) }, { staff: true, key })),
    quoteRound: (orderId: string, items: unknown[]) => post(`${C}/orders/${orderId}/rounds/quote`, { items }, { staff: true }),
    tableAction: async (orderId: string, action: string, body: unknown, approvalId?: string | null) =>
      orderOf(await post(`${C}/orders/${orderId}/${action}`, body, { staff: true, approvalId })),
    tableRequests: async (locationId: string) =>
      ((await get<{ requests?: unknown[] }>(`${C}/table-requests?locationId=${q(locationId)}`, true))?.requests ?? []),
    acceptTableRequest: async (requestId: string) => {
      const a = await post<{ order?: unknown }>(`${C}/table-requests/${requestId}/accept`, {}, { staff: true });
      return { ...a, order: a?.order ? orderOf(a) : null };
    },
    rejectTableRequest: async (requestId: string, body: unknown) => {
      const a = await post<object>(`${C}/table-requests/${requestId}/reject`, body, { staff: true });
      return { ...a, order: null };
    },
    tableCalls: async (locationId: string) =>
      ((await get<{ calls?: unknown[] }>(`${C}/table-calls?locationId=${q(locationId)}`, true))?.calls ?? []),
    handleTableCall: (callId: string) => post(`${C}/table-calls/${callId}/handle`, {}, { staff: true }),
    currentShift: async () => looseRecord.parse(await get(`${C}/shifts/current`, true)),
    openShift: async (body: Record<string, unknown>, key: string, approvalId?: string | null) =>
      (await post<{ shift?: unknown }>(`${C}/shifts`, { id: stableId(key, 'shift'), ...body }, { staff: true, key, approvalId }))?.shift,
    shiftMovement: async (shiftId: string, body: Record<string, unknown>, key: string, approvalId?: string | null) =>
      (await post<{ shift?: unknown }>(`${C}/shifts/${shiftId}/movements`, { id: stableId(key, 'movement'), ...body }, { staff: true, key, approvalId }))?.shift,
    shiftReport: (shiftId: string) => get(`${C}/shifts/${shiftId}/report`, true),
    closeShift: (shiftId: string, body: unknown, approvalId?: string | null) =>
      post(`${C}/shifts/${shiftId}/close`, body, { staff: true, approvalId }),
    currentShiftCopy: async () => null,
    orderCopy: async (_orderId: string) => null,
    ordersCopy: async (_locationId: string) => null,
    orderStream: () => ({
      url: `${baseUrl}${C}/orders/stream`,
      fetch: options.streamFetch,
      headers: (): Record<string, string> => {
        const token = options.getStaffToken();
        return token ? { accept: 'text/event-stream', 'x-staff-session': token } : { accept: 'text/event-stream' };
      },
    }),
  };
}

export type ServerApi = ReturnType<typeof createServerApi>;
