// The kit's text set: the provider hands the set of the interface language; outside a provider
// the kit reads its built-in Russian set.
import { createContext, useContext, type ReactNode } from 'react';
import { builtInKitTexts, type KitTexts } from '../i18n/kit-texts';

const KitTextsContext = createContext<KitTexts>(builtInKitTexts);

export function KitTextsProvider({ texts, children }: { texts: KitTexts; children: ReactNode }) {
  return <KitTextsContext.Provider value={texts}>{children}</KitTextsContext.Provider>;
}

export function useKitTexts(): KitTexts {
  return useContext(KitTextsContext);
}
