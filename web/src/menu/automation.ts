// Under WebDriver only: window.__tillMenu gives the end-to-end tests the menu's pure functions
// (times as ISO texts) and a menu loader over the paired till's server client, the local cache
// and a reference tracker, as an ordering screen runs it.
import { freshnessStamps, type LocalCache } from '../native/local-cache';
import type { ConnectionStatus } from '../native/connection';
import { createReferenceTracker, offlineReadLayer, type ReadApi } from '../orders/refs';
import { addLine, canAddLine, itemQuantity, lineKey, setLineQty } from './draft';
import { MenuLoader } from './loader';
import { buildLocationMenu, checkModifierChoice, menuSearch, readMenuSnapshot, timeSlots, unavailableText, type LocationMenu } from './model';
import { chosenModifiers, modifierProblem, toggleModifier } from './panel';
import { texts } from '../i18n';

interface HookApp {
  api: ReadApi | null;
  cache: LocalCache;
  getConnection(): ConnectionStatus;
  localSession: boolean;
}

// A plain picture of a location menu: entries with their price, label and groups.
function picture(menu: LocationMenu | null | undefined) {
  if (!menu) return menu ?? null;
  return {
    items: menu.items.map((e) => ({ id: e.id, name: e.name, price: e.price, available: e.available, label: unavailableText(e), groups: e.groups.map((g) => g.name) })),
    categories: menu.categories.map((c) => c.name),
    stoppedModifierIds: [...menu.stoppedModifierIds],
    timezone: menu.timezone,
  };
}

export function installMenuHook(nav: { webdriver?: boolean } | undefined = globalThis.navigator): void {
  if (nav?.webdriver !== true) return;
  const w = window as unknown as { __tillApp?: { get(): HookApp; server?: () => ReadApi | null }; __tillMenu?: Record<string, unknown> };
  let loader: MenuLoader | null = null;
  let refs: ReturnType<typeof createReferenceTracker> | null = null;
  let stop: (() => void) | null = null;
  let unauthorized = 0;
  const state = () => {
    const s = loader!.get();
    return { menu: picture(s.menu), currency: s.currency, menuError: s.menuError, availability: s.availability, unauthorized };
  };
  w.__tillMenu = {
    readMenuSnapshot,
    buildLocationMenu: (snapshot: unknown, locationId: string) => picture(buildLocationMenu(readMenuSnapshot(snapshot), locationId)),
    unavailableText,
    menuSearch,
    checkModifierChoice,
    timeSlots: (start: string, hours?: number, step?: number) => timeSlots(Date.parse(start), hours, step).map((t) => new Date(t).toISOString()),
    lineKey,
    addLine,
    setLineQty,
    itemQuantity,
    canAddLine,
    modifierProblem: (entry: Parameters<typeof modifierProblem>[0], chosen: string[]) => modifierProblem(entry, new Set(chosen), texts().order.atMost),
    chosenModifiers: (groups: Parameters<typeof chosenModifiers>[0], chosen: string[]) => chosenModifiers(groups, new Set(chosen)),
    toggleModifier: (chosen: string[], group: Parameters<typeof toggleModifier>[1], id: string) => [...toggleModifier(new Set(chosen), group, id)],
    // A loader over the paired till's read layer, as a screen opens it; answers its state.
    async open(locationId: string) {
      const app = w.__tillApp?.get();
      // The server client itself, not the page's read layer: that layer answers from the page's
      // own tracker, so a refresh of this loader's tracker could be served the page's older copy.
      const api = w.__tillApp?.server?.() ?? app?.api;
      if (!app || !api) throw new Error('the till is not paired');
      stop?.();
      refs = createReferenceTracker();
      const layer = offlineReadLayer(api, {
        cache: app.cache,
        connection: { get: () => w.__tillApp!.get().getConnection(), subscribe: () => () => {} },
        stamps: freshnessStamps(),
        isLocalSession: () => w.__tillApp!.get().localSession,
        refs,
      });
      loader = new MenuLoader(layer, locationId, () => (unauthorized += 1), refs);
      stop = loader.start(refs);
      await loader.reload();
      // A tracker change during the load starts another; the state is the one they leave.
      await loader.settled();
      return state();
    },
    state: () => (loader ? state() : null),
    // What an order stream "catalog" message does: the tracker refreshes, the loader follows.
    catalog: () => refs?.invalidate(['menu', 'availability']),
    close: () => {
      stop?.();
      stop = null;
    },
    async reload() {
      if (!loader) throw new Error('no loader is open');
      const before = loader.get().menu;
      await loader.reload();
      await loader.settled();
      return { ...state(), rebuilt: loader.get().menu !== before };
    },
    async cachedMenu() {
      return (await w.__tillApp?.get().cache.getRef('menu'))?.payload ?? null;
    },
  };
}
