// The page root over a scripted shell, for the tests of the app-wide services: start() renders an
// AppProvider over a shell double (settings, device state, meta and reference cache in memory,
// server routes answered through net_request) and reads its context; the clock is faked for every
// test of a file that calls fakeClock().
import { act, cleanup, render } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { ShellNativeContext } from '../shell/native-context';
import { afterEach, beforeEach, vi } from 'vitest';
import { AppProvider, useApp, type AppContext, type AppTimings } from '../app/provider';
import { createPerfRecorder, type PerfRecorder } from '../perf';
import { netAnswer, nativeOver, shellDouble, type Script } from './shell-double';
import type { BootSnapshot } from '../native/boot-cache';

export const SERVER = 'https://till.example';
export const WAIT = 'Система ждёт подтверждения доступа к хранилищу ключей (повторите)';

export const session = {
  sessionToken: 'stok-1',
  expiresAt: '2030-01-01T00:00:00.000Z',
  user: { id: 'u1', name: 'Айгуль' },
  organization: { id: 'org', name: 'Кафе', slug: 'cafe' },
  membershipId: 'm1',
  locationId: 'L1',
  grants: { 'orders.pay': 'all' },
};

type Route = (req: { method: string; path: string; headers: [string, string][]; body?: string }) => unknown;

export interface Options {
  scripts?: Record<string, Script>;
  config?: Record<string, unknown>;
  device?: Record<string, unknown>;
  snapshot?: Partial<BootSnapshot>;
  routes?: Record<string, Route>;
  meta?: Record<string, string | null>;
  refs?: Record<string, unknown>;
  inside?: boolean;
  recorder?: PerfRecorder;
  timings?: Partial<AppTimings>;
  strict?: boolean;
  // Rendered under the provider beside the probe, with the shell's native context (screens).
  children?: ReactNode;
}

export function start(o: Options = {}) {
  const meta = new Map<string, string | null>(Object.entries(o.meta ?? {}));
  const refs = new Map<string, unknown>(Object.entries(o.refs ?? {}));
  const routes = o.routes ?? {};
  const double = shellDouble({
    config_get: { answer: { language: 'ru', serverUrl: SERVER, autostartOffered: true, ...o.config } },
    device_status: { answer: { paired: true, server: SERVER, key: 'rotating', revoked: null, ...o.device } },
    ldb_meta_get: (a) => meta.get(String(a.key)) ?? null,
    ldb_meta_set: (a) => {
      for (const [k, v] of Object.entries(a.entries as Record<string, string | null>)) meta.set(k, v);
      return null;
    },
    ldb_ref_get: (a) => refs.get(String(a.kind)) ?? null,
    ldb_ref_put: (a) => {
      refs.set(String(a.kind), { payload: a.payload, fetchedAt: a.at });
      return null;
    },
    outbox_counts: { answer: { pending: 0, errors: 0 } },
    lite_state: { answer: { on: false, mode: 'auto', reason: null } },
    net_request: (a) => {
      const req = a.request as Parameters<Route>[0];
      const route = routes[`${req.method} ${req.path.split('?')[0]}`];
      if (!route) return netAnswer(404, { message: 'not here' });
      return route(req);
    },
    ...o.scripts,
  });
  const native = nativeOver(double, () => Date.now());
  if (o.snapshot) native.bootCache.store({ refs: {}, meta: {}, ...o.snapshot } as BootSnapshot);
  const lines: string[] = [];
  const log = {
    info: (s: string, m: string) => lines.push(`INFO ${s}: ${m}`),
    warn: (s: string, m: string) => lines.push(`WARN ${s}: ${m}`),
  };
  const box: { ctx: AppContext | null } = { ctx: null };
  function Probe() {
    box.ctx = useApp();
    return null;
  }
  const tree = (
    <ShellNativeContext.Provider value={{ api: native, insideApp: o.inside ?? true, shown: { window: true } }}>
      <AppProvider native={native} insideApp={o.inside ?? true} log={log} recorder={o.recorder ?? createPerfRecorder()} timings={o.timings}>
        <Probe />
        {o.children}
      </AppProvider>
    </ShellNativeContext.Provider>
  );
  const view = render(o.strict ? <StrictMode>{tree}</StrictMode> : tree);
  return {
    double,
    meta,
    refs,
    lines,
    view,
    get app(): AppContext {
      return box.ctx!;
    },
    sent: (path: string) =>
      double.calls.filter((c) => c.name === 'net_request' && (c.args.request as { path: string }).path.startsWith(path)),
  };
}

// A settings file in memory: config_get answers what config_set saved last.
export function settingsFile(initial: Record<string, unknown>) {
  const file: { saved: Record<string, unknown>; scripts: Record<string, Script> } = {
    saved: initial,
    scripts: {
      config_get: () => file.saved,
      config_set: (a: Record<string, unknown>) => {
        file.saved = a.config as Record<string, unknown>;
        return null;
      },
    },
  };
  return file;
}

export const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

// Runs a context call inside act and answers its result.
export async function run<T>(call: () => Promise<T>): Promise<T> {
  let out!: T;
  await act(async () => {
    out = await call();
  });
  return out;
}

/** Fake timers at 2026-03-01 10:00 UTC for every test of the calling file; the tree unmounted after. */
export function fakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}

export const loginRoute = (extra: Record<string, unknown> = {}) => () => netAnswer(200, { ...session, ...extra });
export const pass = { passId: 'p1', expiresAt: '2026-03-05T00:00:00.000Z', handle: 'a'.repeat(32) };

// What a till that has logged in online before keeps for an offline login.
export const offlineMeta = {
  device_id: 'dev-1',
  session_template: JSON.stringify({ organization: session.organization, locationId: 'L1' }),
};

export function readIssues(meta: Map<string, string | null>) {
  return JSON.parse(meta.get('pass_seal_error') ?? '[]') as unknown[];
}

// A native sync that runs, in the given connection mode.
export const activeSync = (mode: string, streamOpen = false) => ({
  active: true,
  connection: { mode, online: mode !== 'offline', pending: 0, oldestPendingAt: null, lastContactAt: null, lastError: null, offlineSince: null },
  counts: {},
  error: null,
  streamOpen,
});

/** navigator.webdriver on for every test of the calling describe (the page's test hooks exist). */
export function underWebDriver(): void {
  beforeEach(() => {
    Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true });
  });
  afterEach(() => {
    Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true });
  });
}
