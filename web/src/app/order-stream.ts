// The order stream as the page's parts see it: one replaceable hub behind subscribeOrderStream.
// While the native sync runs, the native side holds the connection and the hub in use is the
// native relay, which passes the "orders:stream" event on to every listener. The window's own
// connection comes with the orders feed; until then the window hub opens nothing, so with the
// sync in the window no order stream runs.
import { listenerGroup } from './listeners';

export interface OrderStreamEvent {
  event: string;
  data: string;
  id: string | null;
}

export interface StreamListener {
  onOpen: () => void;
  onResumed?: () => void;
  onDown?: (reason: string) => void;
  onUnauthorized?: () => void;
  onEvent: (message: OrderStreamEvent) => void;
}

export interface StreamSource {
  url: string;
  headers: () => Record<string, string>;
  fetch?: unknown;
}

export interface OrderStreamHub {
  subscribe: (source: StreamSource, listener: StreamListener) => () => void;
}

// The window's own hub: no connection of its own yet, so its listeners hear nothing.
const windowHub: OrderStreamHub = { subscribe: () => () => {} };
let current: OrderStreamHub = windowHub;

/** Subscribes through the hub in use; answers the unsubscribe function (once is enough). */
export function subscribeOrderStream(source: StreamSource, listener: StreamListener): () => void {
  return current.subscribe(source, listener);
}

/** Puts a hub in use; answers the function that puts the window's own hub back (only while this
 * hub is still the one in use). */
export function installOrderStreamHub(hub: OrderStreamHub): () => void {
  current = hub;
  return () => {
    if (current === hub) current = windowHub;
  };
}

export const GAP_LIMIT_MS = 600_000;

export interface NativeRelayOptions {
  /** Registers the handler of the native "orders:stream" event. */
  listen: (handler: (payload: never) => void) => Promise<() => void>;
  /** Records "net.gap": from the first down after an open to the next open or resume. */
  gap?: (ms: number) => void;
  /** A listener that threw; the others are still called. */
  warn?: (message: string) => void;
  now?: () => number;
}

interface Joined {
  listener: StreamListener;
  // Joined since the last open or resume without having been told open: it has loaded nothing.
  fresh: boolean;
}

/** The relay of the native side's stream. It listens at once (`ready` settles when the listener is
 * registered); its open state is unknown until the first stream event, or `seed` with the state
 * sync_state answered. */
export function nativeOrderStreamHub(o: NativeRelayOptions) {
  const now = o.now ?? Date.now;
  const group = listenerGroup();
  const joined = new Set<Joined>();
  let open = false;
  let heardState = false;
  let downAt: number | null = null;

  const each = (call: (j: Joined) => void) => {
    for (const j of [...joined]) {
      try {
        call(j);
      } catch (e) {
        o.warn?.(`an order stream listener failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  };
  const opened = () => {
    open = true;
    if (downAt !== null) {
      o.gap?.(Math.min(GAP_LIMIT_MS, Math.max(0, now() - downAt)));
      downAt = null;
    }
  };

  const onPayload = (payload: unknown) => {
    if (group.stopped()) return;
    const p = (payload ?? {}) as { type?: unknown; error?: unknown; event?: unknown; data?: unknown; id?: unknown };
    switch (p.type) {
      case 'open':
        heardState = true;
        opened();
        each((j) => {
          j.fresh = false;
          j.listener.onOpen();
        });
        return;
      case 'resumed':
        heardState = true;
        opened();
        // Who joined while the stream was down holds nothing that could be resumed: it loads.
        each((j) => {
          const fresh = j.fresh;
          j.fresh = false;
          if (fresh) j.listener.onOpen();
          else j.listener.onResumed?.();
        });
        return;
      case 'down':
        heardState = true;
        if (open && downAt === null) downAt = now();
        open = false;
        each((j) => j.listener.onDown?.(typeof p.error === 'string' ? p.error : ''));
        return;
      case 'unauthorized':
        heardState = true;
        open = false;
        each((j) => j.listener.onUnauthorized?.());
        return;
      case 'event':
        if (typeof p.event !== 'string' || typeof p.data !== 'string') return;
        {
          const message: OrderStreamEvent = {
            event: p.event,
            data: p.data,
            id: typeof p.id === 'string' ? p.id : null,
          };
          each((j) => j.listener.onEvent(message));
        }
        return;
      default:
    }
  };

  const ready = group.hold(o.listen(onPayload as (payload: never) => void));

  return {
    ready,
    isOpen: () => open,
    /** The stream state sync_state answered. A stream event heard since listening began is at
     * least as new (every change is sent as an event), so it wins. */
    seed(streamOpen: boolean) {
      if (!heardState) open = streamOpen === true;
    },
    subscribe(_source: StreamSource, listener: StreamListener): () => void {
      if (group.stopped()) return () => {};
      const j: Joined = { listener, fresh: !open };
      joined.add(j);
      if (open) {
        try {
          listener.onOpen();
        } catch (e) {
          o.warn?.(`an order stream listener failed: ${e instanceof Error ? e.message : String(e)}`);
        }
      }
      return () => void joined.delete(j);
    },
    stop() {
      group.stop();
      joined.clear();
    },
  };
}

export type NativeOrderStreamHub = ReturnType<typeof nativeOrderStreamHub>;
