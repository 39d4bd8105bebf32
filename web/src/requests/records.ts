// The guests' requests and calls from the tables' QR menus as the till reads them: a request (an
// order that enters the bill only when staff accept it), a call (bring the bill, come to the
// table), the "table" message of the order stream and the alerts of a location or a table.
import { z } from 'zod';
import { NO_ALERTS, tableCallForm, tableRequestForm, type TableAlerts, type TableCall, type TableRequest } from '../tables/records';

// The forms, the alerts and the error of a decided request are the table service's.
export { RequestClosed } from '../tables/backend';
export { NO_ALERTS, tableCallForm, tableRequestForm };
export type { TableAlerts, TableCall, TableRequest };
export type RequestLine = TableRequest['lines'][number];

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

/** The portions of a request: the sum of its lines' quantities. */
export const portions = (r: Pick<TableRequest, 'lines'>) => r.lines.reduce((s, l) => s + l.qty, 0);
