// The window's own connection to the order stream, used when the settings give the sync to the
// window: the event-stream parser and the connection loop (reconnect with back-off and jitter,
// resume from the last event id, a silence limit). The hub in order-stream.ts shares one loop
// among every listener of a stream. Owns its request, its timers and its parser; `stop` ends all
// of them at once and silently.

export interface OrderStreamEvent {
  event: string;
  data: string;
  id: string | null;
}

/** What one connection loop tells its owner. */
export interface LoopCallbacks {
  onOpen: () => void;
  onResumed: () => void;
  onDown: (reason: string) => void;
  onUnauthorized: () => void;
  onEvent: (message: OrderStreamEvent) => void;
}

export interface LoopSource {
  url: string;
  headers: () => Record<string, string>;
  fetch?: unknown;
}

export interface LoopTimings {
  firstRetryMs: number;
  maxRetryMs: number;
  silenceMs: number;
  resumeWaitMs: number;
}

export const STREAM_TIMINGS: LoopTimings = { firstRetryMs: 1000, maxRetryMs: 15_000, silenceMs: 45_000, resumeWaitMs: 3000 };

// An unfinished message longer than this ends the connection: a server (or a broken proxy) that
// never sends an empty line would otherwise make the page hold the stream without bound.
export const MAX_MESSAGE_CHARS = 1 << 20;

export const STREAM_TEXTS = {
  closed: 'поток закрыт',
  silent: (seconds: number) => `нет данных от сервера ${seconds} с`,
  tooLong: 'сообщение потока длиннее 1 МиБ',
  http: (status: number) => `HTTP ${status}`,
};

export class MessageTooLong extends Error {
  override name = 'MessageTooLong';
  constructor() {
    super(STREAM_TEXTS.tooLong);
  }
}

/** The event-stream parser: fed decoded text pieces, answers the messages they complete. A piece
 * that leaves an unfinished message longer than `maxChars` throws MessageTooLong. */
export function createEventParser(maxChars = MAX_MESSAGE_CHARS) {
  let buffer = '';
  // The previous piece ended in CR: an LF that starts this one belongs to the same line end.
  let carriageReturn = false;
  let lastId: string | null = null;

  const parseBlock = (block: string): OrderStreamEvent | null => {
    let name: string | null = null;
    let id: string | null = null;
    let hasId = false;
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line === '' || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
      else if (field === 'id' && !value.includes('\0')) {
        id = value;
        hasId = true;
      }
    }
    if (hasId) lastId = id;
    if (data.length === 0) return null;
    return { event: name ?? 'message', data: data.join('\n'), id: hasId ? id : lastId };
  };

  return {
    feed(piece: string): OrderStreamEvent[] {
      let text = piece;
      if (carriageReturn && text.startsWith('\n')) text = text.slice(1);
      carriageReturn = text.endsWith('\r');
      text = text.replace(/\r\n?/g, '\n');
      const out: OrderStreamEvent[] = [];
      // Search only the new text (and the line end before it) for the end of a block.
      let from = Math.max(0, buffer.length - 1);
      buffer += text;
      for (;;) {
        const end = buffer.indexOf('\n\n', from);
        if (end < 0) break;
        const message = parseBlock(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
        from = 0;
        if (message) out.push(message);
      }
      if (buffer.length > maxChars) {
        buffer = '';
        throw new MessageTooLong();
      }
      return out;
    },
    lastId: () => lastId,
  };
}

/** Of two stream positions (1 to 18 digits), whether `a` is later than `b`: the longer one is
 * later, of equal length the one that sorts later as text. */
export function positionLater(a: string, b: string): boolean {
  return a.length !== b.length ? a.length > b.length : a > b;
}

export const isPosition = (id: unknown): id is string => typeof id === 'string' && /^[0-9]{1,18}$/.test(id);

type StreamFetch = (url: string, init: { headers: Record<string, string>; signal: AbortSignal; cache: RequestCache }) => Promise<Response>;

export interface LoopOptions {
  timings?: Partial<LoopTimings>;
  // The last event id of the first connection (the stored cursor, when still valid).
  initialId?: () => string | null;
  random?: () => number;
  maxMessageChars?: number;
}

