// Widgets that read the same on every order screen: order status, kitchen and payment status,
// payment amounts, menu item tile and order summary.
import { useState, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { Button } from './button';
import { Badge, EmptyState } from './controls';
import { QuantityStepper } from './inputs';
import { useKitTexts } from './kit-texts';
import { Money } from './money';

export type OrderStatus = 'new' | 'accepted' | 'cooking' | 'ready' | 'on_the_way' | 'delivered' | 'picked_up' | 'cancelled';

const STATUS_LOOK: Record<OrderStatus, string> = {
  new: 'bg-status-new-bg text-status-new-fg',
  accepted: 'bg-status-accepted-bg text-status-accepted-fg',
  cooking: 'bg-status-cooking-bg text-status-cooking-fg',
  ready: 'bg-status-ready-bg text-status-ready-fg',
  on_the_way: 'bg-status-on-the-way-bg text-status-on-the-way-fg',
  delivered: 'bg-status-done-bg text-status-done-fg',
  picked_up: 'bg-status-done-bg text-status-done-fg',
  cancelled: 'bg-status-cancelled-bg text-status-cancelled-fg',
};

export function OrderStatusBadge({ status, className }: { status: OrderStatus; className?: string }) {
  const texts = useKitTexts();
  return (
    <span
      data-slot="order-status"
      data-status={status}
      className={cn('inline-flex h-badge items-center gap-inline-xs whitespace-nowrap rounded-pill px-badge-x text-caption font-semibold', STATUS_LOOK[status], className)}
    >
      <span className="size-2 rounded-pill bg-current" aria-hidden="true" />
      {texts.orderStatus[status]}
    </span>
  );
}

export interface KitchenState {
  status: 'pending' | 'printed' | 'screen' | 'failed';
  printedBy?: string;
  reason?: string;
  message?: string;
}

export function KitchenStatus({ state }: { state: KitchenState }) {
  const t = useKitTexts().kitchen;
  switch (state.status) {
    case 'pending':
      return <Badge data-slot="kitchen-status" tone="warning">{t.sending}</Badge>;
    case 'printed':
      return <Badge data-slot="kitchen-status" tone="success">{state.printedBy ? t.printedBy(state.printedBy) : t.printed}</Badge>;
    case 'screen':
      return <Badge data-slot="kitchen-status" tone="neutral">{t.screen}</Badge>;
    default: {
      const reason = (state.reason && t.reasons[state.reason]) || t.unknownReason;
      return (
        <Badge data-slot="kitchen-status" tone="danger">
          {`${t.failed}: ${reason}${state.message ? `. ${state.message}` : ''}`}
        </Badge>
      );
    }
  }
}

export interface PaymentState {
  status: 'unpaid' | 'partial' | 'paid' | 'refunded';
  due?: number;
  currency?: string;
  methodLabel?: string;
}

export function PaymentStatus({ state }: { state: PaymentState }) {
  const t = useKitTexts().payment;
  if (state.status === 'unpaid') return <Badge data-slot="payment-status" tone="warning">{t.unpaid}</Badge>;
  if (state.status === 'refunded') return <Badge data-slot="payment-status" tone="neutral">{t.refunded}</Badge>;
  if (state.status === 'partial') {
    return (
      <Badge data-slot="payment-status" tone="warning">
        {t.partial} · {t.left} <Money amount={state.due ?? 0} currency={state.currency} />
      </Badge>
    );
  }
  return (
    <Badge data-slot="payment-status" tone="success">
      {t.paid}
      {state.methodLabel ? ` · ${state.methodLabel}` : ''}
    </Badge>
  );
}

export type AmountRow = { key: 'orderTotal' | 'alreadyPaid' | 'due' | 'received' | 'amount' | 'change' | 'leftToPay'; value: number | null };

/** The rows of the payment amounts panel. */
export function paymentAmountRows(input: { due: number; total: number; paid?: number; received: number | null; cash: boolean }): AmountRow[] {
  const rows: AmountRow[] = [];
  const paid = input.paid ?? 0;
  if (paid > 0) rows.push({ key: 'orderTotal', value: input.total }, { key: 'alreadyPaid', value: paid });
  rows.push({ key: 'due', value: input.due });
  rows.push({ key: input.cash ? 'received' : 'amount', value: input.received });
  if (input.received !== null) {
    if (input.cash && input.received >= input.due) rows.push({ key: 'change', value: Math.max(0, input.received - input.due) });
    else if (input.due - input.received > 0) rows.push({ key: 'leftToPay', value: input.due - input.received });
  }
  return rows;
}

export function PaymentAmounts(props: { due: number; total: number; paid?: number; received: number | null; cash: boolean; currency?: string }) {
  const t = useKitTexts().payment;
  const rows = paymentAmountRows(props);
  return (
    <dl data-slot="payment-amounts" className="flex flex-col gap-stack-sm">
      {rows.map((row) => (
        <div key={row.key} data-row={row.key} className="flex items-baseline justify-between gap-inline-md">
          <dt className={cn('text-body text-fg-muted', row.key === 'due' && 'text-label font-semibold text-fg')}>{t[row.key]}</dt>
          <dd>
            {row.value === null ? (
              <span className="text-title">—</span>
            ) : (
              <Money
                amount={row.value}
                currency={props.currency}
                size={row.key === 'due' ? 'figure' : row.key === 'change' ? 'title' : 'body'}
                className={row.key === 'change' ? 'text-fg-success' : undefined}
              />
            )}
          </dd>
        </div>
      ))}
    </dl>
  );
}

type EdgeTone = 'neutral' | 'accent' | 'success' | 'warning' | 'info';
const EDGE: Record<EdgeTone, string> = {
  neutral: 'border-l-line',
  accent: 'border-l-accent',
  success: 'border-l-success',
  warning: 'border-l-warning',
  info: 'border-l-info',
};

export interface MenuItemTileProps {
  name: string;
  price: number;
  currency?: string;
  quantity?: number;
  available?: boolean;
  unavailableLabel?: string | null;
  photo?: string | null;
  hint?: ReactNode;
  tone?: EdgeTone;
  onSelect?: () => void;
}

export function menuItemAccessibleName(name: string, quantity: number, available: boolean, unavailableLabel: string | null, inOrder: (n: number) => string): string {
  let label = name;
  if (quantity > 0) label += `, ${inOrder(quantity)}`;
  if (!available && unavailableLabel !== null) label += `, ${unavailableLabel}`;
  return label;
}

export function MenuItemTile({ name, price, currency = 'KZT', quantity = 0, available = true, unavailableLabel, photo, hint, tone = 'neutral', onSelect }: MenuItemTileProps) {
  const texts = useKitTexts();
  const stop = unavailableLabel === undefined ? texts.menuItem.stop : unavailableLabel;
  const [failedPhoto, setFailedPhoto] = useState<string | null>(null);
  const showPhoto = !!photo && failedPhoto !== photo;
  const badge = !available && stop !== null ? <Badge data-slot="menu-item-stop" tone="danger">{stop}</Badge> : null;
  return (
    <button
      type="button"
      data-slot="menu-item-tile"
      disabled={!available}
      aria-label={menuItemAccessibleName(name, quantity, available, stop, texts.menuItem.inOrder)}
      onClick={onSelect}
      className={cn(
        'relative flex min-h-tile-h min-w-tile-w flex-col overflow-hidden rounded-surface border border-l-strong border-line bg-surface text-left text-fg hover:bg-hover-subtle active:bg-pressed focus-visible:focus-ring disabled:disabled-look',
        EDGE[tone],
        quantity > 0 && 'selected-ring border-indicator',
      )}
    >
      {showPhoto && (
        <span className="relative block h-tile-h w-full shrink-0">
          <img data-slot="menu-item-photo" src={photo} alt="" loading="lazy" draggable={false} onError={() => setFailedPhoto(photo)} className="absolute inset-0 size-full object-cover" />
          {badge && <span className="absolute left-stack-xs top-stack-xs">{badge}</span>}
        </span>
      )}
      <span className={cn('flex flex-1 flex-col justify-between gap-stack-xs', showPhoto ? 'px-card py-stack-sm' : 'p-card')}>
        <span className="flex flex-col gap-stack-xs">
          <span className={cn('text-label font-semibold', showPhoto ? 'line-clamp-2' : 'line-clamp-3')}>{name}</span>
          {hint && <span data-slot="menu-item-hint" className="text-caption text-fg-muted">{hint}</span>}
        </span>
        <span className="flex flex-wrap items-center justify-between gap-inline-xs">
          <Money amount={price} currency={currency} className="text-label font-semibold" />
          {!showPhoto && badge}
        </span>
      </span>
      {quantity > 0 && (
        <span aria-hidden="true" className="absolute right-stack-xs top-stack-xs inline-flex h-badge min-w-badge items-center justify-center rounded-pill bg-accent px-badge-x text-caption font-bold text-fg-on-accent">
          {quantity}
        </span>
      )}
    </button>
  );
}

export interface SummaryLine {
  id: string;
  name: string;
  note?: string;
  qty: number;
  unitPrice: number;
  total?: number;
}

export interface SummaryTotals {
  subtotal: number;
  total: number;
  deliveryFee?: number;
  serviceCharge?: { percent: number; amount: number };
}

/** Totals counted on the page when none are given: subtotal of unit price × quantity, total at
 * least 0 after discount and service fee. */
export function localTotals(lines: readonly SummaryLine[], discount = 0, serviceFee = 0): SummaryTotals {
  const subtotal = lines.reduce((sum, l) => sum + l.unitPrice * l.qty, 0);
  return { subtotal, total: Math.max(0, subtotal - discount + serviceFee) };
}

/** The unit price a line shows: its total over its quantity, rounded, when it has a total and a
 * quantity; a line of quantity 0 shows its own unit price. */
export function lineUnitPrice(line: SummaryLine): number {
  if (line.total !== undefined && line.qty !== 0) return Math.round(line.total / line.qty);
  return line.unitPrice;
}

/** A line's amount: its own total, else unit price × quantity when the totals are local. */
export function lineAmount(line: SummaryLine, local: boolean): number | null {
  if (line.total !== undefined) return line.total;
  return local ? line.unitPrice * line.qty : null;
}

export function OrderSummary({
  lines,
  currency = 'KZT',
  discount = 0,
  serviceFee = 0,
  totals,
  totalsPlaceholder,
  after,
  onQuantityChange,
  onRemove,
  footer,
  title,
  hideTitle = false,
  emptyDescription,
}: {
  lines: SummaryLine[];
  currency?: string;
  discount?: number;
  serviceFee?: number;
  totals?: SummaryTotals | null;
  totalsPlaceholder?: ReactNode;
  after?: ReactNode;
  onQuantityChange?: (id: string, qty: number) => void;
  onRemove?: (id: string) => void;
  footer?: ReactNode;
  title?: ReactNode;
  hideTitle?: boolean;
  emptyDescription?: ReactNode;
}) {
  const t = useKitTexts().orderSummary;
  const local = totals === undefined;
  const shown = totals === undefined ? localTotals(lines, discount, serviceFee) : totals;
  return (
    <section data-slot="order-summary" className="flex flex-col gap-stack-md">
      {!hideTitle && <h2 className="text-title font-semibold">{title ?? t.title}</h2>}
      {lines.length === 0 ? (
        <EmptyState title={t.empty} description={emptyDescription ?? t.emptyHint} />
      ) : (
        <ul className="flex flex-col divide-y divide-line">
          {lines.map((line) => {
            const amount = lineAmount(line, local);
            const remove = onRemove && (
              <Button type="button" variant="ghost" size="sm" aria-label={`${t.remove}: ${line.name}`} onClick={() => onRemove(line.id)} className="-my-1 h-hit text-fg-muted">
                {t.remove}
              </Button>
            );
            return (
              <li key={line.id} data-line={line.id} className="flex flex-col gap-stack-xs py-stack-sm">
                <div className="flex items-start gap-inline-sm">
                  <div className="min-w-0 flex-1">
                    <p className="text-label font-medium">{line.name}</p>
                    {line.note && <p className="text-caption text-fg-muted">{line.note}</p>}
                    {!onQuantityChange && (
                      <p data-slot="line-quantity" className="text-caption text-fg-muted">
                        {line.qty} × <Money amount={lineUnitPrice(line)} currency={currency} />
                      </p>
                    )}
                  </div>
                  {amount !== null && <Money amount={amount} currency={currency} className="text-label font-semibold" />}
                  {!onQuantityChange && remove}
                </div>
                {/* The stepper's row has room beside it for the remove button, which keeps the name's row one text line high. */}
                {onQuantityChange && (
                  <div className="flex items-center justify-between gap-inline-sm">
                    <QuantityStepper value={line.qty} min={0} onChange={(q) => onQuantityChange(line.id, q)} label={`${t.quantity}: ${line.name}`} />
                    {remove}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {after}
      {shown === null ? (
        totalsPlaceholder
      ) : (
        <dl data-slot="order-totals" className="flex flex-col gap-stack-xs border-t border-line pt-stack-sm">
          <Row label={t.subtotal} name="subtotal"><Money amount={shown.subtotal} currency={currency} /></Row>
          {(shown.deliveryFee ?? 0) > 0 && <Row label={t.delivery} name="delivery"><Money amount={shown.deliveryFee ?? 0} currency={currency} /></Row>}
          {discount > 0 && <Row label={t.discount} name="discount"><Money amount={-discount} currency={currency} className="text-fg-success" /></Row>}
          {(shown.serviceCharge?.amount ?? 0) > 0 && (
            <Row label={`${t.service} ${new Intl.NumberFormat('ru-RU').format(shown.serviceCharge?.percent ?? 0)} %`} name="service-charge">
              <Money amount={shown.serviceCharge?.amount ?? 0} currency={currency} />
            </Row>
          )}
          {serviceFee > 0 && <Row label={t.service} name="service"><Money amount={serviceFee} currency={currency} /></Row>}
          <Row label={t.total} name="total" strong><Money amount={shown.total} currency={currency} size="figure" /></Row>
        </dl>
      )}
      {footer}
    </section>
  );
}

function Row({ label, name, strong, children }: { label: ReactNode; name: string; strong?: boolean; children: ReactNode }) {
  return (
    <div data-row={name} className="flex items-baseline justify-between gap-inline-md">
      <dt className={cn('text-body', strong ? 'font-semibold text-fg' : 'text-fg-muted')}>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}
