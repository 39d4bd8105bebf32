// PhoneInviteProvider: lives above the phase router so that the phone login window survives the
// logout that follows it. It owns at most one invite window (invite.ts) and offers `show` alone.
// It listens to the phase: once a window is open, reaching the login screen is noted, and then
// any other phase (a member logged in at the till), or "boot" or "pairing" at any time, closes
// the window as "left". It closes an open window as "left" when it unmounts. It writes the
// window's opening and closing to the page log (source "phone").
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useApp } from '../app/provider';
import { logInfo } from '../log';
import { openInviteWindow, type InviteServer, type InviteTimings, type InviteWindow, type InviteWindowState } from './invite';
import { INVITE_PANEL_WIDTH, PhoneInviteWindow } from './invite-window';
import type { PhoneInvite } from './records';

export interface PhoneInviteContextValue {
  show: (invite: PhoneInvite) => void;
}

const PhoneInviteContext = createContext<PhoneInviteContextValue | null>(null);

/** The provider's `show`, or null without a provider (then the person menu is absent). */
export function usePhoneInvite(): PhoneInviteContextValue | null {
  return useContext(PhoneInviteContext);
}

export interface PhoneInviteProviderProps {
  children?: ReactNode;
  timings?: InviteTimings;
  log?: (message: string) => void;
}

const pageLog = (message: string) => logInfo('phone', message);

export function PhoneInviteProvider({ children, timings, log = pageLog }: PhoneInviteProviderProps) {
  const { api, phase } = useApp();
  const server = useRef<InviteServer | null>(api);
  server.current = api;
  const logRef = useRef(log);
  logRef.current = log;
  const current = useRef<InviteWindow | null>(null);
  const reachedLogin = useRef(false);
  const [shown, setShown] = useState<{ window: InviteWindow; state: InviteWindowState } | null>(null);

  const show = useCallback(
    (invite: PhoneInvite) => {
      const client = server.current;
      if (!client) return;
      current.current?.leave('user');
      reachedLogin.current = false;
      const win: InviteWindow = openInviteWindow({
        invite,
        server: client,
        ...(timings ? { timings } : {}),
        onChange: (state) => {
          if (current.current !== win) return;
          if (state.kind === 'closed') {
            current.current = null;
            setShown(null);
            logRef.current(`the phone login window closed: ${state.reason}`);
          } else {
            setShown({ window: win, state });
          }
        },
      });
      current.current = win;
      logRef.current('the phone login window opened');
      setShown({ window: win, state: win.get() });
    },
    [timings],
  );

  useEffect(() => {
    const win = current.current;
    if (!win) return;
    if (phase === 'staff') reachedLogin.current = true;
    else if (phase === 'boot' || phase === 'pairing' || reachedLogin.current) win.leave('left');
  }, [phase]);

  useEffect(
    () => () => {
      current.current?.leave('left');
    },
    [],
  );

  const value = useMemo(() => ({ show }), [show]);
  // While the window shows, the page is laid out in the width beside it: nothing under it is
  // covered (the login tiles, the PIN keypad, the language switch).
  return (
    <PhoneInviteContext.Provider value={value}>
      <div
        data-invite-room={shown ? 'true' : undefined}
        style={{ '--invite-panel-width': INVITE_PANEL_WIDTH } as CSSProperties}
        className={shown ? 'h-full pr-(--invite-panel-width)' : 'h-full'}
      >
        {children}
        {shown && <PhoneInviteWindow state={shown.state} onClose={shown.window.userClose} />}
      </div>
    </PhoneInviteContext.Provider>
  );
}
