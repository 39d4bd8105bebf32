// A scripted order-stream server for unit tests: a fetch function that records each request and
// hands the test a connection to answer (status, pieces of body, end, failure). Aborting the
// request's signal fails its body as a real fetch does.

export interface ScriptedConnection {
  url: string;
  headers: Record<string, string>;
  /** Answers the request with `status` (200 opens the body). */
  answer(status?: number): void;
  /** Fails the request before any answer (a network failure). */
  refuse(message?: string): void;
  push(text: string): void;
  end(): void;
  aborted(): boolean;
}

export function streamServer() {
  const connections: ScriptedConnection[] = [];
  const encoder = new TextEncoder();
  const fetch = (url: string, init: { headers?: Record<string, string>; signal?: AbortSignal } = {}) =>
    new Promise<Response>((resolve, reject) => {
      let controller!: ReadableStreamDefaultController<Uint8Array>;
      let settled = false;
      let closed = false;
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          controller = c;
        },
      });
      const abortError = () => Object.assign(new Error('aborted'), { name: 'AbortError' });
      init.signal?.addEventListener('abort', () => {
        if (!settled) {
          settled = true;
          reject(abortError());
        } else if (!closed) {
          closed = true;
          controller.error(abortError());
        }
      });
      connections.push({
        url,
        headers: { ...(init.headers ?? {}) },
        answer(status = 200) {
          if (settled) return;
          settled = true;
          resolve(new Response(status >= 200 && status < 300 ? body : null, { status }));
        },
        refuse(message = 'connection refused') {
          if (settled) return;
          settled = true;
          reject(new TypeError(message));
        },
        push(text) {
          if (!closed) controller.enqueue(encoder.encode(text));
        },
        end() {
          if (closed) return;
          closed = true;
          controller.close();
        },
        aborted: () => init.signal?.aborted === true,
      });
    });
  return {
    fetch,
    connections,
    last: () => connections[connections.length - 1]!,
  };
}

/** Lets every pending promise reaction run (the stream's reads and the loop's awaits). */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
