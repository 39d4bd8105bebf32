// The phone invite window's controller: from the QR (renewed every 59 s, the status polled every
// 1.5 s, closed after 3 minutes) to "connected" (closed 2 s later) to closed. It owns every timer
// of the window and stops them when it closes; answers that arrive after the window left the QR
// are dropped. Closing tells the service only when asked to; a failed close is ignored. Failures
// never show: renewals retry after 3 s and polls after 1.5 s, except 404 and 410, which end the
// window as expired. The invitation's `url` is a credential: it is held here and drawn as a QR,
// never logged.
import { HttpError } from '../native/net-errors';
import type { InviteStatus, PhoneInvite } from './records';
import { inviteQrProblem } from './rules';

export interface InviteTimings {
  codeLifeMs: number;
  renewMs: number;
  renewRetryMs: number;
  pollMs: number;
  timeoutMs: number;
  connectedCloseMs: number;
}

export const INVITE_TIMINGS: InviteTimings = {
  codeLifeMs: 60_000,
  renewMs: 59_000,
  renewRetryMs: 3_000,
  pollMs: 1_500,
  timeoutMs: 180_000,
  connectedCloseMs: 2_000,
};

export type CloseReason = 'user' | 'timeout' | 'expired' | 'connected' | 'left';

export type InviteWindowState =
  | { kind: 'qr'; inviteId: string; name: string; url: string; codeFrom: number; codeUntil: number; closesAt: number }
  | { kind: 'connected'; inviteId: string; name: string }
  | { kind: 'closed'; inviteId: string; name: string; reason: CloseReason };

export interface InviteServer {
  phoneInviteCode(inviteId: string): Promise<PhoneInvite>;
  phoneInviteStatus(inviteId: string): Promise<InviteStatus>;
  phoneInviteClose(inviteId: string): Promise<void>;
}

export interface InviteTimers {
  set: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clear: (id: ReturnType<typeof setTimeout>) => void;
}

export interface InviteWindowOptions {
  invite: PhoneInvite;
  server: InviteServer;
  onChange: (state: InviteWindowState) => void;
  timings?: InviteTimings;
  now?: () => number;
  timers?: InviteTimers;
}

const gone = (e: unknown) => e instanceof HttpError && (e.status === 404 || e.status === 410);
const ignore = () => {};

export function openInviteWindow(o: InviteWindowOptions) {
  const timings = o.timings ?? INVITE_TIMINGS;
  const now = o.now ?? Date.now;
  const timers = o.timers ?? { set: (run, ms) => setTimeout(run, ms), clear: (id) => clearTimeout(id) };
  const { inviteId } = o.invite;
  const opened = now();
  let state: InviteWindowState = {
    kind: 'qr',
    inviteId,
    name: o.invite.person.name,
    url: o.invite.url,
    codeFrom: opened,
    codeUntil: opened + timings.codeLifeMs,
    closesAt: opened + timings.timeoutMs,
  };
  const pending = new Set<ReturnType<typeof setTimeout>>();
  const later = (run: () => void, ms: number) => {
    const id = timers.set(() => {
      pending.delete(id);
      run();
    }, ms);
    pending.add(id);
  };
  const stopTimers = () => {
    for (const id of pending) timers.clear(id);
    pending.clear();
  };
  const enter = (next: InviteWindowState) => {
    state = next;
    o.onChange(next);
  };

  const close = (reason: CloseReason, tell: boolean) => {
    if (state.kind === 'closed') return;
    stopTimers();
    enter({ kind: 'closed', inviteId, name: state.name, reason });
    if (tell) o.server.phoneInviteClose(inviteId).catch(ignore);
  };

  const renew = () => {
    if (state.kind !== 'qr') return;
    o.server.phoneInviteCode(inviteId).then(
      (invite) => {
        if (state.kind !== 'qr') return;
        // An address the QR cannot draw: the window cannot go on, and the invitation is closed.
        if (inviteQrProblem(invite.url)) return close('expired', true);
        const t = now();
        enter({ ...state, url: invite.url, codeFrom: t, codeUntil: t + timings.codeLifeMs });
        later(renew, timings.renewMs);
      },
      (e: unknown) => {
        if (state.kind !== 'qr') return;
        if (gone(e)) close('expired', false);
        else later(renew, timings.renewRetryMs);
      },
    );
  };

  const poll = () => {
    if (state.kind !== 'qr') return;
    o.server.phoneInviteStatus(inviteId).then(
      (s) => {
        if (state.kind !== 'qr') return;
        if (s.status === 'connected') {
          stopTimers();
          enter({ kind: 'connected', inviteId, name: s.person.name || state.name });
          later(() => close('connected', false), timings.connectedCloseMs);
        } else if (s.status === 'waiting') {
          later(poll, timings.pollMs);
        } else {
          close('expired', false);
        }
      },
      (e: unknown) => {
        if (state.kind !== 'qr') return;
        if (gone(e)) close('expired', false);
        else later(poll, timings.pollMs);
      },
    );
  };

  later(poll, timings.pollMs);
  later(renew, timings.renewMs);
  later(() => close('timeout', true), timings.timeoutMs);

  return {
    get: () => state,
    /** Closes for `reason`; telling the service when `tell` says so. Ignored once closed. */
    close,
    /** The close button or Escape: the service is told only while the QR shows. */
    userClose: () => close('user', state.kind === 'qr'),
    /** The phase rules and a replacing window: "left"/"user", told while the QR shows. */
    leave: (reason: 'left' | 'user') => close(reason, state.kind === 'qr'),
  };
}

export type InviteWindow = ReturnType<typeof openInviteWindow>;
