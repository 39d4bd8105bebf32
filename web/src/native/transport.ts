// nativeTransport and nativeStreamFetch: the native request proxy and the native order stream as
// fetch-like calls. The page never sends authorization: the native side adds the device's own.
import { isAppError } from './errors';
import { NetFailure } from './net-errors';
import type { NetAnswer } from './fallback';
import type { PerfRecorder } from '../perf';

// Where the client and transports report timings and marks. The page's performance recorder
// fills it; tests and the browser may leave every member out.
export interface ApiEntry {
  method: string;
  path: string;
  ms: number;
  outcome: 'ok' | 'error' | 'timeout';
  bytes?: number;
}
export interface PerfSink {
  api?(entry: ApiEntry): void;
  mark?(name: string, value?: number): void;
  time?(name: string, ms: number): void;
  // Starts a mark that another part of the page ends ("login.ready").
  begin?(name: string): void;
}

// The page's performance recorder as a sink: "net.bytes" carries its byte count, other marks
// count once.
export function perfSinkOf(recorder: PerfRecorder, now: () => number = () => performance.now()): PerfSink {
  return {
    api: (e) => recorder.api(e.method, e.path, e.ms, e.outcome, e.bytes),
    mark: (name, value) => {
      try {
        recorder.record(name, 0, value !== undefined ? { bytes: value } : undefined);
      } catch {
        // a mark never fails a request
      }
    },
    time: (name, ms) => {
      try {
        recorder.record(name, ms);
      } catch {
        // a timing never fails a store call
      }
    },
    begin: (name) => recorder.beginPending(name, now()),
  };
}

export interface TransportRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body?: string;
  class: 'read' | 'write';
  signal: AbortSignal;
}

export interface TransportResponse {
  status: number;
  headers: { get(name: string): string | null };
  text(): Promise<string>;
}

export type Transport = (request: TransportRequest) => Promise<TransportResponse>;

type NetRequestFn = (request: {
  method: string;
  path: string;
  headers: [string, string][];
  body?: string;
  class: string;
}) => Promise<unknown>;

export function abortError(): Error {
  const e = new Error('aborted');
  e.name = 'AbortError';
  return e;
}

function withoutAuthorization(headers: Record<string, string> | [string, string][]): [string, string][] {
  const pairs = Array.isArray(headers) ? headers : Object.entries(headers);
  return pairs.filter(([name]) => name.toLowerCase() !== 'authorization');
}

function headerReader(headers: Record<string, string>) {
  const lower = new Map(Object.entries(headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]));
  return { get: (name: string) => lower.get(name.toLowerCase()) ?? null };
}

const noBody = (status: number) => status === 204 || status === 304 || (status >= 100 && status < 200);

export function nativeTransport(request: NetRequestFn, perf: PerfSink = {}): Transport {
  return async (req) => {
    const call = request({
      method: req.method,
      path: req.path,
      headers: withoutAuthorization(req.headers),
      ...(req.body !== undefined ? { body: req.body } : {}),
      class: req.class,
    });
    let answer: NetAnswer;
    try {
      answer = (await raceAbort(call, req.signal)) as NetAnswer;
    } catch (e) {
      if (isAppError(e)) {
        perf.mark?.(`net.fail.${e.kind}`);
        throw new NetFailure(e.message, e.kind);
      }
      throw e;
    }
    if (answer.status >= 500) perf.mark?.('net.fail.5xx');
    perf.mark?.('net.bytes', (answer.bytesIn ?? 0) + (answer.bytesOut ?? 0));
    const body = noBody(answer.status) ? '' : (answer.body ?? '');
    return { status: answer.status, headers: headerReader(answer.headers), text: async () => body };
  };
}

// Fails at once when the signal aborts; the native call itself runs on and its answer is dropped.
function raceAbort<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    work.catch(() => {});
    return Promise.reject(abortError());
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

export interface StreamDeps {
  insideApp: boolean;
  // Registers a shell channel; answers its reference.
  channel(onMessage: (message: unknown) => void): string;
  open(args: { path: string; headers: [string, string][]; onEvent: string }): Promise<unknown>;
  close(id: number): Promise<unknown>;
  // Outside the app: the fallback's server and device token.
  lent(): { server: string | null; token: string | null };
  fetch: typeof fetch;
  perf?: PerfSink;
  // Bytes a reader may leave unread before the stream fails.
  maxUnread?: number;
}

export const STREAM_MAX_UNREAD = 1 << 20;

interface StreamOpenAnswer {
  id: number;
  status: number;
  headers: Record<string, string>;
  body: string | null;
}

export function nativeStreamFetch(deps: StreamDeps) {
  const maxUnread = deps.maxUnread ?? STREAM_MAX_UNREAD;
  return async (url: string, init: { headers?: Record<string, string>; signal?: AbortSignal } = {}) => {
    const parsed = new URL(url);
    const path = parsed.pathname + parsed.search;
    const headers = withoutAuthorization(init.headers ?? {});
    if (!deps.insideApp) {
      const { server, token } = deps.lent();
      const h: Record<string, string> = Object.fromEntries(headers);
      if (token !== null) h.authorization = `Bearer ${token}`;
      return deps.fetch(`${server ?? ''}${path}`, { headers: h, signal: init.signal });
    }
    const signal = init.signal;
    if (signal?.aborted) throw abortError();

    const encoder = new TextEncoder();
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let finished = false;
    let id: number | null = null;
    let closeSent = false;
    const closeNative = () => {
      if (id === null || closeSent) return;
      closeSent = true;
      deps.close(id).catch(() => {});
    };
    const fail = (e: Error) => {
      if (finished) return;
      finished = true;
      try {
        controller.error(e);
      } catch {
        // already errored
      }
      closeNative();
    };
    const stream = new ReadableStream<Uint8Array>(
      {
        start(c) {
          controller = c;
        },
        cancel() {
          finished = true;
          closeNative();
        },
      },
      { highWaterMark: maxUnread, size: (chunk) => chunk.byteLength },
    );
    const onMessage = (message: unknown) => {
      if (finished) return;
      const m = message as { type?: string; text?: string; error?: string | null };
      if (m?.type === 'chunk') {
        controller.enqueue(encoder.encode(String(m.text ?? '')));
        // A reader that fell this far behind would make the page hold the stream without bound.
        if ((controller.desiredSize ?? 0) < 0) {
          fail(new Error(`order stream reader fell behind: over ${maxUnread} bytes unread`));
        }
      } else if (m?.type === 'end') {
        finished = true;
        if (m.error) controller.error(new Error(m.error));
        else controller.close();
      }
    };
    const onAbort = () => fail(abortError());
    signal?.addEventListener('abort', onAbort, { once: true });

    let answer: StreamOpenAnswer;
    try {
      answer = (await deps.open({ path, headers, onEvent: deps.channel(onMessage) })) as StreamOpenAnswer;
    } catch (e) {
      signal?.removeEventListener('abort', onAbort);
      if (isAppError(e)) {
        deps.perf?.mark?.(`net.fail.${e.kind}`);
        throw new NetFailure(e.message, e.kind);
      }
      throw e;
    }
    id = answer.id;
    if (finished || signal?.aborted) {
      finished = true;
      closeNative();
      throw abortError();
    }
    if (answer.body === null || answer.body === undefined) {
      return new Response(stream, { status: answer.status, headers: answer.headers });
    }
    finished = true;
    signal?.removeEventListener('abort', onAbort);
    return new Response(noBody(answer.status) ? null : answer.body, {
      status: answer.status,
      headers: answer.headers,
    });
  };
}
