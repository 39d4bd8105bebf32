// ApprovalDialog: a colleague who holds the grant confirms an action with their own PIN. Online
// the server checks the PIN and issues an approval id; while the till queues its writes the
// colleague's stored offline pass is opened with the PIN and signs the queued operation.
import { useEffect, useRef, useState } from 'react';
import { texts, useLanguage } from '../i18n';
import { Alert, Avatar, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Numpad, Spinner, ToneIcon } from '../kit';
import { useClock } from '../app/clock';
import type { PassOpenAnswer } from '../app/session';
import type { ApprovableGrant } from './permissions';
import {
  approvalErrorText,
  offlineCandidates,
  openedApprover,
  passFailureText,
  type ApprovalGrant,
  type Candidate,
  type OfflineApprover,
} from './approval';

export interface ApprovalDeps {
  // The server client's approver list and approval; null while there is no server client.
  server: {
    approvers(permission: string): Promise<Candidate[]>;
    approve(body: Record<string, unknown>): Promise<unknown>;
  } | null;
  queueing: () => boolean;
  me: string | null;
  locationId: string | null;
  passList: () => Promise<unknown[]>;
  passOpen: (membershipId: string, pin: string, deviceId: string) => Promise<unknown>;
  passSign: (handle: string, message: string) => Promise<string>;
  passRelease: (handle: string) => Promise<unknown>;
  deviceId: () => Promise<string | null>;
  now?: () => number;
}

export interface ApprovalDialogProps {
  permission: ApprovableGrant;
  orderId?: string | null;
  action: string;
  onClose: () => void;
  onApproved: (grant: ApprovalGrant) => void | Promise<void>;
  onOfflineApproved?: (approver: OfflineApprover) => void | Promise<void>;
  deps: ApprovalDeps;
}

// A staff PIN has six digits (the login's); the approval still takes 4 to 8.
const STAFF_PIN_PLACES = 6;

const rightText = (permission: ApprovableGrant) => {
  const r = texts().order.approval.rights;
  const [area, act] = permission.split('.') as [keyof typeof r, string];
  return (r[area] as Record<string, string>)[act]!;
};

export function ApprovalDialog({ permission, orderId, action, onClose, onApproved, onOfflineApproved, deps }: ApprovalDialogProps) {
  useLanguage();
  const clock = useClock();
  const t = texts().order.approval;
  // The path is decided once, when the dialog opens.
  const [offline] = useState(() => onOfflineApproved !== undefined && deps.queueing());
  const [candidates, setCandidates] = useState<Candidate[] | null>(null);
  const [selected, setSelected] = useState<Candidate | null>(null);
  const [pin, setPin] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const open = useRef(true);
  const { server, me, locationId } = deps;

  useEffect(() => {
    open.current = true;
    if (!server) return;
    let current = true;
    setCandidates(null);
    setError(null);
    const load = offline
      ? deps.passList().then((rows) =>
          offlineCandidates(rows as never[], { me, permission, locationId, now: (deps.now ?? Date.now)() }),
        )
      : server.approvers(permission).then((list) => list.map((c) => ({ membershipId: c.membershipId, name: c.name })));
    load.then(
      (list) => {
        if (!current || !open.current) return;
        setCandidates(list);
        if (list.length === 1) setSelected(list[0]!);
      },
      (e: unknown) => {
        if (current && open.current) setError(approvalErrorText(e));
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [server, permission, offline, locationId, me]);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const choose = (c: Candidate | null) => {
    setSelected(c);
    setPin('');
    setError(null);
  };

  const confirm = async (entered: string) => {
    if (!server || !selected || busy || entered.length < 4) return;
    setBusy(true);
    setError(null);
    try {
      if (offline) {
        const deviceId = await deps.deviceId();
        if (!deviceId) throw new Error(t.noDeviceId);
        const answer = (await deps.passOpen(selected.membershipId, entered, deviceId)) as PassOpenAnswer;
        if (answer?.status !== 'ok' || !answer.handle || !answer.passId) throw new Error(passFailureText(answer ?? { status: '' }, clock));
        const approver = openedApprover(selected, { passId: answer.passId, handle: answer.handle }, deps);
        try {
          await onOfflineApproved!(approver);
        } catch (e) {
          approver.key.release();
          throw e;
        }
      } else {
        const grant = (await server.approve({
          membershipId: selected.membershipId,
          pin: entered,
          permission,
          ...(orderId ? { orderId } : {}),
        })) as ApprovalGrant;
        await onApproved(grant);
      }
    } catch (e) {
      if (open.current) {
        setError(approvalErrorText(e));
        setPin('');
      }
    } finally {
      if (open.current) setBusy(false);
    }
  };

  const many = (candidates?.length ?? 0) > 1;
  return (
    <Dialog
      open
      onOpenChange={(next) => {
        if (!next && !busy) onClose();
      }}
    >
      {/* A little wider than other dialogs: the title and the request then take two lines fewer, which
          the keypad and the wrong PIN's reserved room need on a 680 px high screen. */}
      <DialogContent hideClose={busy} className="max-w-[36rem]">
        <DialogHeader>
          <DialogTitle>{t.title}</DialogTitle>
          <DialogDescription>
            {t.needsRight(action, rightText(permission))} {selected ? t.enterPin(selected.name) : t.whoChooses}
          </DialogDescription>
        </DialogHeader>
        {error && !selected && <Alert tone="danger">{error}</Alert>}
        {candidates === null && !error && server && (
          <div className="flex justify-center p-stack-md">
            <Spinner />
          </div>
        )}
        {candidates !== null && candidates.length === 0 && <Alert tone="warning">{offline ? t.offlineNone : t.noneHere}</Alert>}
        {candidates !== null && candidates.length > 0 && !selected && (
          <div role="list" aria-label={t.who} className="grid max-h-80 grid-cols-2 gap-inline-sm overflow-y-auto">
            {candidates.map((c) => (
              <Button key={c.membershipId} role="listitem" variant="secondary" size="lg" onClick={() => choose(c)} className="justify-start gap-inline-sm">
                <Avatar name={c.name} size="sm" />
                {c.name}
              </Button>
            ))}
          </div>
        )}
        {selected && (
          // The error's room above the keypad is kept while the keypad shows, so that a wrong PIN
          // moves no key from under the finger that types again.
          <div className="flex flex-col gap-1">
            <p
              data-slot="approval-error"
              role="alert"
              className="flex min-h-[2.4em] items-start gap-inline-xs text-caption leading-[1.2] font-semibold text-fg-danger"
            >
              {error && (
                <>
                  <ToneIcon tone="danger" className="size-[1.2em] shrink-0" />
                  {error}
                </>
              )}
            </p>
            <Numpad
              fit
              // The keys shrink (never below the touch minimum) so that the dialog's buttons and
              // the error's room stay in view on a 680 px high screen.
              className="h-[min(24rem,calc(100dvh-22rem))]"
              mode="code"
              value={pin}
              onChange={setPin}
              onSubmit={(v) => void confirm(v)}
              maxLength={8}
              submitMinLength={4}
              label={t.pinOf(selected.name)}
              // Six empty places, as the login shows a staff PIN before it is typed: filled dots
              // here would read as digits already entered.
              placeholder={'○'.repeat(STAFF_PIN_PLACES)}
              format={(v) => '•'.repeat(v.length)}
              submitLabel={busy ? t.checking : texts().common.confirm}
            />
          </div>
        )}
        <DialogFooter>
          {selected && many && (
            <Button variant="ghost" disabled={busy} onClick={() => choose(null)}>
              {t.otherPerson}
            </Button>
          )}
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            {texts().common.cancel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
