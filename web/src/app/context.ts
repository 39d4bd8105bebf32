// AppContext: what the page root hands to every screen, and the hooks that read it. The members
// and their order are fixed; the services behind them live in their own files of this folder.
import { createContext, useContext, useSyncExternalStore } from 'react';
import type { Language } from '../i18n';
import type { AppConfig } from '../native/config';
import type { ConnectionStatus } from '../native/connection';
import type { FreshnessStamp, LocalCache } from '../native/local-cache';
import type { ServerApi, StaffSession } from '../native/server-api';
import type { ReferenceTracker } from '../orders';
import type { PhotoStore } from '../photos';
import type { PrintServices } from '../print';
import type { BootIssue } from './boot';
import type { ShiftSignal } from './frame-services';
import type { OutboxCounts } from './native-sync';
import type { UnpairResult } from './pairing';
import type { AppPhase } from './phase';
import type { PrintStatus, PrinterHealth, PrinterResult } from './print-status';
import type { MenuStation } from './references';
import { SEAL_LIMIT_MS, type SealIssue } from './session';
import type { Wip } from './wip';

export interface AppTimings {
  keystoreRetryMs: number;
  sealLimitMs: number;
  // While the window runs the sync and the till is offline: how often the server is looked for.
  offlineProbeMs: number;
}

export const DEFAULT_TIMINGS: AppTimings = { keystoreRetryMs: 1000, sealLimitMs: SEAL_LIMIT_MS, offlineProbeMs: 5000 };

// AppContext: exactly these members, in this order.
export interface AppContext {
  phase: AppPhase;
  config: AppConfig;
  updateConfig: (change: (old: AppConfig) => AppConfig) => Promise<void>;
  api: ServerApi | null;
  session: StaffSession | null;
  localSession: boolean;
  cache: LocalCache;
  refs: ReferenceTracker | null;
  getStamps: () => Record<string, FreshnessStamp>;
  subscribeStamps: (listener: () => void) => () => void;
  sealIssues: SealIssue[];
  can: (right: string, locationId?: string) => boolean;
  staffNotice: string | null;
  unpairedNotice: boolean;
  bootIssue: BootIssue | null;
  retryBoot: () => void;
  setLanguage: (lang: Language) => Promise<void>;
  completePairing: (server: string) => Promise<void>;
  finishAutostartOffer: () => Promise<void>;
  startSession: (session: StaffSession) => void;
  loginOnline: (membershipId: string, pin: string) => Promise<void>;
  loginOffline: (membershipId: string, pin: string) => Promise<void>;
  endSession: (notice?: string | null, options?: { logout?: boolean }) => void;
  unpair: (reason: 'user' | 'rejected', options?: { force?: boolean }) => Promise<UnpairResult>;
  wip: Wip;
  connection: ConnectionStatus;
  getConnection: () => ConnectionStatus;
  subscribeConnection: (listener: () => void) => () => void;
  printStatus: PrintStatus | null;
  printerHealth: Record<string, PrinterHealth> | null;
  reprint: PrintServices['reprint'];
  printReceipt: PrintServices['printReceipt'];
  printPrecheck: PrintServices['printPrecheck'];
  printShiftReport: PrintServices['printShiftReport'];
  recordPrinterResults: (results: PrinterResult[]) => void;
  tillOps: unknown | null;
  outboxCounts: OutboxCounts | null;
  syncError: string | null;
  syncVersion: number;
  syncNow: () => Promise<void>;
  outbox: unknown | null;
  shiftSignal: ShiftSignal;
  stations: readonly MenuStation[];
  // The location's IANA zone from the menu, in which documents print and the screens show times
  // and business days; null until the menu is read (the system's zone is used meanwhile).
  timeZone: string | null;
  photos: PhotoStore | null;
  instant: boolean;
  pendingSince: (orderId: string) => number | null;
}

const Ctx = createContext<AppContext | null>(null);

export function useApp(): AppContext {
  const v = useContext(Ctx);
  if (!v) throw new Error('useApp outside AppProvider');
  return v;
}

// The context's provider alone, for tests of screens over a context of their own (and the page
// root's).
export const AppContextProvider = Ctx.Provider;

// The context when inside an AppProvider, else null (the page root also renders without one).
export function useAppOptional(): AppContext | null {
  return useContext(Ctx);
}

export function useConnection(): ConnectionStatus {
  const { subscribeConnection, getConnection } = useApp();
  return useSyncExternalStore(subscribeConnection, getConnection);
}

// The connection tracker itself, beside the context: its current record with every field as it is
// now, where the context's snapshot holds back a contact time that moved alone.
export interface LiveConnection {
  get: () => ConnectionStatus;
  subscribe: (listener: () => void) => () => void;
}

const LiveCtx = createContext<LiveConnection | null>(null);

export const LiveConnectionProvider = LiveCtx.Provider;

/** The connection as it is now, the time of the last server answer included: the calling screen
 * redraws on every change of the tracker, each answer too. Over a context without the tracker,
 * the context's own connection. */
export function useLiveConnection(): ConnectionStatus {
  const live = useContext(LiveCtx);
  const { subscribeConnection, getConnection } = useApp();
  return useSyncExternalStore(live?.subscribe ?? subscribeConnection, live?.get ?? getConnection);
}

export function useStamps(): Record<string, FreshnessStamp> {
  const { subscribeStamps, getStamps } = useApp();
  return useSyncExternalStore(subscribeStamps, getStamps);
}
