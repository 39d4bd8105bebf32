// The screens of tables over a small application context of their own, a scripted table service
// and a fresh drafts store, for their tests.
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { toasts } from '../kit';
import { ShellNativeContext } from '../shell/native-context';
import type { TableService } from './backend';
import { createTableDrafts } from './drafts';
import { tableOrder, type FloorView, type TableOrder } from './records';
import { tableView } from './fixtures';
import type { OrderView } from '../orders/records';

export interface Connection {
  mode: 'online' | 'offline' | 'syncing';
  pending: number;
}

export function appContext(over: { connection?: Connection; instant?: boolean; floorOrders?: boolean } = {}) {
  let connection: Connection = over.connection ?? { mode: 'online', pending: 0 };
  const listeners = new Set<() => void>();
  const app = {
    instant: over.instant ?? false,
    localSession: false,
    config: { floorOrders: over.floorOrders ?? false, menuPhotos: false, liteNoPhotos: false },
    refs: null,
    photos: null,
    api: null,
    tillOps: null,
    session: { membershipId: 'm1', locationId: 'loc' },
    cache: { getMeta: async () => null },
    can: () => true,
    pendingSince: () => null,
    getConnection: () => connection,
    subscribeConnection: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  } as unknown as AppContext;
  return {
    app,
    setConnection(next: Connection) {
      connection = next;
      for (const l of [...listeners]) l();
    },
  };
}

export function mountIn(app: AppContext, node: ReactNode) {
  const native = { api: { passList: async () => [] }, insideApp: false, shown: { window: false } } as never;
  const wrap = (n: ReactNode) => (
    <ShellNativeContext.Provider value={native}>
      <AppContextProvider value={app}>{n}</AppContextProvider>
    </ShellNativeContext.Provider>
  );
  const view = render(wrap(node));
  return { ...view, rerender: (n: ReactNode) => view.rerender(wrap(n)) };
}

/** A table service whose every call is a mock; `order` answers the given view by default. */
export function serviceDouble(view: OrderView = tableView(), floor?: FloorView) {
  const answer = (v: OrderView): TableOrder => tableOrder(v);
  const s = {
    partialVoid: true as const,
    floor: vi.fn<TableService['floor']>(async () => floor ?? { currency: 'KZT', serviceChargePercent: null, halls: [] }),
    openTable: vi.fn<TableService['openTable']>(async () => answer(view)),
    order: vi.fn<TableService['order']>(async () => answer(view)),
    orderCopy: vi.fn<TableService['orderCopy']>(async () => null),
    quote: vi.fn<TableService['quote']>(async () => ({ lines: [], subtotal: 0, serviceCharge: null, total: 0 })),
    quoteLocal: vi.fn<TableService['quoteLocal']>(() => null),
    sendRound: vi.fn<TableService['sendRound']>(async () => answer(view)),
    setGuests: vi.fn<TableService['setGuests']>(async () => answer(view)),
    precheck: vi.fn<TableService['precheck']>(async () => answer({ ...view, prechecked: true } as OrderView)),
    cancelPrecheck: vi.fn<TableService['cancelPrecheck']>(async () => answer(view)),
    move: vi.fn<TableService['move']>(async () => answer(view)),
    takeOver: vi.fn<TableService['takeOver']>(async () => answer(view)),
    voidItem: vi.fn<TableService['voidItem']>(async () => answer(view)),
    acceptRequest: vi.fn(),
    rejectRequest: vi.fn(),
    handleCall: vi.fn(),
    cancelEmpty: vi.fn<TableService['cancelEmpty']>(async () => {}),
  };
  return s;
}

export const freshDrafts = () => createTableDrafts({ warn: () => {} });

export const lastToast = () => toasts.list().at(-1);
export const clearToasts = () => {
  for (const t of toasts.list()) toasts.close(t.id);
};

/** A promise with its settle functions, for answers that come later. */
export function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
