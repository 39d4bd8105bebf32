// The main shell: side navigation between the work screens, the top bar (organisation, status,
// the newest toast, member, lock, minimise) and the screen. It locks the till after a pause without touches.
import { Suspense, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { AppShellLayout, BrandMark, Button, Spinner, Toaster, type NavItem } from '../kit';
import { perfRecorder, PERF_MARKS, runAfterPaint } from '../perf';
import { effectiveScreen, footerNav, landingKnown, mainNav, shownScreen } from './nav';
import { longTimer } from '../lib/long-timer';
import { LAZY_CHUNKS, SCREENS, screenBuilt, type ScreenId } from './screens';
import { preloadChunks } from './preload';
import { MinimizeButton, StatusStrip } from './status';
import { useBarFit } from './top-bar';
import { cn } from '../lib/cn';
import { PersonMenu } from '../phones/person-menu';
import { OfflineBanner, SealIssueNotice } from './banners';
import { RefusalBar } from './refusal-bar';
import { NoScreen } from './no-screen';
import { OthersWorkStrips, ResumeStrip, useCounterWork, type UnfinishedPayment as StoredPayment } from './work';
import { usePaymentSlot, type UnfinishedPayment } from './payment-slot';
import type { PaymentDraft } from '../payments';
import type { OrderView } from '../orders';
import { emptyDraft } from '../counter/draft';
import { ShiftProvider, useShellShift } from '../shift/shell';
import { ClockedShiftBanner } from '../shift/banner';
import { ShiftOpenDialog } from '../shift/open-dialog';
import { usePrintReport } from '../shift/print-report';
import { RequestKeys } from '../payments/request-keys';
import { SubmitKey } from '../counter/submit-key';
import { exposeCounterRules } from '../counter/automation';
import type { PayHandover } from '../counter/screen';
import { useAwaiting } from '../feed/awaiting';
import { guestScreenProps, useGuestAlerts } from '../requests/shell';
import { useShellTables } from '../tables/shell';

const IDLE_EVENTS = ['pointerdown', 'keydown', 'wheel', 'touchstart'] as const;

// Under WebDriver only: the counter order's pure rules, from the page's start.
exposeCounterRules();

/** Locks after `seconds` without input; never for 0 or less, or while `paused`. */
export function useIdleLock(seconds: number, paused: boolean, lock: () => void): void {
  // The latest lock callback, so that a redraw never restarts the pause.
  const latest = useRef(lock);
  latest.current = lock;
  useEffect(() => {
    if (!(seconds > 0) || paused) return;
    const fire = () => latest.current();
    let cancel = longTimer(seconds * 1000, fire);
    const restart = () => {
      cancel();
      cancel = longTimer(seconds * 1000, fire);
    };
    const options = { capture: true, passive: true } as const;
    for (const e of IDLE_EVENTS) window.addEventListener(e, restart, options);
    return () => {
      cancel();
      for (const e of IDLE_EVENTS) window.removeEventListener(e, restart, options);
    };
  }, [seconds, paused]);
}

// The longest the shell waits for the floor and the shift before it lands on what it knows.
export const LANDING_WAIT_MS = 10_000;

/** Whether the shell has landed: once `known`, or `waitMs` after the mount without it (a read
 * that never answers leaves the shell on what it knows); once landed, for good. */
export function useLanded(known: boolean, waitMs = LANDING_WAIT_MS): boolean {
  const [landed, setLanded] = useState(known);
  useEffect(() => {
    if (known) setLanded(true);
  }, [known]);
  useEffect(() => {
    if (landed) return;
    const id = setTimeout(() => setLanded(true), waitMs);
    return () => clearTimeout(id);
  }, [landed, waitMs]);
  return landed || known;
}

// A window narrower than the default size (1280 px): the screens with dishes then collapse the
// side navigation to its icons, so that the dishes keep at least two columns.
const NARROW_WINDOW = '(max-width: 1279.98px)';

function useMediaQuery(query: string): boolean {
  const list = typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(query) : null;
  return useSyncExternalStore(
    (changed) => {
      list?.addEventListener('change', changed);
      return () => list?.removeEventListener('change', changed);
    },
    () => list?.matches ?? false,
    () => false,
  );
}

function NavIcon({ id }: { id: ScreenId }) {
  const paths: Partial<Record<ScreenId, string>> = {
    floor: 'M4 5h16v14H4zM4 12h16M12 5v14',
    orders: 'M6 4h12v16H6zM9 8h6M9 12h6M9 16h4',
    'new-order': 'M12 5v14M5 12h14',
    history: 'M12 7v5l3 2M4 12a8 8 0 1 0 2.3-5.7M4 4v3h3',
    shift: 'M5 7h14v12H5zM9 7V4h6v3',
    phones: 'M8 3h8v18H8zM11 18h2',
    settings: 'M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2v3M12 19v3M2 12h3M19 12h3',
  };
  return (
    <svg viewBox="0 0 24 24" className="size-icon-md" fill="none" aria-hidden="true">
      <path d={paths[id] ?? ''} stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function MainShell() {
  const t = useTexts();
  const app = useApp();
  const { session, endSession, can, config, localSession } = app;
  // The chosen screen; what shows is the screen the member can reach (see shownScreen), so a
  // choice of a screen this build does not have lands on the first one it has.
  const [screen, setScreen] = useState<ScreenId>('orders');
  const [collapsed, setCollapsed] = useState(false);
  // A closed shift locks every screen but the shift screen and the settings. The one open-shift
  // dialog lives here, shown while asked for; the shift screens share one book of request keys.
  const [opening, setOpening] = useState(false);
  const [shiftKeys] = useState(() => new RequestKeys());
  const printReport = usePrintReport();
  // The tables of the location: the floor appears (and the shell starts there) once the floor
  // turns out to have tables.
  const tables = useShellTables({
    screen,
    go: setScreen,
    onTablesFound: () => setScreen((current) => (current === 'orders' ? 'floor' : current)),
    payOrder: (order) => paySlot.current?.(order),
  });
  const { shift: shiftValue } = useShellShift({
    screen,
    go: setScreen,
    hasFloor: tables.hasTables,
    requestOpen: () => setOpening(true),
  });
  const shift = shiftValue.state.status;
  // One landing: the navigation and the first screen wait until the floor and the shift are known
  // (or the wait is over), so that the work area does not pass through screens the member then
  // loses, and the entries do not change under a finger.
  const landed = useLanded(landingKnown(tables.floorKnown, shift));
  const location = session?.locationId ?? undefined;
  const navEntries = mainNav({
    shift,
    hasTables: tables.hasTables,
    canCreate: can('orders.create', location),
    canViewHistory: can('orders.view', location),
    localSession,
    built: screenBuilt,
  });
  const footerEntries = footerNav(screenBuilt);
  // The payment screen is always there: the payment slot renders it.
  const shown = shownScreen(screen, shift, {
    main: navEntries,
    footer: footerEntries,
    built: (id) => id === 'payment' || screenBuilt(id),
  });

  // The member's unfinished counter work comes back; a restore leads only to screens that exist.
  // The counter order outlives its screen: its draft (kept per member in wip) and request key
  // live here. The payment screen is always there: the payment slot renders it.
  const work = useCounterWork({
    wip: app.wip,
    membershipId: session?.membershipId ?? '',
    name: session?.user.name ?? '',
    open: (target) => setScreen((current) => (target === 'payment' || current === 'orders' || current === 'floor' ? target : current)),
    paymentBuilt: true,
    counterBuilt: screenBuilt('new-order'),
  });
  const submitKey = useMemo(() => new SubmitKey(), []);
  // The order screens' strips; with no screen to show they stand above the notice as they would
  // above the orders screen.
  const stripsOf = shown ?? effectiveScreen(screen, shift);
  const workScreen = stripsOf === 'floor' || stripsOf === 'orders' || stripsOf === 'new-order';
  const payment = usePaymentSlot({
    go: setScreen,
    member: session?.membershipId ?? null,
    unfinished: work.payment as UnfinishedPayment | null,
    setUnfinished: (u) => work.setPayment(u as StoredPayment | null),
    onCreated: () => {
      submitKey.done();
      work.setDraft((d) => emptyDraft(d.type));
    },
  });
  // Each ask to show the send queue (strip counter, refusal bar) brings the queue's unsent tab up,
  // also when the settings screen is already shown.
  const [queueAsked, setQueueAsked] = useState(0);
  // The awaiting overlay learns where the member is; the orders entry shows how many orders wait
  // (the feed's own count on the orders screen, the overlay's visible ones elsewhere).
  const { setScreen: reportScreen, awaiting } = useAwaiting();
  const [feedAwaiting, setFeedAwaiting] = useState(0);
  const overlayScreen = shift === 'closed' ? 'shift-closed' : shown === 'orders' ? 'orders' : shown === 'payment' ? 'payment' : 'other';
  useEffect(() => reportScreen(overlayScreen), [reportScreen, overlayScreen]);
  const awaitingBadge = shown === 'orders' ? feedAwaiting : awaiting.length;
  // The guests' requests and calls of the session (over the shell's table service); their count
  // goes on the floor's entry.
  const guests = useGuestAlerts(tables, tables.refresh);
  // The floor opens the alerts dialog of a free table; the table screen shows its table's panel.
  const guestProps = guestScreenProps({
    alerts: guests.alerts,
    apply: guests.apply,
    reload: guests.reload,
    backend: tables.backend,
    can: tables.floorProps?.can ?? (() => false),
    refresh: tables.refresh,
    openOrder: tables.openOrder,
  });
  // While the shift is closed the shift screen tells what waits: the awaiting orders with the
  // guests' requests, and the guests' calls.
  const waiting = { orders: awaiting.length + guests.alerts.requests.length, calls: guests.alerts.calls.length };
  const paySlot = useRef<((order: Parameters<typeof payment.payOrder>[0]) => void) | null>(null);
  paySlot.current = (order) => payment.payOrder(order, 'table');
  const sessionGone = () => endSession(t.app.main.sessionGone);
  const counterProps = {
    draft: work.draft,
    setDraft: work.setDraft,
    submitKey,
    onSent: () => setScreen('orders'),
    // Paying hands the counter order over to the payment screen.
    onPay: (draft: PayHandover) => payment.payDraft(draft as unknown as PaymentDraft),
  };
  const screenProps: Record<string, unknown> =
    shown === 'settings'
      ? { queueAsked }
      : shown === 'orders'
        ? {
            onPay: (order: OrderView) => payment.payOrder(order, 'orders'),
            onAwaitingCount: setFeedAwaiting,
            onOpenHistory: screenBuilt('history') ? () => setScreen('history') : undefined,
          }
        : shown === 'floor' && tables.floorProps
          ? { ...tables.floorProps, onAlertChange: guestProps.onAlertChange, alertsDialog: guestProps.alertsDialog }
          : shown === 'table' && tables.tableProps
            ? { ...tables.tableProps, alerts: guestProps.alerts, onAlertChange: guestProps.onAlertChange }
            : shown === 'shift'
              ? { printReport, waiting, onOpenTable: tables.hasTables ? tables.openOrder : undefined }
              : shown === 'history'
                ? { onOpenFeed: screenBuilt('orders') ? () => setScreen('orders') : undefined }
                : shown === 'phones'
                  ? { onSessionGone: sessionGone }
                  : shown === 'new-order'
                    ? counterProps
                    : {};

  const lock = () => endSession(t.app.main.locked, { logout: true });
  const orgName = session?.organization.name ?? '';
  const statusSlot = useRef<HTMLDivElement>(null);
  const barFit = useBarFit(statusSlot);
  useIdleLock(config.lock.autoLockSeconds, shown === 'payment', lock);

  // The lazy screens' chunks are fetched once, a while after the shell is shown.
  useEffect(() => preloadChunks(LAZY_CHUNKS), []);

  // The login's pending mark ends at the shell's first paint.
  useEffect(
    () =>
      runAfterPaint(() => {
        if (document.visibilityState !== 'hidden') perfRecorder.endPending(PERF_MARKS.loginReady, performance.now());
      }),
    [],
  );

  const labels: Record<ScreenId, string> = {
    floor: t.app.nav.floor,
    orders: t.app.nav.orders,
    'new-order': t.app.nav.newOrder,
    history: t.app.nav.history,
    shift: t.app.nav.shift,
    phones: t.phones.list.title,
    settings: t.app.nav.settings,
    table: t.app.nav.floor,
    payment: t.app.nav.orders,
  };
  const item = (id: ScreenId, label = labels[id]): NavItem => ({
    id,
    label,
    href: `#${id}`,
    icon: <NavIcon id={id} />,
    ...(id === 'orders' && awaitingBadge > 0 ? { badge: awaitingBadge, badgeLabel: t.orders.awaitingCount(awaitingBadge) } : {}),
    ...(id === 'floor' && guests.count > 0 ? { badge: guests.count, badgeLabel: t.tables.waitingCount(guests.count) } : {}),
  });
  const nav = navEntries.map((e) => item(e.id, e.form === 'quick' ? t.app.nav.quickOrder : undefined));
  // The send queue lives on the settings screen: without it nothing offers to open the queue.
  const openQueue = screenBuilt('settings')
    ? () => {
        setScreen('settings');
        setQueueAsked((n) => n + 1);
      }
    : undefined;
  // The shift banner's button leads to the shift screen, once this build has one.
  const openShift = screenBuilt('shift') ? () => setScreen('shift') : undefined;
  // The payment screen, and the screens with dishes (a table, the counter) in a narrow window,
  // keep the side navigation collapsed: their columns need the room.
  const narrow = useMediaQuery(NARROW_WINDOW);
  const fixedCollapsed = shown === 'payment' || ((shown === 'table' || shown === 'new-order') && narrow);
  const active = shown === 'table' ? 'floor' : shown === 'payment' ? (payment.highlighted ?? 'orders') : shown;
  const Screen = shown === null ? null : SCREENS[shown];

  return (
    <ShiftProvider value={shiftValue} keys={shiftKeys}>
    {opening && <ShiftOpenDialog onClose={() => setOpening(false)} />}
    <div data-screen="main" data-shift={shift} className="h-full">
      <AppShellLayout
        brand={<BrandMark />}
        compactBrand={<BrandMark compact />}
        nav={landed ? nav : []}
        footerNav={landed ? footerEntries.map((e) => item(e.id)) : []}
        activeId={active ?? undefined}
        collapsed={fixedCollapsed || collapsed}
        onCollapsedChange={(c) => !fixedCollapsed && setCollapsed(c)}
        renderLink={(navItem, content, className, linkProps) => (
          <a
            {...linkProps}
            href={navItem.href}
            className={className}
            data-testid={`nav-${navItem.id}`}
            onClick={(e) => {
              e.preventDefault();
              setScreen(navItem.id as ScreenId);
            }}
          >
            {content}
          </a>
        )}
        topBar={
          <div className="flex min-w-0 items-center gap-inline-md">
            {/* The status strip keeps room for at least its icons and counts; the member's name
                and then the organisation's show whole where room is left, else only to screen
                readers, and a toast in the bar hides the organisation's name too. However narrow,
                the area keeps the connection's pill in view beside a toast. */}
            <div ref={statusSlot} data-status-slot className="relative flex min-w-[calc(2*var(--badge-padding-x)+var(--icon-size-sm)+0.5rem+2*var(--gap-inline-xs))] flex-1 items-center gap-inline-md overflow-hidden">
              <span data-org-name className={cn('max-w-topbar-name shrink-0 whitespace-nowrap text-label font-semibold text-fg', !barFit.org && 'hidden')}>
                {orgName}
              </span>
              <span data-org-name-aloud className={cn('sr-only', barFit.org && 'hidden')}>{orgName}</span>
              <div className="min-w-0 flex-1">
                <StatusStrip fit onOpenQueue={openQueue} />
              </div>
              <span aria-hidden="true" className="pointer-events-none invisible absolute inset-0 overflow-hidden">
                <span data-bar-copy="org" className="absolute left-0 top-0 w-max whitespace-nowrap text-label font-semibold">
                  {orgName}
                </span>
              </span>
            </div>
            {/* The newest toast stands in the bar, never over the screen below it; while it
                shows it takes the status's room. */}
            <div data-slot="header-toasts" className="flex min-w-0 justify-end *:min-w-0 has-[[data-slot=toast]]:min-w-[min(18rem,50vw)]">
              <Toaster position="header" max={1} />
            </div>
          </div>
        }
        actions={
          <>
            <PersonMenu shiftOpen={shift === 'open'} nameShown={barFit.name} />
            <Button variant="secondary" size="sm" data-testid="lock" onClick={lock}>
              {t.app.nav.lock}
            </Button>
            <MinimizeButton />
          </>
        }
      >
        {!landed ? (
          <ScreenArea id="landing">
            <Spinner size="lg" />
          </ScreenArea>
        ) : (
          <div className="flex h-full flex-col">
            <RefusalBar onShow={openQueue} />
            {workScreen && (
              <>
                <OfflineBanner />
                <SealIssueNotice />
                <ClockedShiftBanner state={shiftValue.state} onShiftScreen={openShift} />
              </>
            )}
            {shown !== 'payment' && work.payment && (
              <ResumeStrip payment={work.payment} onResume={shift !== 'closed' ? payment.resume : undefined} />
            )}
            {workScreen && <OthersWorkStrips others={work.others} canDiscard={can('orders.refund', location)} onDiscard={work.discard} />}
            {payment.strips}
            <div className="min-h-0 flex-1 overflow-y-auto">
              <ScreenArea id={shown ?? 'none'}>
                {shown === null ? (
                  <NoScreen shift={shiftValue.state} />
                ) : shown === 'payment' ? (
                  payment.element
                ) : Screen && (shown !== 'table' || tables.tableProps) && (shown !== 'floor' || tables.floorProps) ? (
                  <Screen key={shown === 'table' ? tables.tableProps?.orderId : shown} {...screenProps} />
                ) : null}
              </ScreenArea>
            </div>
          </div>
        )}
      </AppShellLayout>
    </div>
    </ShiftProvider>
  );
}

function ScreenArea({ id, children }: { id: ScreenId | 'none' | 'landing'; children: ReactNode }) {
  return (
    <div data-screen-area={id} className={id === 'landing' ? 'flex h-full items-center justify-center' : 'h-full'}>
      <Suspense
        fallback={
          <div className="flex h-full items-center justify-center">
            <Spinner size="lg" />
          </div>
        }
      >
        {children}
      </Suspense>
    </div>
  );
}
