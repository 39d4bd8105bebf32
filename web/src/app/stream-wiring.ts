// The order stream's wiring on the window's side: the window hub's gap recorder and log, a hub that
// holds early subscriptions while the page does not yet know who carries the stream (inside the
// shell, until sync_state has answered), and the stream cursor store, loaded at mount and the
// provider of the first connection's last event id, which stores "order" messages into the till's
// mirror while the window carries the stream (the frame's stream listener hands them over).
// Owns: the cursor store. Tears down the waiting hub once the carrier is known, and the id
// provider and the telemetry at unmount.
import { useEffect, useMemo } from 'react';
import type { LocalCache } from '../native/local-cache';
import type { PerfSink } from '../native/transport';
import type { PageLog } from './frame-services';
import { installOrderStreamHub, restartOrderStream, setOrderStreamIdProvider, setOrderStreamTelemetry, waitingOrderStreamHub } from './order-stream';
import { orderStreamCursor, type OrderStreamCursor } from './stream-cursor';

export interface StreamWiringDeps {
  cache: LocalCache;
  perf: PerfSink;
  log: PageLog;
  now: () => number;
  // Whether the native sync carries the stream: null until known.
  nativeSync: boolean | null;
}

export function useStreamWiring(d: StreamWiringDeps): OrderStreamCursor {
  const { cache, perf, log, now, nativeSync } = d;
  const cursor = useMemo(
    () => orderStreamCursor({ cache, now, warn: (source, message) => log.warn(source, message), resume: restartOrderStream }),
    [cache, now, log],
  );

  useEffect(() => {
    void cursor.load();
    setOrderStreamIdProvider(() => cursor.cursor());
    return () => setOrderStreamIdProvider(null);
  }, [cursor]);

  useEffect(() => {
    setOrderStreamTelemetry({ gap: (ms) => perf.time?.('net.gap', ms), warn: (m) => log.warn('stream', m) });
    return () => setOrderStreamTelemetry({});
  }, [perf, log]);

  // Until the carrier is known, subscriptions wait on a hub that opens nothing; the native relay
  // (sync wiring) or the window's own hub takes them over.
  const undecided = nativeSync === null;
  useEffect(() => {
    if (!undecided) return;
    return installOrderStreamHub(waitingOrderStreamHub);
  }, [undecided]);

  return cursor;
}
