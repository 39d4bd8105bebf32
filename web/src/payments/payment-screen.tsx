// PaymentScreen: takes money for one order. An existing order gets each payment recorded at once
// through tillOps (online or saved on the till); a new counter order collects its payments here
// and is created together with them in one request, so a lost answer never makes a second order
// or a second payment.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { formatAmount, formatNumber, useTexts, type Dictionary } from '../i18n';
import { useApp, useConnection } from '../app/provider';
import type { PendingPayment } from '../app/wip';
import {
  Alert,
  Badge,
  Button,
  ConfirmDialog,
  Money,
  Numpad,
  OrderSummary,
  PaymentAmounts,
  Spinner,
  Tooltip,
  showToast,
  type SummaryLine,
} from '../kit';
import { cn } from '../lib/cn';
import { NetworkError } from '../native/net-errors';
import type { OrderPayment, OrderView, TillOps } from '../orders';
import { liveLines, refundablePayments } from '../orders/records';
import { perfRecorder, PERF_MARKS } from '../perf';
import { ShiftClosedNotice, isShiftClosedConflict, useShift, useWriteBlockReason } from '../shift';
import type { RequestKeys } from './request-keys';
import {
  EMPTY_ENTRY,
  PAY_METHODS,
  amountRule,
  currencyFactor,
  entryAmount,
  entryFromText,
  kitchenSummary,
  newOrderFigures,
  orderFigures,
  payFailure,
  paymentBody,
  paymentFingerprint,
  quickEntry,
  quickSums,
  receiptText,
  type Entry,
  type KitchenResult,
  type PayMethod,
} from './rules';

export interface PaymentDraft {
  request: Record<string, unknown>;
  quote: {
    currency?: string;
    type?: string;
    lines: Record<string, unknown>[];
    subtotal: number;
    deliveryFee: number;
    total: number;
  };
  key: string;
  zoneName?: string | null;
  local?: boolean;
}

export interface PaymentScreenProps {
  order?: OrderView | null;
  draft?: PaymentDraft | null;
  keys: RequestKeys;
  initialPending?: readonly PendingPayment[] | null;
  onPendingChange?: (pending: PendingPayment[]) => void;
  onDone: () => void;
  onBack: () => void;
  onCreated?: (order: OrderView) => void;
  backLabel?: string;
}

// The server client as this screen reads it: one order, the location's list.
interface OrderReader {
  order(orderId: string): Promise<OrderView>;
  orders(locationId: string): Promise<OrderView[]>;
}
interface OutboxReader {
  view(orderId: string): Promise<OrderView | null>;
  unsentOrders(locationId: string): Promise<OrderView[]>;
}

type Pending = PendingPayment & { method: PayMethod; amount: number; received: number | null; change: number };

const entryText = (entry: Entry, factor: number) =>
  entry.exact !== null ? formatNumber(entry.exact / factor) : entry.digits === '' ? '' : formatNumber(Number(entry.digits));

const moneyOf = (amount: number, currency: string) => formatAmount(amount, currency);

const summaryLines = (lines: readonly Record<string, unknown>[]): SummaryLine[] =>
  lines.map((l, i) => ({
    id: String(l.id ?? i),
    name: String(l.name ?? ''),
    qty: Number(l.qty ?? 0),
    unitPrice: Number(l.unitPrice ?? 0),
    total: typeof l.total === 'number' ? l.total : undefined,
    note: ((l.modifiers as { name?: string }[] | undefined) ?? []).map((m) => m.name).filter(Boolean).join(', ') || undefined,
  }));

/** An existing order's lines as "Состав" lists them: the voided ones (and the voided part of a
 * line voided in part) are not charged, so they are not listed; what is listed adds up to the
 * subtotal. */
const orderLines = (o: OrderView): SummaryLine[] => summaryLines(liveLines(o.items) as never);

/** An existing order's totals; a table's service charge is shown between the subtotal and the
 * total, so that the rows add up to what is due. */
const orderTotals = (o: OrderView) => ({
  subtotal: o.subtotal,
  deliveryFee: o.deliveryFee,
  total: o.total,
  ...(o.serviceCharge ? { serviceCharge: { percent: o.serviceCharge.percent, amount: o.serviceCharge.amount } } : {}),
});

/** An existing order's contents as the payment screen shows them, without the rest of the screen. */
export function OrderSummaryAlone({ order }: { order: OrderView }) {
  const t = useTexts();
  return (
    <div data-testid="order-summary-alone" className="p-page-safe">
      <OrderSummary lines={orderLines(order)} currency={order.currency ?? 'KZT'} title={t.payment.contents} totals={orderTotals(order)} />
    </div>
  );
}

