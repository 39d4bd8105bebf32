// The phase router: one screen per phase; it asks the native side to show the window once the
// first screen other than the boot wait is painted (or a boot issue is shown).
import { useEffect, useRef } from 'react';
import { useApp } from '../app/provider';
import { perfRecorder, PERF_MARKS } from '../perf';
import { AutostartOffer, BootScreen, PairingScreen } from './frame-screens';
import { LoginScreen } from './login-screen';
import { MainShell } from './main-shell';
import { useShellNative } from './native-context';

export function PhaseRouter({ startedAt = null }: { startedAt?: number | null }) {
  const { phase, bootIssue } = useApp();
  const { api, insideApp, shown } = useShellNative();
  const started = useRef(false);

  useEffect(() => {
    if (phase === 'boot' && bootIssue === null) return;
    if (!shown.window && insideApp) {
      shown.window = true;
      // A zero-delay timer, not an animation frame: a hidden window draws no frames.
      setTimeout(() => {
        api.windowShow().catch(() => {});
      }, 0);
    }
  }, [phase, bootIssue, api, insideApp, shown]);

  useEffect(() => {
    if (phase === 'boot' || started.current) return;
    started.current = true;
    if (document.visibilityState !== 'hidden') perfRecorder.record(PERF_MARKS.appStart, Math.round(performance.now()));
  }, [phase]);

  switch (phase) {
    case 'boot':
      return <BootScreen />;
    case 'pairing':
      return <PairingScreen />;
    case 'autostart':
      return <AutostartOffer />;
    case 'staff':
      return <LoginScreen startedAt={startedAt} />;
    case 'main':
      return <MainShell />;
  }
}
