// The main shell's side of tables: it builds the table service of the session's location (wrapped
// by the instant wrapper when the operations engine and the outbox exist), finds out whether the
// location has tables (reading the floor again after a failure until it answers), runs the menu
// loader of the table screens, keeps the order the table screen shows (also the one the floor's
// peek pays, so that the payment's way back leads to it), and grows the refresh signal of the
// floor and table screens: when the order stream opens and on each of its order events about a
// table order of the location, while the floor or a table is shown and the till is neither
// offline nor in a local session.
//
// Owns: the table service (rebuilt with the server client, location, engine, outbox or reference
// tracker), the stream subscription (ends when the screen leaves the floor and tables).
import { useEffect, useMemo, useRef, useState } from 'react';
import { texts } from '../i18n';
import { useApp, useConnection } from '../app/provider';
import { subscribeOrderStream, type StreamSource } from '../app/order-stream';
import { workFacts } from '../app/references';
import { logInfo, logWarn } from '../log';
import { native } from '../native/api';
import { useMenuLoader } from '../menu/loader';
import type { TillOps } from '../orders/engine';
import type { OutboxFacade } from '../orders/outbox';
import type { OrderView } from '../orders/records';
import type { ReferenceTracker } from '../orders/refs';
import type { PrecheckTableInput } from '../print/views';
import { tableBackend, type TableMenu, type TableServer, type TableService } from './backend';
import type { FloorScreenProps } from './floor-screen';
import { NO_ALERTS, type FloorView, type TableOrder } from './records';
import type { TableScreenProps } from './table-screen';
import { hasTables as floorHasTables } from './tiles';

// The table order is what the precheck prints from: the compiler fails here when they drift apart.
type Fits<A, B> = [A] extends [B] ? true : false;
export const TABLE_ORDER_FEEDS_PRECHECK: Fits<TableOrder, PrecheckTableInput> = true;

export interface ShellTablesOptions {
  /** The screen the shell shows. */
  screen: string;
  /** Switches the shell's screen. */
  go: (screen: 'floor' | 'table') => void;
  /** The shell's current screen is the orders feed: with tables, the shell starts on the floor. */
  onTablesFound?: () => void;
  /** Opens the payment screen for a table's order. */
  payOrder: (order: OrderView) => void;
}

export interface ShellTables {
  hasTables: boolean;
  /** Whether the floor read has answered (or failed), or there is no table service to read. */
  floorKnown: boolean;
  backend: TableService | null;
  /** Opens the table screen of an order (the floor, the shift screen's open tables). */
  openOrder: (orderId: string) => void;
  /** Grows the refresh signal: the floor and the table screen load again. */
  refresh: () => void;
  floorProps: FloorScreenProps | null;
  tableProps: TableScreenProps | null;
}

/** The waits before the floor is read again after failed or empty reads: 2 s doubling up to 60 s. */
export const FLOOR_RETRY_MS = [2000, 4000, 8000, 16_000, 32_000, 60_000] as const;
/** A floor read still running after this long counts as failed and the floor is read again. */
export const FLOOR_READ_BOUND_MS = 20_000;

/** How one floor read of the watch ended. */
export interface FloorReadReport {
  /** The read's number within the watch, from 1. */
  attempt: number;
  outcome: 'tables' | 'empty' | 'failed' | 'no-answer';
  /** Milliseconds from the read's start to its answer, failure or bound. */
  ms: number;
  error?: unknown;
  /** The read had already been counted as failed when it answered. */
  late?: boolean;
}

export interface FloorWatchOptions {
  delays?: readonly number[];
  /** How long one read may run before it counts as failed. */
  boundMs?: number;
  /** Tells of every change of the floor reference: a failed or empty read is tried again at
   * once, and a change during a read makes the watcher read again after it. */
  subscribe?: ((listener: () => void) => () => void) | null;
  timers?: { set(run: () => void, ms: number): unknown; clear(handle: unknown): void };
  now?: () => number;
  /** Called after each read, answered, failed or past its bound: the shell lands once the first
   * one is known. */
  settled?: () => void;
  /** Hears how each read ended (the shell logs it). */
  report?: (r: FloorReadReport) => void;
}

/** Reads the floor until an answer has tables, and then calls `found` and stops. A read that
 * fails or runs past its bound is tried again after a wait that grows with each failure; a floor
 * without tables is read again the same way until the waits run out, and after that on each
 * change of the floor reference. Answers a function that stops it. */
