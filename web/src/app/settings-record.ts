// The settings record: the page's copy of the settings file, its language applied.
// Owns: the record shown to the screens, a copy read at call time, and the queue that runs every
// change after the one before. A change reads the file again and changes that, so the page never
// saves a record it did not read; a change that returns the record it was given saves nothing
// (so `updateConfig((c) => c)` waits for the saves before it and reads the file as they left it).
// A save that fails leaves the page showing the file as it is (read again) and rejects with the
// native text: the window never shows a setting that printing and the next start do not know.
// Listens to nothing and tears nothing down (the boot hands in the first record it read).
import { useCallback, useMemo, useRef, useState } from 'react';
import { applyLanguage, normalizeLanguage, type Language } from '../i18n';
import type { NativeApi } from '../native/api';
import { DEFAULT_CONFIG, type AppConfig } from '../native/config';
import { serialQueue } from '../native/queue';

/** The record as the page shows it: the language as applied (the file keeps what was chosen). */
export function normalizeConfig(c: AppConfig): AppConfig {
  return { ...c, language: normalizeLanguage(c.language), fullscreen: c.fullscreen ?? null };
}

export interface SettingsRecord {
  config: AppConfig;
  /** The latest record, read at call time. */
  configNow: () => AppConfig;
  /** Takes a record read elsewhere (the boot's) as the current one. */
  adopt: (c: AppConfig) => void;
  updateConfig: (change: (old: AppConfig) => AppConfig) => Promise<void>;
  setLanguage: (lang: Language) => Promise<void>;
}

export function useSettingsRecord(native: Pick<NativeApi, 'configGet' | 'configSet'>): SettingsRecord {
  const [config, setConfigState] = useState<AppConfig>(DEFAULT_CONFIG);
  const current = useRef<AppConfig>(DEFAULT_CONFIG);
  const queue = useMemo(() => serialQueue(), []);

  const adopt = useCallback((c: AppConfig) => {
    current.current = c;
    setConfigState(c);
  }, []);
  const configNow = useCallback(() => current.current, []);

  const updateConfig = useCallback(
    (change: (old: AppConfig) => AppConfig) =>
      queue(async () => {
        const old = await native.configGet();
        const next = change(old);
        // The page shows the language as applied; the file keeps what was chosen (null until then).
        adopt(normalizeConfig(next));
        if (next === old) return;
        try {
          await native.configSet(next);
        } catch (failure) {
          // The file keeps what it had: show that again (the record read before, when the file
          // cannot be read now either).
          let saved = old;
          try {
            saved = await native.configGet();
          } catch {
            // the record read before this change
          }
          adopt(normalizeConfig(saved));
          throw failure;
        }
      }),
    [queue, native, adopt],
  );

  const setLanguage = useCallback(
    async (l: Language) => {
      applyLanguage(l);
      try {
        await updateConfig((c) => ({ ...c, language: l }));
      } catch (failure) {
        // The interface speaks the language the file keeps.
        applyLanguage(normalizeLanguage(current.current.language));
        throw failure;
      }
    },
    [updateConfig],
  );

  return { config, configNow, adopt, updateConfig, setLanguage };
}
