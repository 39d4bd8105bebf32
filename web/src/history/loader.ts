// The history's pages: loads are numbered and only the newest one's answer is taken, so a quick
// change of filters or a refresh during a load never mixes pages of different filters. A first
// page replaces the list, a further one merges into it; a server that answers the cursor it was
// asked with would page forever, so that ends the paging.
import { texts } from '../i18n';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import type { OrderView } from '../orders';
import { mergePage } from './query';

export type LoadStatus = 'idle' | 'loading' | 'offline' | 'old-server' | 'error';

export interface HistoryState {
  status: LoadStatus;
  error: string | null;
  orders: OrderView[];
  cursor: string | null;
  /** Whether a first page has ever arrived. */
  arrived: boolean;
}

export const EMPTY_HISTORY: HistoryState = { status: 'idle', error: null, orders: [], cursor: null, arrived: false };

export interface HistoryPage {
  orders: OrderView[];
  nextCursor: string | null;
}

export interface LoaderDeps {
  fetch: (query: Record<string, string | number>) => Promise<HistoryPage>;
  onSessionGone: () => void;
  warn: (message: string) => void;
}

export function createHistoryLoader(deps: LoaderDeps, onChange: (state: HistoryState) => void) {
  let state = EMPTY_HISTORY;
  let seq = 0;
  const set = (next: Partial<HistoryState>) => {
    state = { ...state, ...next };
    onChange(state);
  };

  /** Loads the first page (more false) or the page after the cursor (more true) of a query. */
  async function load(query: Record<string, string | number>, more: boolean): Promise<void> {
    const mine = ++seq;
    const asked = more ? state.cursor : null;
    if (more && !asked) return;
    set({ status: 'loading' });
    let page: HistoryPage;
    try {
      page = await deps.fetch(asked ? { ...query, cursor: asked } : query);
    } catch (e) {
      if (mine !== seq) return;
      if (e instanceof HttpError && e.status === 401) {
        set({ status: 'idle' });
        deps.onSessionGone();
      } else if (e instanceof NetworkError || e instanceof OfflineError) set({ status: 'offline', error: null });
      else if (e instanceof HttpError && e.status === 404) set({ status: 'old-server', error: null });
      else if (e instanceof HttpError && e.status === 403) set({ status: 'error', error: texts().orders.noRight });
      else set({ status: 'error', error: texts().history.loadFailed(e instanceof Error ? e.message : String(e)) });
      return;
    }
    if (mine !== seq) return;
    let cursor = page.nextCursor || null;
    if (asked !== null && cursor === asked) {
      deps.warn(`the server answered the page after cursor ${asked} with the same cursor; paging stops`);
      cursor = null;
    }
    set({
      status: 'idle',
      error: null,
      orders: more ? mergePage(state.orders, page.orders) : page.orders,
      cursor,
      arrived: true,
    });
  }

  return {
    load,
    get: () => state,
    /** A refund or another change answered an order: it replaces the listed one. */
    replace(order: OrderView) {
      if (state.orders.some((o) => o.id === order.id)) set({ orders: state.orders.map((o) => (o.id === order.id ? order : o)) });
    },
  };
}

export type HistoryLoader = ReturnType<typeof createHistoryLoader>;
