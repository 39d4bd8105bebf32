// Pairing and unpairing through the page root: the unpair guard, a revoke that fails, a refusal
// of the key, and a new pairing.
import { describe, expect, it } from 'vitest';
import { act } from '@testing-library/react';
import { netAnswer } from '../testing/shell-double';
import { SERVER, fakeClock, loginRoute, run, settingsFile, start, tick, type Options } from '../testing/app-root';

fakeClock();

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
    // The next client has no staff token of the ended session: its staff requests stay unsent, and
    // a read answers the till's copy (the session's own reference refresh stored the shift before).
    await act(() => t.app.completePairing(SERVER));
    const before = t.sent('/core/shifts/current').length;
    const read = await act(() => t.app.api!.currentShift().catch((e: unknown) => e));
    expect(read).toEqual({});
    expect(t.sent('/core/shifts/current')).toHaveLength(before);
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
