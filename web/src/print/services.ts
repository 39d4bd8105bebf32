// The window's print services: kitchen tickets to the printers of their station (through the
// native print path, which journals and retries, or directly), reprints, guest receipts,
// prechecks and shift reports, and the rendered variants the native print loop asks for.

import { ensureZoneRules, type ZoneRulesSource } from '../i18n/zones';
import { logWarn } from '../log';
import type { AppConfig, PrinterConfig } from '../native/config';
import { renderGuestDocument, renderGuestVariants, type GuestDocumentRequest, type ShiftReportView } from './guest';
import type { Station, TicketData, Variant } from './kitchen';
import { guestReceiptKey, precheckKey, receiptPrinterOf, routeTicket, shiftReportKey, ticketPrintKey } from './routing';
import { renderTicketForPrinter, renderTicketVariants, type PrintTemplateStore } from './store';
import { readTicketData } from './ticket-record';
import { buildPrecheckView, buildReceiptView, type PrecheckTableInput, type ReceiptOrderInput } from './views';

export interface PrinterResult {
  printerId: string;
  ok: boolean;
  error: string | null;
  at: number;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface PrintToPrintersDeps {
  render: (ticket: TicketData, width: number, header: string | null) => string[];
  print: (printer: PrinterConfig, lines: string[]) => Promise<unknown>;
  now: () => number;
}

/** Prints one ticket on every printer at once, rendering each paper width once. */
export async function printToPrinters(
  printers: readonly PrinterConfig[],
  ticket: TicketData,
  deps: PrintToPrintersDeps,
  header: string | null,
): Promise<PrinterResult[]> {
  const byWidth = new Map<number, string[]>();
  const linesFor = (width: number) => {
    let lines = byWidth.get(width);
    if (!lines) {
      lines = deps.render(ticket, width, header);
      byWidth.set(width, lines);
    }
    return lines;
  };
  return Promise.all(
    printers.map(async (p): Promise<PrinterResult> => {
      try {
        await deps.print(p, linesFor(p.width));
        return { printerId: p.id, ok: true, error: null, at: deps.now() };
      } catch (e) {
        return { printerId: p.id, ok: false, error: message(e), at: deps.now() };
      }
    }),
  );
}

/** The native answer of a local print (a print result). */
export interface NativePrintAnswer {
  outcome?: string;
  results?: PrinterResult[];
  error?: string | null;
  at?: number;
}

/** The native commands the services use. */
export interface PrintBridge {
  printDocument(printer: PrinterConfig, lines: string[], kind: string): Promise<unknown>;
  printKitchenLocal(document: unknown): Promise<unknown>;
  printGuestLocal(document: unknown): Promise<unknown>;
}

export interface PrintServicesOptions {
  bridge: PrintBridge;
  store: PrintTemplateStore;
  config: () => Pick<AppConfig, 'printers' | 'receipts' | 'printLoopInWindow'>;
  /** Menu stations, sorted. */
  stations: () => readonly Station[];
  timeZone: () => string | null;
  insideApp: boolean;
  /** True when instant mode is on and the native side runs the order sync. */
  nativeKitchen: () => boolean;
  organisationName: () => string | null;
  userName: () => string | null;
  onResults?: (results: PrinterResult[]) => void;
  onPerf?: (mark: string, ms: number) => void;
  now?: () => number;
  /** The system's zone rules: loaded for the documents' zone before a print, since the web
   * engine's own rules can be years behind. */
  zoneRules?: ZoneRulesSource;
}

// Native answers meaning the document is (or may be) on paper already: never print it again
// directly.
const IN_PROGRESS = ['уже печатается', 'печать прервана'];

export function createPrintServices(o: PrintServicesOptions) {
  const now = o.now ?? Date.now;
  const record = (results: PrinterResult[]) => {
    if (results.length > 0) o.onResults?.(results);
    return results;
  };
  const windowPrints = () => !o.insideApp || o.config().printLoopInWindow;
  const zoneReady = async () => {
    const zone = o.timeZone();
    if (zone && o.zoneRules) await ensureZoneRules(o.zoneRules, zone);
  };

  const direct = (ticket: TicketData, printers: PrinterConfig[], header: string | null, reprint: boolean) =>
    printToPrinters(printers, ticket, {
      render: (t, width, h) => renderTicketForPrinter(t, width, h, { store: o.store, reprint, timeZone: o.timeZone() }),
      print: (p, lines) => o.bridge.printDocument(p, lines, 'kitchen_ticket'),
      now,
    }, header);

  async function printKitchen(ticket: TicketData): Promise<PrinterResult[]> {
    const stationCount = o.stations().length;
    const route = routeTicket(o.config().printers, ticket.station, stationCount);
    if (route.printers.length === 0) return [];
    await zoneReady();
    if (o.nativeKitchen() && !windowPrints()) {
      const started = now();
      const answer = (await o.bridge.printKitchenLocal({
        key: ticketPrintKey(ticket),
        orderId: ticket.orderId,
        roundId: ticket.roundId ?? null,
        number: ticket.number,
        kind: ticket.kind ?? 'order',
        station: ticket.station ?? null,
        stationCount,
        variants: renderTicketVariants(ticket, o.timeZone(), o.store),
      })) as NativePrintAnswer | null;
      if (answer?.outcome === 'printed') o.onPerf?.('kitchen.paper', now() - started);
      return record(answer?.results ?? []);
    }
    return record(await direct(ticket, route.printers, route.header, false));
  }

  async function reprint(ticket: TicketData): Promise<PrinterResult[]> {
    const route = routeTicket(o.config().printers, ticket.station, o.stations().length);
    if (route.printers.length === 0) return [];
    await zoneReady();
    return record(await direct(ticket, route.printers, route.header, true));
  }

  function receiptPrinter(): PrinterConfig | null {
    const { printers, receipts } = o.config();
    return receiptPrinterOf(printers, receipts.printerId);
  }

  async function printGuest(
    request: GuestDocumentRequest,
    key: string,
    meta: { orderId: string | null; number: number | null; reprint: boolean },
  ): Promise<PrinterResult | null> {
    const printer = receiptPrinter();
    if (!printer) return null;
    await zoneReady();
    const layout = o.store.options(request.kind, null);
    const timeZone = o.timeZone();
    let result: PrinterResult | null = null;
    if (o.insideApp && !o.config().printLoopInWindow) {
      try {
        const { variants, copyVariants } = renderGuestVariants(request, { reprint: meta.reprint, timeZone, ...layout });
        const answer = ((await o.bridge.printGuestLocal({ key, kind: request.kind, ...meta, variants, copyVariants })) ??
          {}) as NativePrintAnswer;
        const results = answer.results ?? [];
        result =
          results.find((r) => r.printerId === printer.id) ??
          results[0] ??
          (answer.outcome === 'printed'
            ? { printerId: printer.id, ok: true, error: null, at: answer.at ?? now() }
            : { printerId: printer.id, ok: false, error: answer.error || 'Чек не напечатан', at: now() });
      } catch (e) {
        const text = message(e);
        if (IN_PROGRESS.some((m) => text.toLowerCase().includes(m))) {
          result = { printerId: printer.id, ok: false, error: text, at: now() };
        } else {
          logWarn('print', `guest document through the window: ${text}`);
        }
      }
    }
    if (!result) {
      try {
        const lines = renderGuestDocument(request, { width: printer.width, reprint: meta.reprint, timeZone, ...layout });
        await o.bridge.printDocument(printer, lines, request.kind);
        result = { printerId: printer.id, ok: true, error: null, at: now() };
      } catch (e) {
        result = { printerId: printer.id, ok: false, error: message(e), at: now() };
      }
    }
    record([result]);
    return result;
  }

  return {
    printKitchen,
    reprint,
    printReceipt(order: ReceiptOrderInput & { id: string }, options: { reprint?: boolean } = {}) {
      const view = buildReceiptView(order, o.organisationName() ?? '', o.userName());
      return printGuest({ kind: 'guest_receipt', view }, guestReceiptKey(order.id), {
        orderId: order.id,
        number: order.number,
        reprint: options.reprint === true,
      });
    },
    printPrecheck(table: PrecheckTableInput & { source?: { id?: string; number?: number } | null }) {
      const at = now();
      const view = buildPrecheckView(table as PrecheckTableInput, o.organisationName() ?? '', at);
      const orderId = table.source?.id ?? null;
      return printGuest({ kind: 'precheck', view }, precheckKey(orderId, view.printNo, at), {
        orderId,
        number: table.source?.number ?? null,
        reprint: false,
      });
    },
    printShiftReport(report: ShiftReportView & { shift: { id: string }; kind: string; generatedAt: string }) {
      const view = { ...report, venueName: o.organisationName() ?? '' };
      return printGuest({ kind: 'shift_report', view }, shiftReportKey(report.shift.id, report.kind, report.generatedAt), {
        orderId: null,
        number: null,
        reprint: false,
      });
    },
    /** Variants for a native render request; an unreadable ticket gets none. Never throws. */
    renderAnswerVariants(ticket: unknown): Variant[] {
      try {
        const t = readTicketData(ticket);
        return t ? renderTicketVariants(t, o.timeZone(), o.store) : [];
      } catch (e) {
        logWarn('print', `ticket not rendered for the native print loop: ${message(e)}`);
        return [];
      }
    },
  };
}

export type PrintServices = ReturnType<typeof createPrintServices>;
