// Reprints of an order as the feed and the history run them: its kitchen tickets again (one per
// kitchen station the lines go to, with the "ПОВТОРНАЯ ПЕЧАТЬ" line) and its guest receipt again
// (the copy variant), each ending in one toast that says what came of it.
import { texts } from '../i18n';
import { showToast } from '../kit';
import { liveLines, orderTicket, splitByStation, ticketItem, type OrderView, type PrinterResult, type Station, type TicketData } from '../orders';
import { readTicketData, type TicketData as PrintTicket } from '../print';

/** The order's kitchen tickets: one per station group when its lines go to two or more, else
 * one with all lines and the only station, if any. */
export function kitchenTickets(order: OrderView, stations: readonly Station[]): TicketData[] {
  const base = orderTicket(order);
  const groups = splitByStation(liveLines(order.items), stations);
  if (groups.length < 2) {
    const only = groups[0]?.station;
    return [{ ...base, ...(only ? { station: only } : {}) }];
  }
  return groups.map((g) => ({ ...base, items: g.lines.map(ticketItem), ...(g.station ? { station: g.station } : {}) }));
}

export interface OrderPrintDeps {
  hasPrinters: () => boolean;
  stations: () => readonly Station[];
  reprint: (ticket: PrintTicket) => Promise<PrinterResult[]>;
  printReceipt: (order: OrderView, options: { reprint?: boolean }) => Promise<PrinterResult | null>;
}

const noPrinters = () => {
  const t = texts().orders;
  showToast({ tone: 'warning', title: t.noPrinters, description: t.addPrinter });
};

/** "Печать": the kitchen tickets again, with one toast for all of them. */
export async function reprintKitchen(order: OrderView, d: OrderPrintDeps): Promise<void> {
  const t = texts().orders;
  if (!d.hasPrinters()) return noPrinters();
  const results: PrinterResult[] = [];
  for (const ticket of kitchenTickets(order, d.stations())) {
    try {
      const read = readTicketData(ticket);
      if (!read) throw new Error(`the kitchen ticket of order ${order.number} cannot be read`);
      results.push(...(await d.reprint(read)));
    } catch (e) {
      results.push({ printerId: '', ok: false, error: e instanceof Error ? e.message : String(e), at: Date.now() });
    }
  }
  const failed = results.filter((r) => !r.ok);
  if (failed.length === 0) {
    showToast({ tone: 'success', title: t.orderSent(String(order.number)) });
    return;
  }
  showToast({
    tone: failed.length === results.length ? 'danger' : 'warning',
    title: t.printError,
    description: failed.map((r) => r.error ?? '').join('; '),
  });
}

/** "Чек": the guest receipt again, as a copy. */
export async function reprintReceipt(order: OrderView, d: OrderPrintDeps): Promise<void> {
  const t = texts().orders;
  let result: PrinterResult | null;
  try {
    result = await d.printReceipt(order, { reprint: true });
  } catch (e) {
    result = { printerId: '', ok: false, error: e instanceof Error ? e.message : String(e), at: Date.now() };
  }
  if (result === null) return noPrinters();
  if (result.ok) showToast({ tone: 'success', title: t.receiptSent(String(order.number)) });
  else showToast({ tone: 'danger', title: t.receiptFailed, description: result.error ?? '' });
}
