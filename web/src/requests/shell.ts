// The main shell's side of the guests' requests and calls: while the location has tables (the
// shell's table service found them), the request service over the read layer and that table
// service, and the session's watcher. The shell shows the count on the floor's entry and hands the
// alerts and their changes to the table screens, and fills the floor's alerts dialog of a free table.
// Owns: the watcher (through useTableAlerts).
import { createElement, useMemo } from 'react';
import { useApp, useConnection } from '../app/provider';
import type { TableService } from '../tables/backend';
import type { FloorScreenProps } from '../tables/floor-screen';
import type { TableAlerts } from '../tables/records';
import { requestService, type RequestLayer } from './backend';
import { AlertsDialog } from './panel';
import type { AlertChange } from './records';
import { tableAlerts } from './rules';
import { useTableAlerts } from './watcher';

export function useGuestAlerts(tables: { hasTables: boolean; backend: TableService | null }, onEvent?: () => void) {
  const app = useApp();
  const { api, session, localSession } = app;
  const mode = useConnection().mode;
  const location = session?.locationId ?? null;
  const layer = api as unknown as (RequestLayer & { orderStream: NonNullable<typeof api>['orderStream'] }) | null;
  const { hasTables, backend } = tables;

  const service = useMemo(
    () => (layer && backend && location && hasTables ? requestService(layer, backend, location) : null),
    [layer, backend, location, hasTables],
  );
  const stream = useMemo(() => (layer ? layer.orderStream() : null), [layer]);
  const watched = useTableAlerts({ service, stream, locationId: location, streamFlag: mode !== 'offline' && !localSession, onEvent });
  const count = watched.alerts.requests.length + watched.alerts.calls.length;
  return { ...watched, service, count };
}

export interface GuestScreenInputs {
  alerts: TableAlerts;
  apply: (change: AlertChange) => void;
  reload: () => void;
  backend: TableService | null;
  can: (grant: string) => boolean;
  // Grows the floor's and the table screen's refresh signal.
  refresh: () => void;
  openOrder: (orderId: string) => void;
}

/**
 * What the floor and the table screen get from the watcher: the alerts, the handler of the changes
 * the guests' panel made (a change is merged, none reloads; the screens load again either way) and
 * the floor's alerts dialog, whose accepted request opens the order it made.
 */
export function guestScreenProps(g: GuestScreenInputs) {
  const onAlertChange = (change?: AlertChange) => {
    if (change) g.apply(change);
    else g.reload();
    g.refresh();
  };
  const service = g.backend;
  const alertsDialog: FloorScreenProps['alertsDialog'] = service
    ? (table, floor, close, openTable) =>
        createElement(AlertsDialog, {
          open: true,
          onClose: close,
          onOpenTable: openTable,
          tableName: table.name,
          currency: floor.currency,
          alerts: tableAlerts(g.alerts, table.id),
          service,
          can: g.can,
          blocked: floor.blocked,
          now: Date.now(),
          onChange: (change) => onAlertChange(change ?? undefined),
          onAccepted: (order) => {
            if (!order) return;
            close();
            g.openOrder(order.orderId);
          },
        })
    : null;
  return { alerts: g.alerts, onAlertChange, alertsDialog };
}
