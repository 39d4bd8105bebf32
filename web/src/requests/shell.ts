// The main shell's side of the guests' requests and calls: while the location has tables (the
// shell's table service found them), the request service over the read layer and that table
// service, and the session's watcher. The shell shows the count on the floor's entry and hands the
// alerts and their changes to the table screens.
// Owns: the watcher (through useTableAlerts).
import { useMemo } from 'react';
import { useApp, useConnection } from '../app/provider';
import type { TableService } from '../tables/backend';
import { requestService, type RequestLayer } from './backend';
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
