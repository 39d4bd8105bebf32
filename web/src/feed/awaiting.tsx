// AwaitingOrdersOverlay: orders that wait for acceptance, wherever the member is (also over the
// login screen of a locked till). It follows the order stream while the till is live (main phase,
// a server session online), reloads the list on every opening until the server itself answers,
// rings, shows the orders as cards (at the right edge, or one big card when a deadline is a minute
// away), accepts them (with a preparation time for aggregator orders; on a locked till after the
// PIN login) or rejects them, and shows the notices of orders accepted automatically or cancelled
// by the aggregator. It offers the awaiting context to the feed and the main shell.
// Owns: the awaiting store (awaiting-store.ts), the stream subscription and the reload while live,
// the server offset (re-read every minute), the accept window. Tears all of them down at unmount.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import { Alert, Badge, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Money, Tooltip, showToast } from '../kit';
import { cn } from '../lib/cn';
import { useApp, useConnection } from '../app/provider';
import { subscribeOrderStream } from '../app/order-stream';
import { isUnauthorized } from '../native/net-errors';
import type { OrderView } from '../orders/records';
import { exitFailureText, RequestKeys, useOrderExits } from '../payments';
import { createAwaitingStore, type AwaitingView } from './awaiting-store';
import { DEFAULT_PREP, PREP_PRESETS, acceptKind, itemCount, timerText, urgencyOf, type FeedReport, type Notice, type Screen } from './awaiting-rules';
import { FulfilmentBadge, SourceBadge } from './card';
import { fulfilmentLabel, sourceText, warningTexts } from './card-rules';
import { isAggregator, providerName } from './records';
import { createReloader } from './reload';
import { orderActions } from './rules';
import { orderSound } from './sound';
import { useClock, type Clock } from '../app/clock';

export const OFFSET_REREAD_MS = 60_000;

export interface AwaitingContextValue {
  // The visible awaiting orders, in card order.
  awaiting: readonly OrderView[];
  openAccept: (order: OrderView) => void;
  setScreen: (screen: Screen) => void;
  setFeed: (report: FeedReport | null) => void;
  onAnswered: (listener: (order: OrderView) => void) => () => void;
}

const nothing = () => {};
const OUTSIDE: AwaitingContextValue = { awaiting: [], openAccept: nothing, setScreen: nothing, setFeed: nothing, onAnswered: () => nothing };
const AwaitingContext = createContext<AwaitingContextValue>(OUTSIDE);

/** The awaiting context; outside the overlay a context that does nothing. */
export const useAwaiting = () => useContext(AwaitingContext);

