// The attendance screen, loaded on demand: shown over the login screen or the hidden main shell
// while the provider says it is open. Its one view is the QR view: every 250 ms it takes both
// clocks, runs the code loop while the key and the page address are known, and shows the clock
// notice, the QR with its countdown, or why there is none.
import { useContext, useEffect, useRef, useState } from 'react';
import { useTexts } from '../i18n';
import { useConnection } from '../app/provider';
import { Alert, BrandMark, Button, CountdownRing, FullscreenLayout, QrCode, Spinner } from '../kit';
import { ShellNativeContext } from '../shell/native-context';
import { MinimizeButton, StatusStrip } from '../shell/status';
import { useAttendance } from './context';
import { startCodeLoop, type CodeLoop, type CodeLoopTimers } from './code-loop';
import { fitsQr, keyIdentity, qrText } from './records';
import { attendanceView, clockOffMinutes, codeNow, countdown, type StepCode } from './rules';

export const QR_TICK_MS = 250;

export interface QrViewProps {
  tickMs?: number;
  /** The native code of a step; the page's own command by default. */
  ask?: (step: number) => Promise<string | null>;
  timers?: CodeLoopTimers;
}

const clocks = () => ({ wall: Date.now(), mono: performance.now() });

export function QrView({ tickMs = QR_TICK_MS, ask: askProp, timers }: QrViewProps) {
  const t = useTexts();
  const a = useAttendance();
  const offline = useConnection().mode === 'offline';
  const native = useContext(ShellNativeContext)?.api;
  const ask = askProp ?? native?.attendanceCode ?? (async () => null);
  const [now, setNow] = useState(clocks);
  const [code, setCode] = useState<StepCode | null>(null);
  const loop = useRef<CodeLoop | null>(null);

  useEffect(() => {
    const id = setInterval(() => {
      setNow(clocks());
      loop.current?.tick();
    }, tickMs);
    return () => clearInterval(id);
  }, [tickMs]);

  const identity = a.secret ? keyIdentity(a.secret) : null;
  const ready = identity !== null && a.pageBase !== null;
  const latestAsk = useRef(ask);
  latestAsk.current = ask;
  useEffect(() => {
    if (!ready || identity === null) return;
    const l = startCodeLoop({
      ask: (step) => latestAsk.current(step),
      stepSeconds: a.stepSeconds,
      identity,
      onCode: (c) => {
        setCode(c);
        // The code is for the step the clock is in now: show it without waiting for a tick.
        setNow(clocks());
      },
      ...(timers ? { timers } : {}),
    });
    loop.current = l;
    return () => {
      l.stop();
      loop.current = null;
    };
  }, [ready, identity, a.stepSeconds, timers]);

  const shown = codeNow(code, now.wall, a.stepSeconds, a.secret);
  const text = shown !== null && a.pageBase !== null ? qrText(a.pageBase, shown) : null;
  const view = attendanceView({
    secret: a.secret,
    pageBase: a.pageBase,
    offline,
    fetchError: a.fetchError,
    clockOff: clockOffMinutes(now.wall, now.mono, a.clock),
    // A text the QR cannot draw is never handed to it.
    code: text !== null && fitsQr(text) ? shown : null,
  });

  const at = t.attendance;
  switch (view.kind) {
    case 'clock':
      return (
        <Alert tone="danger" title={at.clockTitle} className="w-full max-w-narrow">
          {at.clockOff(view.minutes)}
        </Alert>
      );
    case 'preparing':
      return (
        <div data-testid="attendance-preparing" className="flex flex-col items-center gap-stack-sm text-fg-muted">
          <Spinner size="lg" label={at.loading} />
          <p className="text-body">{at.loading}</p>
        </div>
      );
    case 'needsLink':
      return (
        <Alert tone="info" title={at.needsLinkTitle} className="w-full max-w-narrow">
          {at.needsLinkText}
        </Alert>
      );
    case 'unavailable':
      return (
        <Alert
          tone="warning"
          title={at.unavailableTitle}
          className="w-full max-w-narrow"
          actions={
            <Button variant="secondary" data-testid="attendance-retry" onClick={a.refresh}>
              {t.common.retry}
            </Button>
          }
        >
          {at.unavailableText(view.error)}
        </Alert>
      );
    case 'spinner':
      return <Spinner size="lg" />;
    case 'qr': {
      const left = countdown(now.wall, a.stepSeconds);
      return (
        <div data-testid="attendance-qr" className="flex flex-wrap items-center justify-center gap-stack-lg">
          <div data-theme="light" className="rounded-overlay border border-line bg-surface p-card shadow-floating">
            <QrCode text={qrText(a.pageBase!, view.code)} label={at.qrLabel} className="block size-72" />
          </div>
          <div className="flex max-w-[24rem] flex-col gap-stack-md">
            <p className="text-title font-semibold">{at.scanHint}</p>
            <p className="text-body text-fg-muted">{at.scanText}</p>
            <div className="flex items-center gap-inline-md">
              <CountdownRing fill={left.fill} className="size-icon-xl" />
              <p data-testid="attendance-countdown" className="text-body font-semibold tabular-nums">
                {at.secondsLeft(left.seconds)}
              </p>
            </div>
          </div>
        </div>
      );
    }
  }
}

export function AttendanceScreen() {
  const t = useTexts();
  const { close, locationName } = useAttendance();
  return (
    <div data-screen="attendance" className="h-full">
      <FullscreenLayout
        title={<BrandMark />}
        actions={
          <div className="flex items-center gap-inline-sm">
            <StatusStrip />
            <MinimizeButton />
          </div>
        }
      >
        <section aria-label={t.attendance.title} className="flex min-h-full flex-col gap-stack-lg p-page">
          <div className="flex flex-wrap items-center gap-inline-md">
            <Button variant="secondary" data-testid="attendance-back" onClick={close}>
              {t.common.back}
            </Button>
            <h2 className="text-title font-semibold">{t.attendance.open}</h2>
            {locationName && <span className="truncate text-body text-fg-muted">{locationName}</span>}
          </div>
          <div className="flex flex-1 items-center justify-center">
            <QrView />
          </div>
        </section>
      </FullscreenLayout>
    </div>
  );
}
