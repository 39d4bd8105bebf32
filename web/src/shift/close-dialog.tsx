// Closing the shift: the orders still open at tables (closed first, or carried into the next
// shift), a blind count of the drawer (the expected cash shows only after it), the difference,
// then the server closes the shift and answers the Z report, printed at once. Just before the
// request the till checks again that nothing of the shift waits on it (a refused operation, money
// taken in an unfinished counter payment) and that it may close a shift now at all.
import { useEffect, useState } from 'react';
import { formatAmount, useTexts } from '../i18n';
import { useApp } from '../app/provider';
import type { WorkInProgressEntry } from '../app/wip';
import { Alert, Badge, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Money, Numpad, Spinner, showToast } from '../kit';
import { cn } from '../lib/cn';
import { ApprovalDialog, type ApprovalGrant, type OutboxRow } from '../orders';
import { useApprovalDeps } from '../payments/order-exits';
import { DIALOG_KEYPAD, MAX_DIGITS, groupedDigits, typedAmount } from './amounts';
import { readCloseBlock } from './close-block';
import { useShift } from './context';
import { ShiftConflict, type ReportTableOrder, type Shift, type ShiftReport } from './records';
import { shiftBlockReason } from './rules';

export type CloseStep = 'loading' | 'tables' | 'count' | 'confirm';

export type CashDiff = { kind: 'exact' | 'surplus' | 'shortage'; amount: number };

/** Counted minus expected: its kind and its absolute amount. */
export function cashDiff(counted: number, expected: number): CashDiff {
  const d = counted - expected;
  return { kind: d === 0 ? 'exact' : d > 0 ? 'surplus' : 'shortage', amount: Math.abs(d) };
}

