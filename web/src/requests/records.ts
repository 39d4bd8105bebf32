// The guests' requests and calls from the tables' QR menus as the till reads them: a request (an
// order that enters the bill only when staff accept it), a call (bring the bill, come to the
// table), the "table" message of the order stream, the alerts of a location or a table, and the
// error of a request another member has already decided.
import { z } from 'zod';
import { texts } from '../i18n';

const id = z.string().regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i);
const time = z.string().regex(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/);
const money = z.number().int().nonnegative();
const text = z.string();

const requestLine = z.looseObject({
  menuItemId: id,
  name: text,
  qty: z.number().int().positive(),
  unitPrice: money,
  total: money,
  modifiers: z.array(z.looseObject({ modifierId: id.nullish(), name: text, qty: z.number().int().positive(), priceDelta: z.number().int() })),
  comment: text.nullish(),
});

export const tableRequestForm = z.looseObject({
  id,
  locationId: id,
  tableId: id,
  tableName: text,
  hallName: text,
  status: z.enum(['pending', 'accepted', 'rejected', 'cancelled']),
  createdAt: time,
  guestCount: z.number().int().positive().nullish(),
  comment: text.nullish(),
  lines: z.array(requestLine),
  total: money,
  orderId: id.nullish(),
  orderNumber: z.number().int().nullish(),
  roundNo: z.number().int().nullish(),
  decidedAt: time.nullish(),
  decidedByName: text.nullish(),
  reason: text.nullish(),
});

export const tableCallForm = z.looseObject({
  id,
  locationId: id,
  tableId: id,
  tableName: text,
  hallName: text,
  kind: z.enum(['bill', 'waiter']),
  status: z.enum(['open', 'handled']),
  createdAt: time,
  handledAt: time.nullish(),
  handledByName: text.nullish(),
});

export type TableRequest = z.infer<typeof tableRequestForm>;
export type RequestLine = z.infer<typeof requestLine>;
export type TableCall = z.infer<typeof tableCallForm>;

export interface TableAlerts {
  requests: TableRequest[];
  calls: TableCall[];
}

export const NO_ALERTS: TableAlerts = { requests: [], calls: [] };

/** A change of the alerts: the answer of an action, or a "table" message. */
export type AlertChange = { request: TableRequest; call?: undefined } | { call: TableCall; request?: undefined };

const tableEventForm = z.object({
  kind: z.enum(['request', 'call']),
  request: tableRequestForm.optional(),
  call: tableCallForm.optional(),
});

/** The data of a "table" message, or null when it does not read as one. */
export function readTableEvent(data: string): AlertChange | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  const e = tableEventForm.safeParse(value);
  if (!e.success) return null;
  if (e.data.kind === 'request' && e.data.request) return { request: e.data.request };
  if (e.data.kind === 'call' && e.data.call) return { call: e.data.call };
  return null;
}

/** The pending requests and open calls of a floor answer (every table of every hall). */
export function floorAlerts(floor: unknown): TableAlerts {
  const f = (floor ?? {}) as { tableRequests?: unknown; tableCalls?: unknown };
  const requests = (Array.isArray(f.tableRequests) ? f.tableRequests : [])
    .map((r) => tableRequestForm.safeParse(r))
    .flatMap((r) => (r.success && r.data.status === 'pending' ? [r.data] : []));
  const calls = (Array.isArray(f.tableCalls) ? f.tableCalls : [])
    .map((c) => tableCallForm.safeParse(c))
    .flatMap((c) => (c.success && c.data.status === 'open' ? [c.data] : []));
  return { requests, calls };
}

/** Whether a floor answer has at least one table. */
export function floorHasTables(floor: unknown): boolean {
  const halls = (floor as { halls?: unknown } | null)?.halls;
  return Array.isArray(halls) && halls.some((h) => Array.isArray((h as { tables?: unknown } | null)?.tables) && (h as { tables: unknown[] }).tables.length > 0);
}

/** A request another member has already decided (the server answered 409 with its code). */
export class RequestClosed extends Error {
  override name = 'RequestClosed';
  constructor(readonly code: 'already_rejected' | 'already_accepted') {
    super(code === 'already_rejected' ? texts().tables.alreadyRejected : texts().tables.alreadyAccepted);
  }
}

/** The portions of a request: the sum of its lines' quantities. */
export const portions = (r: Pick<TableRequest, 'lines'>) => r.lines.reduce((s, l) => s + l.qty, 0);
