// The reload of a list on every opening of the order stream, repeated until the server itself has
// answered: a reload that failed, or that the read layer answered from the till's copy (it does so
// on network errors), would otherwise leave the list as it was for as long as the stream stays
// open, and orders from before a "reset" would never show. Tries again after 1, 2, 4 … 15 s; a
// 401 ends the session; the stream going down, or the owner closing, stops it. Owns one timer.
import { isUnauthorized } from '../native/net-errors';

export const RELOAD_FIRST_MS = 1000;
export const RELOAD_MAX_MS = 15_000;

export interface ReloaderOptions {
  // Answers true when the server answered, false when the answer came from the till's copy.
  load: () => Promise<boolean>;
  onUnauthorized?: () => void;
  firstMs?: number;
  maxMs?: number;
}

export function createReloader(o: ReloaderOptions) {
  const first = o.firstMs ?? RELOAD_FIRST_MS;
  const max = o.maxMs ?? RELOAD_MAX_MS;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let run = 0;

  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const attempt = async (mine: number, delay: number) => {
    let answered = false;
    try {
      answered = await o.load();
    } catch (e) {
      if (isUnauthorized(e)) {
        if (mine === run) o.onUnauthorized?.();
        return;
      }
    }
    if (answered || mine !== run) return;
    timer = setTimeout(() => {
      timer = null;
      void attempt(mine, Math.min(delay * 2, max));
    }, delay);
  };

  return {
    /** Reloads now and until the server answers (a new start replaces a running one). */
    start(): void {
      clear();
      run += 1;
      void attempt(run, first);
    },
    stop(): void {
      clear();
      run += 1;
    },
  };
}
