// The order stream as the page's parts see it: one replaceable hub behind subscribeOrderStream.
// While the native sync runs, the native side holds the connection and the hub in use is the
// native relay, which passes the "orders:stream" event on to every listener. Otherwise the window
// hub holds one connection per stream (stream-loop.ts) and shares it among its listeners.
// Subscriptions follow the hub in use: when another hub is put in use, each live subscription
// leaves the old hub and joins the new one, so a screen that subscribed early is never left on a
// hub that no longer runs.
import { listenerGroup } from './listeners';
import { startStreamLoop, type LoopOptions, type OrderStreamEvent, type StreamLoop } from './stream-loop';

export type { OrderStreamEvent } from './stream-loop';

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
  /** Ends the current connections and resumes them from the initial id provider's position. */
  restart?: (reason: string) => void;
}

interface Subscription {
  source: StreamSource;
  listener: StreamListener;
  leave: () => void;
}

const subscriptions = new Set<Subscription>();
let windowHub: OrderStreamHub | null = null;
let current: OrderStreamHub | null = null;
const hubInUse = (): OrderStreamHub => (current ??= defaultHub());
const defaultHub = () =>
  (windowHub ??= createWindowHub({
    initialId: () => idProvider?.() ?? null,
    gap: (ms) => telemetry.gap?.(ms),
    warn: (m) => telemetry.warn?.(m),
  }));

const moveTo = (hub: OrderStreamHub) => {
  if (hub === hubInUse()) return;
  current = hub;
  for (const s of [...subscriptions]) {
    s.leave();
    s.leave = hub.subscribe(s.source, s.listener);
  }
};

/** Subscribes through the hub in use; answers the unsubscribe function (once is enough). */
export function subscribeOrderStream(source: StreamSource, listener: StreamListener): () => void {
  const s: Subscription = { source, listener, leave: () => {} };
  subscriptions.add(s);
  s.leave = hubInUse().subscribe(source, listener);
  return () => {
    if (!subscriptions.delete(s)) return;
    s.leave();
  };
}

/** Puts a hub in use; answers the function that puts the window's own hub back (only while this
 * hub is still the one in use). */
export function installOrderStreamHub(hub: OrderStreamHub): () => void {
  moveTo(hub);
  return () => {
    if (current === hub) moveTo(defaultHub());
  };
}

// What the frame gives the window's own hub: the initial last event id (the stored cursor) and
// the recorder of "net.gap" and the log.
let idProvider: (() => string | null) | null = null;
let telemetry: { gap?: (ms: number) => void; warn?: (message: string) => void } = {};

/** Sets (or clears, with null) the provider of the first connection's last event id. */
export function setOrderStreamIdProvider(provider: (() => string | null) | null): void {
  idProvider = provider;
}

/** Sets where the window's own hub records its gaps and logs a failing listener. */
export function setOrderStreamTelemetry(t: { gap?: (ms: number) => void; warn?: (message: string) => void }): void {
  telemetry = t;
}

/** Ends the connections of the hub in use and resumes them from the stored position (the mirror
 * missed a write); a hub without its own connection ignores it. */
export function restartOrderStream(reason: string): void {
  hubInUse().restart?.(reason);
}

/** A hub that keeps its listeners and opens nothing: in use while the page does not yet know which
 * side carries the stream. */
export const waitingOrderStreamHub: OrderStreamHub = { subscribe: () => () => {} };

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

// ---- the window's own hub ----

export interface WindowHubOptions extends LoopOptions {
  gap?: (ms: number) => void;
  warn?: (message: string) => void;
  now?: () => number;
  // The connection loop (a test passes a scripted one).
  startLoop?: typeof startStreamLoop;
}

interface Connection {
  key: string;
  joined: Set<Joined>;
  open: boolean;
  downAt: number | null;
  loop: StreamLoop | null;
}

/** One connection loop per stream (url and headers as they are when subscribing), shared by every
 * listener of that stream. */
export function createWindowHub(o: WindowHubOptions = {}): OrderStreamHub & { connections: () => number } {
  const now = o.now ?? Date.now;
  const start = o.startLoop ?? startStreamLoop;
  const connections = new Map<string, Connection>();

  const call = (f: () => void) => {
    try {
      f();
    } catch (e) {
      o.warn?.(`an order stream listener failed: ${e instanceof Error ? e.message : String(e)}`);
    }
  };
  const each = (c: Connection, f: (j: Joined) => void) => {
    for (const j of [...c.joined]) call(() => f(j));
  };
  const opened = (c: Connection) => {
    c.open = true;
    if (c.downAt !== null) {
      o.gap?.(Math.min(GAP_LIMIT_MS, Math.max(0, now() - c.downAt)));
      c.downAt = null;
    }
  };

  const connect = (key: string, source: StreamSource): Connection => {
    const c: Connection = { key, joined: new Set(), open: false, downAt: null, loop: null };
    connections.set(key, c);
    c.loop = start(
      source,
      {
        onOpen: () => {
          opened(c);
          each(c, (j) => {
            j.fresh = false;
            j.listener.onOpen();
          });
        },
        onResumed: () => {
          opened(c);
          // Who joined since the last open or resume has loaded nothing that could be resumed.
          each(c, (j) => {
            const fresh = j.fresh;
            j.fresh = false;
            if (fresh) j.listener.onOpen();
            else j.listener.onResumed?.();
          });
        },
        onDown: (reason) => {
          if (c.open && c.downAt === null) c.downAt = now();
          c.open = false;
          each(c, (j) => j.listener.onDown?.(reason));
        },
        onUnauthorized: () => {
          c.open = false;
          if (connections.get(key) === c) connections.delete(key);
          each(c, (j) => j.listener.onUnauthorized?.());
        },
        onEvent: (message) => each(c, (j) => j.listener.onEvent(message)),
      },
      o,
    );
    return c;
  };

  return {
    subscribe(source, listener) {
      const key = `${source.url}\n${JSON.stringify(source.headers())}`;
      const c = connections.get(key) ?? connect(key, source);
      const j: Joined = { listener, fresh: !c.open };
      c.joined.add(j);
      if (c.open) call(() => listener.onOpen());
      return () => {
        if (!c.joined.delete(j) || c.joined.size > 0) return;
        c.loop?.stop();
        if (connections.get(key) === c) connections.delete(key);
      };
    },
    restart(reason) {
      for (const c of connections.values()) c.loop?.restart(reason, o.initialId?.() ?? null);
    },
    connections: () => connections.size,
  };
}
