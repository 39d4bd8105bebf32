// Saving a setting from the settings screen: the change goes through the page's settings record;
// a save that fails shows its native text in a danger toast (the record then shows the file as
// it is again) and answers false, so a dialog can stay open with its edit.
import { useCallback } from 'react';
import { useApp } from '../app/provider';
import type { AppConfig } from '../native/config';
import { settingNotSaved } from '../shell/frame-screens';

export type SaveSetting = (change: (old: AppConfig) => AppConfig) => Promise<boolean>;

export function useSaveSetting(): SaveSetting {
  const { updateConfig } = useApp();
  return useCallback(
    async (change) => {
      try {
        await updateConfig(change);
        return true;
      } catch (failure) {
        settingNotSaved(failure);
        return false;
      }
    },
    [updateConfig],
  );
}

/** A failure's text as the native side or the page wrote it. */
export const failureText = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string' ? (e as { message: string }).message : String(e);
