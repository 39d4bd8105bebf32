// Reading a kitchen ticket record that came from outside the page (a server job or the native
// print queue): a record that breaks a rule is not a ticket.

import type { TicketData, TicketItem } from './kitchen';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isTime = (v: unknown) => isText(v) && /^\d{4}-\d\d-\d\dT/.test(v) && Number.isFinite(Date.parse(v));
const posInt = (v: unknown) => Number.isInteger(v) && (v as number) > 0;
const textOrNull = (v: unknown) => v === null || isText(v);
const opt = (v: unknown, ok: (x: unknown) => boolean) => v === undefined || v === null || ok(v);

function readItem(v: unknown): TicketItem | null {
  if (!isObj(v) || !isText(v.name) || !posInt(v.qty) || !textOrNull(v.comment ?? null) || !Array.isArray(v.modifiers)) return null;
  const modifiers = [];
  for (const m of v.modifiers) {
    if (!isObj(m) || !isText(m.name) || !posInt(m.qty)) return null;
    modifiers.push({ name: m.name, qty: m.qty as number });
  }
  return { name: v.name, qty: v.qty as number, comment: (v.comment as string | null) ?? null, modifiers };
}

/** The value as a ticket record, or null. Unlisted keys are dropped. */
export function readTicketData(v: unknown): TicketData | null {
  if (!isObj(v)) return null;
  if (!isText(v.ticketId) || !UUID.test(v.ticketId) || !isText(v.orderId) || !UUID.test(v.orderId)) return null;
  if (!Number.isInteger(v.number)) return null;
  if (v.orderType !== 'delivery' && v.orderType !== 'pickup' && v.orderType !== 'dine_in') return null;
  if (!isTime(v.orderedAt)) return null;
  if (!('scheduledFor' in v) || !(v.scheduledFor === null || isTime(v.scheduledFor))) return null;
  if (!('comment' in v) || !textOrNull(v.comment) || !('customerName' in v) || !textOrNull(v.customerName)) return null;
  if (!Array.isArray(v.items)) return null;
  const items: TicketItem[] = [];
  for (const raw of v.items) {
    const item = readItem(raw);
    if (!item) return null;
    items.push(item);
  }
  for (const k of ['tableName', 'hallName', 'waiterName', 'voidReason'] as const) if (!opt(v[k], isText)) return null;
  if (!opt(v.roundNo, posInt) || !opt(v.guestCount, posInt)) return null;
  if (!opt(v.roundId, (x) => isText(x) && UUID.test(x))) return null;
  if (v.kind !== undefined && v.kind !== 'order' && v.kind !== 'void') return null;
  if (!opt(v.station, (s) => isObj(s) && isText(s.id) && UUID.test(s.id) && isText(s.name))) return null;
  if (
    !opt(v.external, (e) => isObj(e) && isText(e.provider) && textOrNull(e.number ?? null) && (e.readyBy === undefined || e.readyBy === null || isTime(e.readyBy)))
  ) {
    return null;
  }
  const station = v.station as { id: string; name: string } | null | undefined;
  const external = v.external as { provider: string; number?: string | null; readyBy?: string | null } | null | undefined;
  return {
    ticketId: v.ticketId,
    orderId: v.orderId,
    number: v.number as number,
    orderType: v.orderType,
    orderedAt: v.orderedAt as string,
    scheduledFor: v.scheduledFor as string | null,
    comment: v.comment as string | null,
    customerName: v.customerName as string | null,
    items,
    tableName: (v.tableName as string | null | undefined) ?? null,
    hallName: (v.hallName as string | null | undefined) ?? null,
    roundNo: (v.roundNo as number | null | undefined) ?? null,
    waiterName: (v.waiterName as string | null | undefined) ?? null,
    guestCount: (v.guestCount as number | null | undefined) ?? null,
    roundId: (v.roundId as string | null | undefined) ?? null,
    kind: (v.kind as 'order' | 'void' | undefined) ?? 'order',
    voidReason: (v.voidReason as string | null | undefined) ?? null,
    station: station ? { id: station.id, name: station.name } : null,
    external: external ? { provider: external.provider, number: external.number ?? null, readyBy: external.readyBy ?? null } : null,
  };
}
