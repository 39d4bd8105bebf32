// The guests' panel of one table: its calls (with "Несу" or "Иду"), the precheck suggestion after
// a bill call, and its requests as cards (accept or reject). One action at a time; a failure shows
// the action's text and the owner reloads; an answer that changed nothing says a colleague was
// faster. The table screen shows it above the bill; the floor's alerts dialog for a free table.
// AlertsDialog is that dialog.
import { useState } from 'react';
import { useTexts } from '../i18n';
import { useClock } from '../app/clock';
import { ALERT_SIGNS, Alert, Badge, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Money, Tooltip, showToast } from '../kit';
import { acceptErrorText } from '../counter/outcomes';
import type { TableOrder } from '../tables/records';
import { RejectDialog } from '../payments/dialogs';
import type { RejectReason } from '../payments/reasons';
import type { RequestService } from './backend';
import { portions, type AlertChange, type TableAlerts, type TableCall, type TableRequest } from './records';
import { callAge } from './rules';

const REJECT_REASONS: RejectReason[] = ['no_item', 'too_busy', 'other'];

export interface GuestPanelProps {
  tableName: string;
  currency: string;
  // The table's requests and calls, sorted by creation time.
  alerts: TableAlerts;
  service: Pick<RequestService, 'acceptRequest' | 'rejectRequest' | 'handleCall'>;
  can: (grant: string) => boolean;
  blocked: string | null;
  now: number;
  onChange: (change: AlertChange | null) => void;
  onAccepted?: (order: TableOrder | null) => void;
  onPrecheck?: () => void;
  precheckDisabled?: boolean;
}

