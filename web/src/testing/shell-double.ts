// A scripted TillShell for tests of the page over the real NativeApi: per command an answer, a
// failure or a delayed answer (a function of the arguments may decide), events raised by the
// test, channel messages, and a log of every call.
import { createNativeApi } from '../native/api';
import { BootSnapshotCache } from '../native/boot-cache';
import { BrowserFallback } from '../native/fallback';
import type { TillShell } from '../native/shell';

type Args = Record<string, unknown>;
export type Script =
  | { answer: unknown; delayMs?: number }
  | { fail: unknown; delayMs?: number }
  | ((args: Args) => Promise<unknown> | unknown);

export function shellDouble(scripts: Record<string, Script> = {}) {
  const calls: Array<{ name: string; args: Args }> = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const channels: Array<(m: unknown) => void> = [];
  const table: Record<string, Script> = { ...scripts };
  const shell: TillShell = {
    invoke(name, args = {}) {
      calls.push({ name, args });
      const s = table[name];
      if (s === undefined) return Promise.resolve(null);
      if (typeof s === 'function') {
        try {
          return Promise.resolve(s(args));
        } catch (e) {
          return Promise.reject(e);
        }
      }
      const settle = () => ('fail' in s ? Promise.reject(s.fail) : Promise.resolve(s.answer));
      if (!s.delayMs) return settle();
      return new Promise((resolve, reject) => setTimeout(() => settle().then(resolve, reject), s.delayMs));
    },
    invokeRaw: () => Promise.resolve([]),
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    channel(onMessage) {
      channels.push(onMessage);
      return `__CHANNEL__:${channels.length}`;
    },
  };
  return {
    shell,
    calls,
    names: () => calls.map((c) => c.name),
    script(name: string, s: Script) {
      table[name] = s;
    },
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    listening: (event: string) => (listeners.get(event)?.size ?? 0) > 0,
    send(channel: number, message: unknown) {
      channels[channel - 1]?.(message);
    },
  };
}

export function nativeOver(double: ReturnType<typeof shellDouble>, now: () => number = Date.now) {
  return createNativeApi({
    insideApp: true,
    shell: double.shell,
    fallback: new BrowserFallback(),
    cache: new BootSnapshotCache(now),
  });
}

// A NetAnswer as the request proxy writes it.
export function netAnswer(status: number, body: unknown, headers: Record<string, string> = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { status, headers, body: text, bytesIn: text.length, bytesOut: 10 };
}
