// Cases for evidence.test.js, run by it as a test file of their own: stand-ins for a till (a
// screenshot, a log, an output file) and a fake cloud (a request log), a shared till with a case
// that passes and one that fails, a case with a till of its own that fails, and a set-up that
// fails before its cases run. The evidence goes to TILL_EVIDENCE_DIR.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { keepEvidenceUnder, stopping, watch } from './evidence.js';

keepEvidenceUnder(process.env.TILL_EVIDENCE_DIR);

const till = (name) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'till-evidence-'));
  writeFileSync(path.join(dir, 'app.log'), `${name} started\nguest phone +7 701 555 11 22\n`);
  const app = {
    dir,
    driver: { takeScreenshot: async () => Buffer.from(`png of ${name}`).toString('base64') },
    exitCode: () => null,
    readLog: () => `2026-12-16T07:54:05.123Z INFO [net] ${name}: heartbeat\n`,
    stop: () => stopping(app),
  };
  watch('till', app);
  return app;
};
const cloud = () => {
  const c = {
    read: async () => [{ at: Date.UTC(2026, 11, 16, 7, 54, 6, 250), method: 'POST', target: '/core/orders/o1/void', status: 409, body: '{"token":"dvk_abc123"}' }],
    stop: () => stopping(c),
  };
  watch('cloud', c);
  return c;
};

describe('a shared till', () => {
  let app;
  let fake;
  before(() => {
    fake = cloud();
    app = till('shared');
  });
  after(async () => {
    await app.stop();
    await fake.stop();
  });
  it('a case that passes', () => {});
  it('a case that fails', () => assert.equal(1, 2));
  it('a case with a till of its own that fails', async () => {
    const own = till('own');
    try {
      assert.fail('no receipt');
    } finally {
      await own.stop();
    }
  });
});

describe('a set-up that fails', () => {
  let app;
  before(() => {
    app = till('unpaired');
    throw new Error('pairing timed out');
  });
  after(() => app.stop());
  it('never runs', () => {});
});
