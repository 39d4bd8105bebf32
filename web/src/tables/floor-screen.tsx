// The floor screen: the waiter's home at a location with tables. One hall at a time, as its plan
// or as a list, every table with its state and its guests' alerts, and, with the setting
// floorOrders on, the first lines of each order on its tile. A tap opens a free table with a
// guest count or an occupied one's table screen; holding a tile peeks at the order, with the
// precheck and the payment at hand.
//
// Owns: the floor shown, the hall, view and whose choices, the looks of orders for their tiles,
// the peek, the opening dialog; it reloads every 15 s, when the floor reference changes and when
// the refresh signal grows.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import { texts } from '../i18n';
import { useApp } from '../app/provider';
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
  EmptyState,
  FloorPlan,
  Money,
  Spinner,
  TableTile,
  Tabs,
  TabsList,
  TabsTrigger,
  showToast,
  type PlacedTable,
} from '../kit';
import { PendingDot, RoundBlock, StationBadges } from '../orders/kitchen-widgets';
import type { ReferenceTracker } from '../orders/refs';
import { RequestKeys } from '../payments';
import type { TableService } from './backend';
import { GuestCountDialog } from './dialogs';
import { fetchLooks, lookKey, tileLines, CARD_LINES, TILE_LINES, type Look, type Wanted } from './floor-lines';
import type { AlertChange } from '../requests/records';
import { ofOrder, tableDrafts as windowDrafts, type TableDrafts } from './drafts';
import { TableConflict, type FloorTable, type FloorView, type TableOrder } from './records';
import { tableRules } from './rules';
import { useTableWriteBlock, precheckNotice } from './table-screen';
import { alertKind, attentionCount, hasTables, mayLead, minutesSince, sortedTables, tileModel, visibleTables, type FloorViewer, type Whose } from './tiles';
import { PERF_MARKS, useScreenMark } from '../perf';

export const FLOOR_RELOAD_MS = 15_000;
export const LITE_CLOCK_MS = 30_000;

// One key book for every floor screen: a table opened again after a lost answer keeps its key.
const openKeys = new RequestKeys();

export interface FloorScreenProps {
  backend: TableService;
  viewer: FloorViewer;
  can: (grant: string) => boolean;
  onOpenOrder: (orderId: string) => void;
  refreshSignal: number;
  onAlertChange?: (change?: AlertChange) => void;
  onPay?: ((order: TableOrder) => void) | null;
  printPrecheck?: ((order: TableOrder) => Promise<string>) | null;
  // The alerts dialog of a free table with guests' requests or calls, given the floor's currency
  // and write block; openTable asks for the guest count of the table.
  alertsDialog?: ((table: FloorTable, floor: { currency: string; blocked: string | null }, close: () => void, openTable: () => void) => ReactNode) | null;
  drafts?: TableDrafts;
  keys?: RequestKeys;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const lite = () => typeof document !== 'undefined' && document.documentElement.hasAttribute('data-lite');

/** Where each order stands on a floor. */
const orderTables = (floor: FloorView | null) => {
  const at = new Map<string, string>();
  for (const h of floor?.halls ?? []) for (const t of h.tables) if (t.order) at.set(t.order.orderId, t.id);
  return at;
};

export function FloorScreen(props: FloorScreenProps) {
  const { backend, viewer, can, onOpenOrder, refreshSignal } = props;
  const drafts = props.drafts ?? windowDrafts;
  const keys = props.keys ?? openKeys;
  const t = useTexts();
  const h = t.hall;
  const app = useApp();
  const refs = app.refs as ReferenceTracker | null;
  const floorOrders = app.config.floorOrders;
  const writeBlock = useTableWriteBlock();
  const allDrafts = useSyncExternalStore(drafts.subscribe, drafts.all, drafts.all);

  const [floor, setFloor] = useState<FloorView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [hallId, setHallId] = useState<string | null>(null);
  const [view, setView] = useState<'plan' | 'list'>('plan');
  const [whose, setWhose] = useState<Whose>('all');
  const [opening, setOpening] = useState<FloorTable | null>(null);
  const [alerting, setAlerting] = useState<string | null>(null);
  const [peeking, setPeeking] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const nowRef = useRef(now);
  const floorRef = useRef<FloorView | null>(null);
  floorRef.current = floor;
  useScreenMark(PERF_MARKS.screenFloor, floor !== null);

  // ---- loading: the answer of the latest load started is the one shown ----
  const started = useRef(0);
  const shown = useRef(-1);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const load = () => {
    const seq = ++started.current;
    backend.floor().then(
      (f) => {
        if (!alive.current || seq < shown.current) return;
        shown.current = seq;
        setFloor(f);
        setError(null);
        const at = Date.now();
        if (!(lite() && at - nowRef.current < LITE_CLOCK_MS)) {
          nowRef.current = at;
          setNow(at);
        }
        // Lines of an order left at another table follow the order to where it stands.
        for (const [orderId, tableId] of orderTables(f)) drafts.gather(orderId, tableId);
      },
      (e: unknown) => {
        if (alive.current && seq >= shown.current) setError(message(e));
      },
    );
  };
  useEffect(() => {
    const first = setTimeout(load, 0);
    const every = setInterval(load, FLOOR_RELOAD_MS);
    const off = refs?.subscribe('floor', load);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      off?.();
    };
  }, [backend, refs]); // eslint-disable-line react-hooks/exhaustive-deps
  const signalSeen = useRef(refreshSignal);
  useEffect(() => {
    if (signalSeen.current === refreshSignal) return;
    signalSeen.current = refreshSignal;
    refs?.invalidate(['floor']);
    load();
  }, [refreshSignal]); // eslint-disable-line react-hooks/exhaustive-deps

