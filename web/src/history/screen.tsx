// The order history: the location's orders of one business day as the server keeps them, with a
// day selector, filters and a search by number, further pages as the list scrolls, and the chosen
// order in the feed's order card with its kitchen reprint, guest receipt copy and refund. It needs
// the server: without a connection, or in a session opened with an offline pass, it only says so.
// Each visit starts with today and no filters; it never refreshes by itself.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLanguage, useTexts } from '../i18n';
import { useApp, useConnection } from '../app/provider';
import { Alert, Button, EmptyState, Input, Label, Money, OrderStatusBadge, PaymentStatus, SearchInput, Select, Spinner, Tabs, TabsList, TabsTrigger } from '../kit';
import { cn } from '../lib/cn';
import { logWarn } from '../log';
import { refundablePayments, type OrderView } from '../orders';
import { OrderCard } from '../feed/card';
import { printKitchenAgain, printReceiptCopy } from '../feed/prints';
import { RequestKeys, useOrderExits } from '../payments';
import { SourceBadge } from '../payments/source-badge';
import { useClock, type Clock } from '../app/clock';
import { EMPTY_HISTORY, createHistoryLoader, type HistoryPage, type HistoryState } from './loader';
import { CHANNELS, PAYMENTS, STATES, TYPES, businessToday, filterDay, historyQuery, initialFilter, selectsActive, type DayChoice, type HistoryFilter } from './query';

export interface HistoryTimings {
  /** Quiet typing before the search starts a load. */
  searchMs: number;
  /** How far before the end of the list the next page is fetched. */
  aheadPx: number;
}

export const HISTORY_TIMINGS: HistoryTimings = { searchMs: 350, aheadPx: 200 };

const FINAL = new Set(['delivered', 'picked_up', 'cancelled']);

export interface HistoryViewProps {
  /** Switches to the orders feed; absent while the build has none. */
  onOpenFeed?: () => void;
  timings?: HistoryTimings;
}