export function AwaitingOrdersOverlay({ children }: { children?: ReactNode }) {
  const t = useTexts();
  const app = useApp();
  const { phase, api, session, localSession, can, cache, endSession } = app;
  const mode = useConnection().mode;
  const clock = useClock();
  const locationRef = useRef<string | null>(null);
  locationRef.current = session?.locationId ?? null;
  const store = useMemo(() => createAwaitingStore({ sound: orderSound, locationId: () => locationRef.current }), []);
  useEffect(() => () => store.stop(), [store]);
  const snap = useSyncExternalStore(store.subscribe, store.get);
  const view: AwaitingView = useMemo(() => store.view(), [store, snap]); // eslint-disable-line react-hooks/exhaustive-deps

  const live = phase === 'main' && api !== null && session !== null && mode !== 'offline' && !localSession;
  const locked = phase === 'staff';
  useEffect(() => store.setConditions({ live, locked }), [store, live, locked]);

  // The server clock offset, re-read once a minute and whenever the phase changes (a fresh till
  // learns it from its first heartbeat, after the overlay started).
  useEffect(() => {
    let on = true;
    const read = () =>
      cache
        .getMeta('server_offset_ms')
        .then((v) => on && store.setOffset(Number(v ?? 0)))
        .catch(() => on && store.setOffset(0));
    void read();
    const h = setInterval(read, OFFSET_REREAD_MS);
    return () => {
      on = false;
      clearInterval(h);
    };
  }, [cache, store, phase]);

  // Answered-order listeners (the feed replaces its copies).
  const answeredListeners = useRef(new Set<(o: OrderView) => void>());
  const answered = useCallback(
    (order: OrderView) => {
      store.answered(order);
      for (const l of [...answeredListeners.current]) l(order);
    },
    [store],
  );

  const sessionEnded = useCallback(() => endSession(t.orders.sessionEnded), [endSession, t]);
  const token = session?.sessionToken ?? null;
  const location = session?.locationId ?? null;
  const reloader = useMemo(
    () =>
      api && location
        ? createReloader({
            load: () => store.reload(() => (api as unknown as { orders(l: string): Promise<unknown[]> }).orders(location), token),
            onUnauthorized: sessionEnded,
          })
        : null,
    [api, location, token, store, sessionEnded],
  );
  useEffect(() => () => reloader?.stop(), [reloader]);

  // The order stream, only while live. A refused stream is the feed's and the shell's concern.
  useEffect(() => {
    if (!live || !api || !reloader) return;
    const off = subscribeOrderStream(api.orderStream(), {
      onOpen: () => reloader.start(),
      onDown: () => reloader.stop(),
      onEvent: (m) => store.onEvent(m),
    });
    return () => {
      off();
      reloader.stop();
    };
  }, [live, api, reloader, store]);

  // ---- answering ----

  const [acceptFor, setAcceptFor] = useState<string | null>(null);
  const keys = useMemo(() => new RequestKeys(), []);
  const exits = useOrderExits({ keys, onOrder: answered, onConflict: () => reloader?.start() });

  const accept = useCallback(
    async (order: OrderView, prep: number | null) => {
      if (phase === 'staff') {
        store.setPendingPin({ orderId: order.id, prep });
        return;
      }
      const a = api as unknown as { acceptOrder(id: string, prep?: number | null): Promise<{ order: OrderView; changed?: boolean }> } | null;
      if (!a) return;
      const number = String(order.number);
      store.setBusy(order.id, true);
      try {
        const answer = await a.acceptOrder(order.id, prep ?? undefined);
        answered(answer.order ?? order);
        if (answer.changed === false) showToast({ tone: 'info', title: t.orders.acceptedByOther(number) });
        else if (answer.order?.readyBy) showToast({ tone: 'success', title: t.orders.overlay.acceptedFor(number, clock.time(answer.order.readyBy)) });
        else showToast({ tone: 'success', title: t.orders.accepted(number) });
      } catch (e) {
        if (isUnauthorized(e)) return sessionEnded();
        showToast({ tone: 'danger', title: t.orders.orderError(number, exitFailureText(e, true)) });
        if ((e as { status?: unknown })?.status === 409) reloader?.start();
      } finally {
        store.setBusy(order.id, false);
      }
    },
    [phase, api, store, answered, t, clock, sessionEnded, reloader],
  );

  // The accept noted on a locked till goes out once the member is in, the list was reloaded under
  // this session, and the shell is not waiting for a shift to be opened.
  const screen = snap.conditions.screen;
  useEffect(() => {
    const pending = snap.pendingPin;
    if (!pending || phase !== 'main' || !live || token === null || snap.loadedToken !== token || screen === 'shift-closed') return;
    store.setPendingPin(null);
    const order = snap.orders.get(pending.orderId);
    if (order) void accept(order, pending.prep);
  }, [snap, phase, live, token, screen, store, accept]);

  // The context's functions stay the same for the overlay's life; the list changes only when the
  // visible orders do (not with every tick of the clock).
  const actions = useMemo(
    () => ({
      openAccept: (order: OrderView) => setAcceptFor(order.id),
      setScreen: (s: Screen) => store.setConditions({ screen: s }),
      setFeed: (report: FeedReport | null) => store.setConditions({ feed: report }),
      onAnswered: (l: (order: OrderView) => void) => {
        answeredListeners.current.add(l);
        return () => void answeredListeners.current.delete(l);
      },
    }),
    [store],
  );
  const cardsRef = useRef<readonly OrderView[]>([]);
  const same = cardsRef.current.length === view.cards.length && cardsRef.current.every((x, i) => x === view.cards[i]);
  if (!same) cardsRef.current = view.cards;
  const cards = cardsRef.current;
  const ctx = useMemo<AwaitingContextValue>(() => ({ ...actions, awaiting: cards }), [actions, cards]);

  const shown = phase === 'main' || phase === 'staff';
  const blocked = phase === 'main' && !live ? t.orders.acceptWindow.needServer : null;
  const acceptOrder = acceptFor ? (snap.orders.get(acceptFor) ?? null) : null;
  const cardProps = {
    now: snap.clock,
    locked,
    blocked,
    busy: snap.busy,
    pendingPin: snap.pendingPin,
    clock,
    onAccept: (o: OrderView, prep: number | null) => void accept(o, prep),
    onOpen: (o: OrderView) => setAcceptFor(o.id),
  };
  const shiftClosed = screen === 'shift-closed';

  return (
    <AwaitingContext.Provider value={ctx}>
      {children}
      {shown && (
        <>
          {view.mode === 'full' && !shiftClosed && view.cards[0] && (
            <div data-slot="awaiting-full" className="fixed inset-x-0 bottom-0 top-18 layer-overlay flex items-start justify-center overflow-y-auto bg-scrim p-page">
              <div className="flex w-full max-w-xl flex-col gap-stack-sm">
                <AwaitingCard order={view.cards[0]} big {...cardProps} />
                {view.cards.length > 1 && <p className="text-center text-label font-semibold text-fg-inverse">{t.orders.overlay.more(view.cards.length - 1)}</p>}
              </div>
            </div>
          )}
          <SideRegion
            view={view}
            notices={snap.notices}
            shiftClosed={shiftClosed}
            feed={snap.conditions.feed}
            cardProps={cardProps}
            onDismiss={(id) => store.dismiss(id)}
            clock={clock}
          />
          {phase === 'main' && !shiftClosed && acceptOrder && (
            <AcceptWindow
              order={acceptOrder}
              now={snap.clock}
              blocked={blocked}
              busy={snap.busy.has(acceptOrder.id)}
              clock={clock}
              canAccept={orderActions(acceptOrder, can).some((a) => a.kind === 'accept')}
              canReject={orderActions(acceptOrder, can).some((a) => a.kind === 'reject')}
              onClose={() => setAcceptFor(null)}
              onAccept={(prep) => {
                setAcceptFor(null);
                void accept(acceptOrder, prep);
              }}
              onReject={() => {
                setAcceptFor(null);
                exits.reject(acceptOrder);
              }}
            />
          )}
          {exits.element}
        </>
      )}
    </AwaitingContext.Provider>
  );
}

