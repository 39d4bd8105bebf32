// Seal issues through the page root: a seal that fails records its member's issue, unless the
// till was unpaired meanwhile.
import { describe, expect, it } from 'vitest';
import { act } from '@testing-library/react';
import { netAnswer } from '../testing/shell-double';
import { fakeClock, loginRoute, pass, readIssues, start, tick } from '../testing/app-root';

fakeClock();

describe('seal issues', () => {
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

  it.each(['завтра', '', '2026-13-45T99:00:00Z'])('a pass whose expiry %j does not read is refused with its issue, unsealed', async (expiresAt) => {
    const t = start({
      meta: { device_id: 'dev-1' },
      routes: { 'POST /device-auth/login': loginRoute({ offlinePass: { ...pass, expiresAt } }) },
    });
    await tick();
    await act(() => t.app.loginOnline('m1', '1'));
    await tick();
    expect(t.app.phase).toBe('main');
    expect(t.double.names()).not.toContain('pass_seal');
    expect(t.app.sealIssues).toEqual([
      { membershipId: 'm1', name: 'Айгуль', reason: 'Сервер вернул неожиданный ответ (offlinePass.expiresAt)', at: Date.now() },
    ]);
    expect(readIssues(t.meta)).toHaveLength(1);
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
});