export function HistoryView({ onOpenFeed, timings = HISTORY_TIMINGS }: HistoryViewProps) {
  const t = useTexts();
  const language = useLanguage();
  const app = useApp();
  const connection = useConnection();
  const { api, session, can, localSession, endSession, tillOps } = app;
  const location = session?.locationId ?? '';
  const available = connection.mode !== 'offline' && !localSession;
  // The business day in the location's zone by the server's clock. A request asks the work context
  // for both, so even the first one, sent before the screen knew the zone, asks for the location's
  // day; the day shown follows the zone once the screen knows it.
  const clock = useClock();
  const zone = clock.zone;
  const today = businessToday(Date.now(), 0, zone);
  const todayNow = useCallback(async () => {
    const ctx = tillOps ? await (tillOps as { context(): Promise<{ timeZone: string | null; serverOffsetMs: number }> }).context() : null;
    return businessToday(Date.now(), ctx?.serverOffsetMs ?? 0, ctx ? ctx.timeZone : zone);
  }, [tillOps, zone]);
  const [filter, setFilter] = useState<HistoryFilter>(() => initialFilter(today));
  const [typed, setTyped] = useState('');
  const [state, setState] = useState<HistoryState>(EMPTY_HISTORY);
  const [chosen, setChosen] = useState<string | null>(null);
  const [printing, setPrinting] = useState<{ kitchen: boolean; receipt: boolean }>({ kitchen: false, receipt: false });
  const [keys] = useState(() => new RequestKeys());

  const server = api as unknown as { orderHistory(q: Record<string, unknown>): Promise<HistoryPage> } | null;
  const loader = useMemo(
    () =>
      server
        ? createHistoryLoader(
            {
              fetch: (q) => server.orderHistory(q),
              onSessionGone: () => endSession(t.app.main.sessionGone),
              warn: (m) => logWarn('history', m),
            },
            setState,
          )
        : null,
    // The texts are read when a failure happens; a new server client starts over.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [server, endSession],
  );
  const latest = useRef({ filter, location, available, loader, todayNow });
  latest.current = { filter, location, available, loader, todayNow };

  const load = useCallback((more: boolean) => {
    const l = latest.current;
    if (!l.loader || !l.available) return;
    if (more && l.loader.get().status === 'loading') return;
    const loader = l.loader;
    void l.todayNow().then(
      (today) => loader.load(historyQuery(l.filter, l.location, today), more),
      () => loader.load(historyQuery(l.filter, l.location, businessToday(Date.now(), 0, null)), more),
    );
  }, []);

  // The first page: after the screen is shown, and again whenever the filter, the server client,
  // the availability, the location or the language changes.
  useEffect(() => {
    setState(loader?.get() ?? EMPTY_HISTORY);
    const id = setTimeout(() => load(false), 0);
    return () => clearTimeout(id);
  }, [loader, filter, available, location, language, today, load]);

  // The search takes the typed text after a quiet moment.
  useEffect(() => {
    if (typed === latest.current.filter.q) return;
    const id = setTimeout(() => setFilter((f) => ({ ...f, q: typed })), timings.searchMs);
    return () => clearTimeout(id);
  }, [typed, timings.searchMs]);

  const exits = useOrderExits({ keys, onOrder: (order) => loader?.replace(order) });
  const printDeps = { hasPrinters: () => app.config.printers.length > 0, reprint: app.reprint as never, printReceipt: app.printReceipt as never };

  if (!can('orders.view', location)) {
    return (
      <div className="flex h-full flex-col p-page" data-testid="history" data-view="no-access">
        <h1 className="text-heading font-bold short:text-title">{t.history.title}</h1>
        <EmptyState className="flex-1" title={t.orders.noAccessTitle} description={t.orders.noAccessText} />
      </div>
    );
  }

  if (!available || state.status === 'offline') {
    return (
      <div className="flex h-full flex-col gap-stack-lg p-page" data-testid="history" data-view="offline">
        <h1 className="text-heading font-bold short:text-title">{t.history.title}</h1>
        <div className="flex flex-1 flex-col items-center justify-center gap-stack-sm rounded-surface border-2 border-dashed border-line p-card text-center">
          <p className="text-title-sm font-semibold">{t.history.offlineTitle}</p>
          <p className="max-w-narrow text-body text-fg-muted">{t.history.offline}</p>
          {available ? (
            <Button onClick={() => load(false)} data-testid="history-refresh">
              {t.history.refresh}
            </Button>
          ) : (
            onOpenFeed && (
              <Button onClick={onOpenFeed} data-testid="history-to-feed">
                {t.orders.title}
              </Button>
            )
          )}
        </div>
      </div>
    );
  }

  const loading = state.status === 'loading';
  const active = selectsActive(filter);
  const searching = filter.q.trim() !== '';
  const order = state.orders.find((o) => o.id === chosen) ?? null;
  // The history offers the receipt and the refund for every order with refundable payments,
  // aggregator orders included.
  const refundable = order !== null && refundablePayments(order.payments).length > 0;

  return (
    <div className="@container/history flex h-full flex-col" data-testid="history" data-view="list">
      <div className="flex flex-col gap-stack-sm p-page pb-stack-sm">
        <header className="flex flex-wrap items-center justify-between gap-stack-sm">
          <h1 className="text-heading font-bold short:text-title">{t.history.title}</h1>
          <Button variant="secondary" disabled={loading} onClick={() => load(false)} data-testid="history-refresh">
            {t.history.refresh}
          </Button>
        </header>
        <div className="flex flex-wrap items-center gap-stack-sm">
          <Tabs value={filter.day} onValueChange={(v) => setFilter((f) => ({ ...f, day: v as DayChoice }))}>
            <TabsList variant="segmented" aria-label={t.history.dayLabel} data-testid="history-day">
              {(['today', 'yesterday', 'pick'] as const).map((d) => (
                <TabsTrigger key={d} value={d} data-day={d}>
                  {t.history.day[d]}
                </TabsTrigger>
              ))}
            </TabsList>
          </Tabs>
          {filter.day === 'pick' && (
            <div className="flex items-center gap-inline-sm">
              <Label htmlFor="history-date">{t.history.dateLabel}</Label>
              <Input
                id="history-date"
                type="date"
                className="w-auto"
                max={today}
                value={filterDay(filter, today)}
                onChange={(e) => e.target.value !== '' && setFilter((f) => ({ ...f, picked: e.target.value }))}
                data-testid="history-date"
              />
            </div>
          )}
          <SearchInput
            className="min-w-[12rem] flex-1 @2xl/history:w-[15rem] @2xl/history:flex-none"
            label={t.history.searchLabel}
            placeholder={t.history.searchPlaceholder}
            inputMode="numeric"
            autoComplete="off"
            value={typed}
            onChange={setTyped}
          />
        </div>
        <div className="flex flex-wrap items-center gap-stack-sm" data-testid="history-filters">
          <FilterSelect label={t.history.stateLabel} value={filter.state} codes={STATES} labelOf={(c) => t.history.state[c]} onChange={(v) => setFilter((f) => ({ ...f, state: v }))} name="state" />
          <FilterSelect label={t.history.typeLabel} value={filter.type} codes={TYPES} labelOf={(c) => t.common.orderType[c]} onChange={(v) => setFilter((f) => ({ ...f, type: v }))} name="type" />
          <FilterSelect
            label={t.history.paymentLabel}
            value={filter.payment}
            codes={PAYMENTS}
            labelOf={(c) => (c === 'unpaid' ? t.history.unpaid : t.payment.method[c])}
            onChange={(v) => setFilter((f) => ({ ...f, payment: v }))}
            name="payment"
          />
          <FilterSelect label={t.history.channelLabel} value={filter.channel} codes={CHANNELS} labelOf={(c) => t.history.channel[c]} onChange={(v) => setFilter((f) => ({ ...f, channel: v }))} name="channel" />
          {active && (
            <Button variant="ghost" onClick={() => setFilter((f) => ({ ...f, state: 'all', type: 'all', payment: 'all', channel: 'all' }))} data-testid="history-reset">
              {t.history.reset}
            </Button>
          )}
        </div>
      </div>

      <div className="flex min-h-0 flex-1 gap-stack-md px-page pb-page">
        <HistoryList
          className={cn('min-w-0 flex-1', chosen ? 'hidden @2xl/history:flex' : 'flex')}
          state={state}
          chosen={chosen}
          onChoose={setChosen}
          onMore={() => load(true)}
          empty={searching || active ? { title: t.history.nothingFound, text: t.history.nothingFoundHint } : { title: t.history.empty, text: t.history.emptyHint }}
          clock={clock}
          aheadPx={timings.aheadPx}
        />
        <section
          aria-label={t.history.detailLabel}
          data-testid="history-detail"
          className={cn('min-w-0 flex-1 flex-col gap-stack-sm overflow-y-auto', chosen ? 'flex' : 'hidden @2xl/history:flex')}
        >
          {order ? (
            <>
              <Button variant="ghost" className="self-start @2xl/history:hidden" onClick={() => setChosen(null)} data-testid="history-back">
                {t.history.back}
              </Button>
              {!FINAL.has(order.status) && (
                <div data-testid="history-still-open">
                  <Alert
                    tone="info"
                    actions={
                      onOpenFeed && (
                        <Button size="sm" variant="secondary" onClick={onOpenFeed}>
                          {t.orders.title}
                        </Button>
                      )
                    }
                  >
                    {t.history.stillOpen}
                  </Alert>
                </div>
              )}
              <OrderCard
                order={order}
                actions={[]}
                printing={printing.kitchen}
                receiptPrinting={printing.receipt}
                onAction={() => {}}
                onPrint={() => void printKitchenAgain(order, printDeps, (on) => setPrinting((p) => ({ ...p, kitchen: on })))}
                onReceipt={refundable ? () => void printReceiptCopy(order, printDeps, (on) => setPrinting((p) => ({ ...p, receipt: on }))) : undefined}
                onRefund={refundable ? () => exits.refund(order, false) : undefined}
              />
            </>
          ) : (
            // A short placeholder: the panes leave little height on a small screen.
            <div className="m-auto flex max-w-narrow flex-col gap-stack-xs rounded-surface border border-line bg-surface p-card text-center" data-testid="history-pick">
              <p className="text-title-sm font-semibold">{t.history.pickOrder}</p>
              <p className="text-body text-fg-muted">{t.history.pickOrderHint}</p>
            </div>
          )}
        </section>
      </div>
      {exits.element}
    </div>
  );
}

