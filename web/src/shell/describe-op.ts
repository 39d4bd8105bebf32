// One line that tells staff what an operation of the send queue did ("Оплата 2 500 ₸, карта ·
// заказ 17"), for the queue rows and the refusal bar, and which operations are money.
// Rows come from the till's store and may be old or malformed: nothing here throws.
import { formatMoney, FORMAT_LOCALES, currentLanguage, type Dictionary } from '../i18n';

export interface DescribedRow {
  kind: string;
  payload?: Record<string, unknown> | null;
  display?: Record<string, unknown> | null;
}

const obj = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.map(obj) : []);
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Money operations: their refusal asks for the manager. */
export function isMoneyOp(row: DescribedRow): boolean {
  if (row.kind === 'payment.record' || row.kind === 'payment.refund' || row.kind === 'shift.movement') return true;
  return row.kind === 'order.create' && list(obj(row.payload).payments).length > 0;
}

export function describeOp(t: Dictionary, row: DescribedRow, locale: string = FORMAT_LOCALES[currentLanguage()]): string {
  const op = t.offline.op;
  const payload = obj(row.payload);
  const display = obj(row.display);
  const currency = typeof display.currency === 'string' && display.currency !== '' ? display.currency : 'KZT';
  // A stored amount that is not whole minor units cannot be formatted as money: shown as "—".
  const money = (v: unknown): string => {
    if (typeof v !== 'number' || !Number.isInteger(v)) return '—';
    try {
      return formatMoney(v, currency, locale);
    } catch {
      return formatMoney(v, 'KZT', locale);
    }
  };
  const number = text(display.orderNumber) || '—';
  const method = (v: unknown): string => {
    const m = text(v);
    if (m === '') return '—';
    return (op.method as Record<string, string>)[m] ?? (t.payment.method as Record<string, string>)[m] ?? m;
  };

  switch (row.kind) {
    case 'order.create': {
      const order = obj(payload.order);
      const payments = list(payload.payments);
      const type = (op.type as Record<string, string>)[text(order.type)] ?? text(order.type);
      return op.orderCreate(
        text(order.number) || number,
        type,
        money(order.total),
        payments.length ? payments.map((p) => method(p.method)).join(' + ') : op.unpaid,
      );
    }
    case 'payment.record':
      return op.payment(money(payload.amount), method(payload.method), number);
    case 'payment.refund': {
      const what =
        display.amount !== undefined && display.amount !== null && text(display.method) !== ''
          ? `${money(display.amount)}, ${method(display.method)}`
          : op.refundUnknown;
      return op.refund(what, number, text(payload.reason));
    }
    case 'order.status': {
      const status = (op.status as Record<string, string>)[text(payload.status)] ?? text(payload.status);
      const reason = text(payload.reason);
      return op.orderStatus(number, status) + (reason ? ` · ${reason}` : '');
    }
    case 'shift.movement': {
      const movement = (op.movement as Record<string, string>)[text(payload.kind)] ?? text(payload.kind);
      const shift = text(display.shiftNumber);
      return op.movementLine(movement, money(payload.amount), text(payload.reason)) + (shift ? op.shiftNo(shift) : '');
    }
    case 'table.open': {
      const order = obj(payload.order);
      return op.tableOpen(text(display.tableName), text(order.number) || number, num(order.guestCount));
    }
    case 'round.send': {
      const items = list(payload.items);
      const quantity = items.reduce((s, i) => s + num(i.qty), 0);
      const sum = items.reduce((s, i) => s + num(i.total), 0);
      return op.roundSend(number, quantity, money(sum));
    }
    case 'order.guests':
      return op.guests(num(payload.guestCount), number);
    case 'order.precheck':
      return op.precheck(money(payload.total), number);
    case 'item.void':
      return op.itemVoid(number, text(payload.reason));
    default:
      return row.kind;
  }
}
