// The till section: the member logs out, or unpairs the till. Unpairing is refused while
// operations wait to be sent or counter orders hold taken money; a manager can force it, and then
// everything unsent is first saved to a file in Downloads (nothing is unpaired when that fails).
// The unpair itself is the page's (app/pairing.ts); this section asks, explains and exports.
import { useState } from 'react';
import { formatAmount, useTexts } from '../i18n';
import { useApp, useConnection, type UnpairResult } from '../app/provider';
import { EMPTY_COUNTS } from '../app/native-sync';
import { unpairGuard } from '../app/session';
import {
  Alert,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  showToast,
} from '../kit';
import type { OutboxFacade } from '../orders/outbox';
import { useShellNative } from '../shell/native-context';
import { LockIcon } from './general';
import { Panel } from './panel';
import { failureText } from './save';
import { saveUnsentExport } from './unsent-export';

export function TillSection({ unlocked, requestApproval }: { unlocked: boolean; requestApproval: () => void }) {
  const t = useTexts();
  const s = t.settings.till;
  const { session, endSession, outboxCounts } = useApp();
  const [open, setOpen] = useState(false);
  const counts = outboxCounts ?? EMPTY_COUNTS;
  const unsent = counts.pending + counts.errors;
  return (
    <Panel title={s.title} description={session ? s.nowWorking(session.user.name) : undefined}>
      <div className="flex flex-wrap gap-inline-sm">
        <Button variant="secondary" onClick={() => endSession()}>
          {s.logout}
        </Button>
        <Button variant="danger" onClick={() => (unlocked ? setOpen(true) : requestApproval())}>
          {!unlocked && <LockIcon />}
          {s.unpair}
        </Button>
      </div>
      {unsent > 0 && <p className="text-body-sm text-fg-warning">{s.unsentTitle(unsent)}</p>}
      {open && <UnpairDialog onClose={() => setOpen(false)} />}
    </Panel>
  );
}

function UnpairDialog({ onClose }: { onClose: () => void }) {
  const t = useTexts();
  const s = t.settings.till;
  const app = useApp();
  const connection = useConnection();
  const { api } = useShellNative();
  const [refusal, setRefusal] = useState<UnpairResult | null>(null);
  const [busy, setBusy] = useState(false);
  const outbox = app.outbox as Pick<OutboxFacade, 'counts' | 'list'> | null;

  // After a successful unpair the page is on the pairing screen: the dialog goes with it. The
  // toaster shows one toast: a warning that follows an export keeps the saved file's path.
  const finish = (answer: UnpairResult, saved: string | null = null) => {
    onClose();
    if (answer.revokedOnServer === false) {
      showToast({ tone: 'warning', title: s.notRevokedDone, ...(saved !== null ? { description: s.forceSaved(saved) } : {}) });
    }
    app.endSession();
  };

  const unpair = async () => {
    setBusy(true);
    try {
      const counts = outbox ? await outbox.counts() : { pending: 0, errors: 0 };
      const check = unpairGuard(counts, await app.wip.all());
      if (!check.allowed) return setRefusal(check);
      const answer = await app.unpair('user', { force: false });
      if (!answer.allowed) return setRefusal(answer);
      finish(answer);
    } catch (e) {
      showToast({ tone: 'danger', title: failureText(e) });
    } finally {
      setBusy(false);
    }
  };

  const force = async () => {
    setBusy(true);
    try {
      let path: string;
      try {
        path = await saveUnsentExport({
          outbox,
          wip: app.wip,
          getMeta: (key) => app.cache.getMeta(key),
          fileSave: (what, content) => api.fileSave(what, content),
          now: Date.now,
        });
      } catch (e) {
        showToast({ tone: 'danger', title: s.forceFailed, description: failureText(e) });
        return;
      }
      showToast({ tone: 'success', title: s.forceSaved(path) });
      const answer = await app.unpair('user', { force: true });
      if (!answer.allowed) return setRefusal(answer);
      finish(answer, path);
    } catch (e) {
      showToast({ tone: 'danger', title: failureText(e) });
    } finally {
      setBusy(false);
    }
  };

  const unsent = refusal?.unsent ?? 0;
  const taken = refusal?.takenOrders ?? 0;
  return (
    <Dialog open onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent wide hideClose={busy} className="overflow-hidden">
        <DialogHeader>
          <DialogTitle>{s.confirmTitle}</DialogTitle>
          <DialogDescription>{s.confirmText}</DialogDescription>
        </DialogHeader>
        {/* What the dialog says scrolls; its title and buttons stay in view. */}
        <div className="-mx-1 flex min-h-0 flex-1 flex-col gap-stack-md overflow-y-auto px-1">
          {unsent > 0 && (
            <Alert tone="danger" title={s.unsentTitle(unsent)}>
              {s.unsentText}
            </Alert>
          )}
          {taken > 0 && (
            <Alert tone="danger" title={s.takenTitle(taken, formatAmount(refusal?.takenSum ?? 0))}>
              {s.takenText}
            </Alert>
          )}
          {refusal?.notRevoked && (
            <Alert tone="danger" title={s.notRevokedTitle}>
              {s.notRevokedText}
            </Alert>
          )}
          {refusal && <p className="text-body-sm text-fg-muted">{s.forceHint}</p>}
          {!connection.online && (
            <Alert tone="warning" title={s.serverDown}>
              {s.serverDownHint}
            </Alert>
          )}
          {!refusal && <Alert tone="info">{s.fullHint}</Alert>}
        </div>
        <DialogFooter>
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            {t.common.cancel}
          </Button>
          {!refusal ? (
            <Button variant="danger" loading={busy} onClick={() => void unpair()}>
              {s.unpairShort}
            </Button>
          ) : (
            <>
              {unsent > 0 && (
                <Button variant="secondary" disabled={busy} onClick={() => void app.syncNow().catch(() => {})}>
                  {s.retry}
                </Button>
              )}
              <Button variant="danger" loading={busy} onClick={() => void force()}>
                {s.force}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