/** Which approval closing asks for: carrying tables needs orders.correct, closing shifts.open. */
export function closeApproval(carry: boolean, access: { carry: string; open: string }): 'orders.correct' | 'shifts.open' | null {
  if (carry && access.carry === 'needs_manager') return 'orders.correct';
  if (access.open === 'needs_manager') return 'shifts.open';
  return null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface CloseDialogProps {
  shift: Shift;
  printReport: (report: ShiftReport) => Promise<string>;
  onOpenTable?: (orderId: string) => void;
  onClose: () => void;
}

export function CloseDialog({ shift, printReport, onOpenTable, onClose }: CloseDialogProps) {
  const t = useTexts();
  const app = useApp();
  const { backend, access, apply } = useShift();
  const approvalDeps = useApprovalDeps();
  const [step, setStep] = useState<CloseStep>('loading');
  const [orders, setOrders] = useState<ReportTableOrder[]>([]);
  const [carry, setCarry] = useState(false);
  const [digits, setDigits] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<'orders.correct' | 'shifts.open' | null>(null);
  const counted = typedAmount(digits, shift.currency);
  const money = (v: number) => formatAmount(v, shift.currency);

  useEffect(() => {
    let live = true;
    if (!backend) {
      setStep('count');
      return;
    }
    backend.report(shift.id).then(
      (r) => {
        if (!live) return;
        setOrders(r.openTableOrders);
        setStep(r.openTableOrders.length > 0 ? 'tables' : 'count');
      },
      () => live && setStep('count'),
    );
    return () => {
      live = false;
    };
  }, [backend, shift.id]);

  const close = async (approval: ApprovalGrant | null) => {
    if (!backend || counted === null || busy) return;
    setBusy(true);
    setError(null);
    try {
      // Checked again at the last moment: the screen's figures may be a few seconds old.
      const connection = app.getConnection();
      const blocked =
        shiftBlockReason({ mode: connection.mode, pending: connection.pending, localSession: app.localSession, instant: app.instant }) ??
        (await readCloseBlock(
          {
            outbox: app.outbox as { ofShift(id: string): Promise<OutboxRow[]> } | null,
            wip: app.wip as { all(): Promise<WorkInProgressEntry[]> } | null,
          },
          shift.id,
          shift.currency,
        ));
      if (blocked) {
        setError(blocked);
        setBusy(false);
        return;
      }
      const answer = await backend.close(shift.id, counted, carry, approval?.approvalId ?? null);
      apply(null, answer);
      const printed = await printReport(answer.report);
      const diff = cashDiff(counted, answer.report.cash.expected);
      const summary = diff.kind === 'exact' ? t.shift.cashExact : `${t.shift.diff[diff.kind]} ${money(diff.amount)}.`;
      showToast({
        tone: diff.kind === 'shortage' ? 'warning' : 'success',
        title: t.shift.closedTitle(String(answer.shift.number)),
        description: `${summary} ${printed}`,
      });
      setBusy(false);
      onClose();
    } catch (e) {
      setBusy(false);
      if (e instanceof ShiftConflict && e.code === 'open_orders') {
        setOrders(e.orders);
        setCarry(false);
        setStep('tables');
        return;
      }
      setError(message(e));
    }
  };

  const press = () => {
    if (busy || counted === null) return;
    const grant = closeApproval(carry, access);
    if (grant) setAsking(grant);
    else void close(null);
  };

  const description =
    step === 'tables' ? t.shift.closeTablesText : step === 'confirm' ? t.shift.closeConfirmText : t.shift.closeCountText;
  const noCarry = access.carry === 'needs_manager' && access.open === 'needs_manager';
  const diff = counted === null ? null : cashDiff(counted, shift.expectedCash);
  const needsPin = access.open === 'needs_manager' || (carry && access.carry === 'needs_manager');

  return (
    <Dialog open onOpenChange={(o) => !o && !busy && asking === null && onClose()}>
      <DialogContent data-testid="close-dialog" data-step={step} wide={step === 'tables' || step === 'count'} hideClose={busy}>
        <DialogHeader>
          <DialogTitle>{t.shift.closeTitle(String(shift.number))}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>

        {step === 'loading' && (
          <div className="flex justify-center py-stack-lg">
            <Spinner size="lg" />
          </div>
        )}

        {step === 'tables' && (
          <>
            <ul className="flex max-h-[40vh] flex-col divide-y divide-line overflow-y-auto" data-testid="close-tables">
              {orders.map((o) => (
                <li key={o.orderId} className="flex items-center justify-between gap-inline-md py-stack-xs">
                  <div className="min-w-0">
                    <p className="text-body">
                      <span className="font-semibold">{t.common.tableNo(o.tableName)}</span>
                      <span className="text-fg-muted">
                        {' '}
                        · {o.hallName} · № {o.number}
                      </span>{' '}
                      {o.prechecked && <Badge tone="warning">{t.shift.precheck}</Badge>}
                    </p>
                    <p className="text-body-sm text-fg-muted">
                      {o.waiterName ?? t.shift.noWaiter} · {t.shift.due} <Money amount={o.due} currency={shift.currency} />
                    </p>
                  </div>
                  {onOpenTable && (
                    <Button size="sm" variant="secondary" onClick={() => onOpenTable(o.orderId)}>
                      {t.shift.toTable}
                    </Button>
                  )}
                </li>
              ))}
            </ul>
            {noCarry && <p className="text-body-sm text-fg-muted">{t.shift.carryManager}</p>}
            <DialogFooter>
              <Button variant="secondary" onClick={onClose}>
                {t.common.cancel}
              </Button>
              <Button
                disabled={noCarry}
                onClick={() => {
                  setCarry(true);
                  setStep('count');
                }}
                data-testid="close-carry"
              >
                {t.shift.carryContinue}
              </Button>
            </DialogFooter>
          </>
        )}

        {step === 'count' && (
          <>
            <div className="flex gap-stack-md">
              <Numpad fit className={DIALOG_KEYPAD} label={t.shift.cashInDrawer} value={digits} onChange={setDigits} maxLength={MAX_DIGITS} format={groupedDigits} />
              <div className="flex min-w-[12rem] flex-1 flex-col gap-stack-sm text-body">
                <p>{t.shift.countHint}</p>
                {carry && <p className="text-fg-muted">{t.shift.carryNote(orders.length)}</p>}
              </div>
            </div>
            <DialogFooter>
              <Button variant="secondary" onClick={onClose}>
                {t.common.cancel}
              </Button>
              <Button disabled={counted === null} onClick={() => setStep('confirm')} data-testid="close-next">
                {t.shift.next}
              </Button>
            </DialogFooter>
          </>
        )}

        {step === 'confirm' && counted !== null && diff && (
          <>
            <dl className="flex flex-col gap-stack-xs" data-testid="close-summary">
              <div className="flex items-baseline justify-between gap-inline-md">
                <dt>{t.shift.report.expected}</dt>
                <dd>
                  <Money amount={shift.expectedCash} currency={shift.currency} />
                </dd>
              </div>
              <div className="flex items-baseline justify-between gap-inline-md">
                <dt>{t.shift.report.counted}</dt>
                <dd>
                  <Money amount={counted} currency={shift.currency} />
                </dd>
              </div>
              <div className="flex items-baseline justify-between gap-inline-md" data-testid="close-diff" data-kind={diff.kind}>
                <dt className="text-title font-semibold">{t.shift.diff[diff.kind]}</dt>
                <dd
                  className={cn(
                    'text-figure font-bold tabular-nums',
                    diff.kind === 'shortage' ? 'text-fg-danger' : diff.kind === 'surplus' ? 'text-fg-warning' : 'text-fg-success',
                  )}
                >
                  {diff.kind === 'exact' ? '0' : <Money amount={diff.amount} currency={shift.currency} />}
                </dd>
              </div>
            </dl>
            {diff.kind !== 'exact' && (
              <p className="text-body-sm text-fg-muted" data-testid="close-recount-hint">
                {diff.kind === 'shortage' ? t.shift.less : t.shift.more} {t.shift.recountHint}
              </p>
            )}
            {error && (
              <div data-testid="close-error">
                <Alert tone="danger">{error}</Alert>
              </div>
            )}
            <DialogFooter className="items-center">
              {needsPin && <p className="mr-auto text-body-sm text-fg-muted">{t.shift.managerPin}</p>}
              <Button variant="secondary" disabled={busy} onClick={() => setStep('count')} data-testid="close-recount">
                {t.shift.recount}
              </Button>
              <Button variant="danger" loading={busy} onClick={press} data-testid="close-confirm">
                {t.shift.closeShift}
              </Button>
            </DialogFooter>
          </>
        )}

        {asking && (
          <ApprovalDialog
            permission={asking}
            action={asking === 'orders.correct' ? t.shift.carryAction : t.shift.closeAction}
            deps={approvalDeps}
            onClose={() => setAsking(null)}
            onApproved={(grant) => {
              setAsking(null);
              showToast({ tone: 'info', title: t.shift.approvedBy(grant.approver.name) });
              void close(grant);
            }}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}
