// The three dialogs that take an order out of the normal flow, each with a reason: the refund
// dialog returns every live payment in full (and may cancel the order after it), the cancel
// dialog cancels an unpaid order, the reject dialog refuses an order that waits for confirmation.
import { useEffect, useId, useState } from 'react';
import { formatAmount, useTexts } from '../i18n';
import { useApp, useConnection } from '../app/provider';
import {
  Alert,
  Button,
  Checkbox,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Field,
  Label,
  Money,
  Radio,
  RadioGroup,
  Textarea,
  showToast,
} from '../kit';
import { ApprovalDialog, type ApprovalDeps, type Member, type OrderView, type TillOps } from '../orders';
import { refundablePayments } from '../orders/records';
import { ShiftClosedNotice, isShiftClosedConflict, offlineRefundCheck, useShift, useWriteBlockReason } from '../shift';
import {
  CANCEL_REASONS,
  REFUND_REASONS,
  TEXT_LIMITS,
  cancelReasonText,
  reasonLabel,
  refundReasonText,
  rejectAnswer,
  type CancelReason,
  type RefundReason,
  type RejectAnswer,
  type RejectReason,
} from './reasons';
import type { RequestKeys } from './request-keys';
import { refundFailure, refundFingerprint } from './rules';

const CLOSED = new Set(['cancelled', 'delivered', 'picked_up']);

function ReasonChoice<C extends string>(p: {
  label: string;
  codes: readonly C[];
  labelOf: (code: C) => string;
  value: C | null;
  onChange: (code: C) => void;
  disabled?: boolean;
  testid: string;
}) {
  const id = useId();
  return (
    <fieldset className="flex flex-col gap-stack-xs" disabled={p.disabled}>
      <legend className="mb-stack-xs text-label font-semibold">{p.label}</legend>
      <RadioGroup value={p.value ?? ''} onValueChange={(v) => p.onChange(v as C)} aria-label={p.label} className="grid grid-cols-2 gap-stack-sm" data-testid={p.testid}>
        {p.codes.map((code) => (
          <div key={code} className="flex min-h-hit items-center gap-inline-sm">
            <Radio value={code} id={`${id}-${code}`} data-reason={code} />
            <Label htmlFor={`${id}-${code}`}>{p.labelOf(code)}</Label>
          </div>
        ))}
      </RadioGroup>
    </fieldset>
  );
}

function TypedReason(p: { label: string; value: string; limit: number; onChange: (v: string) => void; disabled?: boolean; testid: string }) {
  return (
    <Field label={p.label} disabled={p.disabled}>
      <Textarea rows={2} maxLength={p.limit} value={p.value} onChange={(e) => p.onChange(e.target.value.slice(0, p.limit))} data-testid={p.testid} />
    </Field>
  );
}

export interface RefundTarget {
  order: OrderView;
  cancelAfter: boolean;
}

export interface RefundDialogProps {
  target: RefundTarget | null;
  keys: RequestKeys;
  canCancel: boolean;
  canRefund: boolean;
  approvalDeps: ApprovalDeps;
  onClose: () => void;
  onDone: (order: OrderView) => void;
  onSessionGone: () => void;
}

type Approval = { approvalId: string } | { approver: Member };