export function PaymentScreen(props: PaymentScreenProps) {
  const { draft, keys, onDone, onBack, onCreated, onPendingChange } = props;
  const t = useTexts();
  const p = t.payment;
  const app = useApp();
  // Read so that the screen draws again when the connection changes (queueing, hints, block).
  useConnection();
  const shift = useShift();
  const engineBlock = useWriteBlockReason();
  const tillOps = app.tillOps as TillOps | null;
  const api = app.api as unknown as OrderReader | null;
  const outbox = app.outbox as OutboxReader | null;

  const [current, setCurrent] = useState<OrderView | null>(props.order ?? null);
  const [pending, setPending] = useState<Pending[]>(() => (props.initialPending ?? []) as Pending[]);
  const heldAtOpen = props.order ? keys.held(props.order.id) : null;
  const [method, setMethod] = useState<PayMethod>((heldAtOpen?.method as PayMethod) ?? 'cash');
  const [entry, setEntry] = useState<Entry>(heldAtOpen?.entry ?? EMPTY_ENTRY);
  const [other, setOther] = useState(heldAtOpen?.other ?? false);
  const [held, setHeld] = useState(heldAtOpen !== null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(!props.order);
  const [reportedClosed, setReportedClosed] = useState(false);
  const [backOpen, setBackOpen] = useState(false);
  // Set in the same frame as the press, so that a second press before the redraw sends nothing.
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const queueing = tillOps?.queueing() ?? false;
  const currency = current?.currency ?? draft?.quote.currency ?? 'KZT';
  const factor = currencyFactor(currency);
  const figures = current ? orderFigures(current) : newOrderFigures(draft?.quote.total ?? 0, pending);
  const cash = method === 'cash';
  const typedValue = entryAmount(entry, factor);
  const value = cash || other ? typedValue : figures.due;
  const rule = amountRule(method, figures.due, value);
  const covered = !!draft && pending.length > 0 && figures.due === 0;
  const openShiftId = shift.state.status === 'open' ? shift.state.shift.id : null;
  const shiftClosed = shift.state.status === 'closed' || (reportedClosed && shift.state.status !== 'open');

  // A table order is saved on the till only in instant mode: outside it the payment waits for
  // the connection, and no offline hint promises otherwise.
  const tableWaits = queueing && !!current?.table && !app.instant;
  const block: string | null =
    engineBlock ??
    (tableWaits
      ? t.offline.writeOffline
      : queueing && !openShiftId && shift.state.status !== 'closed'
        ? p.offlineOnlyOpenShift
        : null);

  // Opening: a copy the host may have taken before a queued write is replaced by the till's own
  // view; online, a fresh copy from the server (which also answers an attempt left unanswered).
  useEffect(() => {
    const given = props.order;
    if (!given) return;
    let live = true;
    const done = () => live && setLoaded(true);
    const take = (o: OrderView | null | undefined) => {
      if (live && o) setCurrent(o);
    };
    if (tillOps?.queueing() ?? true) {
      (outbox ? outbox.view(given.id) : Promise.resolve(null)).then(take, () => {}).finally(done);
      return () => {
        live = false;
      };
    }
    (async () => {
      let unsent: OrderView[] = [];
      try {
        unsent = outbox ? await outbox.unsentOrders(given.locationId) : [];
      } catch {
        unsent = [];
      }
      const listed = unsent.find((o) => o.id === given.id);
      if (listed) take(listed);
      else if (api) {
        try {
          const fresh = await api.order(given.id);
          if (live) {
            keys.release(given.id);
            setHeld(false);
          }
          take(fresh);
        } catch {
          /* the given copy stays */
        }
      }
      done();
    })();
    return () => {
      live = false;
    };
    // Once per opened order: the host remounts the screen for another order.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The timing mark of the screen, once the shift state is known.
  const marked = useRef(false);
  const openedAt = useRef(performance.now());
  useEffect(() => {
    if (marked.current || shift.state.status === 'loading') return;
    marked.current = true;
    perfRecorder.record(PERF_MARKS.screenPayment, performance.now() - openedAt.current);
  }, [shift.state.status]);

  const methodLabel = (m: string) => (p.method as Record<string, string>)[m] ?? m;

  const savePending = (list: Pending[]) => {
    setPending(list);
    onPendingChange?.(list);
  };

  const fail = (e: unknown, form: 'order' | 'draft') => {
    const f = payFailure(e, form, isShiftClosedConflict);
    if (f.kind === 'session') return app.endSession(p.sessionEnded);
    if (f.kind === 'shiftClosed') {
      setReportedClosed(true);
      shift.refresh();
      return;
    }
    setError(f.text);
    if (f.reload && current && api) {
      api.orders(current.locationId).then(
        (list) => {
          const fresh = list.find((o) => o.id === current.id);
          if (fresh && alive.current) setCurrent(fresh);
        },
        () => {},
      );
    }
  };

  const finish = async (change: number, saved: boolean, kitchen: KitchenResult[] | null, order: OrderView) => {
    const parts = [change > 0 ? p.change(moneyOf(change, currency)) : p.noChange];
    if (app.config.receipts.autoPrint) {
      let result: { ok: boolean; error?: string | null } | null;
      try {
        result = await app.printReceipt(order as never);
      } catch (e) {
        result = { ok: false, error: e instanceof Error ? e.message : String(e) };
      }
      parts.push(receiptText(result, t));
    } else {
      if (saved) parts.push(t.offline.queued);
      const k = kitchenSummary(kitchen, t);
      if (k) parts.push(k);
    }
    showToast({
      tone: 'success',
      title: saved ? p.paidQueuedTitle(String(order.number)) : p.paidTitle(String(order.number)),
      description: parts.join(' '),
    });
    onDone();
  };

  const create = async (list: Pending[]) => {
    if (!draft || !tillOps || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    const timer = perfRecorder.start(PERF_MARKS.payConfirm);
    try {
      const a = await tillOps.createOrder({
        request: draft.request,
        quote: draft.quote,
        key: draft.key,
        payments: list.map((x) => ({ method: x.method, amount: x.amount, ...(x.method === 'cash' ? { received: x.received ?? x.amount } : {}) })),
        shiftId: openShiftId,
        zoneName: draft.zoneName ?? null,
      });
      const saved = a.queued && !a.instant;
      timer.end({ cache: saved });
      onCreated?.(a.order);
      const change = (a.order.payments as OrderPayment[]).filter((x) => x.kind === 'payment').reduce((s, x) => s + (x.change ?? 0), 0);
      await finish(change, saved, a.kitchen as KitchenResult[] | null, a.order);
    } catch (e) {
      if (alive.current) fail(e, 'draft');
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const pay = async () => {
    if (!tillOps) return;
    if (covered) return create(pending);
    if (rule.problem !== null || running.current || block !== null || shiftClosed) return;
    if (draft) {
      const part: Pending = {
        method,
        amount: rule.amount,
        received: cash ? (rule.received ?? rule.amount) : null,
        change: cash ? rule.change : 0,
      };
      const list = [...pending, part];
      savePending(list);
      setEntry(EMPTY_ENTRY);
      setOther(false);
      if (rule.left === 0) {
        setNotice(null);
        return create(list);
      }
      setNotice(p.partAccepted(methodLabel(method), moneyOf(rule.amount, currency), false));
      return;
    }
    if (!current) return;
    const body = paymentBody(method, rule);
    const fingerprint = paymentFingerprint(current.id, body);
    const key = keys.keyFor(fingerprint);
    running.current = true;
    setBusy(true);
    setError(null);
    setNotice(null);
    const timer = perfRecorder.start(PERF_MARKS.payConfirm);
    try {
      const a = await tillOps.recordPayment(current, body, key, openShiftId);
      const saved = a.queued && !a.instant;
      timer.end({ cache: saved });
      keys.done(fingerprint);
      keys.release(current.id);
      if (!alive.current) return;
      setHeld(false);
      setCurrent(a.order);
      if (a.order.payment.due === 0) {
        await finish(a.payment?.change ?? 0, saved, null, a.order);
        return;
      }
      setNotice(p.partAccepted(methodLabel(method), moneyOf(body.amount, currency), saved));
      setEntry(EMPTY_ENTRY);
      setOther(false);
    } catch (e) {
      // Unanswered: the server may have taken it. Only this attempt, with this key, may go again.
      if (e instanceof NetworkError) {
        keys.hold(current.id, { method, entry, other, fingerprint, key });
        if (alive.current) setHeld(true);
      } else {
        keys.release(current.id);
        if (alive.current) setHeld(false);
      }
      if (alive.current) fail(e, 'order');
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const chooseMethod = (m: PayMethod) => {
    if (running.current || held) return;
    setMethod(m);
    setError(null);
    setOther(false);
    setEntry(EMPTY_ENTRY);
  };

  const back = () => {
    if (running.current) return;
    if (draft && pending.length > 0) setBackOpen(true);
    else onBack();
  };

  const payments = current ? refundablePayments(current.payments as OrderPayment[]) : pending;
  const sums = useMemo(() => quickSums(figures.due, factor), [figures.due, factor]);
  const lines = current ? orderLines(current) : summaryLines(draft?.quote.lines ?? []);
  const orderType = (current?.type ?? draft?.quote.type ?? (draft?.request.type as string | undefined)) as keyof Dictionary['common']['orderType'] | undefined;
  const entryLocked = busy || held;
  const showKeypad = cash || other;

  return (
    <div data-screen="payment" data-testid="payment-screen" data-loaded={loaded} className="grid h-full min-h-0 grid-cols-1 gap-stack-md p-page-safe md:grid-cols-[minmax(0,5fr)_minmax(0,6fr)] md:grid-rows-[minmax(0,1fr)]">
      <section data-testid="payment-left" className="flex min-h-0 flex-col gap-stack-md">
        {/* The sums stay in view; only the paid parts and the order's lines scroll below them,
            with room on the right for the scroll bar, so that it never covers an amount. */}
        <header className="flex flex-wrap items-center gap-inline-sm">
          <h1 className="text-title font-semibold" data-testid="payment-title">
            {current ? t.common.orderNo(current.number) : p.newOrder}
          </h1>
          {orderType && t.common.orderType[orderType] && <Badge>{t.common.orderType[orderType]}</Badge>}
        </header>
        <PaymentAmounts due={figures.due} total={figures.total} paid={figures.paid} received={showKeypad ? typedValue : figures.due} cash={cash} currency={currency} />
        <div data-testid="payment-details" className="flex min-h-0 flex-1 flex-col gap-stack-md overflow-y-auto border-t border-line pr-stack-sm pt-stack-sm">
          {payments.length > 0 && (
            <section data-testid="payment-list" className="flex flex-col gap-stack-xs">
              <h2 className="text-label font-semibold">{current ? p.paid : p.entered}</h2>
              <ul className="flex flex-col divide-y divide-line">
                {payments.map((x, i) => (
                  <li key={'id' in x ? String(x.id) : i} data-method={x.method} className="flex items-baseline justify-between gap-inline-md py-stack-xs">
                    <span className="text-body">
                      {methodLabel(x.method)}
                      {(x.change ?? 0) > 0 && (
                        <span className="text-caption text-fg-muted">
                          {' · '}
                          {p.changeShort} {moneyOf(x.change ?? 0, currency)}
                        </span>
                      )}
                    </span>
                    <Money amount={x.amount} currency={currency} />
                  </li>
                ))}
              </ul>
            </section>
          )}
          {notice && !error && (
            <p data-testid="payment-notice" role="status" className="text-body-sm text-fg-success">
              {notice}
            </p>
          )}
          <OrderSummary
            lines={lines}
            currency={currency}
            title={p.contents}
            totals={current ? orderTotals(current) : draft ? { subtotal: draft.quote.subtotal, deliveryFee: draft.quote.deliveryFee, total: draft.quote.total } : null}
          />
        </div>
        <div>
          <Button variant="secondary" disabled={busy} onClick={back} data-testid="payment-back">
            {props.backLabel ?? (draft ? p.backToOrder : p.backToOrders)}
          </Button>
        </div>
      </section>

      <section data-testid="payment-right" className="flex min-h-0 flex-col gap-stack-sm">
        {covered ? (
          <div data-testid="payment-all-entered">
            <Alert tone="info">{p.allEntered}</Alert>
          </div>
        ) : (
          <>
            <div role="group" aria-label={p.methodGroup} className="grid grid-cols-5 gap-inline-xs">
              {PAY_METHODS.map((m) => (
                <Button
                  key={m}
                  size="sm"
                  variant={m === method ? 'primary' : 'secondary'}
                  aria-pressed={m === method}
                  disabled={busy || (held && m !== method)}
                  onClick={() => chooseMethod(m)}
                  data-testid={`pay-method-${m}`}
                  className="h-auto min-h-hit min-w-0 whitespace-normal [overflow-wrap:break-word] px-1 text-sm! leading-tight"
                >
                  {methodLabel(m)}
                </Button>
              ))}
            </div>
            {cash ? (
              <div role="group" aria-label={p.quickAmounts} className="grid grid-cols-4 gap-inline-xs">
                {sums.map((sum, i) => (
                  <Button
                    key={sum}
                    size="sm"
                    variant="secondary"
                    disabled={entryLocked}
                    data-testid={`quick-sum-${i}`}
                    onClick={() => setEntry(quickEntry(sum, factor, i === 0))}
                    className="h-auto min-h-hit min-w-0 whitespace-normal [overflow-wrap:break-word] px-1 text-sm! leading-tight"
                  >
                    {i === 0 ? p.exact : moneyOf(sum, currency)}
                  </Button>
                ))}
              </div>
            ) : (
              <div className="flex flex-col gap-stack-xs">
                {!other && (
                  <p data-testid="payment-hint" className="text-body-sm text-fg-muted">
                    {queueing && !tableWaits ? p.offlineQrHint : (p.confirmHint as Record<string, string>)[method]}
                  </p>
                )}
                <div>
                  <Button
                    size="sm"
                    variant="secondary"
                    disabled={entryLocked}
                    data-testid="payment-other-sum"
                    onClick={() => {
                      setOther((o) => !o);
                      setEntry(EMPTY_ENTRY);
                    }}
                  >
                    {other ? p.wholeSum : p.otherSum}
                  </Button>
                </div>
              </div>
            )}
            {showKeypad && (
              <div className={cn('min-h-0 flex-1', entryLocked && 'pointer-events-none opacity-60')} aria-disabled={entryLocked}>
                <Numpad
                  fit
                  label={cash ? p.received : p.amount}
                  // An exact quick sum shows as "0" to the keypad: the next digit replaces it.
                  value={entry.exact !== null ? '0' : entry.digits}
                  format={() => entryText(entry, factor)}
                  onChange={(next) => {
                    if (!entryLocked) setEntry(entryFromText(next));
                  }}
                />
              </div>
            )}
          </>
        )}
        <Footer
          t={t}
          error={error}
          shiftClosed={shiftClosed}
          block={block}
          blockLabel={queueing && !openShiftId && !tableWaits && engineBlock === null ? p.offlineNoShift : p.offlineLater}
          covered={covered}
          total={figures.total}
          currency={currency}
          busy={busy || !loaded}
          loading={!loaded}
          cash={cash}
          amount={rule.amount}
          part={rule.left > 0 && rule.amount > 0}
          disabled={rule.problem !== null || figures.due === 0 || !loaded}
          onPay={() => void pay()}
        />
      </section>

      <ConfirmDialog
        open={backOpen}
        onOpenChange={setBackOpen}
        title={p.backTitle}
        description={p.backText}
        cancelLabel={p.stay}
        confirmLabel={p.resetPayments}
        tone="danger"
        onConfirm={() => onBack()}
      />
    </div>
  );
}

function Footer(f: {
  t: Dictionary;
  error: string | null;
  shiftClosed: boolean;
  block: string | null;
  blockLabel: string;
  covered: boolean;
  total: number;
  currency: string;
  busy: boolean;
  loading: boolean;
  cash: boolean;
  amount: number;
  part: boolean;
  disabled: boolean;
  onPay: () => void;
}) {
  const p = f.t.payment;
  let action: ReactNode;
  if (f.shiftClosed) action = <ShiftClosedNotice text={f.t.shift.closedPayHint} />;
  else if (f.block !== null)
    action = (
      <Tooltip content={f.block}>
        <span tabIndex={0} title={f.block} className="block">
          <Button block size="lg" disabled data-testid="payment-blocked" className="h-auto min-h-hit whitespace-normal">
            <LockSign />
            {f.blockLabel}
          </Button>
        </span>
      </Tooltip>
    );
  else if (f.covered)
    action = (
      <Button block size="lg" loading={f.busy} onClick={f.onPay} data-testid="payment-retry">
        {p.retry}
        {' · '}
        {formatAmount(f.total, f.currency)}
      </Button>
    );
  else
    action = (
      <Button block size="lg" loading={f.busy} disabled={f.disabled} onClick={f.onPay} data-testid="payment-pay">
        {f.loading && <Spinner size="sm" />}
        {f.cash ? p.pay : p.confirmed}
        {' · '}
        {formatAmount(f.amount, f.currency)}
        {f.part ? p.part : ''}
      </Button>
    );
  return (
    <div className="mt-auto flex flex-col gap-stack-sm">
      {f.error && !f.shiftClosed && (
        <div data-testid="payment-error">
          <Alert tone="danger" title={p.failed}>{f.error}</Alert>
        </div>
      )}
      {action}
    </div>
  );
}

function LockSign() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-md" fill="none" aria-hidden="true">
      <path d="M7 11V8a5 5 0 0 1 10 0v3M5 11h14v10H5z" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}
