// The main shell's navigation: which items the member sees, in which order.
import type { ScreenId } from './screens';

export type ShiftState = 'unsupported' | 'loading' | 'closed' | 'open';

export interface NavInput {
  shift: ShiftState;
  hasTables: boolean;
  canCreate: boolean;
  canViewHistory: boolean;
  localSession: boolean;
  // Whether the screen exists in this build: a screen not built has no entry.
  built: (id: ScreenId) => boolean;
}

export interface NavEntry {
  id: ScreenId;
  // The quick order form (with tables) or the new order form (without).
  form?: 'quick' | 'new';
}

export function mainNav(n: NavInput): NavEntry[] {
  if (n.shift === 'closed') return [{ id: 'shift' as const }].filter((e) => n.built(e.id));
  const list: NavEntry[] = n.hasTables
    ? [{ id: 'floor' }, { id: 'orders' }, ...(n.canCreate ? [{ id: 'new-order' as const, form: 'quick' as const }] : [])]
    : [{ id: 'orders' }, ...(n.canCreate ? [{ id: 'new-order' as const, form: 'new' as const }] : [])];
  if (n.canViewHistory) list.push({ id: 'history' });
  if (n.shift !== 'unsupported') list.push({ id: 'shift' });
  if (!n.localSession) list.push({ id: 'phones' });
  return list.filter((e) => n.built(e.id));
}

/** The footer: the settings screen alone, when it exists. */
export function footerNav(built: (id: ScreenId) => boolean): NavEntry[] {
  return built('settings') ? [{ id: 'settings' }] : [];
}

/** The screen shown: while the shift is closed, the shift screen unless settings or shift was chosen. */
export function effectiveScreen(chosen: ScreenId, shift: ShiftState): ScreenId {
  if (shift === 'closed' && chosen !== 'shift' && chosen !== 'settings') return 'shift';
  return chosen;
}

/** Whether the shell knows where to land: the floor read has answered (tables or none) and the
 * shift state is known (open, closed or not kept by the server). */
export function landingKnown(floorKnown: boolean, shift: ShiftState): boolean {
  return floorKnown && shift !== 'loading';
}

// Screens reached only from other screens, never from the navigation.
const INNER_SCREENS: readonly ScreenId[] = ['table', 'payment'];

/**
 * Where the shell lands: the first entry of the main list (whose order puts the floor, the orders
 * and the new order first), else the footer's; null when the member reaches no screen at all.
 */
export function landingScreen(main: readonly NavEntry[], footer: readonly NavEntry[]): ScreenId | null {
  return main[0]?.id ?? footer[0]?.id ?? null;
}

export interface Reach {
  main: readonly NavEntry[];
  footer: readonly NavEntry[];
  // Whether an inner screen (table, payment) exists in this build.
  built: (id: ScreenId) => boolean;
}

/**
 * The screen shown for the chosen one: the shift lock applies first; a screen the member cannot
 * reach now (absent from this build or from the navigation) gives way to the landing screen, so
 * the work area is never left empty by a screen that is not there. Null: no screen at all.
 */
export function shownScreen(chosen: ScreenId, shift: ShiftState, reach: Reach): ScreenId | null {
  const wanted = effectiveScreen(chosen, shift);
  const reachable = INNER_SCREENS.includes(wanted)
    ? reach.built(wanted)
    : [...reach.main, ...reach.footer].some((e) => e.id === wanted);
  return reachable ? wanted : landingScreen(reach.main, reach.footer);
}
