import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppProvider, useApp, type AppContext, type AppTimings } from './provider';
import { createPerfRecorder, type PerfRecorder } from '../perf';
import type { StreamListener } from './order-stream';
import { netAnswer, nativeOver, shellDouble, type Script } from '../testing/shell-double';
import type { BootSnapshot } from '../native/boot-cache';

const SERVER = 'https://till.example';
const WAIT = 'Система ждёт подтверждения доступа к хранилищу ключей (повторите)';

const session = {
  sessionToken: 'stok-1',
  expiresAt: '2030-01-01T00:00:00.000Z',
  user: { id: 'u1', name: 'Айгуль' },
  organization: { id: 'org', name: 'Кафе', slug: 'cafe' },
  membershipId: 'm1',
  locationId: 'L1',
  grants: { 'orders.pay': 'all' },
};

type Route = (req: { method: string; path: string; headers: [string, string][]; body?: string }) => unknown;

interface Options {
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
}

function start(o: Options = {}) {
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
  const view = render(
    <AppProvider native={native} insideApp={o.inside ?? true} log={log} recorder={o.recorder ?? createPerfRecorder()} timings={o.timings}>
      <Probe />
    </AppProvider>,
  );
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
function settingsFile(initial: Record<string, unknown>) {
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

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

// Runs a context call inside act and answers its result.
async function run<T>(call: () => Promise<T>): Promise<T> {
  let out!: T;
  await act(async () => {
    out = await call();
  });
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('boot and phases', () => {
  it('a fresh snapshot supplies settings and device; the device state is asked once more', async () => {
    const t = start({
      snapshot: {
        config: { language: 'kk', serverUrl: SERVER },
        device: { paired: true, server: SERVER, key: 'rotating', revoked: null },
        lite: { on: false, mode: 'auto', reason: null },
      },
    });
    await tick();
    expect(t.app.phase).toBe('staff');
    expect(t.app.config.language).toBe('kk');
    expect(t.double.names().filter((n) => n === 'config_get')).toEqual([]);
    expect(t.double.names().filter((n) => n === 'device_status')).toEqual(['device_status']);
  });

  it('a refusal in the second device read unpairs with the notice on', async () => {
    const t = start({
      snapshot: { config: {}, device: { paired: true, server: SERVER, key: 'rotating', revoked: null } },
      scripts: { device_status: { answer: { paired: true, server: SERVER, key: 'rotating', revoked: 'device_revoked' } } },
    });
    await tick();
    expect(t.app.phase).toBe('pairing');
    expect(t.app.unpairedNotice).toBe(true);
    expect(t.app.api).toBeNull();
    expect(t.double.names()).toContain('device_forget');
  });

  it.each([
    ['not paired', { paired: false, server: null }, {}, 'pairing', false],
    ['paired with https', {}, {}, 'staff', false],
    ['paired with http', { server: 'http://till.example' }, {}, 'pairing', false],
    ['revoked at boot', { revoked: 'device_revoked' }, {}, 'pairing', true],
    ['language en', {}, { language: 'en' }, 'staff', false],
  ])('%s boots into its phase', async (_n, device, config, phase, notice) => {
    const t = start({ device, config });
    await tick();
    expect(t.app.phase).toBe(phase);
    expect(t.app.unpairedNotice).toBe(notice);
    expect(t.app.config.language).toBe('ru');
    expect(t.app.api === null).toBe(phase !== 'staff');
  });

  it('a refusal heard while the boot reads the device state wins', async () => {
    const t = start({ scripts: { device_status: { answer: { paired: true, server: SERVER, revoked: null }, delayMs: 50 } } });
    await tick(10);
    expect(t.double.listening('device:revoked')).toBe(true);
    act(() => t.double.emit('device:revoked', { reason: 'device_revoked' }));
    await tick(100);
    expect(t.app.phase).toBe('pairing');
    expect(t.app.unpairedNotice).toBe(true);
    expect(t.lines).toContain('WARN unpair: the server refused the device key (device_revoked)');
  });

  it('waits for the keyring every second, then moves on by itself', async () => {
    let calls = 0;
    const t = start({
      scripts: {
        device_status: () => (++calls < 3 ? Promise.reject(WAIT) : { paired: true, server: SERVER, revoked: null }),
      },
    });
    await tick();
    expect(t.app.bootIssue).toEqual({ message: WAIT, waiting: true });
    await tick(999);
    expect(calls).toBe(1);
    await tick(1);
    expect(calls).toBe(2);
    await tick(1000);
    expect(t.app.phase).toBe('staff');
    expect(t.app.bootIssue).toBeNull();
  });

  it('another failure waits for retryBoot, which does not start the stub printer again', async () => {
    let fail = true;
    const t = start({
      config: { stub: { enabled: true, port: 9100 } },
      scripts: { device_status: () => (fail ? Promise.reject('Ключ кассы не прочитан') : { paired: false }) },
    });
    await tick(5000);
    expect(t.app.bootIssue).toEqual({ message: 'Ключ кассы не прочитан', waiting: false });
    expect(t.app.phase).toBe('boot');
    fail = false;
    act(() => t.app.retryBoot());
    await tick();
    expect(t.app.phase).toBe('pairing');
    expect(t.double.names().filter((n) => n === 'stub_start')).toHaveLength(1);
  });

  it('two updates issued together both reach the saved record', async () => {
    const file = settingsFile({ language: 'ru', serverUrl: SERVER, printers: [] });
    const t = start({ scripts: file.scripts });
    await tick();
    await act(async () => {
      await Promise.all([
        t.app.updateConfig((c) => ({ ...c, menuPhotos: true })),
        t.app.setLanguage('kk'),
      ]);
    });
    expect(file.saved).toMatchObject({ menuPhotos: true, language: 'kk', serverUrl: SERVER });
    expect(t.app.config.language).toBe('kk');
  });

  it('never saves settings it could not read', async () => {
    const t = start({ scripts: { config_get: { fail: 'Настройки не прочитаны' } } });
    await tick();
    expect(t.app.config.serverUrl).toBeNull();
    await expect(act(() => t.app.setLanguage('kk'))).rejects.toThrow('Настройки не прочитаны');
    expect(t.double.names()).not.toContain('config_set');
  });

  it('useApp outside the provider throws; the context holds its 46 members in order', async () => {
    function Bad() {
      useApp();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Bad />)).toThrow('useApp outside AppProvider');
    const t = start();
    await tick();
    expect(Object.keys(t.app)).toEqual([
      'phase', 'config', 'updateConfig', 'api', 'session', 'localSession', 'cache', 'refs', 'getStamps',
      'subscribeStamps', 'sealIssues', 'can', 'staffNotice', 'unpairedNotice', 'bootIssue', 'retryBoot',
      'setLanguage', 'completePairing', 'finishAutostartOffer', 'startSession', 'loginOnline', 'loginOffline',
      'endSession', 'unpair', 'wip', 'connection', 'getConnection', 'subscribeConnection', 'printStatus',
      'printerHealth', 'reprint', 'printReceipt', 'printPrecheck', 'printShiftReport', 'recordPrinterResults',
      'tillOps', 'outboxCounts', 'syncError', 'syncVersion', 'syncNow', 'outbox', 'shiftSignal', 'stations',
      'photos', 'instant', 'pendingSince',
    ]);
  });
});

const loginRoute = (extra: Record<string, unknown> = {}) => () => netAnswer(200, { ...session, ...extra });
const pass = { passId: 'p1', expiresAt: '2026-03-05T00:00:00.000Z', handle: 'a'.repeat(32) };

describe('staff login and session', () => {
  it('an online login without a pass opens the session and seals nothing', async () => {
    const t = start({ routes: { 'POST /device-auth/login': loginRoute() } });
    await tick();
    await act(() => t.app.loginOnline('m1', '1234'));
    await tick();
    expect(t.app.phase).toBe('main');
    expect(t.app.session).toEqual(session);
    expect(t.double.names()).not.toContain('pass_seal');
    expect(t.meta.get('pass_seal_error') ?? null).toBeNull();
    expect(JSON.parse(t.meta.get('session_template')!)).toEqual({ organization: session.organization, locationId: 'L1' });
  });

  it('the login screen online fetches the roster, keeps it and hands it to the passes; a refusal is ignored', async () => {
    const roster = { generatedAt: 'x', staff: [{ membershipId: 'm1', name: 'Айгуль', grants: {}, pinVersion: 2, photoUrl: null }] };
    const t = start({
      routes: { 'GET /device-auth/roster': () => netAnswer(200, roster) },
      scripts: { pass_apply_roster: { fail: 'Пропуска недоступны' } },
    });
    await tick();
    expect(t.app.phase).toBe('staff');
    expect(t.double.calls.find((c) => c.name === 'pass_apply_roster')?.args).toEqual({
      roster: [{ membershipId: 'm1', name: 'Айгуль', grants: {}, pinVersion: 2 }],
    });
    expect((t.refs.get('roster') as { payload: unknown }).payload).toEqual(roster);
    expect(t.app.bootIssue).toBeNull();
  });

  it('a pass with no stored device id asks the device profile first, then seals with the PIN', async () => {
    const t = start({
      routes: {
        'POST /device-auth/login': loginRoute({ offlinePass: pass }),
        'GET /device/me': () => netAnswer(200, { device: { id: 'dev-9', name: 'Касса', type: 'till', locationId: 'L1', tillCode: 3, orgId: 'org' } }),
      },
      refs: { roster: { payload: { staff: [{ membershipId: 'm1', pinVersion: 4 }] }, fetchedAt: 1 } },
    });
    await tick();
    await act(() => t.app.loginOnline('m1', '2468'));
    await tick();
    expect(t.meta.get('device_id')).toBe('dev-9');
    expect(t.meta.get('till_code')).toBe('3');
    const seal = t.double.calls.find((c) => c.name === 'pass_seal')!.args;
    expect(seal).toEqual({
      input: {
        membershipId: 'm1', name: 'Айгуль', grants: session.grants, passId: 'p1', pinVersion: 4,
        expiresAt: Date.parse(pass.expiresAt), deviceId: 'dev-9',
      },
      pin: '2468',
      handle: pass.handle,
    });
  });

  it('a seal slower than 30 s records its issue after the login succeeded', async () => {
    const t = start({
      meta: { device_id: 'dev-1' },
      routes: { 'POST /device-auth/login': loginRoute({ offlinePass: { ...pass, expiresAt: 1_900_000_000_000 } }) },
      scripts: { pass_seal: () => new Promise(() => {}) },
    });
    await tick();
    await act(() => t.app.loginOnline('m1', '1'));
    expect(t.app.phase).toBe('main');
    await tick(30_000);
    expect(t.app.sealIssues).toEqual([
      { membershipId: 'm1', name: 'Айгуль', reason: 'пропуск не сохранён за 30 с', at: Date.now() },
    ]);
    expect(readIssues(t.meta)).toHaveLength(1);
  });

  it('a lock right after the login releases the pass only once its seal settled', async () => {
    let sealDone!: (v: unknown) => void;
    const t = start({
      meta: { device_id: 'dev-1' },
      routes: { 'POST /device-auth/login': loginRoute({ offlinePass: pass }) },
      scripts: { pass_seal: () => new Promise((res) => (sealDone = res)) },
    });
    await tick();
    await run(() => t.app.loginOnline('m1', '1'));
    act(() => t.app.endSession('Касса заблокирована', { logout: true }));
    await tick();
    expect(t.double.names()).toContain('pass_seal');
    expect(t.double.names()).not.toContain('pass_release');
    sealDone(null);
    await tick();
    expect(t.double.calls.filter((c) => c.name === 'pass_release').map((c) => c.args)).toEqual([{ handle: pass.handle }]);
    expect(t.app.sealIssues).toEqual([]);
  });

  it('a seal that ends after an unpairing records nothing', async () => {
    let finish!: (v: unknown) => void;
    const t = start({
      meta: { device_id: 'dev-1' },
      routes: { 'POST /device-auth/login': loginRoute({ offlinePass: pass }), 'POST /device/revoke': () => netAnswer(200, { ok: true }) },
      scripts: { pass_seal: () => new Promise((_, reject) => (finish = reject)) },
    });
    await tick();
    await act(() => t.app.loginOnline('m1', '1'));
    await act(() => t.app.unpair('user'));
    finish('Пропуска недоступны');
    await tick();
    expect(t.app.sealIssues).toEqual([]);
    expect(t.meta.get('pass_seal_error')).toBeNull();
  });

  it.each([
    ['no device id', { session_template: JSON.stringify({ organization: session.organization, locationId: 'L1' }) }],
    ['no template', { device_id: 'dev-1' }],
    ['an unreadable template', { device_id: 'dev-1', session_template: '{broken' }],
  ])('an offline login with %s fails before pass_open', async (_n, meta) => {
    const t = start({ meta });
    await tick();
    await expect(act(() => t.app.loginOffline('m1', '1'))).rejects.toThrow(
      'На этой кассе ещё не входили со связью — без связи войти нельзя.',
    );
    expect(t.double.names()).not.toContain('pass_open');
  });

  const offlineMeta = {
    device_id: 'dev-1',
    session_template: JSON.stringify({ organization: session.organization, locationId: 'L1' }),
  };

  it('an offline session lasts at most 16 hours, less when the pass ends sooner', async () => {
    const now = Date.now();
    for (const [expiresAt, end] of [
      [now + 20 * 3600_000, now + 16 * 3600_000],
      [now + 3600_000, now + 3600_000],
    ]) {
      const t = start({
        meta: offlineMeta,
        scripts: {
          pass_open: {
            answer: { status: 'ok', handle: 'h'.repeat(32), passId: 'p', name: 'Айгуль', grants: { a: 'all', b: 5 }, expiresAt },
          },
        },
      });
      await tick();
      await act(() => t.app.loginOffline('m1', '1'));
      expect(t.app.localSession).toBe(true);
      expect(t.app.session).toMatchObject({ sessionToken: '', locationId: 'L1', grants: { a: 'all' } });
      expect(Date.parse(t.app.session!.expiresAt)).toBe(end);
      t.view.unmount();
    }
  });

  it('ending a local session sends no logout; an online one without a notice does, with its token', async () => {
    const t = start({
      meta: offlineMeta,
      routes: { 'POST /device-auth/login': loginRoute(), 'POST /device-auth/logout': () => netAnswer(204, '') },
      scripts: { pass_open: { answer: { status: 'ok', handle: 'h'.repeat(32), passId: 'p', name: 'A', grants: {}, expiresAt: Date.now() + 1000 } } },
    });
    await tick();
    await act(() => t.app.loginOffline('m1', '1'));
    act(() => t.app.endSession());
    await tick();
    expect(t.sent('/device-auth/logout')).toHaveLength(0);
    expect(t.double.calls.filter((c) => c.name === 'pass_release').map((c) => c.args)).toEqual([{ handle: 'h'.repeat(32) }]);
    await act(() => t.app.loginOnline('m1', '1'));
    act(() => t.app.endSession('Касса заблокирована', { logout: true }));
    await tick();
    const [logout] = t.sent('/device-auth/logout');
    expect((logout!.args.request as { headers: [string, string][] }).headers).toContainEqual(['x-staff-session', 'stok-1']);
    expect(t.app.phase).toBe('staff');
    expect(t.app.staffNotice).toBe('Касса заблокирована');
  });

  it('a resume refused with 401 ends the session with the back-online notice', async () => {
    Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true });
    const t = start({
      meta: { ...offlineMeta, server_offset_ms: '2000' },
      routes: { 'POST /device-auth/resume': () => netAnswer(401, { message: 'pass' }) },
      scripts: {
        pass_open: { answer: { status: 'ok', handle: 'h'.repeat(32), passId: 'p', name: 'A', grants: {}, expiresAt: Date.now() + 1000 } },
        pass_sign: (a) => `sig:${String(a.message)}`,
      },
    });
    await tick();
    await act(() => t.app.loginOffline('m1', '1'));
    await run(() => (window as unknown as { __tillApp: { resume(): Promise<void> } }).__tillApp.resume());
    delete (navigator as { webdriver?: boolean }).webdriver;
    const body = JSON.parse((t.sent('/device-auth/resume')[0]!.args.request as { body: string }).body);
    const ts = new Date(Date.now() + 2000).toISOString();
    expect(body).toEqual({ passId: 'p', ts, proof: `sig:resume:${ts}` });
    expect(t.app.phase).toBe('staff');
    expect(t.app.staffNotice).toBe('Связь вернулась — войдите по PIN ещё раз.');
  });

  it('a resume answer that lands after the local session was locked opens nothing', async () => {
    Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true });
    let answer!: (v: unknown) => void;
    const t = start({
      meta: offlineMeta,
      routes: { 'POST /device-auth/resume': () => new Promise((res) => (answer = res)) },
      scripts: {
        pass_open: { answer: { status: 'ok', handle: 'h'.repeat(32), passId: 'p', name: 'A', grants: {}, expiresAt: Date.now() + 1000 } },
        pass_sign: { answer: 'sig' },
      },
    });
    await tick();
    await run(() => t.app.loginOffline('m1', '1'));
    let resumed!: Promise<void>;
    act(() => {
      resumed = (window as unknown as { __tillApp: { resume(): Promise<void> } }).__tillApp.resume();
    });
    await tick();
    act(() => t.app.endSession('Касса заблокирована', { logout: true }));
    answer(netAnswer(200, session));
    await run(() => resumed);
    delete (navigator as { webdriver?: boolean }).webdriver;
    expect(t.app.session).toBeNull();
    expect(t.app.phase).toBe('staff');
    expect(t.app.staffNotice).toBe('Касса заблокирована');
  });
});

