// The server clients: the paired server's address, the client over it (none unless the address
// passes the https check), the same client wired to the till's copy of the orders and to the
// operations engine, and the screens' client that answers from the till's copy while the server
// cannot be reached.
// Owns: the address, the three clients (rebuilt when the address changes) and a copy of the
// client read at call time. Listens to nothing; a new client clears the former one's reference
// answers. Tears nothing down (the clients hold no loop).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { NativeApi } from '../native/api';
import { checkServerUrl } from '../native/net-errors';
import { createServerApi, type ServerApi } from '../native/server-api';
import { nativeStreamFetch, nativeTransport, type PerfSink } from '../native/transport';
import { offlineReadLayer } from '../orders';
import type { FrameServices } from './frame-services';

const noop = () => {};

export interface ServerClientDeps {
  native: NativeApi;
  insideApp: boolean;
  perf: PerfSink;
  now: () => number;
  services: FrameServices;
}

export function useServerClient(d: ServerClientDeps) {
  const { native, insideApp, perf, now, services } = d;
  const { tracker, token, localFlag, till, cache } = services;
  const [server, setServer] = useState<string | null>(null);
  const current = useRef<ServerApi | null>(null);

  // The server client: rebuilt when the address changes, none unless it passes the https check.
  const api = useMemo(() => {
    if (server === null || !checkServerUrl(server).ok) return null;
    return createServerApi({
      baseUrl: server,
      transport: nativeTransport(native.netRequest, perf),
      streamFetch: nativeStreamFetch({
        insideApp,
        channel: native.channel,
        open: native.netStreamOpen,
        close: native.netStreamClose,
        lent: native.fallbackLent,
        fetch: (...a) => fetch(...a),
        ...(perf ? { perf } : {}),
      }),
      getStaffToken: token.get,
      connection: tracker,
      ...(perf ? { perf } : {}),
    });
  }, [server, native, insideApp, perf, token, tracker]);
  current.current = api;

  // The screens' server client mirrors its answers into the till's copy; the engine writes
  // through it.
  const wired = useMemo(
    () =>
      api === null
        ? null
        : till.forServer(api, {
            signal: services.shiftSignal,
            stamps: services.stamps,
            connection: tracker.get,
            isLocalSession: localFlag.get,
            locationId: () => services.session.get()?.locationId ?? '',
            instant: () => services.instant.get(),
            queued: () => {
              const sender = services.sender.get();
              if (sender) {
                sender.wake();
                void sender.refreshCounts().catch(noop);
              } else {
                void native.syncWake().catch(noop);
              }
            },
          }),
    [api, till, services, tracker, localFlag, native],
  );

  // The screens' client: the till's copy answers while the server cannot be reached, references
  // go through the tracker, and writes wait for a plainly online till.
  const layer = useMemo(() => {
    if (wired === null) return null;
    const outbox = till.outbox;
    return offlineReadLayer(wired.api, {
      cache,
      connection: tracker,
      stamps: services.stamps,
      isLocalSession: localFlag.get,
      ...(outbox ? { unsentOrders: (locationId: string) => outbox.unsentOrders(locationId) } : {}),
      onMenu: (menu) => services.menuSeen.get()(menu),
      refs: services.refTracker,
      now,
    });
  }, [wired, till, cache, tracker, services, localFlag, now]);
  // Another server client starts without the former one's reference answers.
  useEffect(() => {
    services.refTracker.clear();
  }, [api, services]);

  const serverNow = useCallback(() => current.current, []);
  // Unpaired: no client from now on, also for calls made before the next render.
  const forget = useCallback(() => {
    current.current = null;
    setServer(null);
  }, []);

  return { api, wired, layer, serverNow, setServer, forget };
}

export type ServerClient = ReturnType<typeof useServerClient>;