export interface StreamLoop {
  stop(): void;
  /** Ends the current connection with `reason` (down) and starts the next one from `fromId`. */
  restart(reason: string, fromId: string | null): void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Runs one connection loop until stopped or refused with 401. */
export function startStreamLoop(source: LoopSource, cb: LoopCallbacks, o: LoopOptions = {}): StreamLoop {
  const t = { ...STREAM_TIMINGS, ...o.timings };
  const random = o.random ?? Math.random;
  const doFetch = (source.fetch ?? globalThis.fetch.bind(globalThis)) as StreamFetch;
  let lastId: string | null = o.initialId?.() ?? null;
  if (lastId === '') lastId = null;
  let stopped = false;
  let current: AbortController | null = null;
  let restartWith: { reason: string; fromId: string | null } | null = null;
  let wake: (() => void) | null = null;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (ms: number, run: () => void) => {
    const h = setTimeout(() => {
      timers.delete(h);
      run();
    }, ms);
    timers.add(h);
    return h;
  };
  const cancel = (h: ReturnType<typeof setTimeout> | null) => {
    if (h === null) return;
    clearTimeout(h);
    timers.delete(h);
  };

  const attempt = async (first: boolean): Promise<{ reason: string | null; opened: boolean; unauthorized: boolean }> => {
    const ctl = new AbortController();
    current = ctl;
    let silent = false;
    let silence: ReturnType<typeof setTimeout> | null = null;
    let resumeTimer: ReturnType<typeof setTimeout> | null = null;
    const arm = () => {
      cancel(silence);
      silence = later(t.silenceMs, () => {
        silent = true;
        ctl.abort();
      });
    };
    const why = (e: unknown) =>
      restartWith ? restartWith.reason : silent ? STREAM_TEXTS.silent(Math.round(t.silenceMs / 1000)) : messageOf(e);
    arm();
    const headers: Record<string, string> = { ...source.headers() };
    const sentId = lastId !== null;
    if (sentId) headers['last-event-id'] = lastId!;
    let opened = false;
    try {
      let res: Response;
      try {
        res = await doFetch(source.url, { headers, signal: ctl.signal, cache: 'no-store' });
      } catch (e) {
        return { reason: why(e), opened, unauthorized: false };
      }
      if (stopped || ctl.signal.aborted) {
        res.body?.cancel().catch(() => {});
        return { reason: why(new Error(STREAM_TEXTS.closed)), opened, unauthorized: false };
      }
      if (res.status === 401) {
        res.body?.cancel().catch(() => {});
        return { reason: null, opened, unauthorized: true };
      }
      if (!res.ok || !res.body) {
        res.body?.cancel().catch(() => {});
        return { reason: STREAM_TEXTS.http(res.status), opened, unauthorized: false };
      }
      opened = true;
      let resumePending = !first && sentId;
      if (resumePending) {
        resumeTimer = later(t.resumeWaitMs, () => {
          if (!resumePending || ctl.signal.aborted) return;
          resumePending = false;
          cb.onOpen();
        });
      } else cb.onOpen();
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      const parser = createEventParser(o.maxMessageChars);
      try {
        for (;;) {
          let chunk: ReadableStreamReadResult<Uint8Array>;
          try {
            chunk = await reader.read();
          } catch (e) {
            return { reason: why(e), opened, unauthorized: false };
          }
          if (ctl.signal.aborted) return { reason: why(new Error(STREAM_TEXTS.closed)), opened, unauthorized: false };
          if (chunk.done) return { reason: STREAM_TEXTS.closed, opened, unauthorized: false };
          arm();
          let messages: OrderStreamEvent[];
          try {
            messages = parser.feed(decoder.decode(chunk.value, { stream: true }));
          } catch (e) {
            return { reason: messageOf(e), opened, unauthorized: false };
          }
          for (const m of messages) {
            // A restart or a stop during delivery: nothing more of this connection is passed on.
            if (ctl.signal.aborted || stopped) return { reason: why(new Error(STREAM_TEXTS.closed)), opened, unauthorized: false };
            if (m.id !== null && m.id !== '') lastId = m.id;
            if (m.event === 'resumed' || m.event === 'reset') {
              if (resumePending) {
                resumePending = false;
                cancel(resumeTimer);
                if (m.event === 'resumed') cb.onResumed();
                else cb.onOpen();
              }
              continue;
            }
            cb.onEvent(m);
          }
        }
      } finally {
        reader.cancel().catch(() => {});
      }
    } finally {
      cancel(silence);
      cancel(resumeTimer);
      ctl.abort();
      if (current === ctl) current = null;
    }
  };

  const run = async () => {
    let delay = t.firstRetryMs;
    let first = true;
    while (!stopped) {
      const r = await attempt(first);
      if (stopped) return;
      if (r.unauthorized) {
        cb.onUnauthorized();
        return;
      }
      if (r.opened) {
        first = false;
        delay = t.firstRetryMs;
      }
      if (restartWith) {
        lastId = restartWith.fromId;
        restartWith = null;
      }
      cb.onDown(r.reason ?? STREAM_TEXTS.closed);
      const wait = Math.round(delay * (1 + 0.25 * random()));
      await new Promise<void>((resolve) => {
        wake = resolve;
        later(wait, resolve);
      });
      wake = null;
      delay = Math.min(delay * 2, t.maxRetryMs);
    }
  };
  void run();

  return {
    stop() {
      if (stopped) return;
      stopped = true;
      current?.abort();
      for (const h of timers) clearTimeout(h);
      timers.clear();
      wake?.();
    },
    restart(reason, fromId) {
      if (stopped) return;
      // Between connections there is nothing to end: the next one starts from `fromId`.
      if (current === null) {
        lastId = fromId;
        return;
      }
      restartWith = { reason, fromId };
      current.abort();
    },
  };
}
