// The phase router: one screen per phase; it asks the native side to show the window once the
// first screen other than the boot wait is painted (or a boot issue is shown); the login screen
// asks for itself once its tiles are drawn. While the
// attendance screen is open it takes the login screen's place, or stands over the main shell,
// which stays mounted (hidden) so that its screen, draft and timers go on.
import { lazy, Suspense, useEffect, useRef } from 'react';
import { useApp } from '../app/provider';
import { useAttendance } from '../attendance/context';
import { Spinner } from '../kit';
import { perfRecorder, PERF_MARKS } from '../perf';
import { AutostartOffer, BootScreen, PairingScreen } from './frame-screens';
import { LoginScreen } from './login-screen';
import { MainShell } from './main-shell';
import { askToShow, useShellNative } from './native-context';
import { LAZY_CHUNKS } from './screens';

const AttendanceScreen = lazy(() => LAZY_CHUNKS.attendance().then((m) => ({ default: m.AttendanceScreen })));

function Attendance() {
  return (
    <Suspense
      fallback={
        <div className="flex h-full items-center justify-center">
          <Spinner size="lg" />
        </div>
      }
    >
      <AttendanceScreen />
    </Suspense>
  );
}

export function PhaseRouter({ startedAt = null }: { startedAt?: number | null }) {
  const { phase, bootIssue } = useApp();
  const native = useShellNative();
  const attendance = useAttendance();
  const started = useRef(false);

  // The login screen asks for itself once its tiles (or what stands in their place) are drawn.
  const loginFirst = phase === 'staff' && !attendance.isOpen;
  useEffect(() => {
    if ((phase === 'boot' && bootIssue === null) || loginFirst) return;
    // Asked from the effect itself, which runs once the first screen is committed and the page
    // has had its chance to paint (a hidden window draws no frames, so there is nothing more to
    // wait for). A zero-delay timer here waited behind the rest of the first render's work.
    askToShow(native);
  }, [phase, bootIssue, loginFirst, native]);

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
      return attendance.isOpen ? <Attendance /> : <LoginScreen startedAt={startedAt} />;
    case 'main':
      return (
        <>
          <div hidden={attendance.isOpen} className="h-full">
            <MainShell />
          </div>
          {attendance.isOpen && <Attendance />}
        </>
      );
  }
}
