// Under WebDriver only: the end-to-end tests reach the order services and the pure rules through
// window.__tillServices. The frame calls this once its services exist and calls the answer on
// leaving.
import { canonicalJson, signingText } from './canonical';
import { lineTotal, paymentSummary, serviceCharge } from './records';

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
  const w = window as unknown as { __tillServices?: unknown };
  w.__tillServices = { ...services, canonicalJson, signingText, lineTotal, serviceCharge, paymentSummary };
  return () => {
    delete w.__tillServices;
  };
}
