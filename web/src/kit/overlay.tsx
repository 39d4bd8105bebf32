// The page's overlay container: dialogs, sheets, menus, tooltips and select lists are drawn into
// it, so they carry the theme and density of the root that provides it.
import { createContext, useContext, type ReactNode } from 'react';

const OverlayContext = createContext<HTMLElement | null>(null);

export function OverlayContainerProvider({ container, children }: { container: HTMLElement | null; children: ReactNode }) {
  return <OverlayContext.Provider value={container}>{children}</OverlayContext.Provider>;
}

/** The container overlays portal into (undefined: the document body). */
export function useOverlayContainer(): HTMLElement | undefined {
  return useContext(OverlayContext) ?? undefined;
}
