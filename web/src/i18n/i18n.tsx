import { createContext, useContext, type ReactNode } from 'react';
import { dictionaries, type Lang, type TextKey } from './dictionaries';

const LangContext = createContext<Lang>('ru');

export function LangProvider({ lang, children }: { lang: Lang; children: ReactNode }) {
  return <LangContext.Provider value={lang}>{children}</LangContext.Provider>;
}

export function useT(): (key: TextKey) => string {
  const lang = useContext(LangContext);
  return (key) => dictionaries[lang][key];
}
