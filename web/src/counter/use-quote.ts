// The quote state of the counter order: priced on the till at once while the till prices, else
// asked of the server a pause after the last change of the request (or a retry), keeping only the
// answer of the current request.
import { useEffect, useMemo, useRef, useState } from 'react';
import { latestAfterPause, type Timers } from './latest';
import { quoteFailure } from './outcomes';
import { currentState, localState, readOrderQuote, type LocalPrice, type QuoteState } from './pricing';
import { texts } from '../i18n';

export const QUOTE_PAUSE_MS = 350;

export interface QuoteInput {
  /** The request as sent, or null while the draft has problems. */
  request: unknown | null;
  /** The pricing way and the request's text, or null without a request. */
  fingerprint: string | null;
  local: boolean;
  /** The till's price of the current draft over the current menu; null without a menu. */
  priceHere: () => LocalPrice | null;
  /** What the till's price depends on besides the request: menu, currency, zones. */
  localInputs: readonly unknown[];
  ask: ((request: unknown) => Promise<unknown>) | null;
  onUnauthorized: () => void;
  timers?: Timers;
  pauseMs?: number;
}

export function useQuote(i: QuoteInput): { state: QuoteState | null; retry: () => void } {
  const [asked, setAsked] = useState<QuoteState | null>(null);
  const [retries, setRetries] = useState(0);
  const latest = useRef(i);
  latest.current = i;

  const runner = useMemo(
    () =>
      latestAfterPause<{ fingerprint: string; request: unknown }, unknown>(
        i.pauseMs ?? QUOTE_PAUSE_MS,
        ({ request }) => latest.current.ask!(request),
        ({ fingerprint }, result) => {
          if (result.ok) {
            const quote = readOrderQuote(result.value);
            setAsked(
              quote
                ? { status: 'ok', fingerprint, quote }
                : { status: 'error', fingerprint, message: texts().order.quoteUnreadable },
            );
            return;
          }
          const f = quoteFailure(result.error);
          if (f.kind === 'unauthorized') latest.current.onUnauthorized();
          else setAsked({ status: f.kind, fingerprint, message: f.message });
        },
        i.timers,
      ),
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(() => runner.cancel, [runner]);

  const serverWay = !i.local && i.ask !== null && i.fingerprint !== null;
  useEffect(() => {
    if (!serverWay) {
      // A server quote made before the till priced is not shown again when the server prices
      // once more: it is asked anew.
      runner.cancel();
      setAsked(null);
      return;
    }
    runner.schedule({ fingerprint: i.fingerprint!, request: i.request });
  }, [serverWay, i.fingerprint, retries, runner]); // eslint-disable-line react-hooks/exhaustive-deps

  const here = useMemo(
    () => {
      if (!i.local || i.fingerprint === null) return null;
      const price = i.priceHere();
      return price ? localState(i.fingerprint, price) : null;
    },
    [i.local, i.fingerprint, ...i.localInputs], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const state = currentState(i.local ? here : asked, i.fingerprint);
  return {
    state,
    retry: () => {
      setAsked(null);
      setRetries((n) => n + 1);
    },
  };
}