function FilterSelect<C extends string>(p: {
  label: string;
  value: 'all' | C;
  codes: readonly C[];
  labelOf: (code: C) => string;
  onChange: (value: 'all' | C) => void;
  name: string;
}) {
  const t = useTexts();
  // The list offers the values; the closed select says which filter it is and what is chosen.
  const items = [{ value: 'all', label: t.history.all }, ...p.codes.map((c) => ({ value: c as string, label: p.labelOf(c) }))];
  const chosen = items.find((i) => i.value === p.value)?.label ?? t.history.all;
  return (
    <div data-testid={`history-select-${p.name}`} data-active={p.value !== 'all' || undefined}>
      <Select
        items={items}
        value={p.value}
        shown={`${p.label}: ${chosen}`}
        size="sm"
        onValueChange={(v) => p.onChange(v as 'all' | C)}
        className={cn('w-auto', p.value !== 'all' && 'border-accent bg-accent-soft text-fg-accent')}
      />
    </div>
  );
}

interface ListProps {
  state: HistoryState;
  chosen: string | null;
  onChoose: (id: string) => void;
  onMore: () => void;
  empty: { title: string; text: string };
  clock: Clock;
  aheadPx: number;
  className?: string;
}

function HistoryList({ state, chosen, onChoose, onMore, empty, clock, aheadPx, className }: ListProps) {
  const t = useTexts();
  const scroller = useRef<HTMLDivElement>(null);
  const marker = useRef<HTMLDivElement>(null);
  const more = useRef(onMore);
  more.current = onMore;
  const canMore = state.cursor !== null && state.status !== 'loading';

  // The next page comes as soon as the marker below the list is within reach of the view.
  useEffect(() => {
    const el = marker.current;
    if (!canMore || !el || typeof IntersectionObserver === 'undefined') return;
    const seen = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && more.current(), {
      root: scroller.current,
      rootMargin: `0px 0px ${aheadPx}px 0px`,
    });
    seen.observe(el);
    return () => seen.disconnect();
  }, [canMore, aheadPx, state.orders.length]);

  return (
    <div ref={scroller} className={cn('flex-col gap-stack-sm overflow-y-auto', className)} data-testid="history-list-pane">
      {state.error && (
        <div data-testid="history-error">
          <Alert tone="warning">{state.error}</Alert>
        </div>
      )}
      {state.status === 'old-server' && (
        <div data-testid="history-old-server">
          <Alert tone="warning">{t.history.oldServer}</Alert>
        </div>
      )}
      {state.arrived && state.orders.length === 0 && state.status === 'idle' && <EmptyState title={empty.title} description={empty.text} />}
      <ul aria-label={t.history.listLabel} className="flex flex-col gap-stack-xs" data-testid="history-list">
        {state.orders.map((o) => (
          <li key={o.id}>
            <HistoryRow order={o} chosen={o.id === chosen} clock={clock} onChoose={onChoose} />
          </li>
        ))}
      </ul>
      {state.cursor !== null && <div ref={marker} aria-hidden="true" className="h-px" />}
      {state.orders.length > 0 && (
        <p className="text-caption text-fg-muted" data-testid="history-count">
          {t.history.shown(state.orders.length, state.cursor !== null)}
        </p>
      )}
      {state.status === 'loading' ? (
        <div className="flex justify-center py-stack-sm">
          <Spinner size="sm" label={t.history.title} />
        </div>
      ) : (
        canMore && (
          <Button variant="secondary" className="self-center" onClick={onMore} data-testid="history-more">
            {t.history.loadMore}
          </Button>
        )
      )}
    </div>
  );
}

