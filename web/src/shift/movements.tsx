// Cash put into the drawer or taken out of it for another reason than an order: the checks of a
// movement, the movement dialog (with a colleague's approval for a withdrawal, online or from the
// colleague's offline pass), and the movements list of the shift screen, which shows the
// movements the server knows and those still waiting on the till.
import { useEffect, useRef, useState } from 'react';
import { dictionaries, formatAmount, useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { Alert, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Field, Input, Money, Numpad, Spinner, showToast } from '../kit';
import { cn } from '../lib/cn';
import { HttpError } from '../native/net-errors';
import { ApprovalDialog, type ApprovalGrant, type OfflineApprover, type OutboxRow } from '../orders';
import { useApprovalDeps } from '../payments/order-exits';
import { PendingMark } from '../shell/marks';
import { DIALOG_KEYPAD, MAX_DIGITS, groupedDigits, typedAmount } from './amounts';
import type { MovementApproval, MovementBody } from './backend';
import { useShift, useShiftKeys } from './context';
import { unsentStates, type Shift, type ShiftReport } from './records';
import type { Clock } from '../app/clock';

export type MovementKind = 'deposit' | 'withdrawal';

export const MOVEMENT_REASONS: Record<MovementKind, readonly string[]> = {
  deposit: ['change', 'safe', 'other'],
  withdrawal: ['collection', 'purchase', 'supplier', 'other'],
};

export const OWN_REASON_MAX = 200;

/** The reason that travels to the server: the Russian text of the chosen reason in every
 * interface language, or the member's own text trimmed; null while there is none that holds. */
export function movementReason(code: string | null, own: string): string | null {
  if (code === null) return null;
  if (code === 'other') {
    const text = own.trim();
    return [...text].length >= 3 && [...text].length <= OWN_REASON_MAX ? text : null;
  }
  const fixed = dictionaries.ru.shift.reason as Record<string, string>;
  return Object.hasOwn(fixed, code) ? fixed[code]! : null;
}

export type MovementProblem = 'noAmount' | 'tooMuch' | 'noReason' | null;

/** The first problem of a movement, or null. A withdrawal of exactly the expected cash holds. */
export function movementProblem(kind: MovementKind, amount: number | null, reason: string | null, expectedCash: number): MovementProblem {
  if (amount === null || amount <= 0) return 'noAmount';
  if (kind === 'withdrawal' && amount > expectedCash) return 'tooMuch';
  if (reason === null) return 'noReason';
  return null;
}

/** Whether the server asks for a colleague's approval of a withdrawal the member may make. */
export function asksCashOutApproval(e: unknown): boolean {
  if (!(e instanceof HttpError) || e.status !== 403) return false;
  const body = e.body as { code?: unknown } | null;
  return typeof body === 'object' && body !== null && body.code === 'cash_out_approval';
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface MovementDialogProps {
  kind: MovementKind;
  shift: Shift;
  onClose: () => void;
}

export function MovementDialog({ kind, shift, onClose }: MovementDialogProps) {
  const t = useTexts();
  const app = useApp();
  const { backend, access, apply } = useShift();
  const keys = useShiftKeys();
  const approvalDeps = useApprovalDeps();
  const tillOps = app.tillOps as { queueing(): boolean } | null;
  const [digits, setDigits] = useState('');
  const [code, setCode] = useState<string | null>(null);
  const [own, setOwn] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const ownField = useRef<HTMLInputElement>(null);

  const amount = typedAmount(digits, shift.currency);
  const reason = movementReason(code, own);
  const problem = movementProblem(kind, amount, reason, shift.expectedCash);
  const needsManager = kind === 'withdrawal' && access.cashOut === 'needs_manager';
  const money = (v: number) => formatAmount(v, shift.currency);
  const problemText =
    problem === 'noAmount' ? t.shift.problem.noAmount : problem === 'tooMuch' ? t.shift.problem.tooMuch(money(shift.expectedCash)) : null;

  useEffect(() => {
    if (code === 'other') ownField.current?.focus();
  }, [code]);

  const save = async (approval: MovementApproval) => {
    if (!backend || problem !== null || busy || amount === null || reason === null) return;
    if (needsManager && approval === null) {
      setAsking(true);
      return;
    }
    const body: MovementBody = { shiftId: shift.id, kind, amount, reason };
    const fingerprint = JSON.stringify(body);
    setBusy(true);
    setError(null);
    const queued = tillOps?.queueing() ?? false;
    try {
      const next = await backend.movement(shift.id, body, keys.keyFor(fingerprint), approval);
      keys.done(fingerprint);
      if (approval !== null) {
        const name = 'approver' in approval ? approval.approver.name : approval.approvedBy;
        showToast({ tone: 'info', title: t.shift.approvedBy(name ?? '') });
      }
      apply(next);
      showToast({
        tone: 'success',
        title: t.shift.movementDone(t.shift.movement[kind], money(amount), queued),
        description: t.shift.inDrawer(money(next.expectedCash)) + (queued ? ` ${t.shift.savedOnTill}` : ''),
      });
      setBusy(false);
      onClose();
    } catch (e) {
      setBusy(false);
      if (approval === null && asksCashOutApproval(e)) {
        setAsking(true);
        return;
      }
      setError(message(e));
    }
  };

  return (
    <Dialog open onOpenChange={(o) => !o && !busy && !asking && onClose()}>
      <DialogContent data-testid="movement-dialog" data-kind={kind} wide hideClose={busy}>
        <DialogHeader>
          <DialogTitle>{t.shift.movementTitle[kind]}</DialogTitle>
          <DialogDescription>
            {kind === 'deposit' ? t.shift.depositHint : t.shift.withdrawalHint} {t.shift.inDrawer(money(shift.expectedCash))}
          </DialogDescription>
        </DialogHeader>
        <div className="flex gap-stack-md">
          <Numpad fit className={DIALOG_KEYPAD} label={t.shift.amount} value={digits} onChange={setDigits} maxLength={MAX_DIGITS} format={groupedDigits} />
          <div className="flex min-w-[14rem] flex-1 flex-col gap-stack-sm">
            <p className="text-label font-semibold" id="movement-reason-label">
              {t.shift.reasonLabel}
            </p>
            <div role="group" aria-labelledby="movement-reason-label" className="grid grid-cols-2 gap-stack-sm" data-testid="movement-reasons">
              {MOVEMENT_REASONS[kind].map((c) => (
                <Button
                  key={c}
                  variant={code === c ? 'primary' : 'secondary'}
                  aria-pressed={code === c}
                  data-reason={c}
                  disabled={busy}
                  className="whitespace-normal"
                  onClick={() => setCode(c)}
                >
                  {(t.shift.reason as Record<string, string>)[c]}
                </Button>
              ))}
            </div>
            {code === 'other' && (
              <Field label={t.shift.ownReason} disabled={busy}>
                <Input
                  ref={ownField}
                  value={own}
                  placeholder={t.shift.ownReason}
                  maxLength={OWN_REASON_MAX}
                  onChange={(e) => setOwn(e.target.value.slice(0, OWN_REASON_MAX))}
                  data-testid="movement-own-reason"
                />
              </Field>
            )}
          </div>
        </div>
        {amount !== null && problemText && (
          <p className="text-body-sm text-fg-danger" data-testid="movement-problem">
            {problemText}
          </p>
        )}
        {error && (
          <div data-testid="movement-error">
            <Alert tone="danger">{error}</Alert>
          </div>
        )}
        {needsManager && <p className="text-body-sm text-fg-muted">{t.shift.managerPin}</p>}
        <DialogFooter>
          <Button variant="secondary" disabled={busy} onClick={onClose} data-testid="movement-cancel">
            {t.common.cancel}
          </Button>
          <Button loading={busy} disabled={problem !== null} onClick={() => void save(null)} data-testid="movement-save">
            {kind === 'deposit' ? t.shift.deposit : t.shift.withdraw}
          </Button>
        </DialogFooter>
        {asking && (
          <ApprovalDialog
            permission="shifts.cash_out"
            action={t.shift.withdrawalAction(money(amount ?? 0))}
            deps={approvalDeps}
            onClose={() => setAsking(false)}
            onApproved={(grant: ApprovalGrant) => {
              setAsking(false);
              void save({ approvalId: grant.approvalId, approvedBy: grant.approver.name });
            }}
            onOfflineApproved={(approver: OfflineApprover) => {
              setAsking(false);
              void save({ approver });
            }}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}

export interface MovementEntry {
  id: string;
  kind: MovementKind;
  amount: number;
  reason: string;
  time: string | number;
  staffName: string | null;
  pending: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The shift's movements: the report's, then the unsent ones of the outbox that the report does
 * not list yet (in outbox order; listed even while no report is loaded). */
export function movementEntries(shiftId: string, report: ShiftReport | null, rows: readonly OutboxRow[]): MovementEntry[] {
  const fromReport: MovementEntry[] = (report?.shift.id === shiftId ? report.movements : []).map((m) => ({
    id: m.id,
    kind: m.kind,
    amount: m.amount,
    reason: m.reason,
    time: m.createdAt,
    staffName: m.staffName,
    pending: false,
  }));
  const known = new Set(fromReport.map((m) => m.id));
  const unsent: MovementEntry[] = [];
  for (const row of rows) {
    const p = row.payload ?? {};
    if (row.kind !== 'shift.movement' || row.state === 'dismissed' || p.shiftId !== shiftId) continue;
    if (known.has(text(p.id))) continue;
    if (p.kind !== 'deposit' && p.kind !== 'withdrawal') continue;
    const display = (row.display ?? {}) as { staffName?: unknown };
    unsent.push({
      id: text(p.id) || row.opId,
      kind: p.kind,
      amount: Number.isSafeInteger(p.amount) ? (p.amount as number) : 0,
      reason: text(p.reason),
      time: row.clientTime,
      staffName: typeof display.staffName === 'string' ? display.staffName : null,
      pending: (unsentStates as readonly string[]).includes(row.state),
    });
  }
  return [...fromReport, ...unsent];
}

export interface MovementsListProps {
  entries: MovementEntry[];
  currency: string;
  clock: Clock;
  /** The report: loaded, waiting for the connection, failed otherwise, or loading. */
  report: 'loaded' | 'later' | 'failed' | 'loading';
}

export function MovementsList({ entries, currency, clock, report }: MovementsListProps) {
  const t = useTexts();
  return (
    <section aria-label={t.shift.movements} className="flex flex-col gap-stack-sm" data-testid="shift-movements">
      <h2 className="text-title-sm font-semibold">{t.shift.movementsTitle}</h2>
      {entries.length === 0 ? (
        report === 'loading' ? (
          <Spinner size="sm" />
        ) : report === 'loaded' ? (
          <p className="text-body text-fg-muted">{t.shift.noneYet}</p>
        ) : report === 'later' ? (
          <p className="text-body text-fg-muted">{t.shift.reportLater}</p>
        ) : null
      ) : (
        <ul className="flex flex-col divide-y divide-line">
          {entries.map((m) => (
            <li key={m.id} data-testid="shift-movement" data-pending={m.pending || undefined} className="flex items-baseline justify-between gap-inline-md py-stack-xs">
              <span className="min-w-0 text-body">
                <strong className="font-semibold">{t.shift.movement[m.kind]}</strong> · {m.reason}
                <span className="text-fg-muted">
                  {' · '}
                  {clock.time(m.time)}
                  {m.staffName ? ` · ${m.staffName}` : ''}
                </span>
                {m.pending && <PendingMark label={t.shift.notSent} className="ml-inline-sm" />}
              </span>
              <Money amount={m.kind === 'deposit' ? m.amount : -m.amount} signed currency={currency} className={cn('shrink-0', m.kind === 'withdrawal' && 'text-fg-muted')} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
