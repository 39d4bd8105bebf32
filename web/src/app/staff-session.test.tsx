// The staff session through the page root: online and offline logins, the seal of the offline
// pass, the end of a session and the local session's resume.
import { describe, expect, it } from 'vitest';
import { act } from '@testing-library/react';
import { netAnswer } from '../testing/shell-double';
import { fakeClock, loginRoute, offlineMeta, pass, run, session, start, tick } from '../testing/app-root';

fakeClock();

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
