// The main shell's side of the guests' requests and calls: whether the location has tables (from
// the floor reference, read again when it changes), the request service over the read layer while
// it has, and the session's watcher. The shell shows the count on the floor's entry and hands the
// alerts and their changes to the table screens.
// Owns: the watcher (through useTableAlerts) and the floor reference subscription.
import { useEffect, useMemo, useState } from 'react';
import { useApp, useConnection } from '../app/provider';
import { requestService, type RequestLayer } from './backend';
import { floorHasTables } from './records';
import { useTableAlerts } from './watcher';

export function useGuestAlerts(onEvent?: () => void) {
  const app = useApp();
  const { api, refs, session, localSession } = app;
  const mode = useConnection().mode;
  const location = session?.locationId ?? null;
  const layer = api as unknown as (RequestLayer & { floor(l: string): Promise<unknown>; orderStream: NonNullable<typeof api>['orderStream'] }) | null;

  const [hasTables, setHasTables] = useState(false);
  useEffect(() => {
    if (!layer || !location) return;
    let live = true;
    const read = () =>
      layer.floor(location).then(
        (floor) => live && setHasTables(floorHasTables(floor)),
        () => {},
      );
    void read();
    const off = refs?.subscribe('floor', () => void read());
    return () => {
      live = false;
      off?.();
    };
  }, [layer, location, refs]);

  const service = useMemo(() => (layer && location && hasTables ? requestService(layer, location) : null), [layer, location, hasTables]);
  const stream = useMemo(() => (layer ? layer.orderStream() : null), [layer]);
  const watched = useTableAlerts({ service, stream, locationId: location, streamFlag: mode !== 'offline' && !localSession, onEvent });
  const count = watched.alerts.requests.length + watched.alerts.calls.length;
  return { ...watched, service, count };
}
