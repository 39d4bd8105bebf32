// The work screens of the main shell: one table from screen id to its component (lazy for the
// big ones), filled as the screens are built. An id without a component has no navigation entry
// and nothing leads to it.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

const OrdersFeed = lazy(() => import('../feed/screen').then((m) => ({ default: m.OrdersFeed as unknown as ComponentType<Record<string, unknown>> })));
const QuickOrderScreen = lazy(() => import('../counter/screen').then((m) => ({ default: m.QuickOrderScreen as unknown as ComponentType<Record<string, unknown>> })));

export type ScreenId = 'floor' | 'table' | 'orders' | 'new-order' | 'history' | 'shift' | 'phones' | 'settings' | 'payment';

export type ScreenComponent = ComponentType<Record<string, unknown>> | LazyExoticComponent<ComponentType<Record<string, unknown>>>;

export const SCREENS: Readonly<Record<ScreenId, ScreenComponent | null>> = {
  floor: null,
  table: null,
  orders: OrdersFeed,
  'new-order': QuickOrderScreen,
  history: null,
  shift: null,
  phones: null,
  settings: null,
  payment: null,
};

/** Whether a screen exists in this build. */
export const screenBuilt = (id: ScreenId, screens: Readonly<Record<ScreenId, ScreenComponent | null>> = SCREENS): boolean =>
  screens[id] !== null;
