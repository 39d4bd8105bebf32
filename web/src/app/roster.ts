// The roster: the staff who may log in on this till, fetched while the login screen shows and the
// till is online, kept in the reference cache for the login tiles and handed to the offline
// passes (names, grants and PIN versions). Other services hand it the rosters they fetch.
// Owns: nothing but the handler. Listens to nothing; a fetch that answers after the login screen
// was left, the connection dropped or the client changed is dropped.
import { useCallback, useEffect } from 'react';
import type { NativeApi } from '../native/api';
import type { LocalCache } from '../native/local-cache';
import type { ServerApi } from '../native/server-api';
import type { AppPhase } from './phase';

const noop = () => {};

export interface RosterDeps {
  phase: AppPhase;
  mode: string;
  api: ServerApi | null;
  cache: LocalCache;
  native: Pick<NativeApi, 'passApplyRoster'>;
  now: () => number;
}

/** Fetches the roster on the login screen while online; answers the handler of any roster. */
export function useRoster(d: RosterDeps): (value: unknown) => void {
  const { phase, mode, api, cache, native, now } = d;
  // The roster kept for the login tiles and handed to the offline passes.
  const handleRoster = useCallback(
    (value: unknown) => {
      const roster = value as Awaited<ReturnType<ServerApi['roster']>> | null;
      if (!roster || !Array.isArray(roster.staff)) return;
      cache.putRef('roster', roster, now()).catch(noop);
      native
        .passApplyRoster(
          roster.staff.map((s) => ({ membershipId: s.membershipId, name: s.name, grants: s.grants, pinVersion: s.pinVersion })),
        )
        .catch(noop);
    },
    [cache, native, now],
  );
  useEffect(() => {
    if (phase !== 'staff' || mode !== 'online' || !api) return;
    let live = true;
    api.roster().then(
      (roster) => {
        if (live) handleRoster(roster);
      },
      noop,
    );
    return () => {
      live = false;
    };
  }, [phase, mode, api, handleRoster]);
  return handleRoster;
}
