// Which printers take a kitchen ticket, whether their copy shows the station, and the print keys
// the native journal knows tickets and documents by.

import type { PrinterConfig } from '../native/config';
import type { Station, TicketData } from './kitchen';

type RoutedPrinter = Pick<PrinterConfig, 'id' | 'width' | 'stations' | 'kitchenDefault'>;

export interface TicketRoute<P extends RoutedPrinter = PrinterConfig> {
  printers: P[];
  header: string | null;
}

export function routeTicket<P extends RoutedPrinter>(printers: readonly P[], station: Station | null | undefined, stationCount: number): TicketRoute<P> {
  const defaults = printers.filter((p) => p.kitchenDefault);
  if (!station) return { printers: defaults.length > 0 ? defaults : [...printers], header: null };
  const listing = printers.filter((p) => p.stations.includes(station.id));
  if (listing.length > 0) return { printers: listing, header: stationCount > 1 ? station.name : null };
  const anyListed = printers.some((p) => p.stations.length > 0);
  return { printers: defaults, header: defaults.length > 0 && (stationCount > 1 || anyListed) ? station.name : null };
}

export interface StationLines<L> {
  station: Station | null;
  lines: L[];
}

/** One group per station, the lines of no known station first. */
export function splitLinesByStation<L extends { stationId?: string | null }>(lines: readonly L[], stations: readonly Station[]): StationLines<L>[] {
  const groups = new Map<string | null, L[]>();
  const known = new Set(stations.map((s) => s.id));
  for (const line of lines) {
    const id = line.stationId && known.has(line.stationId) ? line.stationId : null;
    const g = groups.get(id) ?? [];
    g.push(line);
    groups.set(id, g);
  }
  const out: StationLines<L>[] = [];
  if (groups.has(null)) out.push({ station: null, lines: groups.get(null)! });
  for (const s of stations) if (groups.has(s.id)) out.push({ station: { id: s.id, name: s.name }, lines: groups.get(s.id)! });
  return out;
}

export const MAX_REPORTED_STATIONS = 50;

export function printerStationSet(printers: readonly RoutedPrinter[]): { ids: string[]; others: boolean } {
  const ids: string[] = [];
  for (const p of printers) for (const id of p.stations) if (!ids.includes(id)) ids.push(id);
  return { ids: ids.slice(0, MAX_REPORTED_STATIONS), others: printers.some((p) => p.kitchenDefault) };
}

export function uncoveredStations<S extends { id: string }>(printers: readonly RoutedPrinter[], stations: readonly S[]): S[] {
  if (printers.length === 0 || printers.some((p) => p.kitchenDefault)) return [];
  return stations.filter((s) => !printers.some((p) => p.stations.includes(s.id)));
}

export function strayPrinterStations(printer: RoutedPrinter, stations: readonly { id: string }[]): string[] {
  return printer.stations.filter((id) => !stations.some((s) => s.id === id));
}

/** The printer a guest receipt goes to: the chosen one, else the first. */
export function receiptPrinterOf<P extends { id: string }>(printers: readonly P[], chosen: string | null | undefined): P | null {
  return printers.find((p) => p.id === chosen) ?? printers[0] ?? null;
}

export const hasSeveralStations = (stations: readonly unknown[]) => stations.length > 1;

export interface StationKitchenState {
  stationId: string;
  name: string;
  state: 'ready' | 'cooking' | 'waiting' | 'failed';
}

interface StationStateInput {
  stationId: string;
  stationName: string;
  roundId: string | null;
  kitchen: { status: string };
  readyAt: string | null;
}

const SEVERITY = { failed: 3, waiting: 2, cooking: 1, ready: 0 } as const;

export function stationKitchenStates(order: { stations?: readonly StationStateInput[] | null }, roundId?: string): StationKitchenState[] {
  const entries = (order.stations ?? []).filter((s) => roundId === undefined || s.roundId === roundId);
  const groups = new Map<string, StationStateInput[]>();
  for (const e of entries) groups.set(e.stationId, [...(groups.get(e.stationId) ?? []), e]);
  if (groups.size < 2) return [];
  const stateOf = (e: StationStateInput): StationKitchenState['state'] =>
    e.readyAt ? 'ready' : e.kitchen.status === 'failed' ? 'failed' : e.kitchen.status === 'printed' || e.kitchen.status === 'screen' ? 'cooking' : 'waiting';
  return [...groups.values()].map((g) => {
    let state = stateOf(g[0]!);
    for (const e of g.slice(1)) {
      const s = stateOf(e);
      if (SEVERITY[s] > SEVERITY[state]) state = s;
    }
    return { stationId: g[0]!.stationId, name: g[g.length - 1]!.stationName, state };
  });
}

/** The journal key of a kitchen ticket: by round id, as the native queue writes it. */
export function kitchenTicketKey(ticket: Pick<TicketData, 'orderId' | 'roundId' | 'station'>): string {
  const base = `kitchen:${ticket.orderId}:${ticket.roundId ?? '0'}`;
  return ticket.station ? `${base}:${ticket.station.id}` : base;
}

/** Keys of older tills, by round number: the station form first. */
export function legacyTicketKeys(ticket: Pick<TicketData, 'orderId' | 'roundNo' | 'station'>): string[] {
  const base = `kitchen:${ticket.orderId}:${ticket.roundNo ?? 0}`;
  return ticket.station ? [`${base}:${ticket.station.id}`, base] : [base];
}

export function ticketPrintKey(ticket: TicketData): string {
  return ticket.kind === 'void' ? `void:${ticket.orderId}:${ticket.ticketId}` : kitchenTicketKey(ticket);
}

export const guestReceiptKey = (orderId: string) => `guest_receipt:${orderId}`;
export const precheckKey = (orderId: string | null, printNo: number | undefined, now: number) =>
  `precheck:${orderId ?? `new-${now}`}:${printNo ?? 1}`;
export const shiftReportKey = (shiftId: string, kind: string, generatedAt: string) => `shift_report:${shiftId}:${kind}:${generatedAt}`;