function readIssues(meta: Map<string, string | null>) {
  return JSON.parse(meta.get('pass_seal_error') ?? '[]') as unknown[];
}

describe('pairing and unpairing', () => {
  const paired = (o: Options = {}) =>
    start({ routes: { 'POST /device/revoke': () => netAnswer(200, { ok: true }), ...o.routes }, ...o });

  it('one unsent operation without force refuses and changes nothing', async () => {
    const t = paired({ scripts: { outbox_counts: { answer: { pending: 1, errors: 0 } } } });
    await tick();
    expect(await run(() => t.app.unpair('user'))).toEqual({ allowed: false, unsent: 1, takenOrders: 0, takenSum: 0 });
    expect(t.app.phase).toBe('staff');
    expect(t.double.names()).not.toContain('device_forget');
  });

  it('money taken in an unfinished quick order refuses with its sum', async () => {
    const wip = { m1: { membershipId: 'm1', name: 'A', savedAt: 1, cart: null, payment: { pending: [{ amount: 2000 }, { amount: 3000 }] } } };
    const t = paired({ meta: { work_in_progress: JSON.stringify(wip) } });
    await tick();
    expect(await run(() => t.app.unpair('user'))).toEqual({ allowed: false, unsent: 0, takenOrders: 1, takenSum: 5000 });
  });

  it('forced while the server is down: unpaired, not revoked, two warn lines, outbox kept', async () => {
    const t = paired({
      scripts: { outbox_counts: { answer: { pending: 1, errors: 0 } } },
      routes: { 'POST /device/revoke': () => Promise.reject({ kind: 'connect', message: 'Connection refused' }) },
    });
    await tick();
    // The window's sender purges old finished rows when it starts; the unpair itself purges nothing.
    const before = t.double.names().length;
    expect(await run(() => t.app.unpair('user', { force: true }))).toEqual({ allowed: true, revokedOnServer: false });
    expect(t.app.phase).toBe('pairing');
    expect(t.app.unpairedNotice).toBe(false);
    expect(t.lines.filter((l) => l.includes(' unpair: '))).toEqual([
      'WARN unpair: forced by a manager with 1 unsent operations and 0 unfinished paid orders (saved to a file first)',
      'WARN unpair: forced without revoking the key on the server (Нет связи с сервером (Connection refused)): it stays in the panel until revoked there',
    ]);
    expect(t.double.names().slice(before)).not.toContain('outbox_purge');
  });

  it.each([
    [401, { allowed: true, revokedOnServer: true }],
    [500, { allowed: false, notRevoked: true, unsent: 0, takenOrders: 0, takenSum: 0 }],
  ])('a revoke answered %i', async (status, expected) => {
    const t = paired({ routes: { 'POST /device/revoke': () => netAnswer(status, {}) } });
    await tick();
    expect(await run(() => t.app.unpair('user'))).toEqual(expected);
  });

  it('a refusal during a user unpair is ignored; at another time it unpairs with the notice', async () => {
    let release!: () => void;
    const t = paired({
      routes: { 'POST /device/revoke': () => new Promise((res) => (release = () => res(netAnswer(200, { ok: true })))) },
    });
    await tick();
    let done!: Promise<unknown>;
    act(() => {
      done = t.app.unpair('user');
    });
    await tick();
    act(() => t.double.emit('device:revoked', { reason: 'device_revoked' }));
    await tick();
    release();
    await act(() => done);
    expect(t.app.unpairedNotice).toBe(false);
    expect(t.double.names().filter((n) => n === 'device_forget')).toHaveLength(1);

    // After a new pairing the flag is gone: a real refusal unpairs again.
    await act(() => t.app.completePairing(SERVER));
    await tick();
    act(() => t.double.emit('device:revoked', { reason: 'device_revoked' }));
    await tick();
    expect(t.app.phase).toBe('pairing');
    expect(t.app.unpairedNotice).toBe(true);
  });

  it('a refused key clears the token, session and local flag without a logout', async () => {
    const t = paired({ routes: { 'POST /device-auth/login': loginRoute(), 'GET /core/shifts/current': () => netAnswer(200, {}) } });
    await tick();
    await act(() => t.app.loginOnline('m1', '1'));
    act(() => t.double.emit('device:revoked', { reason: 'device_revoked' }));
    await tick();
    expect(t.app.session).toBeNull();
    expect(t.app.localSession).toBe(false);
    expect(t.sent('/device-auth/logout')).toHaveLength(0);
    // The next client sends no staff token of the ended session.
    await act(() => t.app.completePairing(SERVER));
    // (the session's own reference refresh asked for the shift before)
    const before = t.sent('/core/shifts/current').length;
    await act(() => t.app.api!.currentShift());
    const headers = (t.sent('/core/shifts/current')[before]!.args.request as { headers: [string, string][] }).headers;
    expect(headers.some(([n]) => n === 'x-staff-session')).toBe(false);
  });

  it('completing a pairing offers start-at-login once, and forgets the former device number', async () => {
    const file = settingsFile({ serverUrl: null, autostartOffered: false });
    const t = start({
      device: { paired: false, server: null },
      meta: { device_id: 'old-dev', till_code: '2', pass_seal_error: '[{"membershipId":"m","reason":"x"}]' },
      scripts: file.scripts,
    });
    await tick();
    expect(t.app.sealIssues).toHaveLength(1);
    await act(() => t.app.completePairing(SERVER));
    expect(t.app.phase).toBe('autostart');
    expect(file.saved.serverUrl).toBe(SERVER);
    expect([t.meta.get('device_id'), t.meta.get('till_code'), t.meta.get('pass_seal_error')]).toEqual([null, null, null]);
    expect(t.app.sealIssues).toEqual([]);
    await act(() => t.app.finishAutostartOffer());
    expect(t.app.phase).toBe('staff');
    await act(() => t.app.unpair('user'));
    await act(() => t.app.completePairing(SERVER));
    expect(t.app.phase).toBe('staff');
  });
});

