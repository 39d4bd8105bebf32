// The table screen: one table order, where a waiter works at a table. On the left the order's
// header, the bill by rounds, the lines waiting to be sent (kept per table on this till), the
// totals and the actions; on the right the menu. Every read and action goes through the table
// service; which actions are offered comes from the table rules.
//
// Owns: the shown order and the screen's busy flag, dialogs and approval. Answers are shown in the
// order their loads and actions started: an answer never replaces one started later.
import { Fragment, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { formatNumber, texts, useTexts } from '../i18n';
import { useClock } from '../app/clock';
import { useApp, useConnection } from '../app/provider';
import {
  Alert,
  Badge,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  Money,
  QuantityStepper,
  Spinner,
  Tooltip,
  showToast,
} from '../kit';
import { addLine, canAddLine, itemQuantity, MenuPanel, menuPhotosOn, setLineQty, type LocationMenu, type MenuPhotos } from '../menu';
import { ApprovalDialog } from '../orders/approval-dialog';
import { PendingDot, RoundBlock } from '../orders/kitchen-widgets';
import { RequestKeys, useApprovalDeps } from '../payments';
import type { TableService, VoidInput } from './backend';
import { GuestPanel } from '../requests/panel';
import type { AlertChange } from '../requests/records';
import { tableAlerts } from '../requests/rules';
import { GuestCountDialog, MoveDialog, VoidDialog } from './dialogs';
import { sendTableRounds } from './round-send';
import { plainLine, tableDrafts as windowDrafts, type TableDrafts } from './drafts';
import { NO_ALERTS, TableConflict, type QuoteTotals, type TableAlerts, type TableLine, type TableOrder, type TableRound } from './records';
import { offReasons, tableRules, tableWriteBlock, voidable, type TableViewer } from './rules';
import { useMinutesSince } from './minutes';
import { PERF_MARKS, useCartAddMark, useCartTotalMark, useScreenMark } from '../perf';

export const QUOTE_PAUSE_MS = 350;

// One key book for the sends of every table screen: a send retried after leaving the table and
// coming back keeps its key while its lines are the same.
const sendKeys = new RequestKeys();

export interface TableMenuState {
  menu: LocationMenu | null | undefined;
  menuError: string | null;
  currency: string;
  reload: () => Promise<void> | void;
}

export interface TableScreenProps {
  backend: TableService;
  orderId: string;
  viewer: TableViewer;
  menu: TableMenuState;
  // The location's guests' requests and calls: the screen shows its table's.
  alerts?: TableAlerts;
  // Told of each change a guest request or call action made (none: the alerts need a reload).
  onAlertChange?: (change?: AlertChange) => void;
  refreshSignal: number;
  printPrecheck?: ((order: TableOrder) => Promise<string>) | null;
  onPay: (order: TableOrder) => void;
  onBack: () => void;
  drafts?: TableDrafts;
  keys?: RequestKeys;
}

type Busy = null | 'send' | 'precheck' | 'unprecheck' | 'take' | 'cancel' | 'void';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The lines of one order as the drafts store holds them, followed live. */
export function useOrderDrafts(drafts: TableDrafts, tableId: string | null, orderId: string) {
  const all = useSyncExternalStore(drafts.subscribe, drafts.all, drafts.all);
  return useMemo(() => (tableId ? drafts.linesOf(tableId, orderId) : []), [all, drafts, tableId, orderId]); // eslint-disable-line react-hooks/exhaustive-deps
}

/** The connection's write block for table writes, from the application context. */
export function useTableWriteBlock(): string | null {
  const app = useApp();
  const c = useConnection();
  return tableWriteBlock({ mode: c.mode, pending: c.pending, instant: app.instant, localSession: app.localSession });
}

/** After a precheck: its print, and the success notice with what the print answered. */
export async function precheckNotice(o: TableOrder, printPrecheck: ((order: TableOrder) => Promise<string>) | null): Promise<void> {
  const description = printPrecheck ? await printPrecheck(o) : texts().hall.precheckNoPrinter;
  showToast({ tone: 'success', title: texts().hall.precheckDone(o.tableName), description });
}

function PeopleIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="none" className="size-icon-md" aria-hidden="true">
      <circle cx="9" cy="8" r="3.5" stroke="currentColor" strokeWidth="1.8" />
      <path d="M3 19c0-3.3 2.7-5.5 6-5.5s6 2.2 6 5.5M16 4.8a3.5 3.5 0 0 1 0 6.4M18 13.8c1.9.7 3 2.6 3 5.2" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
    </svg>
  );
}

