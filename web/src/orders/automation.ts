// Under WebDriver only: the end-to-end tests reach the order services and the pure rules through
// window.__tillServices. The frame calls this once its services exist and calls the answer on
// leaving.
import { canonicalJson, signingText } from './canonical';
import { lineTotal, paymentSummary, serviceCharge } from './records';
import type { NativeApi } from '../native/api';
import type { ServerApi } from '../native/server-api';
import type { LocalCache } from '../native/local-cache';
import type { ConnectionStatus } from '../native/connection';
import { clockIn } from '../app/clock';
import { nativeSigner } from '../app/session';
import { mirroringApi, shiftSignal } from './mirroring';
import { createOutbox } from './outbox';
import { createOfflineNumbers, type PrintKitchen } from './offline';
import { createTillOps } from './engine';
import { openedApprover, passFailureText } from './approval';
import { createPrintServices, readTicketData, type PrintBridge, type PrintTemplateStore } from '../print';
import type { AppConfig } from '../native/config';
import type { PassOpenAnswer } from '../app/session';

export interface ExposedServices {
  tillOps?: unknown;
  api?: unknown;
  outbox?: unknown;
  sender?: unknown;
  wip?: unknown;
  refs?: unknown;
  can?: unknown;
  approval?: unknown;
}

export function exposeTillServices(services: ExposedServices, nav: { webdriver?: boolean } | undefined = globalThis.navigator): () => void {
  if (nav?.webdriver !== true) return () => {};
  // One object for every hook: the services hook of the tests (build, approver) may already be
  // there, and stays.
  const w = window as unknown as { __tillServices?: Record<string, unknown> };
  const added: Record<string, unknown> = { ...services, canonicalJson, signingText, lineTotal, serviceCharge, paymentSummary };
  const target = (w.__tillServices ??= {});
  Object.assign(target, added);
  return () => {
    for (const [key, value] of Object.entries(added)) if (target[key] === value) delete target[key];
  };
}

// What the services hook needs of the native bridge.
interface HookNative extends PrintBridge {
  localStore: NativeApi['localStore'];
  passOpen: NativeApi['passOpen'];
  passSign: NativeApi['passSign'];
  passRelease: NativeApi['passRelease'];
  configGet: NativeApi['configGet'];
}

interface HookApp {
  api: ServerApi | null;
  cache: LocalCache;
  getConnection(): ConnectionStatus;
  localSession: boolean;
  timeZone: string | null;
}

type PrintConfig = Pick<AppConfig, 'printers' | 'receipts' | 'printLoopInWindow'>;

interface HookDocs {
  services: { printKitchen: PrintKitchen };
  templates: PrintTemplateStore;
}

export interface BuildOptions {
  membershipId: string;
  name?: string;
  pin: string;
  tillCode: number | null;
  locationId: string;
  locationName?: string;
  timeZone?: string | null;
  fallback?: number[];
  printWaitMs?: number;
  /** Instant mode with the native sync: operations through op_submit, kitchen tickets through
   * the native local print (print_kitchen_local), which keeps the print journal itself. */
  instant?: boolean;
}

// Under WebDriver only: until the frame builds the order services, the end-to-end tests build them
// here over the paired till's server client, the real outbox and the window's kitchen printing.
// The actor signs with the pass the native store opens by PIN, as an offline login does.
export function installServicesHook(native: HookNative): void {
  const w = window as unknown as {
    // `server`: the frame's own server client, under the screens' read layer that refuses writes
    // while operations wait; the engine writes through it as the frame's engine does.
    __tillApp?: { get(): HookApp; server?: () => ServerApi | null };
    __tillDocs?: HookDocs;
    __tillServices?: Record<string, unknown>;
  };
  const hook: Record<string, unknown> = {
    canonicalJson,
    signingText,
    lineTotal,
    serviceCharge,
    paymentSummary,
    async build(b: BuildOptions) {
      const app = w.__tillApp?.get();
      if (!app?.api) throw new Error('the till is not paired');
      const docs = w.__tillDocs;
      if (!docs) throw new Error('the documents hook is missing');
      const deviceId = await app.cache.getMeta('device_id');
      if (!deviceId) throw new Error('no device id');
      const opened = (await native.passOpen(b.membershipId, b.pin, deviceId)) as { status?: string; passId?: string; handle?: string; name?: string };
      if (opened?.status !== 'ok' || !opened.passId || !opened.handle) throw new Error(`pass not opened: ${opened?.status}`);
      const key = nativeSigner(opened.passId, opened.handle, native);
      const api = mirroringApi({ api: w.__tillApp?.server?.() ?? app.api, cache: app.cache, signal: shiftSignal() });
      const outbox = createOutbox(native, true);
      const numbers = createOfflineNumbers(native.localStore);
      const instant = b.instant === true;
      let saved: PrintConfig = { printers: [], receipts: { autoPrint: false, printerId: null }, printLoopInWindow: false };
      const nativePrint = createPrintServices({
        bridge: native,
        store: docs.templates,
        config: () => saved,
        stations: () => [],
        timeZone: () => b.timeZone ?? null,
        insideApp: true,
        nativeKitchen: () => true,
        organisationName: () => null,
        userName: () => null,
      });
      const printKitchen: PrintKitchen = instant
        ? async (ticket) => {
            saved = { ...(await native.configGet()), printLoopInWindow: false };
            const read = readTicketData(ticket);
            return read ? nativePrint.printKitchen(read) : [];
          }
        : (ticket) => docs.services.printKitchen(ticket);
      const tillOps = createTillOps({
        api,
        outbox,
        numbers,
        connection: () => w.__tillApp!.get().getConnection(),
        isLocalSession: () => w.__tillApp!.get().localSession,
        actor: () => ({ membershipId: b.membershipId, name: b.name ?? opened.name ?? b.membershipId, key }),
        context: () => ({
          stations: [],
          itemStations: {},
          tillCode: b.tillCode,
          serverOffsetMs: 0,
          locationId: b.locationId,
          locationName: b.locationName ?? '',
          currency: 'KZT',
          timeZone: b.timeZone ?? null,
        }),
        printKitchen,
        instant: () => instant,
        fallback: b.fallback,
        printWaitMs: b.printWaitMs,
      });
      Object.assign(w.__tillServices ?? hook, { tillOps, api, outbox });
      return { passId: opened.passId };
    },
    // A colleague's pass stored on this till, opened by PIN for one approved action.
    async approver(membershipId: string, name: string, pin: string) {
      const deviceId = await w.__tillApp?.get().cache.getMeta('device_id');
      if (!deviceId) throw new Error('no device id');
      const opened = (await native.passOpen(membershipId, pin, deviceId)) as PassOpenAnswer & { passId?: string; handle?: string };
      // A failed check gives the approval dialog's own words.
      if (opened?.status !== 'ok' || !opened.passId || !opened.handle) throw new Error(passFailureText(opened, clockIn(w.__tillApp?.get().timeZone ?? null)));
      return openedApprover({ membershipId, name }, { passId: opened.passId, handle: opened.handle }, native);
    },
  };
  w.__tillServices = Object.assign(w.__tillServices ?? {}, hook);
}
