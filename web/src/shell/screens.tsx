// The work screens of the main shell: one table from screen id to its component (lazy for the
// big ones), filled as the screens are built. An id without a component has no navigation entry
// and nothing leads to it.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { PhonesScreen } from '../phones/screen';

const OrdersFeed = lazy(() => import('../feed/screen').then((m) => ({ default: m.OrdersFeed as unknown as ComponentType<Record<string, unknown>> })));

/** The chunks of the screens opened less often; the main shell fetches them a while after it is
 * shown, so that a first visit does not wait for the network of the page's own origin. */
export const LAZY_CHUNKS = {
  history: () => import('../history/screen'),
  settings: () => import('../settings'),
  shift: () => import('../shift/view'),
  attendance: () => import('../attendance/screen'),
} as const;

const ShiftScreen = lazy(() => LAZY_CHUNKS.shift().then((m) => ({ default: m.ShiftView as unknown as ComponentType<Record<string, unknown>> })));
const HistoryScreen = lazy(() => LAZY_CHUNKS.history().then((m) => ({ default: m.HistoryView as unknown as ComponentType<Record<string, unknown>> })));
const QuickOrderScreen = lazy(() => import('../counter/screen').then((m) => ({ default: m.QuickOrderScreen as unknown as ComponentType<Record<string, unknown>> })));
const FloorScreen = lazy(() => import('../tables/floor-screen').then((m) => ({ default: m.FloorScreen as unknown as ComponentType<Record<string, unknown>> })));
const TableScreen = lazy(() => import('../tables/table-screen').then((m) => ({ default: m.TableScreen as unknown as ComponentType<Record<string, unknown>> })));

export type ScreenId = 'floor' | 'table' | 'orders' | 'new-order' | 'history' | 'shift' | 'phones' | 'settings' | 'payment';

export type ScreenComponent = ComponentType<Record<string, unknown>> | LazyExoticComponent<ComponentType<Record<string, unknown>>>;

export const SCREENS: Readonly<Record<ScreenId, ScreenComponent | null>> = {
  floor: FloorScreen,
  table: TableScreen,
  orders: OrdersFeed,
  'new-order': QuickOrderScreen,
  history: HistoryScreen,
  shift: ShiftScreen,
  phones: PhonesScreen as unknown as ComponentType<Record<string, unknown>>,
  settings: lazy(() => LAZY_CHUNKS.settings().then((m) => ({ default: m.SettingsView as unknown as ComponentType<Record<string, unknown>> }))),
  payment: null,
};

/** Whether a screen exists in this build. */
export const screenBuilt = (id: ScreenId, screens: Readonly<Record<ScreenId, ScreenComponent | null>> = SCREENS): boolean =>
  screens[id] !== null;