export function TableScreen(props: TableScreenProps) {
  const { backend, orderId, viewer, menu, refreshSignal, printPrecheck, onPay, onBack } = props;
  const drafts = props.drafts ?? windowDrafts;
  const keys = props.keys ?? sendKeys;
  const t = useTexts();
  const clock = useClock();
  const h = t.hall;
  const app = useApp();
  const approvalDeps = useApprovalDeps();
  const writeBlock = useTableWriteBlock();

  const [order, setOrder] = useState<TableOrder | null>(null);
  // The action area's error. A server's refusal of an action (a conflict) stands until the next
  // action starts: the reload it starts, and any later one, shows the server's order under it.
  // Any other error goes with the next load that answers.
  const [failure, setFailure] = useState<{ text: string; refusal: boolean } | null>(null);
  const error = failure?.text ?? null;
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusyState] = useState<Busy>(null);
  const busyRef = useRef<Busy>(null);
  const [dialog, setDialog] = useState<null | 'guests' | 'move' | 'leave'>(null);
  const [serverQuote, setServerQuote] = useState<{ fingerprint: string; totals: QuoteTotals } | null>(null);
  const [approval, setApproval] = useState<{ action: string; run: (approvalId: string) => void } | null>(null);
  const [moveApproval, setMoveApproval] = useState<string | null>(null);
  const [voiding, setVoiding] = useState<{ line: TableLine; round: TableRound } | null>(null);
  const [voidError, setVoidError] = useState<string | null>(null);

  // Answers in the order their requests started: the latest start shown wins.
  const started = useRef(0);
  const shownFrom = useRef(-1);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const begin = () => ++started.current;
  const show = (o: TableOrder, seq: number): boolean => {
    if (!alive.current || seq < shownFrom.current) return false;
    shownFrom.current = seq;
    setOrder(o);
    // What the order holds settles the sends whose answers were lost.
    void drafts.reconcile(o.source);
    return true;
  };
  const failed = (e: unknown) => {
    if (alive.current) setFailure({ text: message(e), refusal: e instanceof TableConflict });
  };
  const setBusy = (b: Busy) => {
    busyRef.current = b;
    setBusyState(b);
  };

  useScreenMark(PERF_MARKS.screenTable, order !== null);

  const tableId = order?.tableId ?? null;
  const lines = useOrderDrafts(drafts, tableId, orderId);
  const plain = useMemo(() => lines.map(plainLine), [lines]);
  const unsent = lines.reduce((n, l) => n + l.qty, 0);

  // ---- loading ----
  const load = () => {
    const seq = begin();
    backend.order(orderId).then(
      (o) => {
        if (!show(o, seq)) return;
        setConfirmed(true);
        setFailure((f) => (f?.refusal ? f : null));
        drafts.gather(orderId, o.tableId);
      },
      (e: unknown) => {
        if (alive.current && seq >= shownFrom.current) setFailure((f) => (f?.refusal ? f : { text: message(e), refusal: false }));
      },
    );
  };
  useEffect(() => {
    let current = true;
    void backend.orderCopy(orderId).then((copy) => {
      if (current && copy && shownFrom.current < 0) show(copy, 0);
    });
    return () => {
      current = false;
    };
  }, [backend, orderId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const id = setTimeout(load, 0);
    return () => clearTimeout(id);
  }, [backend, orderId, refreshSignal]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- rules and totals ----
  const blockReason = writeBlock ?? (!confirmed && error === null ? h.checking : null);
  const rules = order ? tableRules(order, unsent, viewer, blockReason) : null;
  const reasons = order && rules ? offReasons(order, unsent, viewer, rules, blockReason) : null;
  // The minutes since the order opened, moving with the clock, as the floor's tile counts them.
  const { minutes, now } = useMinutesSince(order?.openedAt ?? '');
  const fingerprint = order ? JSON.stringify([order.revision, plain]) : null;
  const local = order && plain.length > 0 ? backend.quoteLocal(order, plain) : null;
  const totals: QuoteTotals | null = !order
    ? null
    : plain.length === 0
      ? { lines: [], subtotal: order.subtotal, serviceCharge: order.serviceCharge, total: order.total }
      : (local ?? (serverQuote && serverQuote.fingerprint === fingerprint ? serverQuote.totals : null));

  useCartTotalMark(plain.length > 0 ? fingerprint : null, plain.length > 0 && totals !== null ? fingerprint : null);
  const markCartAdd = useCartAddMark();
  const wantServerQuote = !!order && plain.length > 0 && local === null;
  const asked = useRef<string | null>(null);
  useEffect(() => {
    asked.current = fingerprint;
    if (!wantServerQuote || fingerprint === null) return;
    const id = setTimeout(() => {
      backend.quote(orderId, plain).then(
        (q) => {
          if (alive.current && asked.current === fingerprint) setServerQuote({ fingerprint, totals: q });
        },
        () => {},
      );
    }, QUOTE_PAUSE_MS);
    return () => clearTimeout(id);
  }, [fingerprint, wantServerQuote, backend]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- actions ----
  async function run(kind: Exclude<Busy, null>, call: () => Promise<TableOrder>, success?: (o: TableOrder) => void | Promise<void>) {
    if (busyRef.current !== null) return;
    setBusy(kind);
    setFailure(null);
    const seq = begin();
    try {
      const o = await call();
      show(o, seq);
      await success?.(o);
    } catch (e) {
      failed(e);
      if (e instanceof TableConflict) load();
    } finally {
      if (alive.current) setBusy(null);
      else busyRef.current = null;
    }
  }

  /** Sends the order's unsent lines as one round; answers the failure's message, or null. */
  async function send(): Promise<string | null> {
    if (busyRef.current !== null || !order) return null;
    setBusy('send');
    setFailure(null);
    const seq = begin();
    try {
      const answer = await sendTableRounds({ drafts, backend, keys, show: (o) => show(o, seq) }, order.tableId, orderId);
      if (!answer) return null;
      showToast({ tone: 'success', title: texts().hall.sent(answer.tableName) });
      return null;
    } catch (e) {
      failed(e);
      if (e instanceof TableConflict) load();
      return message(e);
    } finally {
      if (alive.current) setBusy(null);
      else busyRef.current = null;
    }
  }

  const precheckStep = (o: TableOrder) => precheckNotice(o, printPrecheck ?? null);

  const withApproval = (level: 'allowed' | 'needs_manager' | null, action: string, go: (approvalId: string | null) => void) => {
    if (level === 'needs_manager') setApproval({ action, run: (id) => go(id) });
    else if (level === 'allowed') go(null);
  };

  const doVoid = async (line: TableLine, input: VoidInput, approvalId: string | null) => {
    if (busyRef.current !== null || !order) return;
    setBusy('void');
    setVoidError(null);
    setFailure(null);
    const seq = begin();
    try {
      const o = await backend.voidItem(orderId, line.id, input, order.revision, approvalId);
      show(o, seq);
      setVoiding(null);
      showToast({ tone: 'success', title: texts().hall.voided(o.tableName) });
    } catch (e) {
      if (alive.current) setVoidError(message(e));
      if (e instanceof TableConflict) load();
    } finally {
      if (alive.current) setBusy(null);
      else busyRef.current = null;
    }
  };

  const leave = () => {
    if (unsent > 0 && rules?.send) setDialog('leave');
    else onBack();
  };
  const sendAndLeave = async () => {
    const count = unsent;
    setDialog(null);
    const failed = await send();
    if (failed !== null) showToast({ tone: 'danger', title: texts().hall.leaveTitle(count), description: failed });
    onBack();
  };

  // ---- layout ----
  const photos = app.photos as MenuPhotos | null;
  const currency = order?.currency ?? menu.currency;
  const lockedReason = !order || !rules || rules.add ? null : order.closed ? h.menuClosed : order.prechecked ? h.menuPrechecked : h.menuLedBy(order.waiterName);

  if (!order) {
    return (
      <div data-screen="table" data-testid="table-screen" className="flex h-full items-center justify-center p-page">
        {error ? (
          <Alert tone="danger">
            <span data-testid="table-error">{h.orderLoadFailed(error)}</span>
          </Alert>
        ) : (
          <Spinner size="lg" />
        )}
      </div>
    );
  }

  const r = rules!;
  const why = reasons!;
  // Why "Пречек" or "Оплата" is off, under the buttons, unless the hint or the offline note above
  // already says it: under each button when both are off for different reasons, else across both.
  const under = (reason: string | null) => (reason !== null && reason !== r.hint && writeBlock === null ? reason : null);
  const footerWhy = { precheck: under(why.precheck), pay: under(why.pay) };
  const apart = footerWhy.precheck !== null && footerWhy.pay !== null && footerWhy.precheck !== footerWhy.pay;
  const across = apart ? null : (footerWhy.pay ?? footerWhy.precheck);
  const more = [
    { key: 'move', label: h.moveToTable, disabled: r.move === null, reason: why.move, act: () => withApproval(r.move, h.moveAfterPrecheck, (id) => (setFailure(null), setMoveApproval(id), setDialog('move'))) },
    { key: 'take', label: h.takeOver, disabled: !r.takeOver, reason: why.takeOver, act: () => void run('take', () => backend.takeOver(orderId), (o) => void showToast({ tone: 'success', title: texts().hall.nowYours(o.tableName) })) },
    {
      key: 'unprecheck',
      label: h.cancelPrecheckAction,
      disabled: r.cancelPrecheck === null,
      reason: why.cancelPrecheck,
      act: () =>
        withApproval(r.cancelPrecheck, h.cancelPrecheck, (id) =>
          void run('unprecheck', () => backend.cancelPrecheck(orderId, id), (o) => void showToast({ tone: 'success', title: texts().hall.precheckCancelled(o.tableName) })),
        ),
    },
    {
      key: 'cancel-empty',
      label: h.cancelEmpty,
      disabled: !r.cancelEmpty,
      reason: why.cancelEmpty,
      act: () =>
        void run(
          'cancel',
          async () => {
            await backend.cancelEmpty(orderId);
            return order;
          },
          () => {
            drafts.update(order.tableId, orderId, () => []);
            showToast({ tone: 'success', title: texts().hall.tableFree(order.tableName) });
            onBack();
          },
        ),
    },
  ];

  return (
    <div data-screen="table" data-testid="table-screen" data-order={order.orderId} data-loaded={confirmed ? 'true' : 'false'} className="grid h-full min-h-0 grid-cols-[minmax(380px,2fr)_minmax(0,3fr)]">
      <section aria-label={t.common.tableNo(order.tableName)} className="flex min-h-0 flex-col border-r border-line bg-surface">
        <div className="flex min-h-0 flex-1 flex-col gap-stack-md overflow-y-auto p-page [&>*]:shrink-0">
          <header className="flex flex-col gap-stack-xs">
            <div className="flex items-baseline gap-inline-sm">
              <h1 className="text-title font-bold">{t.common.tableNo(order.tableName)}</h1>
              <span className="text-body text-fg-muted">{order.hallName}</span>
              <span className="text-body text-fg-muted">№ {order.number}</span>
              <PendingDot orderId={order.orderId} pending={order.source.tillPending === true} />
            </div>
            <div className="flex flex-wrap items-center gap-inline-sm text-body-sm text-fg-muted">
              <Button
                variant="secondary"
                size="sm"
                data-testid="table-guests"
                aria-label={h.guestsAria(order.guestCount)}
                disabled={!r.guests || busy !== null}
                onClick={() => setDialog('guests')}
              >
                <PeopleIcon />
                {order.guestCount}
              </Button>
              {order.waiterName && <span>{order.waiterName}</span>}
              <Tooltip content={clock.time(order.openedAt)}>
                <span>{t.common.minutes(minutes)}</span>
              </Tooltip>
              {order.prechecked && <Badge tone="warning">{h.precheck}</Badge>}
            </div>
          </header>
          <GuestPanel
            tableName={order.tableName}
            currency={currency}
            alerts={tableAlerts(props.alerts ?? NO_ALERTS, order.tableId)}
            service={backend}
            can={viewer.can}
            blocked={writeBlock}
            now={now}
            onChange={(change) => {
              props.onAlertChange?.(change ?? undefined);
              load();
            }}
            onAccepted={(o) => {
              if (o && o.orderId === orderId) show(o, begin());
            }}
            onPrecheck={() => void run('precheck', () => backend.precheck(orderId, order.revision), precheckStep)}
            precheckDisabled={!r.precheck || busy !== null}
          />
          <div data-testid="table-bill" className="flex flex-col gap-stack-md">
            {order.rounds.map((round) => (
              <RoundBlock
                key={round.id}
                round={round}
                currency={currency}
                onVoid={r.voidItem ? (line) => (setVoidError(null), setVoiding({ line: line as TableLine, round })) : undefined}
                voidable={(line) => voidable(line as TableLine)}
              />
            ))}
            {r.voidHint && <p className="text-body-sm text-fg-muted">{r.voidHint}</p>}
            {lines.length > 0 ? (
              <section data-testid="table-drafts" className="flex flex-col gap-stack-xs rounded-surface border border-dashed border-line-strong p-stack-sm">
                <p className="text-label font-semibold">{h.unsentCount(unsent)}</p>
                <ul className="flex flex-col divide-y divide-line">
                  {lines.map((l, i) => (
                    <li key={l.key} data-draft={l.key} className="flex flex-col gap-stack-xs py-stack-xs">
                      <div className="flex items-start justify-between gap-inline-sm">
                        <span className="min-w-0 flex-1">
                          <span className="line-clamp-2 text-body">{r.send ? l.name : `${l.qty} × ${l.name}`}</span>
                          {l.modifiers.length > 0 && <span className="block truncate text-caption text-fg-muted">{l.modifiers.map((m) => m.name).join(', ')}</span>}
                        </span>
                        <span className="shrink-0 text-right text-body">{totals && totals.lines[i] ? <Money amount={totals.lines[i]!.total} currency={currency} /> : null}</span>
                      </div>
                      {r.send && (
                        <QuantityStepper
                          className="self-end"
                          value={l.qty}
                          min={0}
                          label={t.order.quantityOf(l.name)}
                          onChange={(qty) => drafts.update(order.tableId, orderId, (ls) => setLineQty(ls, l.key, qty))}
                        />
                      )}
                    </li>
                  ))}
                </ul>
              </section>
            ) : (
              order.rounds.length === 0 && <p className="text-body text-fg-muted">{h.tableOpened}</p>
            )}
          </div>
        </div>
        <footer className="flex flex-col gap-stack-xs border-t border-line px-page py-stack-sm">
          <Totals totals={totals} paid={order.paid} due={order.due} currency={currency} writeBlock={writeBlock} />
          {error ? (
            <Alert tone="danger">
              <span data-testid="table-error">{error}</span>
            </Alert>
          ) : (
            r.hint && (
              <p data-testid="table-hint" className="text-body-sm text-fg-muted">
                {r.hint}
              </p>
            )
          )}
          {writeBlock && (
            <p data-testid="table-offline" className="text-body-sm text-fg-warning">
              {h.offlineNote}
            </p>
          )}
          {r.send ? (
            <Button block data-testid="table-send" loading={busy === 'send'} disabled={busy !== null || writeBlock !== null} onClick={() => void send()}>
              {h.send}
            </Button>
          ) : (
            <div className="grid grid-cols-2 gap-inline-sm">
              <Button
                variant="secondary"
                data-testid="table-precheck"
                loading={busy === 'precheck'}
                disabled={!r.precheck || busy !== null}
                aria-describedby={footerWhy.precheck ? (apart ? 'table-precheck-why' : 'table-why') : undefined}
                onClick={() => void run('precheck', () => backend.precheck(orderId, order.revision), precheckStep)}
              >
                {h.precheck}
              </Button>
              <Button
                data-testid="table-pay"
                disabled={!r.pay || busy !== null}
                aria-describedby={footerWhy.pay ? (apart ? 'table-pay-why' : 'table-why') : undefined}
                onClick={() => onPay(order)}
              >
                {h.pay}
              </Button>
              {apart ? (
                <>
                  <p id="table-precheck-why" data-testid="table-precheck-why" className="text-caption text-fg-muted">
                    {footerWhy.precheck}
                  </p>
                  <p id="table-pay-why" data-testid="table-pay-why" className="text-caption text-fg-muted">
                    {footerWhy.pay}
                  </p>
                </>
              ) : (
                across && (
                  <p id="table-why" data-testid="table-why" className="col-span-2 text-caption text-fg-muted">
                    {across}
                  </p>
                )
              )}
            </div>
          )}
          <div className="flex items-center justify-between gap-inline-sm">
            <Button variant="ghost" size="sm" data-testid="table-back" aria-label={h.toHall} disabled={busy !== null} onClick={leave}>
              {h.hallShort}
            </Button>
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="secondary" size="sm" data-testid="table-more" aria-label={h.moreActions} disabled={busy !== null || writeBlock !== null}>
                  {h.more}
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end" className="max-w-80">
                {more.map((m) => {
                  // A touch screen has no hover: why an entry is off stands under it.
                  const reason = m.disabled ? m.reason : null;
                  return (
                    <Fragment key={m.key}>
                      <DropdownMenuItem data-testid={`table-${m.key}`} disabled={m.disabled} aria-describedby={reason ? `table-${m.key}-why` : undefined} onSelect={m.act}>
                        {m.label}
                      </DropdownMenuItem>
                      {reason && (
                        <p id={`table-${m.key}-why`} data-testid={`table-${m.key}-why`} className="px-control-x-sm pb-stack-xs text-caption text-fg-muted">
                          {reason}
                        </p>
                      )}
                    </Fragment>
                  );
                })}
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
        </footer>
      </section>
      <div className="min-h-0 overflow-y-auto p-page">
        <MenuPanel
          menu={menu.menu}
          menuError={menu.menuError}
          currency={currency}
          onRetry={() => void menu.reload()}
          lockedReason={lockedReason}
          quantityOf={(itemId) => itemQuantity(lines, itemId)}
          canAdd={(itemId, modifiers) => canAddLine(lines, itemId, modifiers)}
          onAdd={(entry, modifiers, qty) => {
            markCartAdd();
            drafts.update(order.tableId, orderId, (ls) => addLine(ls, entry, modifiers, qty));
          }}
          photos={photos}
          photosOn={menuPhotosOn(app.config, typeof document !== 'undefined' && document.documentElement.hasAttribute('data-lite'))}
        />
      </div>

      {dialog === 'guests' && (
        <GuestCountDialog
          tableName={order.tableName}
          current={order.guestCount}
          title={h.guestsTitle(order.tableName)}
          confirmLabel={t.common.save}
          onClose={() => setDialog(null)}
          onConfirm={async (n) => {
            setFailure(null);
            const seq = begin();
            const o = await backend.setGuests(orderId, n);
            show(o, seq);
            setDialog(null);
          }}
        />
      )}
      {dialog === 'move' && (
        <MoveDialog
          backend={backend}
          order={order}
          approvalId={moveApproval}
          onClose={() => setDialog(null)}
          onMoved={(moved) => {
            drafts.move(orderId, order.tableId, moved.tableId);
            show(moved, begin());
            setDialog(null);
            showToast({ tone: 'success', title: texts().hall.moved(moved.tableName) });
          }}
        />
      )}
      {dialog === 'leave' && (
        <Dialog open onOpenChange={(open) => !open && setDialog(null)}>
          <DialogContent data-testid="leave-dialog">
            <DialogHeader>
              <DialogTitle>{h.leaveTitle(unsent)}</DialogTitle>
              <DialogDescription>{h.leaveText}</DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <Button variant="secondary" data-testid="leave-keep" onClick={onBack}>
                {h.leave}
              </Button>
              <Button data-testid="leave-send" onClick={() => void sendAndLeave()}>
                {h.sendAndLeave}
              </Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      )}
      {voiding && (
        <VoidDialog
          line={voiding.line}
          round={voiding.round}
          tableName={order.tableName}
          currency={currency}
          partial={backend.partialVoid}
          needsManager={r.voidItem === 'needs_manager'}
          busy={busy === 'void'}
          error={voidError}
          onClose={() => {
            setVoiding(null);
            setVoidError(null);
          }}
          onConfirm={(input) => {
            const line = voiding.line;
            if (r.voidItem === 'needs_manager') setApproval({ action: h.voidAction(line.name), run: (id) => void doVoid(line, input, id) });
            else void doVoid(line, input, null);
          }}
        />
      )}
      {approval && (
        <ApprovalDialog
          permission="orders.correct"
          orderId={orderId}
          action={approval.action}
          deps={approvalDeps}
          onClose={() => setApproval(null)}
          onApproved={(grant) => {
            const go = approval.run;
            setApproval(null);
            showToast({ tone: 'info', title: texts().hall.approvedBy(grant.approver.name) });
            go(grant.approvalId);
          }}
        />
      )}
    </div>
  );
}

function Totals({ totals, paid, due, currency, writeBlock }: { totals: QuoteTotals | null; paid: number; due: number; currency: string; writeBlock: string | null }) {
  const t = useTexts();
  const h = t.hall;
  if (!totals) {
    return writeBlock ? (
      <p data-testid="table-totals" className="text-body-sm text-fg-muted">
        {h.totalLater}
      </p>
    ) : (
      <p data-testid="table-totals" className="flex items-center gap-inline-sm text-body-sm text-fg-muted">
        <Spinner size="sm" />
        {t.order.counting}
      </p>
    );
  }
  const row = (label: string, amount: number, strong = false, testid?: string) => (
    <div className={strong ? 'flex justify-between text-title font-bold' : 'flex justify-between text-body-sm text-fg-muted'} data-testid={testid}>
      <span>{label}</span>
      <Money amount={amount} currency={currency} />
    </div>
  );
  return (
    <div data-testid="table-totals" className="flex flex-col">
      {totals.subtotal !== totals.total && row(h.subtotal, totals.subtotal)}
      {totals.serviceCharge && totals.serviceCharge.amount > 0 && row(h.service(formatNumber(totals.serviceCharge.percent)), totals.serviceCharge.amount)}
      {row(h.total, totals.total, true, 'table-total')}
      {paid > 0 && (
        <div className="flex justify-between text-body-sm text-fg-muted">
          <span>{h.paidLeft}</span>
          <span>
            <Money amount={paid} currency={currency} /> · <Money amount={due} currency={currency} />
          </span>
        </div>
      )}
    </div>
  );
}
