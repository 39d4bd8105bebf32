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

// The longest wait a browser timer takes at once; longer waits are armed in steps.
export const MAX_TIMER_MS = 2_147_483_647;

/** Arms a timer of `ms` that may be longer than a browser timer holds; answers its cancel. */
export function longTimer(ms: number, run: () => void, timers: { set: (run: () => void, ms: number) => ReturnType<typeof setTimeout>; clear: (id: ReturnType<typeof setTimeout>) => void } = {
    set: (r, ms) => setTimeout(r, ms),
    clear: (id) => clearTimeout(id),
  }): () => void {
  let left = ms;
  let id: ReturnType<typeof setTimeout>;
  const arm = () => {
    const step = Math.min(left, MAX_TIMER_MS);
    id = timers.set(() => {
      left -= step;
      if (left > 0) arm();
      else run();
    }, step);
  };
  arm();
  return () => timers.clear(id);
}
