// The boot through the page root: the first phase from the settings and the device state, the
// refusal heard before or during the boot, the keyring wait and the retry.
import { describe, expect, it } from 'vitest';
import { act } from '@testing-library/react';
import { SERVER, WAIT, fakeClock, start, tick } from '../testing/app-root';

fakeClock();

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
});