interface CardProps {
  now: number;
  locked: boolean;
  blocked: string | null;
  busy: ReadonlySet<string>;
  pendingPin: { orderId: string; prep: number | null } | null;
  clock: Clock;
  onAccept: (order: OrderView, prep: number | null) => void;
  onOpen: (order: OrderView) => void;
}

function SideRegion({
  view,
  notices,
  shiftClosed,
  feed,
  cardProps,
  onDismiss,
  clock,
}: {
  view: AwaitingView;
  notices: readonly Notice[];
  shiftClosed: boolean;
  feed: FeedReport | null;
  cardProps: CardProps;
  onDismiss: (id: string) => void;
  clock: Clock;
}) {
  const t = useTexts().orders.overlay;
  const common = useTexts().common;
  const [expanded, setExpanded] = useState(false);
  const cards = shiftClosed ? [] : view.cards;
  const side = shiftClosed ? 'nothing' : view.side;
  if (notices.length === 0 && (cards.length === 0 || side === 'nothing')) return null;
  const alarming = cards.some((o) => {
    const u = urgencyOf(o, cardProps.now).urgency;
    return u === 'urgent' || u === 'last';
  });
  const listed = expanded ? cards : cards.slice(0, 1);
  return (
    <section
      aria-label={t.region}
      data-slot="awaiting-side"
      className="fixed bottom-page right-page top-20 layer-sticky flex w-[min(22rem,calc(100vw-2rem))] flex-col items-stretch gap-stack-sm overflow-y-auto pointer-events-none"
    >
      {notices.map((n) => (
        <NoticeView key={n.id} notice={n} clock={clock} onDismiss={() => onDismiss(n.id)} />
      ))}
      {side === 'chip' && cards.length > 0 && (
        <Button
          data-testid="awaiting-chip"
          variant={alarming ? 'danger' : 'primary'}
          className={cn('pointer-events-auto self-end', view.mode === 'blink' && 'animate-pulse')}
          onClick={() => feed?.reveal()}
        >
          {t.chip(cards.length)}
        </Button>
      )}
      {side === 'cards' &&
        listed.map((o, i) => <AwaitingCard key={o.id} order={o} pulse={view.mode === 'blink' && i === 0} {...cardProps} />)}
      {side === 'cards' && cards.length > 1 && (
        <Button variant="secondary" size="sm" className="pointer-events-auto self-end" onClick={() => setExpanded((e) => !e)}>
          {expanded ? common.close : t.more(cards.length - 1)}
        </Button>
      )}
    </section>
  );
}

