// The native sync end to end: the real window pairs with the fake cloud program over TLS, an
// operation enqueued through window.__till reaches the server and comes back as "sync:applied"
// with nothing pending, and a staff session opens the order stream whose pushed order arrives as
// an "orders:stream" event and is read back from the order mirror.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, skipReason, buildDir, waitFor } from './helpers.js';

const skip = skipReason() ?? false;
const fakeCloudBin = path.join(buildDir, 'tests', 'fake_cloud', 'fake-cloud');

// Starts the fake cloud program; resolves with its address, CA file and process.
function startFakeCloud(dir) {
  const ca = path.join(dir, 'ca.pem');
  const proc = spawn(fakeCloudBin, ['--ca-out', ca, '--pairing-code', 'E2E-SYNC'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (https:\/\/\S+)/.exec(out);
      if (m) resolve({ url: m[1], ca, proc });
    });
    proc.on('exit', (code) => reject(new Error(`fake-cloud ended with ${code}`)));
  });
}

// One call of a control route of the fake cloud.
function control(cloud, method, route, body) {
  return new Promise((resolve, reject) => {
    const req = request(
      `${cloud.url}${route}`,
      { method, ca: readFileSync(cloud.ca), headers: { 'content-type': 'application/json' } },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve(JSON.parse(text)));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(JSON.stringify(body));
    req.end();
  });
}

describe('native sync', { skip }, () => {
  let app;
  let cloud;
  let dir;
  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'till-e2e-cloud-'));
    cloud = await startFakeCloud(dir);
    app = await startApp({ env: { TILL_EXTRA_CA_FILE: cloud.ca } });
    await app.ready();
    for (const event of ['sync:applied', 'sync:state', 'orders:stream']) await app.record(event);
    const paired = await app.invoke('device_pair', { server: cloud.url, code: 'E2E-SYNC' });
    assert.equal(paired.ok, true, JSON.stringify(paired));
  });
  after(async () => {
    await app?.stop();
    cloud?.proc.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('pushes an enqueued operation and reports it applied with nothing pending', async () => {
    const op = {
      opId: 'e2e-op-1',
      idempotencyKey: 'e2e-key-1',
      kind: 'note',
      v: 1,
      entityKeys: ['order-e2e'],
      payload: { note: 1 },
      actor: { membershipId: 'm1', passId: 'p1', proof: 'sig' },
      createdAt: Date.now(),
    };
    const enqueued = await app.invoke('outbox_enqueue', { op });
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
    const applied = await control(cloud, 'GET', '/__fake/applied');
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
      locationId: 'loc-1',
      status: 'open',
      type: 'table',
      number: 12,
      total: 1500,
    };
    await control(cloud, 'POST', '/__fake/order-event', { type: 'order', data: { order } });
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
