import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { AppContextProvider, type AppContext, type AppPhase } from '../app/provider';
import { HttpError, NetworkError } from '../native/net-errors';
import { AttendanceProvider, useAttendance } from './context';
import { QrView } from './screen';
import type { AttendanceDevice } from './records';

// Step boundaries of 30 and 60 s.
const T = Date.UTC(2026, 2, 1, 10, 0, 0);
const KEY = { publicId: 'k7x2m9q4p1', version: 2 };
const device = (over: Partial<AttendanceDevice> = {}): AttendanceDevice => ({
  publicId: KEY.publicId,
  secretVersion: KEY.version,
  pageBase: 'https://a.test/att',
  stepSeconds: 30,
  serverTime: new Date(Date.now()).toISOString(),
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  vi.setSystemTime(T + 1000);
});
afterEach(() => vi.useRealTimers());

type Mode = 'online' | 'offline';

function setup(o: { mode?: Mode; phase?: AppPhase; meta?: Record<string, string>; device?: () => Promise<AttendanceDevice>; code?: (step: number) => Promise<string | null> } = {}) {
  let info: { publicId: string; version: number } | null = null;
  const asked: number[] = [];
  const server = {
    attendanceDevice: vi.fn(async () => {
      const d = await (o.device ?? (async () => device()))();
      info = { publicId: d.publicId, version: d.secretVersion }; // the proxy adopted the key
      return d;
    }),
  };
  const native = { attendanceSecretInfo: vi.fn(async () => info) };
  const code = vi.fn(async (step: number) => {
    asked.push(step);
    return o.code ? o.code(step) : `c${info?.version}-${step}`;
  });
  const meta: Record<string, string | null> = { ...o.meta };
  let connection = { mode: (o.mode ?? 'online') as Mode, pending: 0 };
  const listeners = new Set<() => void>();
  const app = (api: unknown, phase: AppPhase) =>
    ({
      api,
      phase,
      cache: { getMeta: async (k: string) => meta[k] ?? null, setMeta: async (e: Record<string, string | null>) => void Object.assign(meta, e), getRef: async () => null },
      connection,
      getConnection: () => connection,
      subscribeConnection: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    }) as unknown as AppContext;
  let seen: ReturnType<typeof useAttendance> = undefined as never;
  function Probe() {
    seen = useAttendance();
    return null;
  }
  const tree = (api: unknown, phase: AppPhase, children?: ReactNode) => (
    <AppContextProvider value={app(api, phase)}>
      <AttendanceProvider native={native} refreshMs={600_000}>
        <Probe />
        {children ?? <QrView ask={code} />}
      </AttendanceProvider>
    </AppContextProvider>
  );
  let api: unknown = server;
  let phase: AppPhase = o.phase ?? 'staff';
  const r = render(tree(api, phase));
  return {
    server,
    native,
    asked,
    meta,
    get seen() {
      return seen;
    },
    setInfo: (v: typeof info) => (info = v),
    rerender: (change: { api?: unknown; phase?: AppPhase; mode?: Mode }) => {
      if ('api' in change) api = change.api;
      if (change.phase) phase = change.phase;
      if (change.mode) connection = { mode: change.mode, pending: 0 };
      r.rerender(tree(api, phase));
      for (const l of listeners) l();
    },
  };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const qrShown = () => screen.queryByTestId('attendance-qr') !== null;

describe('the attendance QR', () => {
  it('first start online: preparing, then the QR of the current step with the full countdown after each boundary', async () => {
    const s = setup();
    expect(screen.getByText('Готовим код…')).toBeInTheDocument();
    await settle();
    expect(qrShown()).toBe(true);
    expect(s.asked).toEqual([Math.floor((T + 1000) / 30_000)]);
    expect(screen.getByTestId('attendance-countdown')).toHaveTextContent('Новый код через 29 с');
    await wait(28_800); // 0.2 s before the boundary
    expect(screen.getByTestId('attendance-countdown')).toHaveTextContent('Новый код через 1 с');
    await wait(250);
    expect(screen.getByTestId('attendance-countdown')).toHaveTextContent('Новый код через 30 с');
    expect(s.asked).toHaveLength(2);
    expect(s.meta).toMatchObject({ attendance_page_base: 'https://a.test/att', attendance_step_seconds: '30' });
  });

  it('steps of 60 s: codes change on minute boundaries and the countdown starts from 60', async () => {
    vi.setSystemTime(T + 60_000);
    const s = setup({ device: async () => device({ stepSeconds: 60 }) });
    await settle();
    expect(screen.getByTestId('attendance-countdown')).toHaveTextContent('Новый код через 60 с');
    await wait(60_000 + 29);
    expect(s.asked).toHaveLength(1);
    await wait(1);
    expect(s.asked).toEqual([(T + 60_000) / 60_000, (T + 60_000) / 60_000 + 1]);
  });

  it('a code whose step is over is not shown, even while the next ask fails', async () => {
    let fail = false;
    const s = setup({ code: async (step) => (fail ? Promise.reject(new Error('Не удалось получить код отметки')) : `c-${step}`) });
    await settle();
    expect(qrShown()).toBe(true);
    fail = true;
    await wait(29_000 + 250);
    expect(s.asked).toHaveLength(2);
    expect(qrShown()).toBe(false);
    expect(screen.getByText('Готовим код…')).toBeInTheDocument();
    // The next step asks once more and shows its code again.
    fail = false;
    await wait(30_000);
    expect(qrShown()).toBe(true);
  });

  it('a new key version drops the old code at once and shows the new key\'s code after its ask', async () => {
    let version = 2;
    let release: (() => void) | null = null;
    const s = setup({
      device: async () => device({ secretVersion: version }),
      code: (step) => (version === 3 ? new Promise((r) => (release = () => r(`new-${step}`))) : Promise.resolve(`old-${step}`)),
    });
    await settle();
    expect(qrShown()).toBe(true);
    version = 3;
    await act(async () => s.seen.refresh());
    expect(qrShown()).toBe(false);
    await act(async () => release?.());
    expect(qrShown()).toBe(true);
  });

  it.each([
    ['26 s ahead', 26_000, 'Часы кассы сбиты на 1 мин — коды не подойдут. Поправьте время на компьютере.'],
    ['3 min 31 s behind', -211_000, 'Часы кассы сбиты на 4 мин — коды не подойдут. Поправьте время на компьютере.'],
  ])('the window clock %s of the server shows the clock notice', async (_name, skew, text) => {
    setup({ device: async () => device({ serverTime: new Date(Date.now() - skew).toISOString() }) });
    await settle();
    await wait(250);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(qrShown()).toBe(false);
  });

  it('25 s ahead still shows the QR', async () => {
    setup({ device: async () => device({ serverTime: new Date(Date.now() - 25_000).toISOString() }) });
    await settle();
    await wait(250);
    expect(qrShown()).toBe(true);
  });

  it('never fetched and offline: the link is needed', async () => {
    const s = setup({ mode: 'offline' });
    await settle();
    expect(screen.getByText('Для QR-кода нужна связь')).toBeInTheDocument();
    expect(s.server.attendanceDevice).not.toHaveBeenCalled();
  });

  it('after a restart offline the QR comes from the kept key, address and step', async () => {
    const s = setup({ mode: 'offline', meta: { attendance_page_base: 'https://a.test/att', attendance_step_seconds: '5' } });
    s.setInfo(KEY);
    s.rerender({});
    await settle();
    expect(qrShown()).toBe(true);
    expect(s.asked).toEqual([Math.floor((T + 1000) / 5000)]);
  });

  it('a failed fetch without a key: unavailable with the error, and "Повторить" works', async () => {
    let fail = true;
    const s = setup({ device: async () => (fail ? Promise.reject(new HttpError('Internal error', 500, undefined, null)) : device()) });
    await settle();
    expect(screen.getByText('QR-код пока недоступен')).toBeInTheDocument();
    expect(screen.getByText('Не удалось получить ключ с сервера: Internal error')).toBeInTheDocument();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await settle();
    expect(qrShown()).toBe(true);
    expect(s.server.attendanceDevice).toHaveBeenCalledTimes(2);
  });

  it('a page address too long for a QR code is a failed refresh, and the view keeps standing', async () => {
    setup({ device: async () => device({ pageBase: 'https://a.test/' + 'x'.repeat(400) }) });
    await settle();
    expect(screen.getByText('Не удалось получить ключ с сервера: QR code text too long: 430 bytes (at most 213)')).toBeInTheDocument();
  });
});

describe('the attendance provider', () => {
  it('refreshes at once and every 10 minutes only in the staff and main phases and while not offline', async () => {
    const s = setup({ phase: 'autostart' });
    await settle();
    expect(s.server.attendanceDevice).not.toHaveBeenCalled();
    s.rerender({ phase: 'staff' });
    await settle();
    expect(s.server.attendanceDevice).toHaveBeenCalledTimes(1);
    await wait(600_000);
    expect(s.server.attendanceDevice).toHaveBeenCalledTimes(2);
    s.rerender({ mode: 'offline' });
    await wait(1_200_000);
    expect(s.server.attendanceDevice).toHaveBeenCalledTimes(2);
    s.rerender({ mode: 'online', phase: 'main' });
    await settle();
    expect(s.server.attendanceDevice).toHaveBeenCalledTimes(3);
  });

  it('is open only in the staff and main phases, for the client it was opened with', async () => {
    const s = setup({ phase: 'staff' });
    await settle();
    act(() => s.seen.open());
    expect(s.seen.isOpen).toBe(true);
    s.rerender({ phase: 'autostart' });
    expect(s.seen.isOpen).toBe(false);
    s.rerender({ phase: 'main' });
    expect(s.seen.isOpen).toBe(true);
    s.rerender({ api: { attendanceDevice: vi.fn(async () => device()) } });
    await settle();
    expect(s.seen.isOpen).toBe(false);
    expect(s.seen.available).toBe(true);
  });

  it('drops the state of a replaced client, late answers included, and starts afresh on a new pairing', async () => {
    let release: (() => void) | null = null;
    const s = setup({ device: () => new Promise((r) => (release = () => r(device()))) });
    await settle();
    const other = { attendanceDevice: vi.fn(() => new Promise<AttendanceDevice>(() => {})) };
    s.rerender({ api: other });
    await settle();
    await act(async () => release?.());
    expect(s.seen.pageBase).toBeNull();
    expect(s.seen.secret).toBeNull(); // the native side holds no key for the new client yet

    s.rerender({ api: null, phase: 'pairing' });
    await settle();
    expect(s.seen).toMatchObject({ available: false, secret: null, pageBase: null });
  });

  it('a refresh failing with a NetworkError after the key is known is not shown', async () => {
    let fail = false;
    const s = setup({ device: async () => (fail ? Promise.reject(new NetworkError('Нет связи с сервером (connect)')) : device()) });
    await settle();
    fail = true;
    await act(async () => s.seen.refresh());
    expect(s.seen.fetchError).toBe('Нет связи с сервером (connect)');
    expect(qrShown()).toBe(true);
  });
});
