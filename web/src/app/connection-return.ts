// The connection's return and what keeps the till's references fresh: the frame's own order-stream
// listener (catalog changes invalidate references), the offline probe while the window runs the
// sync, the return handler (once per entry into "syncing", never two at a time: the local session
// resumes, the window's outbox and print claims go again, the roster, orders and shift are asked
// again), and the reference refresher of the open server session's location. Leaving offline makes
// every reference stale and tells the shift screens; entering offline pauses print claims until
// the return was handled.
// Owns: no state; writes the frame services' claim flag. Listens to the connection tracker and the
// order stream; tears down the stream subscription, the probe, the return handler and the
// refresher whenever what they need changes, and at unmount.
import { useEffect, useRef } from 'react';
import type { StaffSession } from '../native/server-api';
import { catalogKinds, invalidateOnReturn, startCatchUp, startOfflineProbe, startReferenceRefresher } from '../orders';
import type { FrameServices } from './frame-services';
import { subscribeOrderStream } from './order-stream';
import type { ServerClient } from './server-client';
import type { OrderStreamCursor } from './stream-cursor';

const noop = () => {};

export interface ConnectionReturnDeps {
  services: Pick<
    FrameServices,
    'tracker' | 'refTracker' | 'shiftSignal' | 'claimFlag' | 'sender' | 'session' | 'localFlag' | 'windowLoop'
  >;
  layer: ServerClient['layer'];
  wired: ServerClient['wired'];
  session: StaffSession | null;
  localSession: boolean;
  nativeSync: boolean | null;
  mode: string;
  offlineProbeMs: number;
  // The local session's resume (staff session).
  resume: () => Promise<void>;
  handleRoster: (roster: unknown) => void;
  // Stores "order" messages into the mirror while the window carries the stream.
  cursor: OrderStreamCursor;
}

export function useConnectionReturn(d: ConnectionReturnDeps): void {
  const { services, layer, wired, session, localSession, nativeSync, mode, offlineProbeMs, handleRoster, cursor } = d;
  const { tracker, localFlag } = services;

  // The frame's own stream listener: catalog changes invalidate references; while the window
  // carries the stream, orders go into the till's mirror with their positions (with the native
  // sync the native side stores them itself).
  const streamWanted =
    layer !== null && session !== null && !localSession && nativeSync !== null && (nativeSync || mode !== 'offline');
  const windowCarries = nativeSync === false;
  useEffect(() => {
    if (!streamWanted || !layer) return;
    return subscribeOrderStream(layer.orderStream(), {
      onOpen: noop,
      onEvent: (message) => {
        if (message.event === 'catalog') services.refTracker.invalidate(catalogKinds(message.data));
        else if (message.event === 'order' && windowCarries) void cursor.apply(message);
      },
    });
  }, [streamWanted, layer, services, windowCarries, cursor]);

  // While the window runs the sync, the server is looked for every 5 s when offline.
  const probeWanted = wired !== null && nativeSync === false;
  useEffect(() => {
    if (!probeWanted || !wired) return;
    return startOfflineProbe(tracker, () => wired.api.deviceMe(), offlineProbeMs);
  }, [probeWanted, wired, tracker, offlineProbeMs]);

  // Leaving offline: every reference is stale and the shift may have changed; entering it pauses
  // print claims until the return has been handled.
  useEffect(() => {
    const offRefs = invalidateOnReturn(tracker, services.refTracker);
    let last = tracker.get().mode;
    const offMode = tracker.subscribe(() => {
      const m = tracker.get().mode;
      if (last === 'offline' && m !== 'offline') services.shiftSignal.emit();
      if (m === 'offline' && last !== 'offline') services.claimFlag.set(false);
      last = m;
    });
    return () => {
      offRefs();
      offMode();
    };
  }, [tracker, services]);

  // The return of the connection, once per entry into "syncing", never two at a time.
  const resumeRef = useRef(d.resume);
  resumeRef.current = d.resume;
  useEffect(() => {
    if (!layer) return;
    return startCatchUp(tracker, async () => {
      await resumeRef.current().catch(noop);
      await services.sender.get()?.flush().catch(noop);
      services.claimFlag.set(true);
      services.windowLoop.get()?.wake();
      const s = services.session.get();
      const own = s !== null && !localFlag.get() && s.locationId ? s.locationId : null;
      await Promise.all([
        layer.roster().then(handleRoster),
        ...(own ? [layer.orders(own), layer.currentShift()] : []),
      ]).catch(noop);
    });
  }, [layer, tracker, services, localFlag, handleRoster]);

  // References kept fresh for the open server session's location.
  const refreshLocation = layer !== null && session !== null && !localSession ? (session.locationId ?? null) : null;
  useEffect(() => {
    if (!layer || !refreshLocation) return;
    return startReferenceRefresher(layer, refreshLocation, { connection: tracker, onRoster: handleRoster });
  }, [layer, refreshLocation, tracker, handleRoster]);
}