function NoticeView({ notice, clock, onDismiss }: { notice: Notice; clock: Clock; onDismiss: () => void }) {
  const t = useTexts().orders.overlay;
  const o = notice.order;
  const provider = providerName(o.external?.provider);
  const number = String(o.number);
  if (notice.kind === 'auto') {
    return (
      <div data-slot="awaiting-notice" data-kind="auto" className="pointer-events-auto">
        <Alert tone="success" title={o.readyBy ? t.autoAccepted(provider, number, clock.time(o.readyBy)) : t.autoAcceptedPlain(provider, number)} />
      </div>
    );
  }
  return (
    <div data-slot="awaiting-notice" data-kind="cancel" className="pointer-events-auto">
      <Alert tone="danger" title={t.cancelled(provider, number)} actions={<Button size="sm" variant="secondary" onClick={onDismiss}>{t.gotIt}</Button>}>
        {notice.afterAccept ? t.cancelledAfter : t.cancelledBefore}
      </Alert>
    </div>
  );
}

/** A button that, while `block` is set, is disabled and explains why. */
function Blockable({ block, children }: { block: string | null; children: ReactNode }) {
  if (!block) return <>{children}</>;
  return (
    <Tooltip content={block}>
      <span tabIndex={0} title={block} className="inline-flex">
        {children}
      </span>
    </Tooltip>
  );
}

function AwaitingCard({ order, big = false, pulse = false, ...p }: CardProps & { order: OrderView; big?: boolean; pulse?: boolean }) {
  const t = useTexts();
  const ov = t.orders.overlay;
  const [picking, setPicking] = useState(false);
  const u = urgencyOf(order, p.now).urgency;
  const kind = acceptKind(order);
  const busy = p.busy.has(order.id);
  const pinPending = p.pendingPin?.orderId === order.id;
  const block = p.locked ? null : p.blocked;
  const scheduledAgg = isAggregator(order) && !!order.scheduledFor;
  const acceptLabel = p.locked ? ov.pinToAccept : scheduledAgg ? ov.confirm : ov.accept;
  const alarming = u === 'urgent' || u === 'last';
  return (
    <article
      data-slot="awaiting-card"
      data-order={order.id}
      data-urgency={u}
      className={cn(
        'pointer-events-auto flex flex-col gap-stack-xs rounded-surface border bg-surface-raised p-card shadow-floating',
        alarming ? 'border-danger' : 'border-line',
        u === 'expired' && 'opacity-70',
        pulse && 'animate-pulse',
        big && 'gap-stack-sm',
      )}
    >
      <header className="flex flex-wrap items-center gap-inline-xs">
        <SourceBadge order={order} />
        <span className={cn('font-semibold', big ? 'text-title' : 'text-label')}>№ {order.number}</span>
      </header>
      <p data-slot="awaiting-timer" className={cn('text-label font-semibold', alarming ? 'text-fg-danger' : u === 'expired' ? 'text-fg-muted' : 'text-fg')}>
        {timerText(order, p.now)}
      </p>
      {!p.locked && (
        <p className="flex flex-wrap items-center gap-inline-sm text-body-sm">
          <Money amount={order.total} currency={order.currency} className="font-semibold" />
          <span className="text-fg-muted">{t.common.items(itemCount(order))}</span>
        </p>
      )}
      <p className="text-body-sm text-fg-muted">
        {fulfilmentLabel(order)}
        {order.scheduledFor ? ` · ${t.orders.card.scheduled(p.clock.time(order.scheduledFor))}` : ''}
      </p>
      {kind === 'none' && !p.locked && <p className="text-caption text-fg-warning">{ov.warningHint}</p>}
      {pinPending && <p className="text-caption font-semibold text-fg-accent">{ov.pinFirst}</p>}
      {picking && kind === 'prep' && (
        <div className="flex flex-col gap-stack-xs">
          <p className="text-caption text-fg-muted">{ov.prepLabel}</p>
          <div className="flex flex-wrap gap-inline-xs">
            {PREP_PRESETS.map((m) => (
              <Blockable key={m} block={block}>
                <Button
                  size="sm"
                  variant={m === DEFAULT_PREP ? 'primary' : 'secondary'}
                  disabled={!!block || busy}
                  onClick={() => {
                    setPicking(false);
                    p.onAccept(order, m);
                  }}
                >
                  {t.common.minutes(m)}
                </Button>
              </Blockable>
            ))}
          </div>
        </div>
      )}
      <div className="flex flex-wrap gap-inline-xs">
        {kind !== 'none' && !(p.locked && pinPending) && (
          <Blockable block={block}>
            <Button
              size="sm"
              loading={busy}
              disabled={!!block}
              data-testid="awaiting-accept"
              onClick={() => (kind === 'prep' ? setPicking((v) => !v) : p.onAccept(order, null))}
            >
              {acceptLabel}
            </Button>
          </Blockable>
        )}
        {!p.locked && (
          <Button size="sm" variant="secondary" onClick={() => p.onOpen(order)}>
            {ov.open}
          </Button>
        )}
      </div>
    </article>
  );
}

