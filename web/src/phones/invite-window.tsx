// PhoneInviteWindow: the phone login QR beside the login screen. It is a dialog that a click
// outside does not close and that leaves the screen usable, so that somebody can log in at the
// till while it shows: a panel on the right of the window, with the page laid out in the width
// left beside it (the provider makes that room), no dimmed page, no trapped focus. Escape or
// "Закрыть" close it.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { Button, CountdownRing, QrCode, ToneIcon } from '../kit';
import type { InviteWindowState } from './invite';
import { inviteCountdown, inviteQrProblem } from './rules';

export const INVITE_TICK_MS = 250;
/** The panel's width; the provider keeps the page this much narrower while it shows. */
export const INVITE_PANEL_WIDTH = '18rem';

export function PhoneInviteWindow({ state, onClose, tickMs = INVITE_TICK_MS }: { state: InviteWindowState; onClose: () => void; tickMs?: number }) {
  const t = useTexts();
  const p = t.phones;
  const [now, setNow] = useState(() => Date.now());
  const qr = state.kind === 'qr';
  useEffect(() => {
    if (!qr) return;
    const id = setInterval(() => setNow(Date.now()), tickMs);
    return () => clearInterval(id);
  }, [qr, tickMs]);

  // Escape closes the window and nothing under it (the login screen would leave the PIN view).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  if (state.kind === 'closed') return null;
  const titleId = 'phone-invite-title';
  return (
    <section
      role="dialog"
      aria-modal="false"
      aria-labelledby={titleId}
      data-testid="phone-invite"
      data-state={state.kind}
      className="fixed inset-y-0 right-0 layer-modal flex w-(--invite-panel-width) flex-col justify-center gap-stack-sm overflow-y-auto border-l border-line bg-surface-overlay p-card text-fg shadow-modal"
    >
      {state.kind === 'qr' ? (
        <>
          <h2 id={titleId} className="text-label font-semibold">
            {p.qrTitle(state.name)}
          </h2>
          <div data-theme="light" className="self-center rounded-surface bg-surface p-stack-xs">
            {/* An address the QR cannot draw never gets here; the guard keeps the page standing. */}
            {inviteQrProblem(state.url) === null && <QrCode text={state.url} label={p.qrLabel(state.name)} className="block size-45" />}
          </div>
          <p className="text-body-sm font-semibold">{p.aim}</p>
          <p className="text-caption text-fg-muted">{p.thenPin}</p>
          <Countdown {...inviteCountdown(state.codeFrom, state.codeUntil, now)} text={p.newCodeIn} />
          <p className="text-caption text-fg-muted">{p.closesIn}</p>
        </>
      ) : (
        <div className="flex flex-col items-center gap-stack-sm py-stack-md text-center">
          <ToneIcon tone="success" className="size-icon-xl" />
          <h2 id={titleId} className="text-title-sm font-semibold">
            {p.connected(state.name)}
          </h2>
        </div>
      )}
      <Button variant="secondary" size="sm" data-testid="phone-invite-close" onClick={onClose}>
        {t.common.close}
      </Button>
    </section>
  );
}

function Countdown({ seconds, fill, text }: { seconds: number; fill: number; text: (n: number) => string }) {
  return (
    <div className="flex items-center gap-inline-xs">
      <CountdownRing fill={fill} className="size-icon-md" />
      <span data-testid="phone-invite-countdown" className="whitespace-nowrap text-caption font-semibold tabular-nums">
        {text(seconds)}
      </span>
    </div>
  );
}