// The signs of a call's kind and of the block note.
function Sign({ d }: { d: string }) {
  return (
    <svg viewBox="0 0 24 24" className="mr-inline-xs inline size-icon-sm align-[-0.15em]" fill="none" aria-hidden="true">
      <path d={d} stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
const LOCK_SIGN = 'M7 11V8a5 5 0 0 1 10 0v3M5 11h14v10H5z';

function Guarded({ block, children }: { block: string | null; children: React.ReactNode }) {
  if (!block) return <>{children}</>;
  return (
    <Tooltip content={block}>
      <span tabIndex={0} title={block} className="inline-flex">
        {children}
      </span>
    </Tooltip>
  );
}

export function GuestPanel(p: GuestPanelProps) {
  const t = useTexts();
  const clock = useClock();
  const tb = t.tables;
  const [busy, setBusy] = useState<string | null>(null);
  const [rejecting, setRejecting] = useState<TableRequest | null>(null);
  const [suggest, setSuggest] = useState(false);
  const canAccept = p.can('orders.create');
  const canReject = p.can('orders.create') || p.can('orders.cancel');
  const canAnswer = p.can('orders.create') || p.can('orders.set_status');

  const run = async (key: string, action: () => Promise<void>, request?: TableRequest) => {
    if (busy !== null) return;
    setBusy(key);
    try {
      await action();
    } catch (e) {
      showToast({ tone: 'danger', title: acceptErrorText(e, request ? { items: request.lines } : null) });
      p.onChange(null);
    } finally {
      setBusy(null);
    }
  };
  const accept = (r: TableRequest) =>
    run(
      `accept:${r.id}`,
      async () => {
        const a = await p.service.acceptRequest(r.id);
        showToast(a.changed ? { tone: 'success', title: tb.accepted(p.tableName) } : { tone: 'info', title: tb.acceptedByOther });
        p.onChange({ request: a.request });
        p.onAccepted?.(a.order);
      },
      r,
    );
  const reject = (r: TableRequest, answer: { reason: string; comment?: string }) =>
    run(
      `reject:${r.id}`,
      async () => {
        const a = await p.service.rejectRequest(r.id, answer);
        showToast(a.changed ? { tone: 'success', title: tb.rejected(p.tableName) } : { tone: 'info', title: tb.rejectedBefore });
        p.onChange({ request: a.request });
      },
      r,
    );
  const answer = (c: TableCall) =>
    run(`call:${c.id}`, async () => {
      const a = await p.service.handleCall(c.id);
      if (a.changed) {
        showToast({ tone: 'success', title: c.kind === 'bill' ? tb.bringingDone(p.tableName) : tb.goingDone(p.tableName) });
        if (c.kind === 'bill' && p.onPrecheck) setSuggest(true);
      } else showToast({ tone: 'info', title: tb.handledByOther });
      p.onChange({ call: a.call });
    });

  if (p.alerts.requests.length === 0 && p.alerts.calls.length === 0 && !suggest) return null;
  return (
    <section data-slot="guest-panel" className="flex flex-col gap-stack-sm">
      {p.alerts.calls.map((c) => (
        <div key={c.id} data-slot="guest-call" className="flex flex-wrap items-center justify-between gap-inline-sm rounded-surface border border-line-warning bg-warning-soft p-card">
          <p className="text-label">
            <Sign d={ALERT_SIGNS[c.kind]} />
            <span className="font-semibold">{c.kind === 'bill' ? tb.marker.bill : tb.marker.waiter}</span>
            <span className="text-fg-muted"> · {callAge(c.createdAt, p.now)}</span>
          </p>
          {canAnswer && (
            <Guarded block={p.blocked}>
              <Button size="sm" loading={busy === `call:${c.id}`} disabled={!!p.blocked || (busy !== null && busy !== `call:${c.id}`)} onClick={() => void answer(c)}>
                {c.kind === 'bill' ? tb.bringing : tb.going}
              </Button>
            </Guarded>
          )}
        </div>
      ))}
      {suggest && (
        <Alert
          tone="info"
          title={tb.precheckNext}
          actions={
            <>
              <Button
                size="sm"
                disabled={p.precheckDisabled}
                onClick={() => {
                  setSuggest(false);
                  p.onPrecheck?.();
                }}
              >
                {t.hall.precheck}
              </Button>
              <Button size="sm" variant="ghost" aria-label={tb.close} onClick={() => setSuggest(false)}>
                {tb.close}
              </Button>
            </>
          }
        />
      )}
      {p.alerts.requests.map((r) => {
        const mine = (k: string) => busy === `${k}:${r.id}`;
        const portionsText = tb.requestSummary(portions(r));
        return (
          <section key={r.id} aria-label={tb.requestTitle} data-slot="guest-request" className="flex flex-col gap-stack-sm rounded-surface border border-accent bg-surface-raised p-card">
            <header className="flex flex-wrap items-baseline justify-between gap-inline-sm">
              <h3 className="text-label font-semibold">
                {tb.requestTitle} · {portionsText}
              </h3>
              <Money amount={r.total} currency={p.currency} className="text-label font-semibold" />
            </header>
            <div className="flex flex-wrap gap-inline-xs">
              {canAccept && (
                <Guarded block={p.blocked}>
                  <Button size="sm" loading={mine('accept')} disabled={!!p.blocked || (busy !== null && !busy.endsWith(r.id))} onClick={() => void accept(r)}>
                    {tb.accept}
                  </Button>
                </Guarded>
              )}
              {canReject && (
                <Guarded block={p.blocked}>
                  <Button size="sm" variant="secondary" loading={mine('reject')} disabled={!!p.blocked || busy !== null} onClick={() => setRejecting(r)}>
                    {tb.reject}
                  </Button>
                </Guarded>
              )}
            </div>
            <p className="flex flex-wrap items-center gap-inline-sm text-caption text-fg-muted">
              <Badge tone="info">{tb.fromQr}</Badge>
              {clock.time(r.createdAt)}
              {r.guestCount ? <span>{tb.guests(r.guestCount)}</span> : null}
            </p>
            <ul className="flex flex-col gap-stack-xs text-body-sm">
              {r.lines.map((l, i) => (
                <li key={i} className="flex items-start justify-between gap-inline-sm">
                  <span className="min-w-0">
                    <span className="block">{`${l.qty} × ${l.name}`}</span>
                    {l.modifiers.length > 0 && (
                      <span className="block text-caption text-fg-muted">{l.modifiers.map((m) => (m.qty > 1 ? `${m.name} ×${m.qty}` : m.name)).join(', ')}</span>
                    )}
                    {l.comment && <span className="block text-caption text-fg-warning">! {l.comment}</span>}
                  </span>
                  <Money amount={l.total} currency={p.currency} />
                </li>
              ))}
            </ul>
            {r.comment && <p className="whitespace-pre-wrap rounded-control bg-warning-soft p-stack-sm text-body-sm">{r.comment}</p>}
            <p className="text-caption text-fg-muted">{tb.notInCheck}</p>
          </section>
        );
      })}
      {p.blocked && (
        <p className="text-caption text-fg-muted">
          <Sign d={LOCK_SIGN} />
          {p.blocked}
        </p>
      )}
      <RejectDialog
        open={rejecting !== null}
        title={rejecting ? tb.rejectTitle(p.tableName) : ''}
        text={tb.rejectText}
        reasons={REJECT_REASONS}
        onClose={() => setRejecting(null)}
        onConfirm={(answer) => {
          const r = rejecting!;
          setRejecting(null);
          void reject(r, answer);
        }}
      />
    </section>
  );
}

export interface AlertsDialogProps extends Omit<GuestPanelProps, 'onPrecheck' | 'precheckDisabled'> {
  open: boolean;
  onClose: () => void;
  // Opens the table with a guest count (the floor asks for it).
  onOpenTable: () => void;
}

/** A free table with alerts, opened from the floor: the panel, "Закрыть" and "Открыть стол". */
export function AlertsDialog({ open, onClose, onOpenTable, ...panel }: AlertsDialogProps) {
  const t = useTexts();
  const tb = t.tables;
  const disabled = !!panel.blocked || !panel.can('orders.create');
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-slot="alerts-dialog">
        <DialogHeader>
          <DialogTitle>{tb.freeTitle(panel.tableName)}</DialogTitle>
          <DialogDescription>{tb.freeText}</DialogDescription>
        </DialogHeader>
        <div className="max-h-[55vh] overflow-y-auto">
          <GuestPanel {...panel} />
        </div>
        <DialogFooter>
          <Button variant="secondary" onClick={onClose}>
            {tb.close}
          </Button>
          <Guarded block={panel.blocked}>
            <Button disabled={disabled} onClick={onOpenTable}>
              {t.hall.openTable}
            </Button>
          </Guarded>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
