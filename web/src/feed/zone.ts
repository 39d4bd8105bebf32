// The location's time zone for the times the order screens show, read from the till's cached menu
// (the location's zone, else the organisation's); until it is read, or without one, the system's.
import { useEffect, useState } from 'react';
import { useAppOptional } from '../app/provider';
import { locationZone } from '../app/references';

export function useLocationZone(): string | null {
  const app = useAppOptional();
  const cache = app?.cache ?? null;
  const location = app?.session?.locationId ?? null;
  const [zone, setZone] = useState<string | null>(null);
  useEffect(() => {
    if (!cache) return;
    let live = true;
    cache
      .getRef('menu')
      .then((entry) => {
        if (live) setZone(locationZone(entry?.payload ?? null, location));
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [cache, location]);
  return zone;
}
