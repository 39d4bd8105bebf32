// Under WebDriver only: the counter order's pure rules for the end-to-end tests, on
// window.__tillMenu (one object shared with the menu's own rules; each adds its functions and
// takes back only its own).
import { buildOrderRequest, orderProblems, type CounterOrderDraft } from './draft';
import { acceptErrorText, kitchenSummary } from './outcomes';
import { activeZones, deliveryFeeFor, priceLocally, type PricingDraft, type PricingMenu, type DeliveryZone } from './pricing';
import { buildLocationMenu, readMenuSnapshot } from '../menu/model';
import type { LocalCache } from '../native/local-cache';

interface PlainMenu {
  items: PricingMenu['items'];
  stoppedModifierIds: string[];
}

export function exposeCounterRules(nav: { webdriver?: boolean } | undefined = globalThis.navigator): () => void {
  if (nav?.webdriver !== true) return () => {};
  const w = window as unknown as { __tillMenu?: Record<string, unknown> };
  const added: Record<string, unknown> = {
    orderProblems: (draft: CounterOrderDraft) => orderProblems(draft),
    buildOrderRequest: (draft: CounterOrderDraft, locationId: string) => buildOrderRequest(draft, locationId),
    priceLocally: (draft: PricingDraft, menu: PlainMenu, o: { locationId: string; currency: string; zones: DeliveryZone[] | null }) =>
      priceLocally(draft, { items: menu.items, stoppedModifierIds: new Set(menu.stoppedModifierIds) }, o),
    // The price the till makes offline: from the menu and zones it keeps in its local cache.
    async priceFromCache(draft: PricingDraft, locationId: string) {
      const cache = (w as { __tillApp?: { get(): { cache: LocalCache } } }).__tillApp?.get().cache;
      if (!cache) throw new Error('the till is not paired');
      const snapshot = readMenuSnapshot((await cache.getRef('menu'))?.payload);
      const menu = buildLocationMenu(snapshot, locationId);
      if (!menu) throw new Error('no menu for the location');
      const zones = activeZones((await cache.getRef('delivery_zones'))?.payload);
      return priceLocally(draft, menu, { locationId, currency: snapshot.organization.currency, zones });
    },
    deliveryFeeFor,
    acceptErrorText,
    kitchenSummary,
  };
  // The menu's own hook may set the object later as a whole: ours are kept in whatever object
  // it sets.
  let target: Record<string, unknown> = Object.assign(w.__tillMenu ?? {}, added);
  Object.defineProperty(window, '__tillMenu', {
    configurable: true,
    get: () => target,
    set: (value: Record<string, unknown> | undefined) => {
      target = Object.assign(value ?? {}, added);
    },
  });
  return () => {
    for (const [key, value] of Object.entries(added)) if (target[key] === value) delete target[key];
  };
}
