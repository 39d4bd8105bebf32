// orderExits: the ways out of an order's normal flow as the feed, the awaiting overlay and the
// history run them: a refund (its dialog does the request), a cancellation and a rejection, each
// with its dialog, a colleague's approval where the member lacks the grant, and the request.
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { texts } from '../i18n';
import { useApp } from '../app/provider';
import { showToast } from '../kit';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import { ApprovalDialog, cancelRule, type ApprovalDeps, type Member, type OrderView, type TillOps } from '../orders';
import { useShellNative } from '../shell/native-context';
import { CancelDialog, RefundDialog, RejectDialog } from './dialogs';
import { rejectReasons, type RejectAnswer } from './reasons';
import type { RequestKeys } from './request-keys';
import { isUnauthorized } from './rules';

/** The approval dialog's needs, from the frame: the server's approvers, the stored passes. */
export function useApprovalDeps(): ApprovalDeps {
  const app = useApp();
  const { api: native } = useShellNative();
  const server = app.api as unknown as { approvers(p: string): Promise<{ membershipId: string; name: string }[]>; approve(b: unknown): Promise<unknown> } | null;
  const tillOps = app.tillOps as TillOps | null;
  return useMemo(
    () => ({
      server: server ? { approvers: (p: string) => server.approvers(p), approve: (b: Record<string, unknown>) => server.approve(b) } : null,
      queueing: () => tillOps?.queueing() ?? false,
      me: app.session?.membershipId ?? null,
      locationId: app.session?.locationId ?? null,
      passList: () => native.passList(),
      passOpen: (m: string, pin: string, device: string) => native.passOpen(m, pin, device),
      passSign: (h: string, text: string) => native.passSign(h, text),
      passRelease: (h: string) => native.passRelease(h),
      deviceId: () => app.cache.getMeta('device_id').catch(() => null),
    }),
    [server, tillOps, app.session, app.cache, native],
  );
}

/** The danger toast of a failed status change or rejection. */
export function exitFailureText(e: unknown, reject: boolean): string {
  const o = texts().orders;
  if (e instanceof NetworkError) return o.noConnection;
  if (e instanceof HttpError && e.status === 409 && reject) {
    const code = (e.body as { code?: unknown } | null)?.code;
    if (code === 'already_cancelled') return o.alreadyCancelled;
    if (code === 'already_accepted') return o.alreadyAccepted;
  }
  if (e instanceof HttpError && e.status === 403) return o.noRight;
  return e instanceof Error ? e.message : String(e);
}

export interface OrderExitsOptions {
  keys: RequestKeys;
  // The changed order, for the host to replace its copy.
  onOrder: (order: OrderView) => void;
  // A 409 on a rejection: the host reloads its list.
  onConflict?: () => void;
}

type Asking =
  | { kind: 'cancel'; order: OrderView; reason: string }
  | { kind: 'reject'; order: OrderView; answer: RejectAnswer };

export interface OrderExits {
  refund: (order: OrderView, cancelAfter: boolean) => void;
  cancel: (order: OrderView) => void;
  reject: (order: OrderView) => void;
  element: ReactNode;
}