describe('the order services of the context', () => {
  afterEach(cleanup);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const row = {
    opId: 'op-1', seq: 1, idempotencyKey: 'k1', kind: 'order.create', v: 1, clientTime: 1, serverTimeEstimate: 1,
    actor: { membershipId: 'm1' }, payload: {}, orderId: 'o1', state: 'sending', attempts: 0, lastError: null, doneAt: null,
  };

  it.each([
    // The native side runs the sync: the window neither claims nor purges, so no row goes out twice.
    { name: 'native sync active', sync: { active: true, connection: { mode: 'online' }, counts: { pending: 1 } }, claims: false },
    // The window runs the sync: its sender purges old rows, claims the pending one and sends it.
    { name: 'sync in the window', sync: null, claims: true },
  ])('$name', async ({ sync, claims }) => {
    const t = start({
      scripts: {
        sync_state: { answer: sync },
        outbox_counts: { answer: { pending: 1, oldestPendingAt: 1, errors: 0, issues: 0 } },
        outbox_claim: { answer: [row] },
      },
      routes: { 'POST /device-sync/ops': () => netAnswer(503, { message: 'busy' }) },
    });
    await tick();
    await tick(10);
    expect(t.app.tillOps).not.toBeNull();
    expect(t.app.outbox).not.toBeNull();
    const names = t.double.names();
    expect(names.includes('outbox_claim')).toBe(claims);
    expect(names.includes('outbox_purge')).toBe(claims);
    expect(t.sent('/device-sync/ops').length > 0).toBe(claims);
    t.view.unmount();
    const after = t.double.names().length;
    await tick(120_000);
    // Stopped with the page: no claim after it left.
    expect(t.double.names().slice(after)).not.toContain('outbox_claim');
  });

  it('outside the shell there is an engine but no outbox', async () => {
    const t = start({ inside: false });
    await tick();
    expect(t.app.tillOps).not.toBeNull();
    expect(t.app.outbox).toBeNull();
    expect(t.double.names()).not.toContain('outbox_claim');
  });
});

