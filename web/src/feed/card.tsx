// OrderCard: one order of any kind with what staff need to act on it (number and time, status,
// where it came from and how it leaves, the guest, the aggregator's warnings, the address, the
// lines, the kitchen and payment state, the buttons). The host decides which buttons exist and
// what they do; the card holds no state. SourceBadge and FulfilmentBadge are also the awaiting
// cards' and the accept window's.
import type { ReactNode } from 'react';
import { useTexts } from '../i18n';
import { Badge, Button, Card, KitchenStatus, Money, OrderStatusBadge, PaymentStatus, Tooltip } from '../kit';
import { cn } from '../lib/cn';
import { useAppOptional } from '../app/provider';
import { useClock } from '../app/clock';
import { PendingDot, StationBadges } from '../orders/kitchen-widgets';
import { liveLines, type OrderView } from '../orders/records';
import { addressLines, cancelOnlyVia, fulfilmentKind, fulfilmentLabel, kitchenLine, madeOnPhone, modifierText, paymentLine, showsAddress, sourceText, warningTexts } from './card-rules';
import { isAggregator, isAwaiting } from './records';
import type { CardAction } from './rules';

function Icon({ d }: { d: string }) {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm shrink-0" fill="none" aria-hidden="true">
      <path d={d} stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const SOURCE_ICON: Record<string, string> = {
  pos: 'M4 7h16v10H4zM8 17v3h8v-3',
  staff: 'M4 5h16v11H4zM9 20h6',
  storefront: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c3 3 3 15 0 18',
  agent: 'M5 6h14v9H9l-4 3z',
  aggregator: 'M5 8h14l-1 11H6zM9 8V6a3 3 0 0 1 6 0v2',
};
const TYPE_ICON: Record<string, string> = {
  delivery: 'M3 7h11v8H3zM14 10h4l3 3v2h-7M7 18a1.5 1.5 0 1 0 0-.01M17 18a1.5 1.5 0 1 0 0-.01',
  pickup: 'M6 8h12l-1 12H7zM9 8V6a3 3 0 0 1 6 0v2',
  dine_in: 'M7 3v8M5 3v4a2 2 0 0 0 4 0V3M7 11v10M16 3c-2 2-2 7 0 8v10',
};

export function SourceBadge({ order }: { order: OrderView }) {
  const t = useTexts().orders.card;
  return (
    <span className="inline-flex min-w-0 flex-wrap items-center gap-inline-xs">
      <Badge tone="neutral" title={t.sourceLabel} data-slot="source-badge" className="min-w-0">
        <Icon d={SOURCE_ICON[order.source] ?? SOURCE_ICON.pos!} />
        <span className="truncate">{sourceText(order)}</span>
      </Badge>
      {madeOnPhone(order) && (
        <Badge tone="info" title={t.fromPhoneTitle}>
          {t.fromPhone}
        </Badge>
      )}
    </span>
  );
}

export function FulfilmentBadge({ order }: { order: OrderView }) {
  return (
    <Badge tone="neutral" data-slot="fulfilment-badge">
      <Icon d={TYPE_ICON[fulfilmentKind(order)] ?? TYPE_ICON.pickup!} />
      {fulfilmentLabel(order)}
    </Badge>
  );
}

/** A button that, while `block` is set, is disabled and explains why on hover or focus. */
function Guarded({ block, children }: { block: string | null | undefined; children: ReactNode }) {
  if (!block) return <>{children}</>;
  return (
    <Tooltip content={block}>
      <span tabIndex={0} title={block} className="inline-flex">
        {children}
      </span>
    </Tooltip>
  );
}

export interface OrderCardProps {
  order: OrderView;
  actions: readonly CardAction[];
  fresh?: boolean;
  busy?: boolean;
  printing?: boolean;
  receiptPrinting?: boolean;
  onAction: (action: CardAction) => void;
  onPrint: () => void;
  onPay?: () => void;
  onReceipt?: () => void;
  onRefund?: () => void;
  writeBlocked?: string | null;
  refundBlocked?: string | null;
}

export function OrderCard(p: OrderCardProps) {
  const t = useTexts();
  const c = t.orders.card;
  const app = useAppOptional();
  const o = p.order;
  const awaiting = isAwaiting(o);
  const aggregator = isAggregator(o);
  const kitchen = kitchenLine(o);
  const payment = paymentLine(o);
  const address = showsAddress(o) ? addressLines(o) : null;
  const warnings = warningTexts(o);
  const viaSupport = cancelOnlyVia(o);
  const guest = o.guest ? [o.guest.name, o.guest.phone, o.guest.orderNo ? c.nth(o.guest.orderNo) : null].filter((x): x is string => !!x) : [];
  const primary = p.actions.filter((a) => a.primary);
  const others = p.actions.filter((a) => !a.primary);
  const block = p.writeBlocked ?? null;
  const clock = useClock();
  const time = (iso: string) => clock.time(iso, '');
  const kitchenFailed = o.kitchen.status === 'failed';

  return (
    <Card
      data-slot="order-card"
      data-order={o.id}
      data-number={o.number}
      data-awaiting={awaiting ? '' : undefined}
      data-fresh={p.fresh ? '' : undefined}
      className={cn(
        'flex min-w-0 flex-col gap-stack-sm',
        (p.fresh || awaiting) && 'border-accent selected-ring',
        kitchenFailed && 'border-danger',
      )}
    >
      <header className="flex flex-wrap items-start justify-between gap-inline-sm">
        <p className="text-title-sm font-semibold">
          № {o.number} <span className="text-body font-normal text-fg-muted">{time(o.createdAt)}</span>
        </p>
        <span className="flex flex-wrap items-center justify-end gap-inline-xs">
          {awaiting ? (
            <Badge tone="warning">{c.awaiting}</Badge>
          ) : (
            <>
              {p.fresh && <Badge tone="accent">{c.newOrder}</Badge>}
              <OrderStatusBadge status={o.status} />
            </>
          )}
          {o.tillPending === true &&
            (app?.instant ? (
              <PendingDot orderId={o.id} pending />
            ) : (
              <span data-slot="not-sent" className="text-caption font-semibold text-fg-warning">
                {c.notSent}
              </span>
            ))}
        </span>
      </header>

      <div className="flex flex-wrap items-center gap-inline-xs">
        <FulfilmentBadge order={o} />
        {o.table && (
          <span data-slot="order-table" className="text-label font-semibold">
            {t.common.tableNo(o.table.name)}
          </span>
        )}
        <SourceBadge order={o} />
        <span className="text-caption text-fg-muted">{o.scheduledFor ? c.scheduled(time(o.scheduledFor)) : c.asap}</span>
        <Money amount={o.total} currency={o.currency} className="ml-auto text-label font-semibold" />
      </div>

      {guest.length > 0 && <p className="text-body-sm">{guest.join(' · ')}</p>}

      {warnings.length > 0 && (
        <ul data-slot="aggregator-warnings" className="flex flex-col gap-stack-xs rounded-control bg-warning-soft p-stack-sm text-body-sm text-fg-warning">
          {warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}

      {address && (
        <div data-slot="order-address" className="flex flex-col items-start gap-stack-xs text-body-sm">
          <p>{address.details.length ? `${address.text} · ${address.details.join(', ')}` : address.text}</p>
          {address.unchecked && (
            // Under the address, wrapping in a narrow card rather than spilling out of it.
            <Badge tone="warning" className="h-auto min-h-badge max-w-full whitespace-normal py-stack-xs">
              {c.unverified}
            </Badge>
          )}
        </div>
      )}

      <ul data-slot="order-lines" className="flex flex-col gap-stack-xs text-body-sm">
        {liveLines(o.items).map((l) => (
          <li key={l.id}>
            <span className="font-medium">
              {l.qty}× {l.name}
            </span>
            {aggregator && !l.menuItemId && (
              <Badge tone="danger" className="ml-inline-xs">
                {t.orders.aggregator.notInMenu}
              </Badge>
            )}
            {l.modifiers.map((m, i) => (
              <span key={i} className="block pl-inline-md text-fg-muted">
                {modifierText(m)}
              </span>
            ))}
            {l.comment && <span className="block pl-inline-md text-fg-warning">! {l.comment}</span>}
          </li>
        ))}
      </ul>
      {o.comment && <p className="whitespace-pre-wrap rounded-control bg-surface-sunken p-stack-sm text-body-sm">{o.comment}</p>}

      <div className="flex flex-wrap items-center gap-inline-xs">
        {kitchen.kind === 'awaiting' ? (
          <span className="text-caption text-fg-muted">{c.kitchenAfterAccept}</span>
        ) : kitchen.kind === 'stations' ? (
          <StationBadges stations={kitchen.stations} />
        ) : (
          <KitchenStatus state={kitchen.state} />
        )}
        {payment.kind === 'prepaid' ? (
          <Badge tone="success">{payment.text}</Badge>
        ) : (
          <PaymentStatus state={{ status: payment.status, due: payment.due, currency: o.currency, methodLabel: payment.methodLabel ?? undefined }} />
        )}
        {payment.cash && <span className="text-caption font-semibold">{payment.cash}</span>}
      </div>
      {viaSupport && <p className="text-caption text-fg-muted">{viaSupport}</p>}

      <div className="flex flex-wrap gap-inline-xs">
        {p.onPay && (
          <Guarded block={block}>
            <Button size="sm" onClick={p.onPay} disabled={p.busy || !!block}>
              {c.pay}
            </Button>
          </Guarded>
        )}
        {primary.map((a) => (
          <Guarded key={a.status} block={block}>
            <Button size="sm" loading={p.busy} disabled={!!block} data-action={a.kind ?? a.status} onClick={() => p.onAction(a)}>
              {a.label}
            </Button>
          </Guarded>
        ))}
        {!awaiting && (
          <Button size="sm" variant="secondary" loading={p.printing} aria-label={c.printKitchen} onClick={p.onPrint}>
            {c.print}
          </Button>
        )}
        {p.onReceipt && (
          <Button size="sm" variant="secondary" loading={p.receiptPrinting} aria-label={c.printReceipt} onClick={p.onReceipt}>
            {c.receipt}
          </Button>
        )}
        {p.onRefund && (
          <Guarded block={block ?? p.refundBlocked}>
            <Button size="sm" variant="secondary" disabled={p.busy || !!block || !!p.refundBlocked} onClick={p.onRefund}>
              {c.refund}
            </Button>
          </Guarded>
        )}
        {others.map((a) => (
          <Guarded key={a.status} block={block}>
            <Button size="sm" variant={a.kind === 'reject' ? 'secondary' : 'ghost'} disabled={p.busy || !!block} data-action={a.kind ?? a.status} onClick={() => p.onAction(a)}>
              {a.label}
            </Button>
          </Guarded>
        ))}
      </div>
      {p.onRefund && p.refundBlocked && <p className="text-caption text-fg-muted">{p.refundBlocked}</p>}
    </Card>
  );
}

