// Renders a screen part under a frame whose location zone is the one given (and nothing else of the
// frame), for tests of parts that write times through the page's clock.
import type { ReactNode } from 'react';
import { AppContextProvider, type AppContext } from '../app/context';

export function InZone({ zone, children }: { zone: string | null; children: ReactNode }) {
  return <AppContextProvider value={{ timeZone: zone } as AppContext}>{children}</AppContextProvider>;
}