describe('the page print loop', () => {
  afterEach(cleanup);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const printer = {
    id: 'p1', name: 'Кухня', connection: 'network', host: '10.0.0.9', systemName: '', port: 9100, codepage: 'cp866',
    codepageTable: null, width: 32, cut: true, stations: [], kitchenDefault: true,
  };

  it.each([
    // The native print loop prints: the window claims nothing, or every job would print twice.
    { name: 'inside the shell, printing natively', inside: true, inWindow: false, claims: false, beats: false },
    // Printing moved into the window: it claims; the native side still sends the heartbeats.
    { name: 'inside the shell, printing in the window', inside: true, inWindow: true, claims: true, beats: false },
    // Outside the shell the page prints and sends its own heartbeats.
    { name: 'outside the shell', inside: false, inWindow: false, claims: true, beats: true },
  ])('$name', async ({ inside, inWindow, claims, beats }) => {
    const t = start({
      inside,
      config: { printers: [printer], printLoopInWindow: inWindow },
      scripts: { sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } } },
      routes: {
        'POST /device/heartbeat': () => netAnswer(200, { serverTime: '2026-12-04T08:00:00Z' }),
        'POST /device/print-jobs/claim': () => netAnswer(200, { jobs: [] }),
      },
    });
    await tick();
    await tick(10);
    expect(t.sent('/device/print-jobs/claim').length > 0).toBe(claims);
    expect(t.sent('/device/heartbeat').length > 0).toBe(beats);
    t.view.unmount();
    const after = t.sent('/device/print-jobs/claim').length;
    await tick(60_000);
    expect(t.sent('/device/print-jobs/claim')).toHaveLength(after);
  });
});

