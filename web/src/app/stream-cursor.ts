// orderStreamCursor: the stream position of the till's order mirror while the window carries the
// order stream itself (the native side keeps its own otherwise). It reads the stored position at
// start (meta orders_stream_cursor) as the first connection's last event id, and stores each
// "order" message into the mirror with its position, one write after another. A failed write
// keeps the last stored position, says so in the log and has the stream resumed from it, so that
// the mirror never keeps a stale order for good. Owns its write chain only.
import { readOrderView } from '../orders/records';
import { ORDERS_STREAM_CURSOR_KEY, type LocalCache } from '../native/local-cache';
import { isPosition, positionLater, type OrderStreamEvent } from './stream-loop';

export const CURSOR_AGE_LIMIT_MS = 600_000;

interface Kept {
  cursor: string;
  at: number;
}

export interface CursorOptions {
  cache: Pick<LocalCache, 'getMeta' | 'putStreamOrder'>;
  now?: () => number;
  warn?: (source: string, message: string) => void;
  // A write failed: end the connection and resume from the stored position.
  resume?: (reason: string) => void;
}

const readKept = (text: string | null): Kept | null => {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as { cursor?: unknown; at?: unknown };
    if (isPosition(v?.cursor) && typeof v.at === 'number' && Number.isFinite(v.at)) return { cursor: v.cursor, at: v.at };
  } catch {
    // not JSON: no position
  }
  return null;
};

export function orderStreamCursor(o: CursorOptions) {
  const now = o.now ?? Date.now;
  // `kept` moves on as soon as a message is taken, so that a repeated or older position arriving
  // before its write is ignored; `stored` is the last position the mirror holds.
  let kept: Kept | null = null;
  let stored: Kept | null = null;
  // Raised by a failed write: the writes queued behind it are dropped (the stream sends them again).
  let generation = 0;
  let chain: Promise<void> = Promise.resolve();

  return {
    async load(): Promise<void> {
      let text: string | null = null;
      try {
        text = await o.cache.getMeta(ORDERS_STREAM_CURSOR_KEY);
      } catch {
        text = null;
      }
      const read = readKept(text);
      if (read && (kept === null || positionLater(read.cursor, kept.cursor))) {
        kept = read;
        stored = read;
      }
    },
    /** The stored position while it is younger than ten minutes, else null. */
    cursor(): string | null {
      const c = stored;
      return c && now() - c.at < CURSOR_AGE_LIMIT_MS ? c.cursor : null;
    },
    /** Stores an "order" message; answers once its write is done (or skipped). */
    apply(message: OrderStreamEvent): Promise<void> {
      if (message.event !== 'order' || !isPosition(message.id)) return Promise.resolve();
      const position = message.id;
      if (kept && !positionLater(position, kept.cursor)) return Promise.resolve();
      let order: unknown = null;
      try {
        order = readOrderView((JSON.parse(message.data) as { order?: unknown } | null)?.order);
      } catch {
        order = null;
      }
      if (!order) return Promise.resolve();
      const at = now();
      kept = { cursor: position, at };
      const gen = generation;
      chain = chain.then(async () => {
        if (gen !== generation) return;
        try {
          await o.cache.putStreamOrder(order, position, at);
          stored = { cursor: position, at };
        } catch (e) {
          generation += 1;
          kept = stored;
          const from = stored?.cursor ?? 'the start';
          o.warn?.('sync', `order stream position ${position} not stored (${e instanceof Error ? e.message : String(e)}); resuming the stream from ${from}`);
          o.resume?.(`order ${position} not stored`);
        }
      });
      return chain;
    },
  };
}

export type OrderStreamCursor = ReturnType<typeof orderStreamCursor>;