function TypeIcon({ type }: { type: string }) {
  const path = type === 'delivery' ? 'M3 7h11v9H3zM14 10h4l3 3v3h-7M7 19a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3zM17 19a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z' : type === 'pickup' ? 'M6 8h12l-1 12H7zM9 8a3 3 0 0 1 6 0' : 'M4 10h16M6 10v9M18 10v9M8 6h8';
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm shrink-0" fill="none" aria-hidden="true">
      <path d={path} stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" strokeLinecap="round" />
    </svg>
  );
}

function HistoryRow({ order, chosen, clock, onChoose }: { order: OrderView; chosen: boolean; clock: Clock; onChoose: (id: string) => void }) {
  const t = useTexts();
  const method = order.payment.method;
  const methodLabel = method === 'mixed' ? t.payment.method.mixed : method ? (t.payment.method as Record<string, string>)[method] : undefined;
  return (
    <button
      type="button"
      aria-pressed={chosen}
      aria-label={t.common.orderNo(order.number)}
      onClick={() => onChoose(order.id)}
      data-testid="history-row"
      data-order={order.number}
      className={cn(
        'flex w-full flex-col gap-stack-xs rounded-control border border-line bg-surface p-card text-left hover:bg-hover focus-visible:focus-ring',
        chosen && 'border-accent bg-selected',
      )}
    >
      <span className="flex items-baseline gap-inline-sm">
        <span className="font-semibold">№ {order.number}</span>
        <span className="text-body-sm text-fg-muted">{clock.time(order.createdAt, '')}</span>
        <Money className="ml-auto font-semibold" amount={order.total} currency={order.currency} />
      </span>
      <span className="flex flex-wrap items-center gap-inline-xs">
        <OrderStatusBadge status={order.status} />
        <SourceBadge order={order} />
        <span className="inline-flex items-center gap-inline-xs text-body-sm text-fg-muted">
          <TypeIcon type={order.type} />
          {order.table?.name || t.common.orderType[order.type]}
        </span>
        <PaymentStatus state={{ status: order.payment.status, due: order.payment.due, currency: order.currency, methodLabel }} />
      </span>
    </button>
  );
}
