// Heartbeat answers in the real window: the native print loop's heartbeat reaches the fake-cloud
// program, whose scripted answer (server clock 90 s ahead, instant actions switched on) the page
// turns into meta values and instant mode.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './cloud.js';
import { startApp, skipReason, waitFor, pageRunner, pairDevice } from './helpers.js';

const skip = skipReason() ?? false;

describe('heartbeat answers', { skip }, () => {
  let cloud;
  let app;
  const meta = async (key) => (await app.invoke('ldb_meta_get', { key })).value;
  const inPage = pageRunner(() => app);

  before(async () => {
    cloud = await startCloud();
    await cloud.control('/__fake/heartbeat', {
      skewMs: 90_000,
      tillCode: 4,
      capabilities: ['instant_ops'],
      settings: { instantActions: true },
    });
    app = await startApp({ cloud });
    await app.ready('__tillApp');
    await pairDevice(app, cloud, 'BEAT-1');
    await inPage('await app.completePairing(args[0]);', cloud.url);
  });

  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('writes the device, till code and clock offset, and turns instant actions on', async () => {
    await waitFor('instant actions in meta', async () => (await meta('instant_actions')) === '1', { timeoutMs: 30_000 });
    assert.equal(await meta('till_code'), '4');
    assert.ok((await meta('device_id'))?.length > 0);
    const offset = Number(await meta('server_offset_ms'));
    assert.ok(Math.abs(offset - 90_000) < 10_000, `server_offset_ms ${offset}`);
    const log = app.readLog() ?? '';
    assert.match(log, /\[instant\] instant actions on/);
    // No PIN, staff token or staff name goes to the log with the heartbeat.
    assert.doesNotMatch(log, /x-staff-session|sessionToken/);
  });
});
