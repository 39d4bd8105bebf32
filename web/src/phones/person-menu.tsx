// The member in the main shell's top bar: the photo or initials and the name, and, when the
// member may move to a phone now (an invite provider, a server client, a session opened online,
// an open shift, the right "waiter.phone" at the session's location), a menu with one item,
// "Войти с телефона". Choosing it asks the server for an invitation (one at a time, the button
// busy meanwhile), opens the phone login window and logs the member out at the till; the
// login screen comes up under the window. A 401 ends the session; other failures are toasts.
import { useRef, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { Button, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger, showToast } from '../kit';
import { isUnauthorized } from '../native/net-errors';
import { StaffAvatar, useMemberPhotoUrl } from '../shell/avatar';
import { usePhoneInvite } from './invite-provider';
import { inviteQrProblem, startFailureText } from './rules';

const ignore = () => {};

// The name shows whole on one line, or, where the top bar has no room for it, only to screen
// readers (the avatar's initials stay). An invisible copy keeps its whole width measurable for the
// bar; it is clipped to the person's box so that it never widens the page.
function Member({ name, nameShown }: { name: string; nameShown: boolean }) {
  const photoUrl = useMemberPhotoUrl();
  return (
    <>
      <StaffAvatar name={name} photoUrl={photoUrl} size="sm" />
      <span data-member-name className={nameShown ? 'shrink-0 whitespace-nowrap text-label' : 'sr-only'}>
        {name}
      </span>
      <span aria-hidden="true" className="pointer-events-none invisible absolute inset-0 overflow-hidden">
        <span data-member-name-copy className="absolute left-0 top-0 w-max whitespace-nowrap text-label">
          {name}
        </span>
      </span>
    </>
  );
}

/** `nameShown`: whether the top bar has room for the member's whole name. */
export function PersonMenu({ shiftOpen, nameShown = true }: { shiftOpen: boolean; nameShown?: boolean }) {
  const t = useTexts();
  const { api, session, localSession, can, endSession } = useApp();
  const invite = usePhoneInvite();
  const starting = useRef(false);
  const [busy, setBusy] = useState(false);
  if (!session) return null;
  const name = session.user.name;
  const offered = invite !== null && api !== null && !localSession && shiftOpen && can('waiter.phone', session.locationId);
  if (!offered) {
    return (
      <span data-testid="person" className="relative flex shrink-0 items-center gap-inline-xs">
        <Member name={name} nameShown={nameShown} />
      </span>
    );
  }

  const start = async () => {
    if (starting.current) return;
    starting.current = true;
    setBusy(true);
    try {
      const answer = await api.phoneInvite();
      // An address the QR cannot draw: nothing to show, the member stays, the invitation closes.
      const tooLong = inviteQrProblem(answer.url);
      if (tooLong) {
        showToast({ tone: 'danger', title: t.phones.errors.failed(tooLong.message) });
        api.phoneInviteClose(answer.inviteId).catch(ignore);
        return;
      }
      invite.show(answer);
      endSession(null, { logout: true });
    } catch (e) {
      if (isUnauthorized(e)) endSession(t.app.main.sessionGone);
      else showToast({ tone: 'danger', title: startFailureText(t, e) });
    } finally {
      starting.current = false;
      setBusy(false);
    }
  };

  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="sm" loading={busy} aria-label={t.phones.personMenu(name)} data-testid="person-menu" className="gap-inline-xs">
          <Member name={name} nameShown={nameShown} />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuItem data-testid="phone-login" onSelect={() => void start()}>
          {t.phones.open}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
