// The wired command rows end to end: the settings, the local store, the offline passes and the
// server connection of an unpaired till, called through window.__till in the real window over a
// fresh data folder.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, skipReason } from './helpers.js';

const skip = skipReason() ?? false;

describe('wired commands', { skip }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.ready();
  });
  after(async () => {
    await app?.stop();
  });

  it('round-trips the settings through config.json', async () => {
    const first = await app.invoke('config_get');
    assert.equal(first.ok, true);
    assert.equal(first.value.language, null);
    const changed = { ...first.value, language: 'kk', fullscreen: false };
    assert.deepEqual(await app.invoke('config_set', { config: changed }), { ok: true, value: null });
    const read = await app.invoke('config_get');
    assert.equal(read.ok, true);
    assert.deepEqual(read.value, changed);
    assert.equal(JSON.stringify(Object.keys(read.value)), JSON.stringify(Object.keys(first.value)));
  });

  it('keeps meta values in till.sqlite and refuses the keys only the program writes', async () => {
    assert.deepEqual(await app.invoke('ldb_meta_get', { key: 'e2e' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('ldb_meta_set', { entries: { e2e: 'один' } }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke('ldb_meta_get', { key: 'e2e' }), { ok: true, value: 'один' });
    assert.deepEqual(await app.invoke('ldb_meta_set', { entries: { orders_stream_cursor: '1' } }), {
      ok: false,
      error: 'Эти данные местной базы пишет только приложение',
    });
  });

  it('lists no offline passes on a fresh till', async () => {
    assert.deepEqual(await app.invoke('pass_list'), { ok: true, value: [] });
  });

  it('answers for an unpaired till without reaching a server', async () => {
    assert.deepEqual(await app.invoke('device_status'), {
      ok: true,
      value: { paired: false, server: null, key: null, revoked: null },
    });
    const request = { method: 'GET', path: '/core/menu', class: 'read', headers: [], body: null };
    assert.deepEqual(await app.invoke('net_request', { request }), {
      ok: false,
      error: { kind: 'not_paired', message: 'Касса не привязана' },
    });
    assert.deepEqual(await app.invoke('net_stream_close', { id: 12345 }), { ok: true, value: null });
  });
});
