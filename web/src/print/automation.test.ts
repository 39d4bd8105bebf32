import { afterEach, describe, expect, it } from 'vitest';
import type { AppConfig } from '../native/config';
import { normalizePrinter } from '../native/config';
import { installDocsHook, type WindowPrintState } from './automation';
import { SAMPLE_TICKET } from './samples';
import { PrintTemplateStore } from './store';

type Hook = {
  render(kind: string, record: unknown, options?: Record<string, unknown>): Promise<string[]>;
  services: { printKitchen(ticket: unknown): Promise<{ printerId: string; ok: boolean }[]> };
  setStations(list: { id: string; name: string }[]): void;
  setZone(zone: string | null): void;
  templates: PrintTemplateStore;
};

const KITCHEN = SAMPLE_TICKET.station!;
// The head without the order type: a layout the built-in one never prints.
const NO_TYPE = [{ type: 'ticket_head', settings: { orderType: false } }, { type: 'items' }];

// The window's print state as the frame services hold it.
function windowState(): WindowPrintState & { zone: string | null; stations: WindowPrintState['stations'] } {
  let stations: readonly { id: string; name: string; sort: number }[] = [];
  const state = {
    templates: new PrintTemplateStore(),
    zone: null as string | null,
    stations: { get: () => stations, set: (list: typeof stations) => void (stations = list) },
    timeZone: { get: () => state.zone, set: (z: string | null) => void (state.zone = z) },
  };
  return state;
}

function install(state: WindowPrintState) {
  const printed: { printerId: string; lines: string[] }[] = [];
  const config = {
    printers: [{ ...normalizePrinter({ id: 'k32', name: 'k32' }), id: 'k32', width: 32, stations: [KITCHEN.id], kitchenDefault: false }],
    receipts: { autoPrint: false, printerId: null },
    printLoopInWindow: true,
  } as unknown as AppConfig;
  const remove = installDocsHook(
    {
      configGet: async () => config,
      zoneRules: async () => null as never,
      localStore: { journalPrinted: async () => false, metaSet: async () => null },
      printDocument: async (p, lines) => void printed.push({ printerId: p.id, lines }),
      printKitchenLocal: async () => ({ outcome: 'printed', results: [] }),
      printGuestLocal: async () => ({ outcome: 'printed', results: [], at: 0 }),
    },
    state,
  );
  const hook = (window as unknown as { __tillDocs: Hook }).__tillDocs;
  return { hook, printed, remove };
}

describe('the documents test hook', () => {
  let remove: (() => void) | null = null;
  afterEach(() => remove?.());

  it('passes every renderer option through, template and template issues included', async () => {
    const t = install(windowState());
    remove = t.remove;
    const builtIn = await t.hook.render('kitchen_ticket', SAMPLE_TICKET, { width: 32 });
    const issues: string[] = [];
    const templated = await t.hook.render('kitchen_ticket', SAMPLE_TICKET, {
      width: 32,
      template: [{ type: 'no-such-block' }, ...NO_TYPE],
      onTemplateIssue: (m: string) => issues.push(m),
    });
    expect(builtIn.some((l) => l.includes('ДОСТАВКА'))).toBe(true);
    expect(templated.some((l) => l.includes('ДОСТАВКА'))).toBe(false);
    expect(issues).toHaveLength(1);
    expect(issues[0]).toMatch(/^kitchen_ticket: /);
  });

  it("prints with the window's template store, stations and zone as they are at call time", async () => {
    const state = windowState();
    const t = install(state);
    remove = t.remove;
    expect(t.hook.templates).toBe(state.templates);
    // The read layer gave the window two stations: the ticket carries its station's line.
    state.stations.set([
      { id: KITCHEN.id, name: KITCHEN.name, sort: 0 },
      { id: 'bar', name: 'Бар', sort: 1 },
    ]);
    await t.hook.services.printKitchen(SAMPLE_TICKET);
    expect(t.printed.at(-1)!.lines.some((l) => l.trim() === '[ КУХНЯ ]')).toBe(true);
    expect(t.printed.at(-1)!.lines.some((l) => l.includes('ДОСТАВКА'))).toBe(true);
    // A heartbeat brings a new template set into the window's store: the next print follows it.
    state.templates.replace({ revision: 'r2', templates: [{ kind: 'kitchen_ticket', stationId: null, scope: 'org', version: 2, blocks: NO_TYPE }] });
    t.hook.setStations([{ id: KITCHEN.id, name: KITCHEN.name }]);
    await t.hook.services.printKitchen(SAMPLE_TICKET);
    const last = t.printed.at(-1)!.lines;
    expect(last.some((l) => l.includes('ДОСТАВКА'))).toBe(false);
    expect(last.some((l) => l.trim() === '[ КУХНЯ ]')).toBe(false);
    // The hook's stand-ins write the window's state, not a copy of their own.
    expect(state.stations.get()).toEqual([{ id: KITCHEN.id, name: KITCHEN.name, sort: 0 }]);
    t.hook.setZone('Asia/Tashkent');
    expect(state.zone).toBe('Asia/Tashkent');
  });

  it('is gone once removed', () => {
    const t = install(windowState());
    t.remove();
    expect((window as unknown as { __tillDocs?: unknown }).__tillDocs).toBeUndefined();
  });
});
