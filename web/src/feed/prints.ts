// The two reprints of an order, as the orders feed and the order history run them: its kitchen
// tickets again (one per kitchen station of its lines, each with the reprint line) and its guest
// receipt again (the copy variant). Each ends in one toast that says what came of it; `busy`
// tells the host when the printing starts and ends.
import { texts } from '../i18n';
import { showToast } from '../kit';
import type { OrderView } from '../orders/records';
import type { PrinterResult } from '../orders/offline';
import { reprintTickets } from './rules';

export interface OrderPrintDeps {
  hasPrinters: () => boolean;
  reprint: (ticket: never) => Promise<PrinterResult[]>;
  printReceipt: (order: never, options: { reprint?: boolean }) => Promise<PrinterResult | null>;
}

const noPrinters = () => {
  const o = texts().orders;
  showToast({ tone: 'warning', title: o.noPrinters, description: o.addPrinter });
};

/** "Печать": the kitchen tickets again, with one toast for all of them. */
export async function printKitchenAgain(order: OrderView, d: OrderPrintDeps, busy: (on: boolean) => void = () => {}): Promise<void> {
  const o = texts().orders;
  if (!d.hasPrinters()) return noPrinters();
  busy(true);
  try {
    const results = (await Promise.all(reprintTickets(order).map((ticket) => d.reprint(ticket as never)))).flat();
    const errors = results.filter((r) => !r.ok);
    if (errors.length === 0) showToast({ tone: 'success', title: o.orderSent(String(order.number)) });
    else
      showToast({
        tone: errors.length === results.length ? 'danger' : 'warning',
        title: o.printError,
        description: errors.map((r) => r.error ?? '').filter(Boolean).join('; '),
      });
  } catch (e) {
    showToast({ tone: 'danger', title: o.printError, description: e instanceof Error ? e.message : String(e) });
  } finally {
    busy(false);
  }
}

/** "Чек": the guest receipt again, as a copy. */
export async function printReceiptCopy(order: OrderView, d: OrderPrintDeps, busy: (on: boolean) => void = () => {}): Promise<void> {
  const o = texts().orders;
  busy(true);
  try {
    const r = await d.printReceipt(order as never, { reprint: true });
    if (r === null) noPrinters();
    else if (r.ok) showToast({ tone: 'success', title: o.receiptSent(String(order.number)) });
    else showToast({ tone: 'danger', title: o.receiptFailed, description: r.error ?? '' });
  } catch (e) {
    showToast({ tone: 'danger', title: o.receiptFailed, description: e instanceof Error ? e.message : String(e) });
  } finally {
    busy(false);
  }
}