export function RefundDialog(props: RefundDialogProps) {
  const { target, keys, canCancel, canRefund } = props;
  const t = useTexts();
  const o = t.orders;
  const app = useApp();
  useConnection();
  const shift = useShift();
  const engineBlock = useWriteBlockReason();
  const tillOps = app.tillOps as TillOps | null;
  const outbox = app.outbox as { view(id: string): Promise<OrderView | null> } | null;
  const [order, setOrder] = useState<OrderView | null>(target?.order ?? null);
  const [reason, setReason] = useState<RefundReason | null>(null);
  const [typed, setTyped] = useState('');
  const [cancel, setCancel] = useState(target?.cancelAfter ?? false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [reportedClosed, setReportedClosed] = useState(false);

  // Each opening for another order starts empty; while queueing the till's own view of the order
  // is read first, since the host's copy may predate a queued payment or refund.
  const targetId = target?.order.id ?? null;
  useEffect(() => {
    setOrder(target?.order ?? null);
    setReason(null);
    setTyped('');
    setCancel(target?.cancelAfter ?? false);
    setError(null);
    setBusy(false);
    setAsking(false);
    setReportedClosed(false);
    if (!target || !outbox || !(tillOps?.queueing() ?? false)) return;
    let live = true;
    outbox.view(target.order.id).then(
      (v) => live && v && setOrder(v),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [targetId, target?.cancelAfter]);

  if (!target || !order) return null;
  const queueing = tillOps?.queueing() ?? false;
  const live = refundablePayments(order.payments);
  const sum = live.reduce((s, p) => s + p.amount, 0);
  const offered = canCancel && !CLOSED.has(order.status);
  const openShiftId = shift.state.status === 'open' ? shift.state.shift.id : null;
  // Refused up front only for what the till can tell without the server; a table order's refund
  // needs the server and fails when pressed, with the no-connection error.
  const refusal = queueing ? (engineBlock ?? offlineRefundCheck(order as never, openShiftId)) : null;
  const shiftClosed = shift.state.status === 'closed' || (reportedClosed && shift.state.status !== 'open');
  const sent = refundReasonText(reason, typed);

  const run = async (approval: Approval | null) => {
    if (!tillOps || sent === null) return;
    const cancelOrder = cancel && offered;
    const fingerprint = refundFingerprint(order.id, sent, cancelOrder);
    const key = keys.keyFor(fingerprint);
    setBusy(true);
    setError(null);
    try {
      const a = await tillOps.refundOrder(order, { reason: sent, ...(cancelOrder ? { cancelOrder: true } : {}) }, key, {
        shiftId: openShiftId,
        actorMayRefund: canRefund,
        approvalId: approval && 'approvalId' in approval ? approval.approvalId : null,
        approver: approval && 'approver' in approval ? approval.approver : null,
      });
      keys.done(fingerprint);
      const cancelled = a.order.status === 'cancelled' && cancelOrder;
      showToast({
        tone: 'success',
        title: o.refundDone(String(order.number), a.queued),
        description: `${cancelled ? o.refundCancelled : ''}${o.refundHint}${a.queued ? ` ${t.offline.queued}` : ''}`,
      });
      setBusy(false);
      props.onDone(a.order);
    } catch (e) {
      setBusy(false);
      const f = refundFailure(e, isShiftClosedConflict, t);
      if (f.kind === 'session') return props.onSessionGone();
      if (f.kind === 'shiftClosed') {
        setReportedClosed(true);
        shift.refresh();
        return;
      }
      setError(f.text);
    }
  };

  const press = () => {
    if (busy || sent === null || refusal !== null || shiftClosed) return;
    setError(null);
    if (!canRefund) {
      setBusy(true);
      setAsking(true);
      return;
    }
    void run(null);
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && props.onClose()}>
      <DialogContent
        data-testid="refund-dialog"
        // Wide, as the other dialogs with a list and a reason: the two buttons with the sum stand
        // on one row at the end instead of wrapping each onto its own.
        wide
        hideClose={busy}
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
        onPointerDownOutside={(e) => busy && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>{o.refundTitle(String(order.number))}</DialogTitle>
          <DialogDescription>{o.refundText}</DialogDescription>
        </DialogHeader>
        <ul className="flex flex-col divide-y divide-line" data-testid="refund-payments">
          {live.map((p) => (
            <li key={p.id} className="flex items-baseline justify-between gap-inline-md py-stack-xs">
              <span>{(t.payment.method as Record<string, string>)[p.method] ?? p.method}</span>
              <Money amount={p.amount} currency={order.currency} />
            </li>
          ))}
        </ul>
        <ReasonChoice label={o.refundReasonLabel} codes={REFUND_REASONS} labelOf={(c) => reasonLabel(t, 'refundReason', c)} value={reason} onChange={setReason} disabled={busy} testid="refund-reasons" />
        {reason === 'other' && <TypedReason label={o.reason} value={typed} limit={TEXT_LIMITS.refund} onChange={setTyped} disabled={busy} testid="refund-reason-text" />}
        {offered && (
          <div className="flex min-h-hit items-center gap-inline-sm">
            <Checkbox id="refund-cancel" checked={cancel} onCheckedChange={(v) => setCancel(v === true)} disabled={busy} data-testid="refund-cancel" />
            <Label htmlFor="refund-cancel">{o.cancelAfterRefund}</Label>
          </div>
        )}
        {error && (
          <div data-testid="refund-error">
            <Alert tone="danger">{error}</Alert>
          </div>
        )}
        {refusal && (
          <div data-testid="refund-refusal">
            <Alert tone="warning">{refusal}</Alert>
          </div>
        )}
        {!canRefund && <p className="text-body-sm text-fg-muted">{o.refundNeedsPin}</p>}
        {shiftClosed && <ShiftClosedNotice text={o.refundShiftHint} />}
        <DialogFooter>
          <Button variant="secondary" disabled={busy} onClick={props.onClose} data-testid="refund-keep">
            {o.keepMoney}
          </Button>
          <Button variant="danger" loading={busy} disabled={sent === null || shiftClosed || refusal !== null} onClick={press} data-testid="refund-confirm">
            {o.refund} · {formatAmount(sum, order.currency)}
          </Button>
        </DialogFooter>
        {asking && (
          <ApprovalDialog
            permission="orders.refund"
            orderId={order.id}
            action={live.length > 1 ? o.refundAll(live.length) : o.refundOne}
            deps={props.approvalDeps}
            onClose={() => {
              // An abandoned approval abandons the refund: no error, the dialog stays.
              setAsking(false);
              setBusy(false);
            }}
            onApproved={(grant) => {
              setAsking(false);
              void run({ approvalId: grant.approvalId });
            }}
            onOfflineApproved={(approver) => {
              setAsking(false);
              void run({ approver });
            }}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}

export interface CancelDialogProps {
  order: OrderView | null;
  onClose: () => void;
  onConfirm: (reason: string) => void;
}

export function CancelDialog({ order, onClose, onConfirm }: CancelDialogProps) {
  const t = useTexts();
  const o = t.orders;
  const [reason, setReason] = useState<CancelReason | null>(null);
  const [typed, setTyped] = useState('');
  const id = order?.id ?? null;
  useEffect(() => {
    setReason(null);
    setTyped('');
  }, [id]);
  if (!order) return null;
  const sent = cancelReasonText(reason, typed);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="cancel-dialog">
        <DialogHeader>
          <DialogTitle>{o.cancelTitle(String(order.number))}</DialogTitle>
          <DialogDescription>{o.cancelText}</DialogDescription>
        </DialogHeader>
        <ReasonChoice label={o.cancelReasonLabel} codes={CANCEL_REASONS} labelOf={(c) => reasonLabel(t, 'cancelReason', c)} value={reason} onChange={setReason} testid="cancel-reasons" />
        {reason === 'other' && <TypedReason label={o.reason} value={typed} limit={TEXT_LIMITS.cancel} onChange={setTyped} testid="cancel-reason-text" />}
        <DialogFooter>
          <Button variant="secondary" onClick={onClose} data-testid="cancel-keep">
            {o.keep}
          </Button>
          <Button variant="danger" disabled={sent === null} onClick={() => sent !== null && onConfirm(sent)} data-testid="cancel-confirm">
            {o.cancelOrder}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export interface RejectDialogProps {
  open: boolean;
  title: string;
  text: string;
  reasons: readonly RejectReason[];
  onClose: () => void;
  onConfirm: (answer: RejectAnswer) => void;
}

export function RejectDialog({ open, title, text, reasons, onClose, onConfirm }: RejectDialogProps) {
  const t = useTexts();
  const o = t.orders;
  const [reason, setReason] = useState<RejectReason | null>(null);
  const [typed, setTyped] = useState('');
  useEffect(() => {
    setReason(null);
    setTyped('');
  }, [open, title]);
  if (!open) return null;
  return (
    <Dialog open onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="reject-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{text}</DialogDescription>
        </DialogHeader>
        <ReasonChoice label={o.rejectReasonLabel} codes={reasons} labelOf={(c) => reasonLabel(t, 'rejectReason', c)} value={reason} onChange={setReason} testid="reject-reasons" />
        {reason === 'other' && <TypedReason label={o.rejectComment} value={typed} limit={TEXT_LIMITS.reject} onChange={setTyped} testid="reject-comment" />}
        <DialogFooter>
          <Button variant="secondary" onClick={onClose} data-testid="reject-keep">
            {o.keepWaiting}
          </Button>
          <Button variant="danger" disabled={reason === null} onClick={() => reason !== null && onConfirm(rejectAnswer(reason, typed))} data-testid="reject-confirm">
            {o.rejectOrder}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
