// The counter order screen: the order on the left (its type, guest, lines, comment and time
// scrolled; under them its totals, notices and buttons, always in view), the menu on the right.
// Priced by the server while the till is online, by the till while it saves its writes itself;
// sent through the operations engine.
import { useEffect, useMemo, useRef, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import { formatAmount, texts, useTexts } from '../i18n';
import { useClock } from '../app/clock';
import { useApp, useConnection, useStamps } from '../app/provider';
import { cn } from '../lib/cn';
import { Button, Money, OrderSummary, Spinner, Tabs, TabsList, TabsTrigger, Textarea, ToneIcon, showToast, useKitTexts, type SummaryLine } from '../kit';
import { addLine, canAddLine, itemQuantity, MenuPanel, menuPhotosOn, setLineQty, useMenuLoader, type LocationMenu, type MenuPhotos } from '../menu';
import type { TillOps } from '../orders/engine';
import { buildOrderRequest, deliveryComplete, emptyDraft, LIMITS, orderProblems, problemText, type CounterOrderDraft, type CreateOrderRequest, type OrderType } from './draft';
import { GuestDialog, GuestFields, GuestRow } from './guest';
import { latestAfterPause } from './latest';
import { guestFor, lookupPhone, LOOKUP_PAUSE_MS, nameToFill, readLookup, type FoundGuest } from './lookup';
import { kitchenSummary, localTotalNote } from './outcomes';
import { activeZones, priceLocally, quoteFingerprint, type DeliveryZone, type OrderQuote, type QuoteState } from './pricing';
import type { SubmitKey } from './submit-key';
import { pressSubmit, type CreateResult } from './submit';
import { useQuote } from './use-quote';
import { WhenPicker } from './when-picker';
import { PERF_MARKS, useCartAddMark, useCartTotalMark, useScreenMark } from '../perf';

export interface PayHandover {
  request: CreateOrderRequest;
  quote: OrderQuote;
  key: string;
  local: boolean;
  zoneName: string | null;
}

export interface QuickOrderProps {
  draft: CounterOrderDraft;
  setDraft: Dispatch<SetStateAction<CounterOrderDraft>>;
  submitKey: SubmitKey;
  onSent: () => void;
  /** Present only while the payment screen exists. */
  onPay?: ((handover: PayHandover) => void) | null;
}

// What the screen reads of the server client besides the menu loader's reads.
interface CounterApi {
  menu(): Promise<unknown>;
  availability(locationId: string): Promise<unknown>;
  deliveryZones(locationId: string): Promise<unknown>;
  quote(body: unknown): Promise<unknown>;
  guestLookup(phone: string): Promise<unknown>;
  order(id: string): Promise<unknown>;
}

const COMPACT_BELOW_PX = 640;
// The scrolled part of the order: its type, guest, lines, comment and time, set closer than a
// page's blocks (the lines too) so that a low column still shows the lines under its type and guest.
const ORDER_SCROLL = 'flex min-h-0 flex-1 flex-col gap-stack-sm overflow-y-auto px-page py-stack-sm [&>*]:shrink-0 [&_li[data-line]]:py-stack-xs';

function useCompact(below: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [compact, setCompact] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setCompact(el.clientHeight < below));
    ro.observe(el);
    return () => ro.disconnect();
  }, [below]);
  return { ref, compact };
}

