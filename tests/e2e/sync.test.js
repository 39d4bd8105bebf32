// The native sync end to end: the real window pairs with the fake cloud program over TLS, an
// operation enqueued through window.__till reaches the server and comes back as "sync:applied"
// with nothing pending, and a staff session opens the order stream whose pushed order arrives as
// an "orders:stream" event and is read back from the order mirror.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pairDevice, outboxOp } from './helpers.js';
import { LOCATION } from './orders-fixture.js';

const skip = skipReason() ?? false;

describe('native sync', { skip }, () => {
  let app;
  let cloud;
  before(async () => {
    cloud = await startCloud();
    app = await startApp({ cloud });
    await app.ready();
    for (const event of ['sync:applied', 'sync:state', 'orders:stream']) await app.record(event);
    await pairDevice(app, cloud, 'E2E-SYNC');
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('pushes an enqueued operation and reports it applied with nothing pending', async () => {
    const enqueued = await app.invoke('outbox_enqueue', { op: outboxOp('e2e') });
    assert.equal(enqueued.ok, true, JSON.stringify(enqueued));
    await app.waitForEvent('sync:applied', 1, 20_000);
    await waitFor(
      'a "sync:state" with nothing pending',
      async () => {
        const states = await app.recorded('sync:state');
        const last = states[states.length - 1];
        return last && last.active && last.counts.pending === 0 && last.connection.pending === 0;
      },
      { timeoutMs: 20_000 },
    );
    const applied = await cloud.read('/__fake/applied');
    assert.deepEqual(
      applied.map((a) => [a.opId, a.idempotencyKey, a.receipts]),
      [['e2e-op-1', 'e2e-key-1', 1]],
    );
    const state = await app.invoke('sync_state');
    assert.equal(state.value.counts.pending, 0);
  });

  it('follows the order stream of a staff session into the order mirror', async () => {
    assert.deepEqual(await app.invoke('sync_session', { token: 'staff-e2e' }), {
      ok: true,
      value: null,
    });
    await waitFor(
      'the stream to open',
      async () => (await app.recorded('orders:stream')).some((e) => e.type === 'open'),
      { timeoutMs: 20_000 },
    );
    const order = {
      id: 'order-stream-1',
      locationId: LOCATION,
      status: 'open',
      type: 'table',
      number: 12,
      total: 1500,
    };
    await cloud.control('/__fake/order-event', { type: 'order', data: { order } });
    const events = await waitFor(
      'the order event',
      async () => {
        const got = (await app.recorded('orders:stream')).filter(
          (e) => e.type === 'event' && e.event === 'order',
        );
        return got.length ? got : null;
      },
      { timeoutMs: 20_000 },
    );
    assert.deepEqual(JSON.parse(events[0].data), { order });
    const view = await app.invoke('outbox_view', { orderId: 'order-stream-1' });
    assert.equal(view.ok, true);
    assert.equal(view.value.id, 'order-stream-1');
    assert.equal(view.value.number, 12);
    const status = await app.invoke('sync_state');
    assert.equal(status.value.streamOpen, true);
  });
});
