// Test hook of the real window, installed only under WebDriver control by the page root: renders
// documents with every option the renderers take, runs print services and a window print loop over
// the saved printers, and hands the end-to-end tests the window's own template store. It keeps no
// print state of its own: the templates are the window's one store (so a heartbeat's new set
// reaches what the hook renders), and the stations and time zone are the location's as the read
// layer gave them to the window, read at call time as the window's print services read them.

import { ensureZoneRules, type ZoneRulesSource } from '../i18n/zones';
import type { AppConfig } from '../native/config';
import { renderGuestDocument, renderGuestVariants, type GuestDocumentRequest, type GuestOptions, type GuestVariantOptions } from './guest';
import {
  renderKitchenTicket,
  renderKitchenVariants,
  type KitchenOptions,
  type KitchenVariantOptions,
  type Station,
  type TicketData,
} from './kitchen';
import { startWindowPrintLoop, type JobResult, type LoopApi, type LoopHandle } from './loop';
import { createPrintServices, type PrintBridge } from './services';
import { refreshTemplates, renderTicketForPrinter, type PrintTemplateStore } from './store';

interface HookNative extends PrintBridge {
  configGet(): Promise<AppConfig>;
  zoneRules: ZoneRulesSource;
  localStore: {
    journalPrinted(key: string): Promise<boolean>;
    metaSet(entries: Record<string, string | null>): Promise<unknown>;
  };
}

/** The window's print state the hook works with (the page root's frame services). */
export interface WindowPrintState {
  templates: PrintTemplateStore;
  stations: { get(): readonly Station[]; set(list: readonly (Station & { sort: number })[]): void };
  timeZone: { get(): string | null; set(zone: string | null): void };
}

type HookServer = LoopApi & { printTemplates(): Promise<unknown> };

// The server client of the paired till, as the app context's own test hook offers it.
function pairedServer(): HookServer | null {
  const app = (window as unknown as { __tillApp?: { get(): { api: HookServer | null } } }).__tillApp;
  return app?.get().api ?? null;
}

// What render() takes: the renderer's own options (template and onTemplateIssue included), a width
// of 32 unless given, and for kitchen tickets the station line's name.
type HookOptions = Partial<KitchenOptions> & Partial<GuestOptions> & { stationName?: string | null };
type HookVariantOptions = Partial<KitchenVariantOptions> & GuestVariantOptions;

/** Installs window.__tillDocs over the window's print state; answers its removal. */
export function installDocsHook(native: HookNative, state: WindowPrintState): () => void {
  const templates = state.templates;
  let config: AppConfig | null = null;
  const zone = () => state.timeZone.get();
  const zoneReady = async (z: string | null | undefined) => {
    if (z) await ensureZoneRules(native.zoneRules, z);
  };
  const services = createPrintServices({
    bridge: native,
    store: templates,
    config: () => config ?? { printers: [], receipts: { autoPrint: false, printerId: null }, printLoopInWindow: true },
    stations: () => state.stations.get(),
    timeZone: zone,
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
      await zoneReady(zone());
      return f(...a);
    };
  const hook = {
    async render(kind: string, record: unknown, options: HookOptions = {}): Promise<string[]> {
      await zoneReady(options.timeZone);
      const { stationName, ...rest } = options;
      const o = { ...rest, width: options.width ?? 32 };
      if (kind === 'kitchen_ticket') {
        return renderKitchenTicket({ ...(record as TicketData), stationName: stationName ?? null }, o);
      }
      return renderGuestDocument({ kind, view: record } as GuestDocumentRequest, o);
    },
    async variants(kind: string, record: unknown, options: HookVariantOptions = {}) {
      await zoneReady(options.timeZone);
      if (kind === 'kitchen_ticket') return renderKitchenVariants(record as TicketData, options);
      return renderGuestVariants({ kind, view: record } as GuestDocumentRequest, options);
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
      await zoneReady(zone());
      hook.loop?.stop();
      hook.loop = startWindowPrintLoop(
        {
          api,
          getPrinters: () => config?.printers ?? [],
          stationCount: () => state.stations.get().length,
          print: (p, lines) => native.printDocument(p, lines, 'kitchen_ticket'),
          render: (t, width, header) => renderTicketForPrinter(t, width, header, { store: templates, timeZone: zone() }),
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
    /** Stands in for the location's menu: the window's stations, in this order. */
    setStations(list: Station[]) {
      state.stations.set(list.map((s, i) => ({ id: s.id, name: s.name, sort: i })));
    },
    /** Stands in for the location's menu: the window's time zone. */
    setZone(z: string | null) {
      state.timeZone.set(z);
    },
    templates,
  };
  const w = window as unknown as { __tillDocs?: typeof hook };
  w.__tillDocs = hook;
  return () => {
    hook.loop?.stop();
    if (w.__tillDocs === hook) delete w.__tillDocs;
  };
}
