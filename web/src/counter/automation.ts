// Under WebDriver only: the counter order's pure rules for the end-to-end tests, on
// window.__tillMenu (one object shared with the menu's own rules; each adds its functions and
// takes back only its own).
import { buildOrderRequest, orderProblems, type CounterOrderDraft } from './draft';
import { acceptErrorText, kitchenSummary } from './outcomes';
import { deliveryFeeFor, priceLocally, type PricingDraft, type PricingMenu, type DeliveryZone } from './pricing';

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
