// The connection's return through the page root: catalog changes on the order stream, the return
// handler, and the offline probe of the window sync.
import { describe, expect, it, vi } from 'vitest';
import { act } from '@testing-library/react';
import type { AppContext } from './provider';
import { netAnswer } from '../testing/shell-double';
import { activeSync, fakeClock, run, session, start, tick, underWebDriver } from '../testing/app-root';

fakeClock();

describe('the order stream, references and the return of the connection', () => {
  underWebDriver();

  it.each([
    { data: '{"kinds":["availability"]}', kinds: ['menu'] },
    { data: '{"kinds":["menu"]}', kinds: ['menu', 'availability'] },
    { data: 'not json', kinds: ['menu', 'availability'] },
  ])('a catalog message $data in a server session invalidates $kinds', async ({ data, kinds }) => {
    const t = start({ scripts: { sync_state: { answer: activeSync('online', true) } } });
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
      scripts: { sync_state: { answer: activeSync('offline') }, pass_apply_roster: { answer: null } },
      routes: {
        'GET /device-auth/roster': () => new Promise((res) => (releaseRoster = () => res(netAnswer(200, roster)))),
      },
    });
    await tick();
    const invalidate = vi.spyOn(t.app.refs!, 'invalidate');
    const order: string[] = [];
    t.app.shiftSignal.subscribe(() => order.push('shift'));
    act(() => t.double.emit('sync:state', activeSync('syncing')));
    await tick();
    expect(invalidate.mock.calls[0]).toEqual([['menu', 'availability', 'floor', 'zones', 'staff', 'roster']]);
    expect(order).toEqual(['shift']);
    expect(t.sent('/device-auth/roster')).toHaveLength(1);
    // Another change while it runs starts no second run.
    act(() => t.double.emit('sync:state', { ...activeSync('syncing'), counts: { pending: 1 } }));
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
});
