// The page root: the kit's texts in the current language, the application state, the attendance
// state and the phone login window (both outlive the phases), the screens under the crash
// boundary (the awaiting orders over every phase), and beside them the quit dialog and the toasts,
// which survive a crash (in the main shell the toasts stand in its top bar instead).
import { kitTexts, useLanguage } from '../i18n';
import { KitTextsProvider } from '../kit/kit-texts';
import { Toaster, toasts } from '../kit';
import type { NativeApi } from '../native/api';
import type { BootSnapshot } from '../native/boot-cache';
import { AppProvider, useApp } from '../app/provider';
import { AwaitingOrdersOverlay } from '../feed/awaiting';
import { AttendanceProvider, useAttendance } from '../attendance/context';
import { PhoneInviteProvider } from '../phones/invite-provider';
import { ScreenErrorBoundary } from './crash';
import { ShellNativeContext } from './native-context';
import { QuitDialog, type QuitRequests } from './quit';
import { PhaseRouter } from './router';
import { useMemo, useSyncExternalStore } from 'react';

export interface PageRootProps {
  api: NativeApi;
  insideApp: boolean;
  snapshot: BootSnapshot | null;
  quitRequests: QuitRequests;
}

/** The frame's toasts, at the top centre, in every phase but the main shell's: while the shell is
 * shown its top bar holds the newest toast, so that no toast stands over the work screen. When
 * the shell is not there (a crashed screen) the frame's toaster shows them again. */
function FrameToaster() {
  const { phase } = useApp();
  const attendance = useAttendance();
  const inHeader = useSyncExternalStore(toasts.subscribe, toasts.inHeader, toasts.inHeader);
  if (phase === 'main' && !attendance.isOpen && inHeader) return null;
  return <Toaster position="top-center" max={1} />;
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
                <AwaitingOrdersOverlay>
                  <PhaseRouter startedAt={snapshot?.startedAt ?? null} />
                </AwaitingOrdersOverlay>
              </ScreenErrorBoundary>
            </PhoneInviteProvider>
            <QuitDialog requests={quitRequests} />
            <FrameToaster />
          </AttendanceProvider>
        </AppProvider>
      </ShellNativeContext.Provider>
    </KitTextsProvider>
  );
}
