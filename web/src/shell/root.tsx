// The page root: the kit's texts in the current language, the application state, the attendance
// state and the phone login window (both outlive the phases), the screens under the crash
// boundary, and beside them the quit dialog and the toasts, which survive a crash.
import { kitTexts, useLanguage } from '../i18n';
import { KitTextsProvider } from '../kit/kit-texts';
import { Toaster } from '../kit';
import type { NativeApi } from '../native/api';
import type { BootSnapshot } from '../native/boot-cache';
import { AppProvider } from '../app/provider';
import { AttendanceProvider } from '../attendance/context';
import { PhoneInviteProvider } from '../phones/invite-provider';
import { ScreenErrorBoundary } from './crash';
import { ShellNativeContext } from './native-context';
import { QuitDialog, type QuitRequests } from './quit';
import { PhaseRouter } from './router';
import { useMemo } from 'react';

export interface PageRootProps {
  api: NativeApi;
  insideApp: boolean;
  snapshot: BootSnapshot | null;
  quitRequests: QuitRequests;
}

export function PageRoot({ api, insideApp, snapshot, quitRequests }: PageRootProps) {
  const lang = useLanguage();
  const nativeValue = useMemo(() => ({ api, insideApp, shown: { window: false } }), [api, insideApp]);
  return (
    <KitTextsProvider texts={kitTexts(lang)}>
      <ShellNativeContext.Provider value={nativeValue}>
        <AppProvider native={api} insideApp={insideApp}>
          <AttendanceProvider>
            <PhoneInviteProvider>
              <ScreenErrorBoundary>
                <PhaseRouter startedAt={snapshot?.startedAt ?? null} />
              </ScreenErrorBoundary>
            </PhoneInviteProvider>
            <QuitDialog requests={quitRequests} />
            <Toaster position="top-center" max={1} />
          </AttendanceProvider>
        </AppProvider>
      </ShellNativeContext.Provider>
    </KitTextsProvider>
  );
}
