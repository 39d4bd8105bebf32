// The sync wiring through the page root: who sends the outbox, and the native order stream relayed
// to the screens.
import { describe, expect, it } from 'vitest';
import { act } from '@testing-library/react';
import { configurePageLog } from '../log';
import type { StreamListener } from './order-stream';
import { netAnswer } from '../testing/shell-double';
import { activeSync, fakeClock, start, tick, underWebDriver } from '../testing/app-root';

fakeClock();

describe('the order services of the context', () => {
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

  it("the window's sending: a failure is logged once while it lasts, its end once, and a sent batch stamps the last sync", async () => {
    const lines: string[] = [];
    configurePageLog({ sink: (level, source, message) => lines.push(`${level} ${source}: ${message}`) });
    let up = false;
    const t = start({
      scripts: {
        sync_state: { answer: null },
        outbox_counts: { answer: { pending: 1, oldestPendingAt: 1, errors: 0, issues: 0 } },
        outbox_claim: { answer: [row] },
        outbox_apply: { answer: { orderIds: ['o1'], shiftTouched: false, confirmed: [] } },
      },
      routes: {
        'POST /device-sync/ops': () =>
          up
            ? netAnswer(200, {
                results: [{ opId: 'op-1', status: 'applied', issues: [], rejection: null, order: null, shift: null }],
                processed: 1,
                serverTime: '2026-12-14T10:00:00.000Z',
              })
            : netAnswer(400, { message: 'bad batch' }),
      },
    });
    await tick();
    await tick(10);
    expect(t.app.syncError).not.toBeNull();
    await act(() => t.app.syncNow());
    const failures = lines.filter((l) => l.startsWith('error sync: sending: '));
    expect(failures).toHaveLength(1);
    expect(t.meta.get('last_sync_at')).toBeUndefined();
    up = true;
    const sentFrom = Date.now();
    await act(() => t.app.syncNow());
    await tick(10);
    expect(t.app.syncError).toBeNull();
    expect(lines.filter((l) => l.startsWith('info sync: sending'))).toEqual(['info sync: sending: sending again']);
    const stamp = Number(t.meta.get('last_sync_at'));
    expect(stamp).toBeGreaterThanOrEqual(sentFrom);
    expect(stamp).toBeLessThanOrEqual(Date.now());
    t.view.unmount();
  });

  it('outside the shell there is an engine but no outbox', async () => {
    const t = start({ inside: false });
    await tick();
    expect(t.app.tillOps).not.toBeNull();
    expect(t.app.outbox).toBeNull();
    expect(t.double.names()).not.toContain('outbox_claim');
  });
});

describe('the native order stream', () => {
  const orderStream = () =>
    (window as unknown as { __tillApp: { orderStream: (s: unknown, l: StreamListener) => () => void } }).__tillApp.orderStream;
  const listener = () => {
    const calls: string[] = [];
    return { calls, onOpen: () => calls.push('open'), onEvent: (m: { event: string; data: string }) => calls.push(`${m.event} ${m.data}`) };
  };

  underWebDriver();

  it('with the native sync the relay delivers its stream, open at once when the answer says so; at unmount the window hub is back', async () => {
    const t = start({ scripts: { sync_state: { answer: activeSync('online', true) } } });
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
});
