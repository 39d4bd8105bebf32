// The open-shift dialog: the cashier counts the drawer and opens the till's shift. One instance
// lives in the main shell while it is asked for (requestOpen). The idempotency key of the opening
// stays in the shift screens' book until the shift opens, so a retry after a failure sends the
// same key and the same shift id.
import { useState } from 'react';
import { formatAmount, useTexts } from '../i18n';
import { Alert, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Numpad, showToast } from '../kit';
import { ApprovalDialog, type ApprovalGrant } from '../orders';
import { useApprovalDeps } from '../payments/order-exits';
import { WriteBlockNote } from '../shell/marks';
import { DIALOG_KEYPAD, MAX_DIGITS, digitsOf, groupedDigits, typedAmount } from './amounts';
import { useShift, useShiftBlockReason, useShiftKeys } from './context';

/** The fingerprint of an opening in the shift screens' key book. */
export const OPEN_FINGERPRINT = JSON.stringify({ openShift: true });

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ShiftOpenDialog({ onClose }: { onClose: () => void }) {
  const t = useTexts();
  const { state, backend, access, apply } = useShift();
  const keys = useShiftKeys();
  const block = useShiftBlockReason();
  const approvalDeps = useApprovalDeps();
  const last = state.status === 'closed' ? state.last : null;
  const currency = last?.currency ?? 'KZT';
  const [digits, setDigits] = useState(() => digitsOf(last?.countedCash, currency));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const amount = typedAmount(digits, currency);

  const open = async (approval: ApprovalGrant | null) => {
    if (!backend || busy) return;
    const key = keys.keyFor(OPEN_FINGERPRINT);
    setBusy(true);
    setError(null);
    try {
      const shift = await backend.open(amount, key, approval?.approvalId ?? null);
      keys.done(OPEN_FINGERPRINT);
      apply(shift);
      showToast({ tone: 'success', title: t.shift.openedTitle(String(shift.number)), description: t.shift.openedText(formatAmount(shift.openingCash, shift.currency)) });
      setBusy(false);
      onClose();
    } catch (e) {
      setError(message(e));
      setBusy(false);
    }
  };

  const press = () => {
    if (busy || block !== null) return;
    if (access.open === 'needs_manager') setAsking(true);
    else void open(null);
  };

  return (
    <Dialog open onOpenChange={(o) => !o && !busy && !asking && onClose()}>
      <DialogContent data-testid="shift-open-dialog" wide hideClose={busy}>
        <DialogHeader>
          <DialogTitle>{t.shift.openShift}</DialogTitle>
          <DialogDescription>{t.shift.openText}</DialogDescription>
        </DialogHeader>
        <div className="flex gap-stack-md">
          <Numpad
            fit
            className={DIALOG_KEYPAD}
            label={t.shift.cashInDrawer}
            value={digits}
            onChange={setDigits}
            maxLength={MAX_DIGITS}
            format={groupedDigits}
          />
          <div className="flex min-w-[12rem] flex-1 flex-col gap-stack-sm text-body" data-testid="shift-open-notes">
            {last && <p>{t.shift.lastCounted(String(last.number), formatAmount(last.countedCash, last.currency))}</p>}
            {amount === null && <p className="text-fg-muted">{t.shift.emptyMeansLast}</p>}
            {access.open === 'needs_manager' && <p className="text-fg-muted">{t.shift.openManager}</p>}
            {error && (
              <div data-testid="shift-open-error">
                <Alert tone="danger">{error}</Alert>
              </div>
            )}
            <WriteBlockNote reason={block} />
          </div>
        </div>
        <DialogFooter>
          <Button variant="secondary" disabled={busy} onClick={onClose} data-testid="shift-open-cancel">
            {t.common.cancel}
          </Button>
          <Button loading={busy} disabled={block !== null} onClick={press} data-testid="shift-open-confirm">
            {t.shift.openButton}
          </Button>
        </DialogFooter>
        {asking && (
          <ApprovalDialog
            permission="shifts.open"
            action={t.shift.openAction}
            deps={approvalDeps}
            onClose={() => setAsking(false)}
            onApproved={(grant) => {
              setAsking(false);
              showToast({ tone: 'info', title: t.shift.approvedBy(grant.approver.name) });
              void open(grant);
            }}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}