describe('the heartbeat answers', () => {
  afterEach(cleanup);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const on = {
    device: { id: 'dev-9', name: 'Касса', type: 'till', locationId: 'L1', tillCode: 4 },
    serverTime: new Date().toISOString(),
    capabilities: ['instant_ops'],
    settings: { instantActions: true },
  };

  it.each([
    // Native sync and native printing: the answer turns instant mode on and refills the numbers.
    { name: 'printing natively', inWindow: false, instant: true },
    // Printing in the window keeps instant mode off whatever the server says.
    { name: 'printing in the window', inWindow: true, instant: false },
  ])('$name', async ({ inWindow, instant }) => {
    const t = start({
      config: { printLoopInWindow: inWindow },
      scripts: {
        sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } },
        numbers_refill: { answer: null },
        heartbeat_extras: { answer: null },
      },
      routes: { 'POST /device/print-jobs/claim': () => netAnswer(200, { jobs: [] }) },
    });
    await tick();
    act(() => t.double.emit('device:heartbeat', on));
    await tick();
    expect(t.app.instant).toBe(instant);
    expect(t.double.names().includes('numbers_refill')).toBe(instant);
    expect([t.meta.get('instant_actions'), t.meta.get('device_id'), t.meta.get('till_code')]).toEqual(['1', 'dev-9', '4']);
    // The extras went to the native heartbeat without any staff data.
    const extras = t.double.calls.filter((c) => c.name === 'heartbeat_extras');
    expect(extras.length).toBeGreaterThan(0);
    expect(extras[0]!.args.extras).toEqual({ stationCount: 0 });
  });
});

