// OrdersFeed (route "#orders"): the live list of the location's orders. It loads the list through
// the read layer (the till's copy first, when the server has not answered yet), follows the order
// stream while the till is online, rings for new orders, and lets staff move orders on, accept or
// reject awaiting ones, cancel, pay, refund and reprint the kitchen ticket or the guest receipt.
// It tells the awaiting overlay whether it shows the awaiting orders itself and how to reveal them.
// Owns: the feed store (store.ts) with its ring timer, the stream subscription and the reloads,
// the visibility watcher of awaiting cards. Tears them down when it closes.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useTexts } from '../i18n';
import { Alert, Button, EmptyState, SearchInput, Spinner, Tabs, TabsList, TabsTrigger, showToast } from '../kit';
import { useApp, useConnection } from '../app/provider';
import { subscribeOrderStream } from '../app/order-stream';
import { HttpError, NetworkError, isUnauthorized } from '../native/net-errors';
import type { OrderView } from '../orders/records';
import type { TillOps } from '../orders/engine';
import { perfRecorder, PERF_MARKS, runAfterPaint } from '../perf';
import { RequestKeys, exitFailureText, useOrderExits } from '../payments';
import { useShift } from '../shift';
import { useAwaiting } from './awaiting';
import { OrderCard } from './card';
import { isAggregator, isAwaiting, livePayments, payableAtTill, providerName, type FeedSourceKey } from './records';
import { createReloader } from './reload';
import {
  cardRefundBlock,
  cardWriteBlock,
  orderActions,
  shownTabs,
  sourceFilter,
  tabCounts,
  visibleOrders,
  type CardAction,
  type SourceFilter,
  type StatusTab,
} from './rules';
import { printKitchenAgain, printReceiptCopy } from './prints';
import { orderSound } from './sound';
import { createFeedStore } from './store';

export const REVEAL_SCROLL_MS = 50;

export interface OrdersFeedProps {
  onPay?: (order: OrderView) => void;
  onAwaitingCount?: (n: number) => void;
  onOpenHistory?: () => void;
}

interface FeedApi {
  orders(locationId: string): Promise<unknown[]>;
  ordersCopy(locationId: string): Promise<{ orders: unknown[] } | null>;
  acceptOrder(id: string, prep?: number | null): Promise<{ order: OrderView; changed?: boolean }>;
  orderStream(): Parameters<typeof subscribeOrderStream>[0];
}

export function OrdersFeed(props: OrdersFeedProps) {
  const t = useTexts();
  const app = useApp();
  const location = app.session?.locationId ?? null;
  if (!location || !app.can('orders.view', location)) {
    return (
      <div className="p-page">
        <EmptyState title={t.orders.noAccessTitle} description={t.orders.noAccessText} />
      </div>
    );
  }
  return <Feed {...props} location={location} />;
}

