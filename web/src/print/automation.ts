// Test hook of the real window, installed only under WebDriver control: renders documents, runs
// the print services over the saved printers and gives the template store to end-to-end tests.

import { ensureZoneRules, type ZoneRulesSource } from '../i18n/zones';
import type { AppConfig } from '../native/config';
import { renderGuestDocument, renderGuestVariants, type GuestDocumentRequest } from './guest';
import { renderKitchenTicket, renderKitchenVariants, type Station, type TicketData } from './kitchen';
import { startWindowPrintLoop, type JobResult, type LoopApi, type LoopHandle } from './loop';
import { createPrintServices, type PrintBridge } from './services';
import { PrintTemplateStore, refreshTemplates, renderTicketForPrinter } from './store';

interface HookNative extends PrintBridge {
  configGet(): Promise<AppConfig>;
  zoneRules: ZoneRulesSource;
  localStore: {
    journalPrinted(key: string): Promise<boolean>;
    metaSet(entries: Record<string, string | null>): Promise<unknown>;
  };
}

type HookServer = LoopApi & { printTemplates(): Promise<unknown> };

// The server client of the paired till, as the app context's own test hook offers it.
function pairedServer(): HookServer | null {
  const app = (window as unknown as { __tillApp?: { get(): { api: HookServer | null } } }).__tillApp;
  return app?.get().api ?? null;
}

interface HookOptions {
  width?: number;
  timeZone?: string | null;
  reprint?: boolean;
  stationName?: string | null;
}

export function installDocsHook(native: HookNative): void {
  const templates = new PrintTemplateStore();
  let config: AppConfig | null = null;
  let stations: Station[] = [];
  let zone: string | null = null;
  const zoneReady = async (z: string | null | undefined) => {
    if (z) await ensureZoneRules(native.zoneRules, z);
  };
  const services = createPrintServices({
    bridge: native,
    store: templates,
    config: () => config ?? { printers: [], receipts: { autoPrint: false, printerId: null }, printLoopInWindow: true },
    stations: () => stations,
    timeZone: () => zone,
    insideApp: true,
    nativeKitchen: () => false,
    organisationName: () => 'Кафе «Пример»',
    userName: () => null,
    zoneRules: native.zoneRules,
  });
  // Every service call reads the saved settings first, as the window's services see them.
  const withConfig =
    <A extends unknown[], R>(f: (...a: A) => Promise<R>) =>
    async (...a: A): Promise<R> => {
      config = await native.configGet();
      await zoneReady(zone);
      return f(...a);
    };
  const hook = {
    async render(kind: string, record: unknown, options: HookOptions = {}): Promise<string[]> {
      await zoneReady(options.timeZone);
      const o = { width: options.width ?? 32, timeZone: options.timeZone, reprint: options.reprint };
      if (kind === 'kitchen_ticket') {
        return renderKitchenTicket({ ...(record as TicketData), stationName: options.stationName ?? null }, o);
      }
      return renderGuestDocument({ kind, view: record } as GuestDocumentRequest, o);
    },
    async variants(kind: string, record: unknown, options: HookOptions = {}) {
      await zoneReady(options.timeZone);
      if (kind === 'kitchen_ticket') return renderKitchenVariants(record as TicketData, { timeZone: options.timeZone });
      return renderGuestVariants({ kind, view: record } as GuestDocumentRequest, { timeZone: options.timeZone });
    },
    services: {
      printKitchen: withConfig(services.printKitchen),
      reprint: withConfig(services.reprint),
      printReceipt: withConfig(services.printReceipt),
      printPrecheck: withConfig(services.printPrecheck),
      renderAnswerVariants: services.renderAnswerVariants,
    },
    loopEvents: [] as JobResult[],
    loop: null as LoopHandle | null,
    /** Runs the window print loop over the paired till's server client and the saved printers. */
    async startLoop(options: { pollMs?: number } = {}) {
      const api = pairedServer();
      if (!api) throw new Error('the till is not paired');
      config = await native.configGet();
      await zoneReady(zone);
      hook.loop?.stop();
      hook.loop = startWindowPrintLoop(
        {
          api,
          getPrinters: () => config?.printers ?? [],
          stationCount: () => stations.length,
          print: (p, lines) => native.printDocument(p, lines, 'kitchen_ticket'),
          render: (t, width, header) => renderTicketForPrinter(t, width, header, { store: templates, timeZone: zone }),
          appVersion: 'desktop 1.0.0',
          skipHeartbeat: true,
          alreadyPrinted: (key) => native.localStore.journalPrinted(key),
          onEvent: (e) => hook.loopEvents.push(e),
        },
        options,
      );
    },
    /** Takes the server's template set when the revision is new, as a heartbeat answer does. */
    refreshTemplates(revision: string) {
      const api = pairedServer();
      if (!api) throw new Error('the till is not paired');
      return refreshTemplates(revision, {
        fetch: () => api.printTemplates(),
        meta: { set: (key, value) => native.localStore.metaSet({ [key]: value }) },
        store: templates,
      });
    },
    stopLoop() {
      hook.loop?.stop();
      hook.loop = null;
    },
    setStations(list: Station[]) {
      stations = list;
    },
    setZone(z: string | null) {
      zone = z;
    },
    templates,
  };
  (window as unknown as { __tillDocs?: typeof hook }).__tillDocs = hook;
}
