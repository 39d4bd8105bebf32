// The lite-mode state of the page: whether lite mode is on, the mode chosen and why it is on.
// Owns: the current state and the root attribute `data-lite`, set while lite mode is on (the
// page's styles and clocks read it). Listens to nothing; whoever learns a new state (the boot,
// the settings' lite section) sets it here, and the listeners (telemetry, the lite section) are
// told. Nothing to tear down: the state lives as long as the page.
import { useSyncExternalStore } from 'react';
import type { LiteState } from './telemetry';

export type { LiteState };

export function createLiteMode(root: () => HTMLElement | null = () => (typeof document === 'undefined' ? null : document.documentElement)) {
  let state: LiteState | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    /** Takes a new state: the root attribute follows it and the listeners are told. */
    set(next: LiteState) {
      state = { on: next.on === true, mode: next.mode, reason: next.reason ?? null };
      const el = root();
      if (el) {
        if (state.on) el.setAttribute('data-lite', '');
        else el.removeAttribute('data-lite');
      }
      for (const l of [...listeners]) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export type LiteMode = ReturnType<typeof createLiteMode>;

/** The page's one lite-mode state. */
export const liteMode = createLiteMode();

/** The current lite-mode state (null until the boot learned it). */
export function useLiteMode(store: LiteMode = liteMode): LiteState | null {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** Whether lite mode is on now (the root attribute), for clocks that slow down under it. */
export const liteOn = (): boolean => typeof document !== 'undefined' && document.documentElement.hasAttribute('data-lite');
