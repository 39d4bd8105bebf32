// The dictionaries of both languages and the ways to read the current one.
import { kk, ru, type Dictionary } from './dictionaries';
import { currentLanguage, useLanguage, type Language } from './language';

export const dictionaries: Readonly<Record<Language, Dictionary>> = { ru, kk };

/** The dictionary of the current language at the moment of the call (for code outside
 * components: thrown errors, toasts, texts kept in variables). */
export function texts(): Dictionary {
  return dictionaries[currentLanguage()];
}

/** The dictionary of the current language; the component re-renders when it changes. */
export function useTexts(): Dictionary {
  return dictionaries[useLanguage()];
}
