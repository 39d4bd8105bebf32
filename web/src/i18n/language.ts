// The page-wide interface language: one current code, its listeners, and the React hooks that
// re-render a component when it changes.
import { useSyncExternalStore } from 'react';

export type Language = 'ru' | 'kk';

/** The languages in the order of the language buttons. */
export const LANGUAGES: readonly Language[] = ['ru', 'kk'];
export const LANGUAGE_LABELS: Readonly<Record<Language, string>> = { ru: 'Рус', kk: 'Қаз' };
/** Locale whose collator sorts names (staff tiles). */
export const COLLATION_LOCALES: Readonly<Record<Language, string>> = { ru: 'ru-KZ', kk: 'kk-KZ' };
/** Locale of numbers, money, times and dates: Russian conventions for both languages. */
export const FORMAT_LOCALES: Readonly<Record<Language, string>> = { ru: 'ru-KZ', kk: 'ru-KZ' };
/** Country whose flag the language switch shows. */
export const FLAG_COUNTRIES: Readonly<Record<Language, string>> = { ru: 'ru', kk: 'kz' };

/** "kk" stays Kazakh; anything else, null included, is Russian. */
export function normalizeLanguage(value: unknown): Language {
  return value === 'kk' ? 'kk' : 'ru';
}

let current: Language = 'ru';
const listeners = new Set<() => void>();

export function currentLanguage(): Language {
  return current;
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Makes the code current, marks the document root with it and tells every listener; the same
 * code again does nothing. */
export function applyLanguage(code: Language): void {
  const next = normalizeLanguage(code);
  if (next === current) return;
  current = next;
  if (typeof document !== 'undefined') document.documentElement.lang = next;
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // One failing listener must not keep the others on the old language.
    }
  }
}

export function useLanguage(): Language {
  return useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
}