export function useOrderExits(o: OrderExitsOptions): OrderExits {
  const app = useApp();
  const deps = useApprovalDeps();
  const tillOps = app.tillOps as TillOps | null;
  const api = app.api as unknown as { rejectOrder(id: string, body: unknown, approvalId?: string | null): Promise<{ order: OrderView; changed?: boolean }> } | null;
  const [refunding, setRefunding] = useState<{ order: OrderView; cancelAfter: boolean } | null>(null);
  const [cancelling, setCancelling] = useState<OrderView | null>(null);
  const [rejecting, setRejecting] = useState<OrderView | null>(null);
  const [asking, setAsking] = useState<Asking | null>(null);
  const latest = useRef(o);
  latest.current = o;
  const location = (order: OrderView) => order.locationId ?? app.session?.locationId;
  const sessionGone = () => app.endSession(texts().payment.sessionEnded);
  const failed = (order: OrderView, e: unknown, reject: boolean) => {
    if (isUnauthorized(e)) return sessionGone();
    showToast({ tone: 'danger', title: texts().orders.orderError(String(order.number), exitFailureText(e, reject)) });
    if (reject && e instanceof HttpError && e.status === 409) latest.current.onConflict?.();
  };

  const changeStatus = async (order: OrderView, reason: string, approval: { approvalId?: string; approver?: Member } = {}) => {
    try {
      if (!tillOps) throw new OfflineError();
      const a = await tillOps.changeStatus(order, 'cancelled', reason, approval);
      latest.current.onOrder(a.order);
    } catch (e) {
      failed(order, e, false);
    }
  };

  const sendReject = async (order: OrderView, answer: RejectAnswer, approvalId?: string) => {
    const o2 = texts().orders;
    try {
      // A rejection goes to the server only: the guest must get the answer now. Operations
      // waiting to be sent do not hold it back (the read layer refuses it only offline or in a
      // local session), so the aggregator's deadline is not missed behind a backlog.
      if (!api) throw new OfflineError(o2.noConnection);
      const a = await api.rejectOrder(order.id, answer, approvalId ?? null);
      latest.current.onOrder(a.order);
      const changed = a.changed !== false;
      showToast({ tone: changed ? 'success' : 'info', title: changed ? o2.rejected(String(order.number)) : o2.rejectedBefore(String(order.number)) });
    } catch (e) {
      failed(order, e, true);
    }
  };

  const t = texts().orders;
  const element = (
    <>
      <RefundDialog
        target={refunding}
        keys={o.keys}
        canCancel={refunding ? app.can('orders.cancel', location(refunding.order)) : false}
        canRefund={refunding ? app.can('orders.refund', location(refunding.order)) : false}
        approvalDeps={deps}
        onClose={() => setRefunding(null)}
        onDone={(order) => {
          setRefunding(null);
          latest.current.onOrder(order);
        }}
        onSessionGone={sessionGone}
      />
      <CancelDialog
        order={cancelling}
        onClose={() => setCancelling(null)}
        onConfirm={(reason) => {
          const order = cancelling!;
          setCancelling(null);
          if (cancelRule(app.can, location(order)) === 'own') void changeStatus(order, reason);
          else setAsking({ kind: 'cancel', order, reason });
        }}
      />
      <RejectDialog
        open={rejecting !== null}
        title={rejecting ? t.rejectTitle(String(rejecting.number)) : ''}
        text={t.rejectText}
        reasons={rejectReasons(!!rejecting?.external)}
        onClose={() => setRejecting(null)}
        onConfirm={(answer) => {
          const order = rejecting!;
          setRejecting(null);
          if (app.can('orders.cancel', location(order))) void sendReject(order, answer);
          else setAsking({ kind: 'reject', order, answer });
        }}
      />
      {asking && (
        <ApprovalDialog
          permission="orders.cancel"
          orderId={asking.order.id}
          action={asking.kind === 'cancel' ? t.cancelAction(String(asking.order.number)) : t.rejectAction(String(asking.order.number))}
          deps={deps}
          onClose={() => setAsking(null)}
          onApproved={(grant) => {
            const a = asking;
            setAsking(null);
            if (a.kind === 'cancel') void changeStatus(a.order, a.reason, { approvalId: grant.approvalId });
            else void sendReject(a.order, a.answer, grant.approvalId);
          }}
          // An offline approver may sign a cancellation; a rejection needs the server.
          onOfflineApproved={
            asking.kind === 'cancel'
              ? (approver) => {
                  const a = asking;
                  setAsking(null);
                  void changeStatus(a.order, a.reason, { approver });
                }
              : undefined
          }
        />
      )}
    </>
  );

  return {
    refund: (order, cancelAfter) => setRefunding({ order, cancelAfter }),
    cancel: (order) => setCancelling(order),
    reject: (order) => setRejecting(order),
    element,
  };
}