function AcceptWindow(p: {
  order: OrderView;
  now: number;
  blocked: string | null;
  busy: boolean;
  clock: Clock;
  canAccept: boolean;
  canReject: boolean;
  onClose: () => void;
  onAccept: (prep: number | null) => void;
  onReject: () => void;
}) {
  const t = useTexts();
  const aw = t.orders.acceptWindow;
  const o = p.order;
  const [prep, setPrep] = useState<number>(DEFAULT_PREP);
  const agg = isAggregator(o);
  const u = urgencyOf(o, p.now).urgency;
  const warnings = warningTexts(o);
  const comment = o.external?.customer?.comment ?? o.comment;
  const scheduledAt = o.scheduledFor ? p.clock.time(o.scheduledFor) : null;
  const title = agg ? aw.title(providerName(o.external?.provider), String(o.number)) : aw.orderTitle(String(o.number), sourceText(o));
  return (
    <Dialog open onOpenChange={(open) => !open && p.onClose()}>
      <DialogContent data-slot="accept-window" className="max-w-lg">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription asChild>
            <div className="flex flex-wrap items-center gap-inline-xs">
              <SourceBadge order={o} />
              <FulfilmentBadge order={o} />
              <span className={cn('text-label font-semibold', u === 'urgent' || u === 'last' ? 'text-fg-danger' : 'text-fg')}>{timerText(o, p.now)}</span>
            </div>
          </DialogDescription>
        </DialogHeader>
        <div className="flex max-h-[55vh] flex-col gap-stack-sm overflow-y-auto">
          {warnings.length === 1 && <Alert tone="warning" title={warnings[0]} />}
          {warnings.length > 1 && (
            <Alert tone="warning">
              <ul className="list-disc pl-inline-md">
                {warnings.map((w, i) => (
                  <li key={i}>{w}</li>
                ))}
              </ul>
            </Alert>
          )}
          <ul className="flex flex-col gap-stack-xs text-body">
            {o.items
              .filter((l) => !l.voided)
              .map((l) => (
                <li key={l.id}>
                  <span className="font-medium">
                    {l.qty}× {l.name}
                  </span>
                  {agg && !l.menuItemId && (
                    <Badge tone="danger" className="ml-inline-xs">
                      {t.orders.aggregator.notInMenu}
                    </Badge>
                  )}
                  {l.modifiers.map((m, i) => (
                    <span key={i} className="block pl-inline-md text-body-sm text-fg-muted">
                      + {m.name}
                      {m.qty > 1 ? ` × ${m.qty}` : ''}
                    </span>
                  ))}
                  {l.comment && <span className="block pl-inline-md text-body-sm text-fg-warning">! {l.comment}</span>}
                </li>
              ))}
          </ul>
          <p className="flex items-baseline justify-between text-label">
            <span className="text-fg-muted">{t.common.items(itemCount(o))}</span>
            <Money amount={o.total} currency={o.currency} className="font-semibold" />
          </p>
          {comment && (
            <p className="whitespace-pre-wrap rounded-control bg-surface-sunken p-stack-sm text-body-sm">
              {aw.comment}: {comment}
            </p>
          )}
          {o.external?.customer?.cutlery && <p className="text-body-sm font-semibold">{aw.cutlery}</p>}
          {agg && !o.scheduledFor && (
            <div className="flex flex-col gap-stack-xs">
              <p className="text-label">{aw.prep}</p>
              <div className="flex flex-wrap gap-inline-xs" role="radiogroup" aria-label={aw.prep}>
                {PREP_PRESETS.map((m) => (
                  <Button key={m} size="sm" role="radio" aria-checked={prep === m} variant={prep === m ? 'primary' : 'secondary'} onClick={() => setPrep(m)}>
                    {t.common.minutes(m)}
                  </Button>
                ))}
              </div>
            </div>
          )}
          {scheduledAt && <p className="text-body-sm">{aw.preorderNote(scheduledAt)}</p>}
          {p.blocked && <Alert tone="warning" title={p.blocked} />}
        </div>
        <DialogFooter>
          {p.canReject && (
            <Button variant="secondary" disabled={!!p.blocked || p.busy} onClick={p.onReject}>
              {aw.reject}
            </Button>
          )}
          {p.canAccept && (
            <Button loading={p.busy} disabled={!!p.blocked} onClick={() => p.onAccept(agg && !o.scheduledFor ? prep : null)}>
              {agg && scheduledAt ? aw.confirmPreorder(scheduledAt) : aw.accept}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
