import { describe, expect, it } from 'vitest';
import { INITIAL_CONNECTION } from '../native/connection';
import type { LocalCache } from '../native/local-cache';
import type { ServerApi } from '../native/server-api';
import { shiftSignal } from '../orders';
import { createTillServices, pendingTimes } from './till-services';

describe('when an order was last queued', () => {
  it('answers the newest queued operation of the order, and null once the server confirmed it', () => {
    let t = 1_000;
    const p = pendingTimes(() => t);
    expect(p.since('o1')).toBeNull();
    p.queued('o1');
    t = 5_000;
    p.queued('o1');
    p.queued('o2');
    expect([p.since('o1'), p.since('o2')]).toEqual([5_000, 5_000]);
    p.confirmed('o1');
    expect([p.since('o1'), p.since('o2')]).toEqual([null, 5_000]);
  });
});

describe('the work context of the engine', () => {
  const menu = { organization: { currency: 'KZT', timezone: 'Asia/Almaty' }, locations: [{ id: 'L1', name: 'Центр', timezone: 'Asia/Almaty' }] };
  const services = (meta: Map<string, string>, settledZone?: () => Promise<string | null>) =>
    createTillServices({
      native: {} as never,
      insideApp: false,
      cache: { getMeta: async (key: string) => meta.get(key) ?? null } as unknown as LocalCache,
      config: () => ({ printers: [] }) as never,
      stations: () => [],
      menu: () => menu,
      timeZone: () => 'Asia/Almaty',
      settledZone,
      organisationName: () => null,
      member: () => null,
      onResults: () => {},
      onPerf: () => {},
      warn: () => {},
    }).forServer({} as ServerApi, {
      signal: shiftSignal(),
      connection: () => INITIAL_CONNECTION,
      isLocalSession: () => false,
      locationId: () => 'L1',
      instant: () => false,
      queued: () => {},
    }).tillOps;

  it('reads the till code and the clock offset again for every write', async () => {
    const meta = new Map([['till_code', '3'], ['server_offset_ms', '1500']]);
    const ops = services(meta);
    expect(await ops.context()).toMatchObject({ tillCode: 3, serverOffsetMs: 1500, locationName: 'Центр', timeZone: 'Asia/Almaty' });
    meta.set('till_code', '0');
    meta.set('server_offset_ms', 'soon');
    expect(await ops.context()).toMatchObject({ tillCode: 0, serverOffsetMs: 0 });
    meta.clear();
    expect(await ops.context()).toMatchObject({ tillCode: null, serverOffsetMs: 0 });
  });

  it('waits for the zone of the menu before answering', async () => {
    let settle = (_: string | null) => {};
    const zone = new Promise<string | null>((resolve) => (settle = resolve));
    const ops = services(new Map(), () => zone);
    const context = ops.context();
    settle('Asia/Tashkent');
    expect((await context).timeZone).toBe('Asia/Tashkent');
  });
});
