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