export function watchFloorTables(read: () => Promise<FloorView>, found: () => void, o: FloorWatchOptions = {}): () => void {
  const delays = o.delays ?? FLOOR_RETRY_MS;
  const boundMs = o.boundMs ?? FLOOR_READ_BOUND_MS;
  const now = o.now ?? (() => Date.now());
  const timers = o.timers ?? { set: (run, ms) => setTimeout(run, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  let stopped = false;
  // The read that counts now (its number), or null between reads.
  let current: number | null = null;
  let attempts = 0;
  // A change of the floor reference arrived while a read ran.
  let signalled = false;
  let misses = 0;
  let timer: unknown = null;
  const stop = () => {
    stopped = true;
    off?.();
    if (timer !== null) timers.clear(timer);
    timer = null;
  };
  const next = (outcome: 'empty' | 'failed' | 'no-answer') => {
    o.settled?.();
    if (signalled) {
      signalled = false;
      attempt();
      return;
    }
    const i = misses;
    misses += 1;
    // A floor without tables is asked again only while the waits last; failures keep trying.
    if (outcome === 'empty' && i >= delays.length) return;
    timer = timers.set(attempt, delays[Math.min(i, delays.length - 1)]!);
  };
  const attempt = () => {
    if (stopped) return;
    if (current !== null) {
      signalled = true;
      return;
    }
    if (timer !== null) timers.clear(timer);
    timer = null;
    const n = ++attempts;
    current = n;
    const started = now();
    const bound = timers.set(() => {
      if (stopped || current !== n) return;
      current = null;
      o.report?.({ attempt: n, outcome: 'no-answer', ms: now() - started });
      next('no-answer');
    }, boundMs);
    const ended = (outcome: FloorReadReport['outcome'], error?: unknown) => {
      const counts = current === n;
      if (counts) {
        current = null;
        timers.clear(bound);
      }
      if (stopped) return false;
      o.report?.({ attempt: n, outcome, ms: now() - started, ...(error !== undefined ? { error } : {}), ...(counts ? {} : { late: true }) });
      return counts;
    };
    read().then(
      (floor) => {
        if (floorHasTables(floor)) {
          if (stopped) return;
          // Tables are tables, even from a read already given up on.
          ended('tables');
          stop();
          o.settled?.();
          found();
          return;
        }
        if (ended('empty')) next('empty');
      },
      (e: unknown) => {
        if (ended('failed', e)) next('failed');
      },
    );
  };
  const off = o.subscribe?.(attempt) ?? null;
  attempt();
  return stop;
}

/** The log line of one floor read: how it ended, how long it took, and what the local store's
 * queue did meanwhile, so that a till that shows no floor can be explained from its log. */
export function floorReadLine(r: FloorReadReport, store: string): string {
  const how =
    r.outcome === 'tables'
      ? 'answered with tables'
      : r.outcome === 'empty'
        ? 'answered without tables'
        : r.outcome === 'no-answer'
          ? 'no answer yet, counted as failed'
          : `failed: ${r.error instanceof Error ? r.error.message : String(r.error)}`;
  return `floor read ${r.attempt}${r.late ? ' (given up before)' : ''}: ${how} after ${Math.round(r.ms)} ms; ${store}`;
}

/** An order event's data about a table order of the location. */
export function isTableOrderEvent(data: string, locationId: string): boolean {
  try {
    const order = (JSON.parse(data) as { order?: { table?: unknown; locationId?: unknown } } | null)?.order;
    return !!order && !!order.table && order.locationId === locationId;
  } catch {
    return false;
  }
}

export function useShellTables(o: ShellTablesOptions): ShellTables {
  const app = useApp();
  const connection = useConnection();
  const location = app.session?.locationId ?? null;
  const membershipId = app.session?.membershipId ?? null;
  const api = app.api as unknown as (TableServer & { orderStream(): StreamSource; menu(): Promise<unknown>; availability(l: string): Promise<unknown> }) | null;
  const tillOps = app.tillOps as TillOps | null;
  const outbox = app.outbox as OutboxFacade | null;
  const refs = app.refs as ReferenceTracker | null;
  const sessionGone = () => app.endSession(texts().app.main.sessionGone);

  const [hasTables, setHasTables] = useState(false);
  // The backend whose floor read has answered (or failed): the shell lands once it is known.
  const [floorReadBy, setFloorReadBy] = useState<TableService | null>(null);
  const [orderId, setOrderId] = useState<string | null>(null);
  const [refreshSignal, setRefreshSignal] = useState(0);

  const menu = useMenuLoader(hasTables ? api : null, location ?? '', sessionGone, refs as never);

  // What the service reads when it needs them, so that it is not rebuilt for them.
  const holder = useRef({ menu: null as TableMenu | null, canCorrect: false });
  holder.current.canCorrect = location !== null && app.can('orders.correct', location);
  holder.current.menu = menu.menu
    ? {
        items: menu.menu.items,
        stoppedModifierIds: menu.menu.stoppedModifierIds,
        currency: menu.currency,
        itemStations: workFacts(refs?.peek('menu', '')?.value ?? null, location ?? '').itemStations,
      }
    : null;

  const backend = useMemo(
    () =>
      api && location
        ? tableBackend(
            api,
            location,
            tillOps && outbox
              ? { tillOps, outbox, menu: () => holder.current.menu, canCorrect: () => holder.current.canCorrect }
              : null,
          )
        : null,
    [api, location, tillOps, outbox, refs],
  );

  // Under WebDriver only: the page benchmark reads the floor through the shell's table service.
  useEffect(() => {
    if (globalThis.navigator?.webdriver !== true || !backend) return;
    const w = window as unknown as { __tillTables?: Record<string, unknown> };
    const hook = w.__tillTables;
    if (!hook) return;
    hook.backend = backend;
    return () => {
      if (hook.backend === backend) delete hook.backend;
    };
  }, [backend]);

  // Whether the location has tables: read per service until a read answers.
  const latest = useRef(o);
  latest.current = o;
  useEffect(() => {
    setHasTables(false);
    if (!backend) return;
    return watchFloorTables(
      () => backend.floor(),
      () => {
        setHasTables(true);
        latest.current.onTablesFound?.();
      },
      {
        subscribe: refs ? (listener) => refs.subscribe('floor', listener) : null,
        settled: () => setFloorReadBy(backend),
        report: (r) => {
          const line = floorReadLine(r, native.localStore.activity(r.ms));
          if (r.outcome === 'tables' || r.outcome === 'empty') logInfo('tables', line);
          else logWarn('tables', line);
        },
      },
    );
  }, [backend]); // eslint-disable-line react-hooks/exhaustive-deps

  // The refresh signal from the order stream, while the floor or a table is shown.
  const streaming = hasTables && (o.screen === 'floor' || o.screen === 'table') && connection.mode !== 'offline' && !app.localSession;
  useEffect(() => {
    if (!streaming || !api || !location) return;
    const bump = () => setRefreshSignal((n) => n + 1);
    return subscribeOrderStream(api.orderStream(), {
      onOpen: bump,
      onEvent: (m) => {
        if (m.event === 'order' && isTableOrderEvent(m.data, location)) bump();
      },
      onUnauthorized: () => sessionGone(),
    });
  }, [streaming, api, location]); // eslint-disable-line react-hooks/exhaustive-deps

  const printPrecheck = async (order: TableOrder) => {
    const t = texts().app.main;
    try {
      const r = await app.printPrecheck(order);
      if (r === null) return t.precheckNoPrinter;
      return r.ok ? t.precheckPrinting : t.precheckFailed(r.error ?? '');
    } catch (e) {
      return t.precheckFailed(e instanceof Error ? e.message : String(e));
    }
  };

  const openOrder = (id: string) => {
    setOrderId(id);
    latest.current.go('table');
  };
  const can = (grant: string) => location !== null && app.can(grant, location);
  const refresh = () => setRefreshSignal((n) => n + 1);
  const onAlertChange = refresh;

  return {
    hasTables,
    floorKnown: backend === null || floorReadBy === backend,
    backend,
    openOrder,
    refresh,
    floorProps: backend
      ? {
          backend,
          viewer: { membershipId, canLeadOthers: can('orders.others') },
          can,
          onOpenOrder: openOrder,
          refreshSignal,
          onAlertChange,
          // The payment's way back leads to this order's table, wherever the member was before.
          onPay: (order) => {
            setOrderId(order.orderId);
            o.payOrder(order.source);
          },
          printPrecheck,
        }
      : null,
    tableProps:
      backend && orderId
        ? {
            backend,
            orderId,
            viewer: { membershipId, can },
            menu: { menu: menu.menu, menuError: menu.menuError, currency: menu.currency, reload: menu.reload },
            // The main shell hands the guests' watcher's alerts and its change handler over these.
            alerts: NO_ALERTS,
            onAlertChange,
            refreshSignal,
            printPrecheck,
            onPay: (order) => o.payOrder(order.source),
            onBack: () => latest.current.go('floor'),
          }
        : null,
  };
}
