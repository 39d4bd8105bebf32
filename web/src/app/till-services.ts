// The page's order and print services, built from their factories and joined to the frame: the
// outbox and offline numbers inside the shell, the template store and the print services, and per
// server client the mirroring client and the operations engine.
import type { AppConfig } from '../native/config';
import type { LocalCache } from '../native/local-cache';
import type { NativeApi } from '../native/api';
import type { ServerApi } from '../native/server-api';
import type { ConnectionStatus } from '../native/connection';
import {
  createOfflineNumbers,
  createOutbox,
  createTillOps,
  mirroringApi,
  type Member,
  type OutboxRow,
  type ShiftSignal,
  type WorkContext,
} from '../orders';
import { PrintTemplateStore, createPrintServices, readTicketData, type PrintBridge, type Station } from '../print';
import type { PrinterResult } from './print-status';
import { workFacts } from './references';

export interface TillServiceDeps {
  native: Pick<NativeApi, 'localStore'> & PrintBridge;
  insideApp: boolean;
  cache: LocalCache;
  config: () => AppConfig;
  stations: () => readonly Station[];
  // The latest cached menu and the location's time zone (null: the system's); settledZone answers
  // the zone once the newest menu's zone is known.
  menu: () => unknown;
  timeZone: () => string | null;
  settledZone?: () => Promise<string | null>;
  // Whether kitchen tickets print through the native print path (instant mode, native sync).
  nativeKitchen?: () => boolean;
  organisationName: () => string | null;
  member: () => Member | null;
  onResults: (results: PrinterResult[]) => void;
  onPerf: (mark: string, ms: number) => void;
  warn: (message: string) => void;
  now?: () => number;
}

/** The till's code (meta till_code: an integer, else null) and the server clock's offset (meta
 * server_offset_ms: server minus local ms, 0 when missing or unreadable), as they are now. */
export async function readStamps(cache: Pick<LocalCache, 'getMeta'>): Promise<{ tillCode: number | null; serverOffsetMs: number }> {
  const [code, offset] = await Promise.all([cache.getMeta('till_code').catch(() => null), cache.getMeta('server_offset_ms').catch(() => null)]);
  const c = Number(code);
  const o = Number(offset);
  return {
    tillCode: code !== null && code.trim() !== '' && Number.isInteger(c) ? c : null,
    serverOffsetMs: offset !== null && offset.trim() !== '' && Number.isFinite(o) ? o : 0,
  };
}

/** When this till last queued an operation for each order, until the server confirms the order:
 * the pending dot shows a while after the newest one, so a later change restarts its wait. */
export function pendingTimes(now: () => number) {
  const times = new Map<string, number>();
  return {
    queued: (orderId: string) => void times.set(orderId, now()),
    since: (orderId: string): number | null => times.get(orderId) ?? null,
    confirmed: (orderId: string) => void times.delete(orderId),
  };
}

// Built once per page: what does not depend on the server client.
export function createTillServices(d: TillServiceDeps) {
  const now = d.now ?? Date.now;
  const templates = new PrintTemplateStore();
  const outbox = createOutbox(d.native, d.insideApp);
  const numbers = d.insideApp ? createOfflineNumbers(d.native.localStore) : null;
  const pending = pendingTimes(now);
  const print = createPrintServices({
    bridge: d.native,
    store: templates,
    config: d.config,
    stations: d.stations,
    timeZone: d.timeZone,
    insideApp: d.insideApp,
    nativeKitchen: d.nativeKitchen ?? (() => false),
    organisationName: d.organisationName,
    userName: () => d.member()?.name ?? null,
    onResults: d.onResults,
    onPerf: d.onPerf,
    now,
  });
  return {
    templates,
    outbox,
    numbers,
    print,
    pendingSince: pending.since,
    confirmed: pending.confirmed,
    // Per server client: the mirroring client and the engine that writes through it.
    forServer(
      server: ServerApi,
      o: {
        signal: ShiftSignal;
        stamps?: Parameters<typeof mirroringApi>[0]['stamps'];
        connection: () => ConnectionStatus;
        isLocalSession: () => boolean;
        locationId: () => string;
        instant: () => boolean;
        queued: (row: OutboxRow) => void;
      },
    ) {
      const api = mirroringApi({ api: server, cache: d.cache, signal: o.signal, stamps: o.stamps, now });
      // Read again for every write: the server may give the till another code, and the clock's
      // offset changes with every heartbeat.
      const context = async (): Promise<WorkContext> => {
        const [stamps, timeZone] = await Promise.all([readStamps(d.cache), d.settledZone ? d.settledZone() : d.timeZone()]);
        const locationId = o.locationId();
        return {
          stations: [...d.stations()],
          ...workFacts(d.menu(), locationId),
          ...stamps,
          locationId,
          timeZone,
        };
      };
      const tillOps = createTillOps({
        api,
        outbox,
        numbers,
        connection: () => {
          const c = o.connection();
          return { mode: c.mode, pending: c.pending };
        },
        isLocalSession: o.isLocalSession,
        actor: d.member,
        context,
        // The engine's ticket is read by the print side's own rule; one it cannot read prints
        // nowhere and says so, instead of printing a ticket with missing parts.
        printKitchen: async (ticket) => {
          const read = readTicketData(ticket);
          if (read) return print.printKitchen(read);
          d.warn(`kitchen ticket of order ${ticket.orderId} not printed: its record is unreadable`);
          return [];
        },
        instant: o.instant,
        onLocal: (kind, ms) => d.onPerf(`op.local:${kind}`, ms),
        onQueued: (row) => {
          if (row.orderId !== null) pending.queued(row.orderId);
          o.queued(row);
        },
      });
      return { api, tillOps };
    },
  };
}

export type TillServices = ReturnType<typeof createTillServices>;
