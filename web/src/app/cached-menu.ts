// The cached menu as the frame uses it: the kitchen stations (for the print routing and the
// heartbeat) and the location's time zone (for business days, printed times and the screens'
// times, which show the zone once it is known). The zone is announced once the system's rules for
// it are installed: the web engine's own zone data may be older than the system's (Kazakhstan's
// zones moved to UTC+5 in 2024), so a location zone other than the computer's would otherwise be
// shown, and its business day counted, by outdated rules. The menu comes
// from the cache at mount and whenever the session's location changes, and from every fresh menu
// answer; a menu answered meanwhile is newer than the cache's and stays.
// Owns: the stations and the time zone shown to the screens; writes the frame services' menu, stations and time-zone
// holders and answers the screens' client's menus. Listens to the reference tracker's menu
// answers; tears down that subscription and drops a cache read that ends after unmount.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ensureZoneRules, type ZoneRulesSource } from '../i18n/zones';
import type { LocalCache } from '../native/local-cache';
import { NO_STATIONS, type FrameServices } from './frame-services';
import { locationZone, menuStations, type MenuStation } from './references';

const noop = () => {};

export interface CachedMenuDeps {
  cache: LocalCache;
  services: Pick<FrameServices, 'menu' | 'stations' | 'timeZone' | 'zoneSettled' | 'refTracker' | 'menuSeen' | 'session'>;
  // The open session's location (null: none).
  sessionLocation: string | null;
  // The system's zone rules (absent outside the till: the engine's rules hold).
  zoneRules?: ZoneRulesSource;
}

export function useCachedMenu(d: CachedMenuDeps) {
  const { cache, services, sessionLocation, zoneRules } = d;
  const [stations, setStations] = useState<readonly MenuStation[]>(NO_STATIONS);
  const [timeZone, setTimeZone] = useState<string | null>(null);
  // Told when the time zone was loaded again (the heartbeat extras are tried then).
  const zoneLoaded = useRef<() => void>(noop);
  // Only the newest reload announces its zone (an older one may finish its rules later).
  const reloads = useRef(0);
  // The newest reload, and the first one (which the page starts at mount): until it ends the zone
  // is not known yet, and a write or the history's first request waits for it.
  const [firstLoad] = useState(() => {
    let done = noop;
    const settled = new Promise<void>((resolve) => (done = resolve));
    return { settled, done };
  });
  const newest = useRef<Promise<void>>(firstLoad.settled);
  const settled = useCallback(async () => {
    let seen: Promise<void> | null = null;
    while (seen !== newest.current) {
      seen = newest.current;
      await seen.catch(noop);
    }
  }, []);
  services.zoneSettled.set(settled);
  const reloadZone = useCallback(() => {
    const run = (async () => {
      const mine = ++reloads.current;
      const stored = await cache.getMeta('location_id').catch(() => null);
      const location = services.session.get()?.locationId || stored || null;
      const zone = locationZone(services.menu.get(), location);
      // Rules that cannot be had leave the engine's rules for the zone.
      if (zone && zoneRules) await ensureZoneRules(zoneRules, zone);
      if (mine !== reloads.current) return;
      services.timeZone.set(zone);
      setTimeZone(zone);
      firstLoad.done();
      zoneLoaded.current();
    })();
    newest.current = run;
    return run;
  }, [cache, services, zoneRules, firstLoad]);
  const adoptMenu = useCallback(
    (menu: unknown) => {
      services.menu.set(menu);
      const next = menuStations(menu);
      if (JSON.stringify(next) !== JSON.stringify(services.stations.get())) {
        services.stations.set(next);
        setStations(next);
      }
      void reloadZone();
    },
    [services, reloadZone],
  );
  services.menuSeen.set(adoptMenu);
  useEffect(
    () =>
      services.refTracker.subscribe('menu', () => {
        const fresh = services.refTracker.peek('menu', '');
        if (fresh) adoptMenu(fresh.value);
      }),
    [services, adoptMenu],
  );
  // The cached menu, read at mount and whenever the session's location changes (it decides the
  // zone); a menu answered meanwhile is newer and stays.
  useEffect(() => {
    let live = true;
    cache.getRef('menu').then(
      (entry) => {
        if (!live) return;
        if (entry && services.menu.get() === null) adoptMenu(entry.payload);
        else void reloadZone();
      },
      () => live && void reloadZone(),
    );
    return () => {
      live = false;
    };
  }, [sessionLocation, cache, services, adoptMenu, reloadZone]);

  return { stations, timeZone, reloadZone, zoneLoaded };
}