function Feed({ location, onPay, onAwaitingCount, onOpenHistory }: OrdersFeedProps & { location: string }) {
  const t = useTexts();
  const o = t.orders;
  const app = useApp();
  const { can, endSession, localSession, syncVersion, config } = app;
  const api = app.api as unknown as FeedApi | null;
  const tillOps = app.tillOps as TillOps | null;
  const mode = useConnection().mode;
  const shift = useShift();
  const { onAnswered, setFeed, openAccept } = useAwaiting();
  const sessionEnded = useCallback(() => endSession(o.sessionEnded), [endSession, o.sessionEnded]);

  const openedAt = useRef(performance.now());
  const store = useMemo(
    () =>
      createFeedStore({
        locationId: location,
        orders: (loc) => (api ? api.orders(loc) : Promise.reject(new NetworkError(o.noConnection))),
        ordersCopy: (loc) => (api ? api.ordersCopy(loc) : Promise.resolve(null)),
        sound: orderSound,
        onUnauthorized: sessionEnded,
        onLoaded: (fromCopy) =>
          runAfterPaint(() => perfRecorder.record(PERF_MARKS.screenOrders, performance.now() - openedAt.current, { cache: fromCopy })),
      }),
    // One store for the feed's life at this location.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [location],
  );
  useEffect(() => () => store.stop(), [store]);
  const snap = useSyncExternalStore(store.subscribe, store.get);

  useEffect(() => {
    void store.openCopy();
  }, [store]);

  // Live: the stream; each opening reloads until the server itself answered. Otherwise one load.
  const online = mode !== 'offline' && !localSession;
  useEffect(() => {
    if (!api) return;
    if (!online) {
      void store.load().catch(() => {});
      return;
    }
    const reloader = createReloader({ load: () => store.load(), onUnauthorized: sessionEnded });
    const off = subscribeOrderStream(api.orderStream(), {
      onOpen: () => reloader.start(),
      onDown: () => {
        reloader.stop();
        store.streamDown();
      },
      onUnauthorized: sessionEnded,
      onEvent: (m) => store.onEvent(m),
    });
    return () => {
      off();
      reloader.stop();
    };
  }, [api, online, store, sessionEnded]);

  // After the sync applied operations, the list again.
  const firstVersion = useRef(syncVersion);
  useEffect(() => {
    if (syncVersion === firstVersion.current) return;
    void store.load().catch(() => {});
  }, [syncVersion, store]);

  // Orders answered in the awaiting overlay.
  useEffect(() => onAnswered((order) => store.replace(order)), [onAnswered, store]);

  // ---- what is shown ----

  const [tab, setTab] = useState<StatusTab>('active');
  const [source, setSource] = useState<SourceFilter>('all');
  const [search, setSearch] = useState('');
  const all = snap.orders;
  const visible = useMemo(() => visibleOrders(all.values(), { tab, source, search }), [all, tab, source, search]);
  const counts = useMemo(() => tabCounts(all.values(), source), [all, source]);
  const sources = useMemo(() => sourceFilter(all.values(), source), [all, source]);
  const awaitingCount = useMemo(() => {
    let n = 0;
    for (const x of all.values()) if (isAwaiting(x)) n += 1;
    return n;
  }, [all]);
  useEffect(() => onAwaitingCount?.(awaitingCount), [awaitingCount, onAwaitingCount]);

  // Which awaiting cards are in view: the overlay shows a chip instead of cards while none is.
  const listRef = useRef<HTMLDivElement>(null);
  const [awaitingInView, setAwaitingInView] = useState(false);
  const visibleAwaitingIds = visible.filter(isAwaiting).map((x) => x.id).join(',');
  useEffect(() => {
    const root = listRef.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const inView = new Set<Element>();
    const watcher = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (e.isIntersecting) inView.add(e.target);
        else inView.delete(e.target);
      }
      setAwaitingInView(inView.size > 0);
    });
    for (const el of root.querySelectorAll('[data-slot=order-card][data-awaiting]')) watcher.observe(el);
    return () => watcher.disconnect();
  }, [visibleAwaitingIds]);
  const reveal = useCallback(() => {
    setTab('active');
    setSource('all');
    setSearch('');
    setTimeout(() => {
      listRef.current?.querySelector('[data-slot=order-card][data-awaiting]')?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    }, REVEAL_SCROLL_MS);
  }, []);
  const showsAwaiting = awaitingCount === 0 || awaitingInView;
  useEffect(() => {
    setFeed({ showsAwaiting, reveal });
  }, [setFeed, showsAwaiting, reveal]);
  useEffect(() => () => setFeed(null), [setFeed]);

  // ---- actions ----

  const [keys] = useState(() => new RequestKeys());
  const exits = useOrderExits({
    keys,
    onOrder: (order) => store.answer(order, order.tillPending === true),
    onConflict: () => void store.load().catch(() => {}),
  });
  const failed = (order: OrderView, e: unknown, accepting: boolean) => {
    if (isUnauthorized(e)) return sessionEnded();
    const reason = exitFailureText(e, accepting);
    showToast({ tone: 'danger', title: o.orderError(String(order.number), reason) });
    if (accepting && e instanceof HttpError && e.status === 409) void store.load().catch(() => {});
  };

  const changeStatus = async (order: OrderView, status: CardAction['status']) => {
    if (!tillOps) return;
    store.mark('busy', order.id, true);
    store.unfresh(order.id);
    try {
      const a = await tillOps.changeStatus(order, status);
      store.answer(a.order as OrderView, a.queued);
    } catch (e) {
      failed(order, e, false);
    } finally {
      store.mark('busy', order.id, false);
    }
  };
  const acceptHere = async (order: OrderView) => {
    if (!api) return;
    store.mark('busy', order.id, true);
    try {
      const a = await api.acceptOrder(order.id);
      store.answer(a.order, false);
      showToast(a.changed === false ? { tone: 'info', title: o.acceptedByOther(String(order.number)) } : { tone: 'success', title: o.accepted(String(order.number)) });
    } catch (e) {
      failed(order, e, true);
    } finally {
      store.mark('busy', order.id, false);
    }
  };
  const act = (order: OrderView, action: CardAction) => {
    if (action.kind === 'accept') {
      if (isAggregator(order)) openAccept(order);
      else void acceptHere(order);
    } else if (action.kind === 'reject') exits.reject(order);
    else if (action.status === 'cancelled') {
      if (order.payment.paid > 0) exits.refund(order, true);
      else exits.cancel(order);
    } else void changeStatus(order, action.status);
  };

  const printDeps = { hasPrinters: () => config.printers.length > 0, reprint: app.reprint as never, printReceipt: app.printReceipt as never };
  const printKitchen = (order: OrderView) => printKitchenAgain(order, printDeps, (on) => store.mark('printing', order.id, on));
  const printReceipt = (order: OrderView) => printReceiptCopy(order, printDeps, (on) => store.mark('receiptPrinting', order.id, on));

  const queueing = tillOps?.queueing() ?? mode !== 'online';
  const blocks = { queueing, cutOff: mode === 'offline' || localSession, engineBlock: tillOps?.blockReason() ?? null };
  const openShiftId = shift.state.status === 'open' ? shift.state.shift.id : null;

  const filterLabel = (key: SourceFilter) =>
    key === 'all' ? o.sourceFilter.all : key === 'hall' ? o.sourceFilter.hall : key === 'online' ? o.sourceFilter.online : providerName(key.slice(4));
  const tabs = shownTabs(counts, tab);
  const empty = visible.length === 0;
  const historyNote = (tab === 'done' || tab === 'all') && onOpenHistory;

  return (
    <section data-screen-body="orders" className="mx-auto flex h-full w-full max-w-content flex-col gap-stack-sm p-page">
      <header className="flex flex-wrap items-center justify-between gap-inline-md">
        <h1 className="text-heading font-bold short:text-title">{o.title}</h1>
        <div className="flex min-w-0 flex-1 items-center justify-end gap-inline-sm">
          <SearchInput value={search} onChange={setSearch} label={o.searchLabel} placeholder={o.searchPlaceholder} className="max-w-[22rem]" />
          <Button variant="secondary" onClick={() => void store.load().catch(() => {})}>
            {o.refresh}
          </Button>
        </div>
      </header>
      <Tabs value={tab} onValueChange={(v) => setTab(v as StatusTab)}>
        <TabsList aria-label={o.filterLabel} className="flex-wrap">
          {tabs.map((id) => (
            <TabsTrigger key={id} value={id} count={counts[id]} data-tab={id} className="h-control-sm px-control-x-sm text-control-sm">
              {o.filter[id]}
            </TabsTrigger>
          ))}
        </TabsList>
      </Tabs>
      {sources.shown && (
        <Tabs value={source} onValueChange={(v) => setSource(v as SourceFilter)}>
          <TabsList variant="segmented" aria-label={o.sourceFilterLabel} className="max-w-full flex-wrap">
            {sources.entries.map((e) => (
              <TabsTrigger key={e.key} value={e.key} count={e.awaiting} countLabel={o.awaitingCount(e.awaiting)} data-source={e.key} className="h-control-sm px-control-x-sm">
                {filterLabel(e.key as FeedSourceKey | 'all')}
              </TabsTrigger>
            ))}
          </TabsList>
        </Tabs>
      )}
      {snap.error && <Alert tone="warning">{snap.error}</Alert>}
      {historyNote && (
        <div className="flex flex-wrap items-center justify-between gap-inline-md rounded-control bg-surface-sunken p-stack-sm text-body-sm text-fg-muted">
          <span>{o.olderInHistory}</span>
          <Button size="sm" variant="secondary" onClick={onOpenHistory}>
            {o.openHistory}
          </Button>
        </div>
      )}
      {!snap.loaded ? (
        <div className="flex flex-1 items-center justify-center">
          <Spinner size="lg" />
        </div>
      ) : empty ? (
        <EmptyState
          title={search.trim() !== '' ? o.nothingFound : tab === 'active' ? o.noActive : o.emptyHere}
          description={search.trim() !== '' ? o.nothingFoundHint : o.emptyHint}
        />
      ) : (
        <div ref={listRef} data-slot="feed-list" className="grid grid-cols-[repeat(auto-fill,minmax(min(100%,20rem),1fr))] items-start gap-stack-md">
          {visible.map((order) => {
            const at = order.locationId;
            const live = livePayments(order).length > 0 && !isAggregator(order);
            const payable = order.status !== 'cancelled' && order.payment.due > 0 && payableAtTill(order) && can('orders.pay', at);
            return (
              <OrderCard
                key={order.id}
                order={order}
                actions={orderActions(order, can)}
                fresh={snap.fresh.has(order.id) || isAwaiting(order)}
                busy={snap.busy.has(order.id)}
                printing={snap.printing.has(order.id)}
                receiptPrinting={snap.receiptPrinting.has(order.id)}
                onAction={(a) => act(order, a)}
                onPrint={() => void printKitchen(order)}
                onPay={payable && onPay ? () => onPay(order) : undefined}
                onReceipt={live ? () => void printReceipt(order) : undefined}
                onRefund={live ? () => exits.refund(order, false) : undefined}
                writeBlocked={cardWriteBlock(order, blocks)}
                refundBlocked={cardRefundBlock(order, queueing, openShiftId)}
              />
            );
          })}
        </div>
      )}
      {exits.element}
    </section>
  );
}