  const hall = floor ? (floor.halls.find((x) => x.id === hallId) ?? floor.halls[0] ?? null) : null;

  // ---- looks of orders whose summaries carry no lines ----
  const [looks, setLooks] = useState<Map<string, Look>>(() => new Map());
  const memo = useRef(new Map<string, string>());
  const wanted: Wanted[] = useMemo(
    () =>
      !floorOrders || !hall
        ? []
        : hall.tables
            .filter((x) => x.order && x.order.lineCount === undefined && mayLead(x, viewer))
            .map((x) => ({ orderId: x.order!.orderId, key: lookKey(x.order!) })),
    [floorOrders, hall, viewer],
  );
  const wantedText = JSON.stringify(wanted);
  useEffect(
    () =>
      fetchLooks(wanted, memo.current, (id) => backend.order(id), (id, look) => {
        if (alive.current) setLooks((m) => new Map(m).set(id, look(m.get(id))));
      }),
    [wantedText, backend], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // ---- tapping and opening ----
  // The one way to the guest count of a free table, from its tile and from its alerts dialog:
  // refused without a connection and without the right to create orders (the instant mode would
  // otherwise queue an opening the server refuses later).
  const startOpening = (table: FloorTable) => {
    const hall = texts().hall;
    if (writeBlock) {
      showToast({ tone: 'warning', title: hall.offlineTable(table.name), description: writeBlock });
      return;
    }
    if (!can('orders.create')) {
      showToast({ tone: 'warning', title: hall.noOpenGrant(table.name) });
      return;
    }
    setOpening(table);
  };
  const tap = (table: FloorTable) => {
    if (table.order) return onOpenOrder(table.order.orderId);
    if (alertKind(table) !== null && props.alertsDialog) return setAlerting(table.id);
    startOpening(table);
  };

  const openTable = async (table: FloorTable, count: number) => {
    const fp = JSON.stringify({ tableId: table.id, guests: count });
    const key = keys.keyFor(fp);
    try {
      const order = await backend.openTable(table.id, count, key);
      keys.done(fp);
      setOpening(null);
      const at = orderTables(floorRef.current);
      drafts.settleTable(table.id, order.orderId, (id) => at.get(id) ?? null);
      onOpenOrder(order.orderId);
    } catch (e) {
      if (!(e instanceof TableConflict)) throw e;
      keys.done(fp);
      setOpening(null);
      showToast({ tone: 'warning', title: e.message, description: texts().hall.tableTaken });
      load();
      if (e.orderId) onOpenOrder(e.orderId);
    }
  };

  // ---- tiles ----
  const tile = (table: FloorTable, card: boolean): PlacedTable => {
    const model = tileModel(table, viewer, now, floor!.currency, () => tap(table));
    const o = table.order;
    const led = o !== null && mayLead(table, viewer);
    const own = o ? (allDrafts[table.id] ?? []).filter(ofOrder(o.orderId)) : [];
    const content = led && floorOrders ? tileLines(o, looks.get(o.orderId), own, card ? CARD_LINES : TILE_LINES) : null;
    const details: ReactNode[] = [];
    if (card && o && led && floorOrders) {
      if (o.waiterName) details.push(<span key="w" className="text-caption text-fg-muted">{o.waiterName}</span>);
      if (content?.stations) details.push(<StationBadges key="s" stations={content.stations} />);
    }
    if (o?.pending && led) details.push(<PendingDot key="p" orderId={o.orderId} pending />);
    return {
      ...model,
      shape: card && model.shape === 'round' ? 'square' : model.shape,
      ...(content ? { lines: content.lines, ...(card && content.more ? { moreLines: content.more } : {}) } : {}),
      ...(details.length ? { details: <span className="flex flex-wrap items-center gap-inline-xs">{details}</span> } : {}),
      ...(led ? { onPeek: () => setPeeking(table.id), peekHint: h.card.peekHint } : {}),
    };
  };

  // ---- layout ----
  if (!floor) {
    return (
      <div data-screen="floor" data-testid="floor-screen" className="flex h-full items-center justify-center p-page">
        {error ? (
          <Alert tone="danger" actions={<Button variant="secondary" onClick={load}>{t.common.retry}</Button>}>
            <span data-testid="floor-error">{h.loadFailed(error)}</span>
          </Alert>
        ) : (
          <Spinner size="lg" />
        )}
      </div>
    );
  }
  if (!hasTables(floor) || !hall) {
    return (
      <div data-screen="floor" data-testid="floor-screen" className="flex h-full items-center justify-center p-page">
        <EmptyState title={h.noTables} description={h.noTablesHint} />
      </div>
    );
  }

  const visible = visibleTables(hall.tables, whose, viewer);
  const peeked = peeking ? hall.tables.find((x) => x.id === peeking && x.order) : undefined;
  const alerted = alerting ? hall.tables.find((x) => x.id === alerting && !x.order && alertKind(x) !== null) : undefined;

  return (
    <div data-screen="floor" data-testid="floor-screen" data-view={view} className="flex h-full min-h-0 flex-col gap-stack-sm p-page">
      <div className="flex flex-wrap items-center justify-between gap-stack-sm">
        {floor.halls.length > 1 ? (
          <Tabs value={hall.id} onValueChange={setHallId}>
            <TabsList aria-label={h.halls}>
              {floor.halls.map((x) => {
                const n = attentionCount(x.tables);
                return (
                  <TabsTrigger key={x.id} value={x.id} data-hall={x.name}>
                    {x.name}
                    {n > 0 && <Badge tone="warning">{n}</Badge>}
                  </TabsTrigger>
                );
              })}
            </TabsList>
          </Tabs>
        ) : (
          <h1 className="text-title font-semibold">{hall.name}</h1>
        )}
        <div className="flex flex-wrap items-center gap-inline-md">
          <Tabs value={whose} onValueChange={(v) => setWhose(v as Whose)}>
            <TabsList variant="segmented" aria-label={h.whose}>
              <TabsTrigger value="mine" data-testid="floor-mine">{h.mine}</TabsTrigger>
              <TabsTrigger value="all" data-testid="floor-all">{h.all}</TabsTrigger>
            </TabsList>
          </Tabs>
          <Tabs value={view} onValueChange={(v) => setView(v as 'plan' | 'list')}>
            <TabsList variant="segmented" aria-label={h.view}>
              <TabsTrigger value="plan" data-testid="floor-plan-view">{h.plan}</TabsTrigger>
              <TabsTrigger value="list" data-testid="floor-list-view">{h.list}</TabsTrigger>
            </TabsList>
          </Tabs>
        </div>
      </div>
      {error && (
        <Alert tone="warning" actions={<Button variant="secondary" size="sm" onClick={load}>{t.common.retry}</Button>}>
          <span data-testid="floor-stale">{h.staleFloor(error)}</span>
        </Alert>
      )}
      <div className="min-h-0 flex-1">
        {visible.length === 0 ? (
          whose === 'mine' ? (
            <EmptyState title={h.noMine} description={h.noMineHint} />
          ) : (
            <EmptyState title={h.emptyHall} />
          )
        ) : view === 'plan' ? (
          <FloorPlan tables={visible.map((x) => tile(x, false))} label={h.planOf(hall.name)} />
        ) : (
          <ListView tables={visible} hallName={hall.name} cards={floorOrders} tile={tile} />
        )}
      </div>

      {opening && (
        <GuestCountDialog tableName={opening.name} seats={opening.seats} onClose={() => setOpening(null)} onConfirm={(n) => openTable(opening, n)} />
      )}
      {alerted &&
        props.alertsDialog?.(
          alerted,
          { currency: floor.currency, blocked: writeBlock },
          () => setAlerting(null),
          () => (setAlerting(null), startOpening(alerted)),
        )}
      {peeked && (
        <Peek
          backend={backend}
          table={peeked}
          first={looks.get(peeked.order!.orderId)?.order ?? null}
          currency={floor.currency}
          viewer={{ membershipId: viewer.membershipId, can }}
          writeBlock={writeBlock}
          now={now}
          drafts={drafts}
          printPrecheck={props.printPrecheck ?? null}
          onClose={() => setPeeking(null)}
          onPrechecked={(o) => {
            setLooks((m) => new Map(m).set(o.orderId, { key: m.get(o.orderId)?.key ?? '', order: o, failed: false }));
            load();
          }}
          onPay={props.onPay ?? null}
          onOpen={onOpenOrder}
        />
      )}
    </div>
  );
}

function ListView({ tables, hallName, cards, tile }: { tables: FloorTable[]; hallName: string; cards: boolean; tile: (t: FloorTable, card: boolean) => PlacedTable }) {
  const t = useTexts();
  const sorted = sortedTables(tables);
  const grid = 'grid grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-stack-sm';
  const cell = (x: FloorTable, card: boolean) => {
    const { id, x: _x, y: _y, w: _w, h: _h, ...props } = tile(x, card);
    void _x;
    void _y;
    void _w;
    void _h;
    return (
      <li key={id} data-table={id} className={card ? 'min-h-40' : 'h-28'}>
        <TableTile {...props} />
      </li>
    );
  };
  if (!cards) {
    return (
      <ul aria-label={t.hall.tablesOf(hallName)} className={`${grid} h-full content-start overflow-y-auto`}>
        {sorted.map((x) => cell(x, false))}
      </ul>
    );
  }
  const busy = sorted.filter((x) => x.order !== null || alertKind(x) !== null);
  const free = sorted.filter((x) => x.order === null && alertKind(x) === null);
  return (
    <div className="flex h-full flex-col gap-stack-md overflow-y-auto">
      <ul aria-label={t.hall.tablesOf(hallName)} className={grid}>
        {busy.map((x) => cell(x, true))}
      </ul>
      {free.length > 0 && (
        <section className="flex flex-col gap-stack-xs">
          <h2 className="text-label font-semibold text-fg-muted">{t.hall.card.freeTables}</h2>
          <ul className={grid}>{free.map((x) => cell(x, false))}</ul>
        </section>
      )}
    </div>
  );
}

interface PeekProps {
  backend: TableService;
  table: FloorTable;
  first: TableOrder | null;
  /** The floor's currency: the total's until the order is loaded. */
  currency: string;
  viewer: { membershipId: string | null; can: (grant: string) => boolean };
  writeBlock: string | null;
  now: number;
  drafts: TableDrafts;
  printPrecheck: ((order: TableOrder) => Promise<string>) | null;
  onClose: () => void;
  onPrechecked: (order: TableOrder) => void;
  onPay: ((order: TableOrder) => void) | null;
  onOpen: (orderId: string) => void;
}

/** The order of an occupied table, without leaving the floor: its rounds, this till's unsent
 * lines, the total, and the precheck and the payment at hand. */
function Peek({ backend, table, first, currency, viewer, writeBlock, now, drafts, printPrecheck, onClose, onPrechecked, onPay, onOpen }: PeekProps) {
  const t = useTexts();
  const h = t.hall;
  const summary = table.order!;
  const [order, setOrder] = useState<TableOrder | null>(first);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const all = useSyncExternalStore(drafts.subscribe, drafts.all, drafts.all);
  const lines = (all[table.id] ?? []).filter(ofOrder(summary.orderId));
  const unsent = lines.reduce((n, l) => n + l.qty, 0);

  useEffect(() => {
    let current = true;
    backend.order(summary.orderId).then(
      (o) => current && setOrder(o),
      (e: unknown) => current && setError(message(e)),
    );
    return () => {
      current = false;
    };
  }, [backend, summary.orderId]);

  const rules = order ? tableRules(order, unsent, viewer, writeBlock) : null;
  const precheck = async () => {
    if (!order || busy) return;
    setBusy(true);
    setError(null);
    try {
      const o = await backend.precheck(order.orderId, order.revision);
      setOrder(o);
      await precheckNotice(o, printPrecheck);
      onPrechecked(o);
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="peek" wide className="overflow-hidden">
        <DialogHeader className="shrink-0">
          <DialogTitle>{order ? h.peek.title(order.tableName, order.number) : h.card.loading}</DialogTitle>
          <DialogDescription>
            {[t.tables.guests(order?.guestCount ?? summary.guestCount), order?.waiterName ?? summary.waiterName, t.common.minutes(minutesSince(summary.openedAt, now))]
              .filter(Boolean)
              .join(' · ')}
          </DialogDescription>
        </DialogHeader>
        <div className="flex min-h-0 flex-1 flex-col gap-stack-md overflow-y-auto">
          {order ? (
            <>
              {order.rounds.map((r) => (
                <RoundBlock key={r.id} round={r} currency={order.currency} />
              ))}
              {lines.length > 0 && (
                <section className="flex flex-col gap-stack-xs rounded-surface border border-dashed border-line-strong p-stack-sm">
                  <p className="text-label font-semibold">{h.unsentCount(unsent)}</p>
                  <ul>
                    {lines.map((l) => (
                      <li key={l.key} className="text-body">{`${l.qty} × ${l.name}`}</li>
                    ))}
                  </ul>
                </section>
              )}
              {order.rounds.length === 0 && lines.length === 0 && <p className="text-body text-fg-muted">{h.card.empty}</p>}
            </>
          ) : error ? (
            <Alert tone="warning">{h.card.failed}</Alert>
          ) : (
            <div className="flex justify-center p-card">
              <Spinner />
            </div>
          )}
        </div>
        <div className="flex shrink-0 justify-between text-title font-bold">
          <span>{h.total}</span>
          <Money amount={order?.total ?? summary.total} currency={order?.currency ?? currency} />
        </div>
        {order && error && (
          <Alert tone="danger">
            <span data-testid="peek-error">{error}</span>
          </Alert>
        )}
        {rules?.hint && <p className="text-body-sm text-fg-muted">{rules.hint}</p>}
        <DialogFooter className="shrink-0">
          <Button variant="secondary" data-testid="peek-precheck" loading={busy} disabled={!rules?.precheck || busy} onClick={() => void precheck()}>
            {h.precheck}
          </Button>
          <Button
            variant="secondary"
            data-testid="peek-pay"
            disabled={!rules?.pay || busy || !onPay}
            onClick={() => {
              onClose();
              if (order) onPay?.(order);
            }}
          >
            {h.pay}
          </Button>
          <Button
            data-testid="peek-open"
            onClick={() => {
              onClose();
              onOpen(summary.orderId);
            }}
          >
            {h.peek.open}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