export function QuickOrderScreen({ draft, setDraft, submitKey, onSent, onPay }: QuickOrderProps) {
  const t = useTexts();
  const app = useApp();
  const connection = useConnection();
  const stamps = useStamps();
  const clock = useClock();
  const api = app.api as unknown as CounterApi | null;
  const locationId = app.session?.locationId ?? '';
  const tillOps = app.tillOps as TillOps | null;
  const endSession = () => app.endSession(texts().order.sessionEnded);

  const loader = useMenuLoader(api, locationId, endSession, app.refs as never);
  const menu = loader.menu as LocationMenu | null | undefined;
  useScreenMark(PERF_MARKS.screenMenu, menu !== null && menu !== undefined);

  // ---- modes ----
  const instant = tillOps ? tillOps.tablesInstant() : false;
  const queue = tillOps ? tillOps.queueing() && !instant : false;
  const localPricing = queue || (instant && draft.type !== 'delivery' && !draft.scheduledFor);
  const writesOnline = connection.mode === 'online' && connection.pending === 0 && !app.localSession;
  const writeBlock = tillOps ? tillOps.blockReason() : writesOnline ? null : t.offline.writeOffline;

  const change = (f: (d: CounterOrderDraft) => CounterOrderDraft) => setDraft((d) => f(d));

  // An order for later cannot be saved on the till.
  useEffect(() => {
    if (queue && draft.scheduledFor) change((d) => ({ ...d, scheduledFor: null }));
  }, [queue, draft.scheduledFor]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- zones: loaded once, the first time the order is a delivery ----
  const [zones, setZones] = useState<DeliveryZone[] | undefined>(undefined);
  const zonesAsked = useRef(false);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  useEffect(() => {
    if (draft.type !== 'delivery' || zonesAsked.current) return;
    zonesAsked.current = true;
    if (!api) return setZones([]);
    api.deliveryZones(locationId).then(
      (v) => open.current && setZones(activeZones(v)),
      () => open.current && setZones([]),
    );
  }, [draft.type, api, locationId]);
  const zoneName = zones?.find((z) => z.id === draft.delivery.zoneId)?.name ?? null;

  // ---- the guest found by phone ----
  const [found, setFound] = useState<FoundGuest | null>(null);
  const lookupAllowed = api !== null && app.can('guests.view', locationId) && writesOnline;
  const lookup = useMemo(
    () =>
      latestAfterPause<string, unknown>(
        LOOKUP_PAUSE_MS,
        (phone) => api!.guestLookup(phone.trim()),
        (typed, result) => {
          if (!result.ok) return;
          const guest = readLookup(typed, result.value);
          if (!guest) return;
          setFound(guest);
          setDraft((d) => {
            const name = nameToFill(d.name, guest);
            return name !== null && d.phone === typed ? { ...d, name } : d;
          });
        },
      ),
    [api, setDraft],
  );
  useEffect(() => lookup.cancel, [lookup]);
  useEffect(() => {
    if (lookupPhone(draft.phone, lookupAllowed) === null) lookup.cancel();
    else lookup.schedule(draft.phone);
  }, [draft.phone, lookupAllowed, lookup]);
  const guest = guestFor(found, draft.phone);

  // ---- request and quote ----
  const problems = orderProblems(draft);
  const request = useMemo(() => buildOrderRequest(draft, locationId), [draft, locationId]);
  const requestText = request ? JSON.stringify(request) : null;
  const fingerprint = request ? quoteFingerprint(localPricing ? 'local' : 'server', request) : null;
  const priceHere = () =>
    menu && request
      ? priceLocally(draft, menu, { locationId, currency: loader.currency, zones: zones ?? null })
      : null;
  const { state: quoteState, retry } = useQuote({
    request,
    fingerprint,
    local: localPricing,
    priceHere,
    localInputs: [menu, loader.currency, zones],
    ask: api ? (body) => api.quote(body) : null,
    onUnauthorized: endSession,
  });
  const quote = quoteState?.status === 'ok' ? quoteState.quote : null;
  // While the server refuses the order (under the zone's minimum, say), the lines and totals show
  // the till's own price of it over the loaded menu, so that the cashier still sees what the order
  // comes to; only a quote of the server enables the buttons.
  const refused = !localPricing && quoteState?.status === 'refused';
  const tillPrice = useMemo(
    () => {
      if (!refused) return null;
      const price = priceHere();
      return price?.ok ? price.quote : null;
    },
    [refused, fingerprint, menu, loader.currency, zones], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const shownQuote = quote ?? tillPrice;
  useCartTotalMark(fingerprint, quote ? quoteState!.fingerprint : null);
  const markCartAdd = useCartAddMark();

  // ---- submit ----
  const [busy, setBusy] = useState(false);
  const [submitError, setSubmitError] = useState<{ fingerprint: string; message: string } | null>(null);
  const shownError = submitError && submitError.fingerprint === requestText ? submitError.message : null;
  const [guestOpen, setGuestOpen] = useState(false);

  const sentToast = (result: CreateResult) => {
    const o = texts().order;
    const number = String((result.order as { number?: unknown } | null)?.number ?? '');
    if (result.queued && !result.instant) {
      const kitchen = result.kitchen;
      const failed = !!kitchen && kitchen.length > 0 && !kitchen.some((k) => k.ok);
      const summary = kitchenSummary(kitchen);
      showToast({
        tone: failed ? 'warning' : 'success',
        title: o.savedLocal(number),
        description: summary ? `${texts().offline.queued} ${summary}` : texts().offline.queued,
      });
    } else {
      showToast({ tone: 'success', title: o.sentTitle(number), description: o.sentText });
    }
  };

  const finish = (result: CreateResult) => {
    setDraft((d) => emptyDraft(d.type));
    sentToast(result);
    onSent();
  };

  const submit = async (withPay: boolean) => {
    if (!tillOps || !api || !request || !requestText || !quote || busy || writeBlock) return;
    if (withPay && !onPay) return;
    setBusy(true);
    setSubmitError(null);
    try {
      const outcome = await pressSubmit({
        request,
        quote,
        priceNow: localPricing ? priceHere : null,
        unclear: draft.unclear ?? null,
        submitKey,
        readOrder: (id) => api.order(id),
        createOrder: (a) => tillOps.createOrder(a) as Promise<CreateResult>,
        pay: withPay ? (a) => onPay!({ ...a, local: queue, zoneName }) : null,
        zoneName,
      });
      if (outcome.kind === 'sent') finish(outcome.result);
      else if (outcome.kind === 'unauthorized') endSession();
      else if (outcome.kind === 'kept') {
        setSubmitError({ fingerprint: requestText, message: outcome.message });
        if (outcome.unclear !== undefined) change((d) => ({ ...d, unclear: outcome.unclear }));
      }
    } finally {
      setBusy(false);
    }
  };

  // ---- layout ----
  const { ref: leftRef, compact } = useCompact(COMPACT_BELOW_PX);
  const canPay = !!onPay && app.can('orders.pay', locationId);
  const disabled = !quote || busy || !!writeBlock || !tillOps;
  const total = quote ? formatAmount(quote.total, quote.currency) : null;

  const setType = (type: OrderType) => {
    if (type === draft.type) return;
    change((d) => ({ ...d, type, scheduledFor: null }));
    if (type === 'delivery' && !deliveryComplete({ ...draft, type })) setGuestOpen(true);
  };

  const summaryLines: SummaryLine[] = draft.lines.map((l, i) => {
    const q = shownQuote && shownQuote.lines.length === draft.lines.length ? shownQuote.lines[i] : undefined;
    return {
      id: l.key,
      name: l.name,
      qty: l.qty,
      unitPrice: q ? q.unitPrice : 0,
      ...(q ? { total: q.total } : {}),
      ...(l.modifiers.length ? { note: l.modifiers.map((m) => m.name).join(', ') } : {}),
    };
  });

  return (
    <div data-screen="new-order" className="grid h-full min-h-0 grid-cols-[minmax(360px,2fr)_minmax(0,3fr)]">
      <div ref={leftRef} data-testid="order-column" className="@container/order flex min-h-0 flex-col border-r border-line bg-surface">
        <div className={ORDER_SCROLL}>
          <Tabs value={draft.type} onValueChange={(v) => setType(v as OrderType)}>
            <TabsList variant="segmented" aria-label={t.order.typeLabel} className="grid w-full grid-cols-3">
              {(['dine_in', 'pickup', 'delivery'] as const).map((type) => (
                <TabsTrigger key={type} value={type} data-testid={`type-${type}`} className="min-w-0 truncate px-0.5 text-control-sm">
                  {t.common.orderType[type]}
                </TabsTrigger>
              ))}
            </TabsList>
          </Tabs>
          {draft.type !== 'dine_in' && <GuestRow draft={draft} zoneName={zoneName} problems={problems} onOpen={() => setGuestOpen(true)} />}
          {/* Its totals stand in the footer, in view however far the lines are scrolled. */}
          <OrderSummary
            title={t.order.title}
            emptyDescription={t.order.emptyHint}
            hideTitle={queue || draft.type !== 'dine_in'}
            lines={summaryLines}
            currency={shownQuote?.currency ?? loader.currency}
            totals={null}
            onQuantityChange={(id, qty) => change((d) => ({ ...d, lines: setLineQty(d.lines, id, qty) }))}
            onRemove={(id) => change((d) => ({ ...d, lines: setLineQty(d.lines, id, 0) }))}
          />
          <label className="flex flex-col gap-stack-xs">
            <span className="text-label font-medium">{t.order.comment}</span>
            <Textarea
              data-testid="order-comment"
              rows={2}
              maxLength={LIMITS.comment}
              value={draft.comment}
              onChange={(e) => {
                const comment = e.target.value;
                change((d) => ({ ...d, comment }));
              }}
            />
          </label>
          {draft.type === 'dine_in' && <GuestFields draft={draft} change={change} guest={guest} />}
          {queue ? (
            <p data-testid="offline-when" className="text-body-sm text-fg-muted">
              {t.order.offlineWhen}
            </p>
          ) : (
            <WhenPicker
              availability={loader.availability}
              type={draft.type}
              scheduledFor={draft.scheduledFor}
              onChange={(scheduledFor) => change((d) => ({ ...d, scheduledFor }))}
            />
          )}
          {queue && !writeBlock && quote && (
            <p data-testid="local-total" className="text-body-sm text-fg-muted">
              {localTotalNote(stamps, clock)}
            </p>
          )}
        </div>
        <div data-testid="order-footer" className="flex flex-col gap-stack-xs border-t border-line px-page py-stack-sm">
          {shownQuote ? (
            <OrderTotals subtotal={shownQuote.subtotal} deliveryFee={shownQuote.deliveryFee} total={shownQuote.total} currency={shownQuote.currency} />
          ) : (
            <TotalsPlaceholder problems={problems} state={quoteState} />
          )}
          {shownError && (
            <FooterNote tone="danger" testId="submit-error">
              {shownError}
            </FooterNote>
          )}
          <QuoteAnswer state={quoteState} onRetry={retry} />
          {writeBlock && (
            <p data-testid="write-block" className="text-body-sm text-fg-warning">
              {writeBlock}
            </p>
          )}
          {canPay && compact ? (
            <div className="grid grid-cols-2 gap-inline-sm">
              <Button variant="secondary" data-testid="send-unpaid" disabled={disabled} loading={busy} onClick={() => void submit(false)}>
                {t.order.noPay}
              </Button>
              <Button data-testid="pay" disabled={disabled} loading={busy} onClick={() => void submit(true)}>
                {t.order.pay}
              </Button>
            </div>
          ) : canPay ? (
            <>
              <Button block size="lg" data-testid="pay" disabled={disabled} loading={busy} onClick={() => void submit(true)}>
                {total ? t.order.payTotal(total) : t.order.pay}
              </Button>
              <Button block variant="secondary" data-testid="send-unpaid" disabled={disabled} loading={busy} onClick={() => void submit(false)}>
                {t.order.noPay}
              </Button>
            </>
          ) : (
            <Button block size="lg" data-testid="send-unpaid" disabled={disabled} loading={busy} onClick={() => void submit(false)}>
              {total ? t.order.sendTotal(total) : t.order.send}
            </Button>
          )}
        </div>
      </div>
      <div className="min-h-0 overflow-y-auto p-page">
        <MenuPanel
          menu={menu}
          menuError={loader.menuError}
          currency={loader.currency}
          onRetry={() => void loader.reload()}
          quantityOf={(itemId: string) => itemQuantity(draft.lines, itemId)}
          onAdd={(entry, modifiers, qty) => {
            markCartAdd();
            change((d) => ({ ...d, lines: addLine(d.lines, entry, modifiers, qty) }));
          }}
          lockedReason={null}
          canAdd={(itemId, modifiers) => canAddLine(draft.lines, itemId, modifiers)}
          photos={app.photos as MenuPhotos | null}
          photosOn={menuPhotosOn(app.config, typeof document !== 'undefined' && document.documentElement.hasAttribute('data-lite'))}
        />
      </div>
      <GuestDialog open={guestOpen} onClose={() => setGuestOpen(false)} draft={draft} change={change} guest={guest} zones={zones} currency={loader.currency} />
    </div>
  );
}

// The order's totals at the head of the footer, in view however far the order is scrolled: the sum
// and the delivery fee on one line, then "Итого" in large figures.
function OrderTotals({ subtotal, deliveryFee, total, currency }: { subtotal: number; deliveryFee: number; total: number; currency: string }) {
  const t = useKitTexts().orderSummary;
  return (
    <div data-slot="order-totals" className="flex flex-col">
      <dl className="flex flex-wrap gap-x-inline-md text-body-sm text-fg-muted">
        <div data-row="subtotal" className="flex gap-inline-xs">
          <dt>{t.subtotal}</dt>
          <dd>
            <Money amount={subtotal} currency={currency} />
          </dd>
        </div>
        {deliveryFee > 0 && (
          <div data-row="delivery" className="flex gap-inline-xs">
            <dt>{t.delivery}</dt>
            <dd>
              <Money amount={deliveryFee} currency={currency} />
            </dd>
          </div>
        )}
      </dl>
      <dl data-row="total" className="flex items-baseline justify-between gap-inline-md">
        <dt className="text-body font-semibold text-fg">{t.total}</dt>
        <dd>
          <Money amount={total} currency={currency} size="figure" />
        </dd>
      </dl>
    </div>
  );
}

// In place of the totals while there is no price: the draft's first problem, else the wait for
// the price. Why the server gives none is said beside the buttons (QuoteAnswer).
function TotalsPlaceholder({ problems, state }: { problems: ReturnType<typeof orderProblems>; state: QuoteState | null }) {
  const t = useTexts();
  if (problems.length > 0) {
    return (
      <p data-testid="totals-placeholder" className="text-body-sm text-fg-muted">
        {problemText(problems[0]!)}
      </p>
    );
  }
  if (state) return null;
  return (
    <p data-testid="totals-placeholder" className="flex items-center gap-inline-sm text-body-sm text-fg-muted">
      <Spinner size="sm" />
      {t.order.counting}
    </p>
  );
}

// The server's word on a draft it gives no price for, beside the buttons it keeps disabled: its
// refusal as it wrote it, or the lost connection or error with a retry.
function QuoteAnswer({ state, onRetry }: { state: QuoteState | null; onRetry: () => void }) {
  const t = useTexts();
  if (!state || state.status === 'ok') return null;
  if (state.status === 'refused') {
    return (
      <FooterNote tone="warning" testId="quote-refused">
        {state.message}
      </FooterNote>
    );
  }
  return (
    <FooterNote
      tone="danger"
      testId="quote-failed"
      action={
        <Button size="sm" variant="secondary" data-testid="quote-retry" onClick={onRetry}>
          {t.common.retry}
        </Button>
      }
    >
      {state.message}
    </FooterNote>
  );
}

// A notice beside the buttons: its text in the notice's tone after an icon, with no box around
// it, so that it takes a line or two and the order above keeps its room.
function FooterNote({ tone, testId, action, children }: { tone: 'warning' | 'danger'; testId: string; action?: ReactNode; children: ReactNode }) {
  return (
    <div role="alert" className="flex items-center gap-inline-sm">
      <p data-testid={testId} className={cn('min-w-0 flex-1 text-body-sm', tone === 'warning' ? 'text-fg-warning' : 'text-fg-danger')}>
        <ToneIcon tone={tone} className="mr-inline-xs inline-block align-[-0.2em]" />
        {children}
      </p>
      {action}
    </div>
  );
}