describe('the order stream, references and the return of the connection', () => {
  afterEach(cleanup);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const active = (mode: string, streamOpen = false) => ({
    active: true,
    connection: { mode, online: mode !== 'offline', pending: 0, oldestPendingAt: null, lastContactAt: null, lastError: null, offlineSince: null },
    counts: {},
    error: null,
    streamOpen,
  });
  const orderStream = () =>
    (window as unknown as { __tillApp: { orderStream: (s: unknown, l: StreamListener) => () => void } }).__tillApp.orderStream;
  const listener = () => {
    const calls: string[] = [];
    return { calls, onOpen: () => calls.push('open'), onEvent: (m: { event: string; data: string }) => calls.push(`${m.event} ${m.data}`) };
  };

  beforeEach(() => {
    Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true });
  });
  afterEach(() => {
    Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true });
  });

  it('with the native sync the relay delivers its stream, open at once when the answer says so; at unmount the window hub is back', async () => {
    const t = start({ scripts: { sync_state: { answer: active('online', true) } } });
    await tick();
    const subscribe = orderStream();
    const l = listener();
    subscribe({ url: '', headers: () => ({}) }, l);
    act(() => t.double.emit('orders:stream', { type: 'event', event: 'order', data: '{"order":{"id":"o1"}}', id: '5' }));
    expect(l.calls).toEqual(['open', 'order {"order":{"id":"o1"}}']);
    t.view.unmount();
    expect(t.double.listenerCount('orders:stream')).toBe(0);
    const later = listener();
    subscribe({ url: '', headers: () => ({}) }, later);
    expect(later.calls).toEqual([]);
  });

  it.each([
    { data: '{"kinds":["availability"]}', kinds: ['menu'] },
    { data: '{"kinds":["menu"]}', kinds: ['menu', 'availability'] },
    { data: 'not json', kinds: ['menu', 'availability'] },
  ])('a catalog message $data in a server session invalidates $kinds', async ({ data, kinds }) => {
    const t = start({ scripts: { sync_state: { answer: active('online', true) } } });
    await tick();
    const invalidate = vi.spyOn(t.app.refs!, 'invalidate');
    act(() => t.double.emit('orders:stream', { type: 'event', event: 'catalog', data, id: null }));
    expect(invalidate).not.toHaveBeenCalled(); // no session: the frame does not listen
    act(() => t.app.startSession(session as never));
    await tick();
    act(() => t.double.emit('orders:stream', { type: 'event', event: 'catalog', data, id: null }));
    expect(invalidate.mock.calls).toEqual([[kinds]]);
  });

  it('back from offline: all six kinds invalidated and the shift signal before the return handler ends; the handler runs once at a time', async () => {
    let releaseRoster: (() => void) | null = null;
    const roster = { generatedAt: '2026-03-01T10:00:00Z', staff: [] };
    const t = start({
      scripts: { sync_state: { answer: active('offline') }, pass_apply_roster: { answer: null } },
      routes: {
        'GET /device-auth/roster': () => new Promise((res) => (releaseRoster = () => res(netAnswer(200, roster)))),
      },
    });
    await tick();
    const invalidate = vi.spyOn(t.app.refs!, 'invalidate');
    const order: string[] = [];
    t.app.shiftSignal.subscribe(() => order.push('shift'));
    act(() => t.double.emit('sync:state', active('syncing')));
    await tick();
    expect(invalidate.mock.calls[0]).toEqual([['menu', 'availability', 'floor', 'zones', 'staff', 'roster']]);
    expect(order).toEqual(['shift']);
    expect(t.sent('/device-auth/roster')).toHaveLength(1);
    // Another change while it runs starts no second run.
    act(() => t.double.emit('sync:state', { ...active('syncing'), counts: { pending: 1 } }));
    await tick();
    expect(t.sent('/device-auth/roster')).toHaveLength(1);
    releaseRoster!();
    for (let i = 0; i < 5; i += 1) await tick();
    expect(t.double.names()).toContain('pass_apply_roster');
  });

  it('with the window sync, offline the server is looked for every probe period until it answers, then the return is handled', async () => {
    let down = true;
    const rosterAsked: string[] = [];
    const box: { app?: () => AppContext } = {};
    const t = start({
      inside: false,
      timings: { offlineProbeMs: 5000 },
      routes: {
        'GET /device/me': () => (down ? netAnswer(503, {}) : netAnswer(200, { device: { id: 'd1' } })),
        'GET /device-auth/roster': () => {
          rosterAsked.push(box.app!().connection.mode);
          return netAnswer(200, { generatedAt: '2026-03-01T10:00:00Z', staff: [] });
        },
      },
    });
    box.app = () => t.app;
    await tick();
    await run(() => t.app.api!.deviceMe().catch(() => null));
    expect(t.app.connection.mode).toBe('offline');
    await tick(15_000);
    expect(t.sent('/device/me')).toHaveLength(4);
    down = false;
    await tick(5_000); // contact again
    await tick(5_000); // contact has lasted 5 s: syncing, the handler runs and ends it
    await tick();
    expect(t.app.connection.mode).toBe('online');
    // The return handler asked for the roster while the till was catching up.
    expect(rosterAsked.filter((m) => m === 'syncing')).toHaveLength(1);
    const asked = t.sent('/device/me').length;
    await tick(20_000);
    expect(t.sent('/device/me')).toHaveLength(asked);
  });

  it('stations and the time zone come from the cached menu, for the extras and the engine', async () => {
    const menu = {
      organization: { name: 'Кафе', currency: 'KZT', timezone: 'Asia/Almaty' },
      locations: [{ id: 'L1', name: 'Абая', timezone: 'Asia/Aqtobe' }],
      items: [{ id: 'i1', stationId: 's2' }],
      stations: [
        { id: 's2', name: 'Бар', sort: 2 },
        { id: 's1', name: 'Кухня', sort: 1 },
      ],
    };
    const t = start({
      refs: { menu: { payload: menu, fetchedAt: 1 } },
      meta: { location_id: 'L1' },
      scripts: { sync_state: { answer: active('online') }, heartbeat_extras: { answer: null } },
    });
    await tick();
    await tick();
    expect(t.app.stations.map((x) => x.name)).toEqual(['Кухня', 'Бар']);
    const extras = t.double.calls.filter((c) => c.name === 'heartbeat_extras').map((c) => c.args.extras);
    expect(extras.at(-1)).toEqual({ timeZone: 'Asia/Aqtobe', stationCount: 2 });
  });
});

describe('telemetry with the heartbeat', () => {
  afterEach(cleanup);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a report goes with the extras once due (60 s), is sent now, and a failed send keeps it for the next', async () => {
    const recorder = createPerfRecorder();
    let fail = true;
    const t = start({
      recorder,
      scripts: {
        sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } },
        heartbeat_extras: (a) => {
          if ((a.extras as { perf?: unknown }).perf && fail) throw new Error('bridge busy');
          return null;
        },
      },
    });
    await tick();
    recorder.record('screen.menu', 120);
    const withPerf = () => t.double.calls.filter((c) => (c.args.extras as { perf?: unknown } | undefined)?.perf);
    await tick(40_000);
    expect(withPerf()).toHaveLength(0);
    await tick(20_000);
    expect(withPerf()).toHaveLength(1);
    fail = false;
    await tick(20_000);
    const sent = withPerf();
    expect(sent).toHaveLength(2);
    expect(sent[1]!.args.sendNow).toBe(true);
    expect((sent[1]!.args.extras as { perf: { marks: Record<string, { n: number }> } }).perf.marks['screen.menu']!.n).toBe(1);
    // Sent: the next is due ten minutes later.
    await tick(60_000);
    expect(withPerf()).toHaveLength(2);
  });
});
