import { describe, expect, it, vi } from 'vitest';
import { createAttendanceService, type AttendanceDeps } from './service';
import { NetworkError } from '../native/net-errors';
import type { AttendanceDevice } from './records';

const record = (over: Partial<AttendanceDevice> = {}): AttendanceDevice => ({
  publicId: 'k7x2m9q4p1',
  secretVersion: 2,
  pageBase: 'https://a.test/att',
  stepSeconds: 60,
  serverTime: '2026-03-01T15:00:00.000+05:00',
  ...over,
});

function setup(o: { meta?: Record<string, string | null>; info?: unknown; device?: () => Promise<AttendanceDevice>; menu?: unknown } = {}) {
  const meta: Record<string, string | null> = { ...o.meta };
  const written: Array<Record<string, string | null>> = [];
  let mono = 1000;
  const info: unknown = o.info === undefined ? { publicId: 'k7x2m9q4p1', version: 2 } : o.info;
  const deps: AttendanceDeps = {
    server: { attendanceDevice: vi.fn(o.device ?? (async () => record())) },
    native: { attendanceSecretInfo: vi.fn(async (): Promise<unknown> => (info instanceof Error ? Promise.reject(info) : info)) },
    cache: {
      getMeta: async (k) => meta[k] ?? null,
      setMeta: async (e) => void written.push(e),
      getRef: async () => (o.menu === undefined ? null : { payload: o.menu, fetchedAt: 1 }),
    },
    // Each reading is 40 ms after the one before: the request takes 40 ms.
    monotonic: () => (mono += 40),
  };
  const s = createAttendanceService(deps);
  return { s, deps, written };
}

describe('what the till kept', () => {
  it('reads the key identity, the page address and the step; junk falls back', async () => {
    const { s } = setup({ meta: { attendance_page_base: 'https://a.test/att', attendance_step_seconds: '-30' } });
    expect(s.get().secret).toBeUndefined();
    await s.load();
    expect(s.get()).toMatchObject({ secret: { publicId: 'k7x2m9q4p1', version: 2 }, pageBase: 'https://a.test/att', stepSeconds: 30 });
  });

  it('ignores a stored page address whose codes would not fit a QR code, and a failed read is no key', async () => {
    const { s } = setup({ meta: { attendance_page_base: 'https://a.test/' + 'x'.repeat(300), attendance_step_seconds: '60' }, info: new Error('Хранилище ключей недоступно') });
    await s.load();
    expect(s.get()).toMatchObject({ secret: null, pageBase: null, stepSeconds: 60 });
  });

  it('never undoes a refresh that answered first', async () => {
    const { s } = setup({ meta: { attendance_page_base: 'https://old.test/p' } });
    await s.refresh();
    await s.load();
    expect(s.get().pageBase).toBe('https://a.test/att');
  });
});

describe('refresh', () => {
  it('takes the record, its clock sample at the middle of the request, and stores the address and step', async () => {
    const { s, written } = setup();
    await s.refresh();
    expect(s.get()).toMatchObject({
      secret: { publicId: 'k7x2m9q4p1', version: 2 },
      pageBase: 'https://a.test/att',
      stepSeconds: 60,
      clock: { serverMs: Date.UTC(2026, 2, 1, 10, 0, 0), monoMs: 1060 },
      fetchError: null,
    });
    expect(written).toEqual([{ attendance_page_base: 'https://a.test/att', attendance_step_seconds: '60' }]);
  });

  it('a server time that does not parse gives no clock sample', async () => {
    const { s } = setup({ device: async () => record({ serverTime: 'soon' }) });
    await s.refresh();
    expect(s.get()).toMatchObject({ clock: null, fetchError: null, stepSeconds: 60 });
  });

  it.each([
    ['no key kept', null],
    ['another public id', { publicId: 'zzzzzzzzzz', version: 2 }],
    ['another version', { publicId: 'k7x2m9q4p1', version: 1 }],
  ])('fails when the native side reports %s', async (_name, info) => {
    const { s, written } = setup({ info });
    await s.refresh();
    expect(s.get()).toMatchObject({ fetchError: 'Касса не смогла сохранить ключ для кода. Перезапустите программу.', secret: undefined, pageBase: null });
    expect(written).toEqual([]);
  });

  it('fails for a page address whose codes would not fit a QR code, naming the byte count, and keeps the rest', async () => {
    let long = false;
    const { s, written } = setup({ device: async () => record(long ? { pageBase: 'https://a.test/' + 'x'.repeat(185), stepSeconds: 5 } : {}) });
    await s.refresh();
    long = true;
    await s.refresh();
    expect(s.get()).toMatchObject({ pageBase: 'https://a.test/att', stepSeconds: 60, fetchError: 'QR code text too long: 215 bytes (at most 213)' });
    expect(written).toHaveLength(1);
  });

  it('keeps what it had when the server is not reached', async () => {
    let fail = false;
    const { s } = setup({ device: async () => (fail ? Promise.reject(new NetworkError('Нет связи с сервером (Ключ отметок неверного вида)')) : record()) });
    await s.refresh();
    fail = true;
    await s.refresh();
    expect(s.get()).toMatchObject({ pageBase: 'https://a.test/att', fetchError: 'Нет связи с сервером (Ключ отметок неверного вида)' });
  });

  it('runs one at a time: a call while one runs does nothing', async () => {
    let release: () => void = () => {};
    let calls = 0;
    const { s, deps } = setup({ device: () => (calls++ === 0 ? new Promise((r) => (release = () => r(record()))) : Promise.resolve(record())) });
    const first = s.refresh();
    await s.refresh();
    release();
    await first;
    await s.refresh();
    expect(deps.server.attendanceDevice).toHaveBeenCalledTimes(2);
  });

  it('an answer after dispose changes nothing', async () => {
    let release: () => void = () => {};
    const { s } = setup({ device: () => new Promise((r) => (release = () => r(record()))) });
    const listener = vi.fn();
    s.subscribe(listener);
    const pending = s.refresh();
    s.dispose();
    release();
    await pending;
    expect(listener).not.toHaveBeenCalled();
    expect(s.get().pageBase).toBeNull();
  });
});

describe('open', () => {
  it.each([
    ['online', false, 1, 'Центр'],
    ['offline', true, 0, 'Центр'],
  ])('%s: refreshes %s times and names the location from the kept menu', async (_name, offline, refreshes, name) => {
    const { s, deps } = setup({ meta: { location_id: 'L1' }, menu: { locations: [{ id: 'L0', name: 'Склад' }, { id: 'L1', name: 'Центр' }] } });
    s.open(offline);
    await vi.waitFor(() => expect(s.get().locationName).toBe(name));
    expect(s.get().open).toBe(true);
    expect(deps.server.attendanceDevice).toHaveBeenCalledTimes(refreshes);
    s.close();
    expect(s.get().open).toBe(false);
  });
});
