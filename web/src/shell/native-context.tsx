// The native side as the frame's screens reach it: the commands and whether the page runs inside
// the application (outside it the window commands are unavailable).
import { createContext, useContext } from 'react';
import type { NativeApi } from '../native/api';

export interface ShellNative {
  api: NativeApi;
  insideApp: boolean;
  // Per page load: whether the window was asked to show.
  shown: { window: boolean };
}

export const ShellNativeContext = createContext<ShellNative | null>(null);

export function useShellNative(): ShellNative {
  const v = useContext(ShellNativeContext);
  if (!v) throw new Error('useShellNative outside the page root');
  return v;
}

/** Asks the native side to show the window, once per page load and only inside the application.
 * Called once the first screen shows what it is there for (the native side paints its own copy
 * of the page before it shows the window, so the window opens on that screen). */
export function askToShow({ api, insideApp, shown }: ShellNative): void {
  if (shown.window || !insideApp) return;
  shown.window = true;
  api.windowShow().catch(() => {});
}
