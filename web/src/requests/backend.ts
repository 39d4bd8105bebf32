// The guests' requests and calls over the read layer: the floor as the server has it now, and the
// three actions (accept or reject a request, answer a call). Each answer is checked; a request
// another member has already decided ends in RequestClosed. The table service of the floor takes
// the same shape.
import { texts } from '../i18n';
import { HttpError } from '../native/net-errors';
import { readOrderView, type OrderView } from '../orders/records';
import { RequestClosed, tableCallForm, tableRequestForm, type TableCall, type TableRequest } from './records';
import type { AlertSource } from './watcher';

export interface RequestService extends AlertSource {
  acceptRequest(id: string): Promise<{ request: TableRequest; order: OrderView | null; changed: boolean }>;
  rejectRequest(id: string, body: { reason: string; comment?: string }): Promise<{ request: TableRequest; changed: boolean }>;
  handleCall(id: string): Promise<{ call: TableCall; changed: boolean }>;
}

/** What the service needs of the read layer. */
export interface RequestLayer {
  floorNow(locationId: string): Promise<unknown>;
  acceptTableRequest(id: string): Promise<unknown>;
  rejectTableRequest(id: string, body: unknown): Promise<unknown>;
  handleTableCall(id: string): Promise<unknown>;
}

const closedOr = async <T>(call: () => Promise<T>): Promise<T> => {
  try {
    return await call();
  } catch (e) {
    const code = e instanceof HttpError && e.status === 409 ? (e.body as { code?: unknown } | null)?.code : null;
    if (code === 'already_rejected' || code === 'already_accepted') throw new RequestClosed(code);
    throw e;
  }
};

const unexpected = () => new Error(texts().offline.server.unexpected);

export function requestService(layer: RequestLayer, locationId: string): RequestService {
  const requestOf = (a: unknown) => {
    const r = tableRequestForm.safeParse((a as { request?: unknown } | null)?.request);
    if (!r.success) throw unexpected();
    return r.data;
  };
  return {
    floor: () => layer.floorNow(locationId),
    acceptRequest: (id) =>
      closedOr(async () => {
        const a = await layer.acceptTableRequest(id);
        const order = (a as { order?: unknown } | null)?.order;
        return { request: requestOf(a), order: order ? readOrderView(order) : null, changed: (a as { changed?: unknown }).changed !== false };
      }),
    rejectRequest: (id, body) =>
      closedOr(async () => {
        const a = await layer.rejectTableRequest(id, body);
        return { request: requestOf(a), changed: (a as { changed?: unknown }).changed !== false };
      }),
    handleCall: async (id) => {
      const a = await layer.handleTableCall(id);
      const c = tableCallForm.safeParse((a as { call?: unknown } | null)?.call);
      if (!c.success) throw unexpected();
      return { call: c.data, changed: (a as { changed?: unknown }).changed !== false };
    },
  };
}
