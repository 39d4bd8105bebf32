// The menu loader of an ordering screen: keeps the location's menu and availability current
// through the read layer (so every screen shares the tracker's one cached copy), rebuilds the
// model only when the menu answer changed, and keeps the last good menu beside an error when a
// reload fails. Lives as long as its host screen.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { texts } from '../i18n';
import { NetworkError, isUnauthorized } from '../native/net-errors';
import type { ReferenceTracker, TrackerKind } from '../orders/refs';
import { buildLocationMenu, readMenuSnapshot, type LocationMenu } from './model';

export const MENU_RELOAD_MS = 60_000;

export interface ServiceAvailability {
  service: 'kitchen' | 'delivery' | 'pickup';
  configured: boolean;
  isOpen: boolean;
  acceptingOrders: boolean;
  reason: string | null;
  closesAt: string | null;
  lastOrderAt: string | null;
  nextOpensAt: string | null;
  preorder: { allowed: boolean; earliest: string | null };
  note: string | null;
}

export interface Availability {
  locationId: string;
  timezone: string;
  at: string;
  kitchen: ServiceAvailability;
  delivery: ServiceAvailability;
  pickup: ServiceAvailability;
}

export interface MenuReadLayer {
  menu(): Promise<unknown>;
  availability(locationId: string): Promise<unknown>;
}

export interface MenuLoaderState {
  menu: LocationMenu | null | undefined;
  currency: string;
  menuError: string | null;
  availability: Availability | null;
}

export const DEFAULT_CURRENCY = 'KZT';

export class MenuLoader {
  private state: MenuLoaderState = { menu: undefined, currency: DEFAULT_CURRENCY, menuError: null, availability: null };
  private menuText: string | null = null;
  private lastMenuValue: unknown = undefined;
  private availabilityText: string | null = null;
  private lastAvailabilityValue: unknown = undefined;
  private readonly listeners = new Set<() => void>();
  private run = 0;
  private latest: Promise<void> = Promise.resolve();

  constructor(
    private readonly layer: MenuReadLayer | null,
    private readonly locationId: string,
    private readonly onUnauthorized: () => void,
    refs?: Pick<ReferenceTracker, 'peek'> | null,
  ) {
    if (!layer || !refs) return;
    // The first state comes from what the tracker already serves, with no request.
    const menu = refs.peek('menu', '')?.value;
    if (menu !== undefined) this.takeMenu(menu);
    const availability = refs.peek('availability', locationId)?.value;
    if (availability !== undefined) this.takeAvailability(availability);
  }

  get = (): MenuLoaderState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(next: Partial<MenuLoaderState>) {
    const changed = (Object.keys(next) as (keyof MenuLoaderState)[]).some((k) => next[k] !== this.state[k]);
    if (!changed) return;
    this.state = { ...this.state, ...next };
    for (const l of [...this.listeners]) l();
  }

  // Builds the model when the menu differs from the last one taken; a value that does not read
  // as a menu throws its validation message.
  private takeMenu(value: unknown): void {
    // The tracker serves the same object while the answer is unchanged: no need to compare text.
    if (value === this.lastMenuValue) return;
    const text = `${this.locationId}\n${JSON.stringify(value)}`;
    if (text !== this.menuText) {
      const snapshot = readMenuSnapshot(value);
      this.menuText = text;
      this.set({ menu: buildLocationMenu(snapshot, this.locationId), currency: snapshot.organization.currency });
    }
    this.lastMenuValue = value;
  }

  private takeAvailability(value: unknown): void {
    if (value === this.lastAvailabilityValue) return;
    const text = JSON.stringify(value ?? null);
    this.lastAvailabilityValue = value;
    if (text === this.availabilityText) return;
    this.availabilityText = text;
    this.set({ availability: (value ?? null) as Availability | null });
  }

  // Reloads now; a reload started meanwhile (a tracker change, the interval) supersedes this one.
  reload = (): Promise<void> => {
    const loading = this.load();
    this.latest = loading;
    return loading;
  };

  // Resolves once the newest reload has ended, including those started while an earlier one ran.
  settled = async (): Promise<void> => {
    for (;;) {
      const loading = this.latest;
      await loading;
      if (loading === this.latest) return;
    }
  };

  private async load(): Promise<void> {
    const layer = this.layer;
    if (!layer) return;
    const run = ++this.run;
    const [menu, availability] = await Promise.allSettled([layer.menu(), layer.availability(this.locationId)]);
    // An older reload that ends after a newer one started changes nothing.
    if (run !== this.run) return;
    if (menu.status === 'rejected') {
      this.fail(menu.reason);
      return;
    }
    try {
      this.takeMenu(menu.value);
    } catch (e) {
      this.fail(e);
      return;
    }
    if (availability.status === 'fulfilled') this.takeAvailability(availability.value);
    this.set({ menuError: null });
  }

  private fail(e: unknown) {
    if (isUnauthorized(e)) {
      this.onUnauthorized();
      return;
    }
    const message =
      e instanceof NetworkError ? texts().order.menuNoConnection : e instanceof Error && e.message ? e.message : String(e);
    this.set({ menuError: message });
  }

  // Reloads now, every interval, and whenever the tracker reports a changed menu or availability;
  // the returned function stops all of it.
  start(refs?: Pick<ReferenceTracker, 'subscribe'> | null, intervalMs = MENU_RELOAD_MS): () => void {
    const again = () => void this.reload();
    again();
    const timer = setInterval(again, intervalMs);
    const kinds: TrackerKind[] = ['menu', 'availability'];
    const unsubscribe = refs ? kinds.map((k) => refs.subscribe(k, again)) : [];
    return () => {
      clearInterval(timer);
      for (const u of unsubscribe) u();
      this.run += 1;
    };
  }
}

// The loader of a host screen, started while the screen is shown.
export function useMenuLoader(
  layer: MenuReadLayer | null,
  locationId: string,
  onUnauthorized: () => void,
  refs?: Pick<ReferenceTracker, 'peek' | 'subscribe'> | null,
): MenuLoaderState & { reload: () => Promise<void> } {
  // onUnauthorized may change identity per render; the loader reads it through a stable wrapper.
  const handlers = useMemo(() => ({ onUnauthorized }), []); // eslint-disable-line react-hooks/exhaustive-deps
  handlers.onUnauthorized = onUnauthorized;
  const loader = useMemo(() => new MenuLoader(layer, locationId, () => handlers.onUnauthorized(), refs), [layer, locationId, refs, handlers]);
  useEffect(() => loader.start(refs), [loader, refs]);
  const state = useSyncExternalStore(loader.subscribe, loader.get, loader.get);
  return { ...state, reload: loader.reload };
}
