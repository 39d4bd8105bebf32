import { describe, expect, it } from 'vitest';
import vectors from '../../../testdata/offline_pass_vectors.json';
import { BrowserFallback, type NetAnswer } from './fallback';
import { isAppError } from './errors';
import { nativeTransport } from './transport';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

const V = vectors.attendanceCode;

// A fallback paired with a server whose answers come from `answer(path)`.
async function paired(answer: (method: string, path: string) => { status: number; body: string }) {
  const fetchImpl = (async (url: string, init?: RequestInit) => {
    if (url.endsWith('/device/pair')) return new Response(JSON.stringify({ token: 'dvk_t' }), { status: 200 });
    const path = url.replace('https://cloud.test', '');
    const a = answer(String(init?.method ?? 'GET'), path);
    return new Response(a.body, { status: a.status });
  }) as typeof fetch;
  const f = new BrowserFallback(fetchImpl);
  await f.call('device_pair', { server: 'https://cloud.test', code: '1' });
  return f;
}

const device = (fields: Record<string, unknown> = {}) =>
  JSON.stringify({ publicId: V.publicId, secretVersion: 3, pageBase: 'https://a.test/p', stepSeconds: 30, serverTime: 'x', secret: V.secretHex, ...fields });

const get = (f: BrowserFallback, path = '/attendance/device', method = 'GET') =>
  f.call('net_request', { request: { method, path, headers: {} } }) as Promise<NetAnswer>;

describe('browser fallback: the attendance key', () => {
  it('computes the shared vectors from a key taken out of the device answer', async () => {
    const f = await paired(() => ({ status: 200, body: device({ secret: V.secretHex.toUpperCase() }) }));
    const a = await get(f);
    expect(JSON.parse(a.body)).not.toHaveProperty('secret');
    expect(a.body).not.toContain(V.secretHex);
    expect(await f.call('attendance_secret_info')).toEqual({ publicId: V.publicId, version: 3 });
    // Steps a page number holds exactly; larger ones are the native side's alone.
    for (const c of V.cases.filter((c) => Number.isSafeInteger(c.step))) {
      expect(await f.call('attendance_code', { step: c.step })).toBe(c.code);
    }
  });

  it.each([
    ['200 with a query', 'GET', '/attendance/device?x=1', 200, true],
    ['203', 'GET', '/attendance/device', 203, true],
    ['404', 'GET', '/attendance/device', 404, false],
    ['500', 'GET', '/attendance/device', 500, false],
    ['another path', 'GET', '/attendance/devices', 200, false],
    ['a POST', 'POST', '/attendance/device', 200, false],
  ])('%s: takes the key %s', async (_name, method, path, status, takes) => {
    const f = await paired(() => ({ status, body: device() }));
    const a = await get(f, path as string, method as string);
    expect(a.body.includes(V.secretHex)).toBe(!takes);
    expect(await f.call('attendance_secret_info')).toEqual(takes ? { publicId: V.publicId, version: 3 } : null);
  });

  it('keeps the held key when an answer carries none, and takes no key that is not a text', async () => {
    let body = device();
    const f = await paired(() => ({ status: 200, body }));
    await get(f);
    for (const next of [device({ secret: undefined, secretVersion: 4 }), device({ secret: 42, secretVersion: 5 })]) {
      body = next;
      const a = await get(f);
      expect(JSON.parse(a.body)).not.toHaveProperty('secret');
      expect(await f.call('attendance_secret_info')).toEqual({ publicId: V.publicId, version: 3 });
      expect(await f.call('attendance_code', { step: 0 })).toBe(V.cases[0]!.code);
    }
  });

  it.each([
    ['a short key', { secret: 'abcd' }, 'Ключ отметок неверного вида'],
    ['a public id in capitals', { publicId: 'K7X2M9Q4P1' }, 'Номер кассы для отметок неверного вида'],
  ])('refuses %s as the native proxy does', async (_name, fields, text) => {
    const f = await paired(() => ({ status: 200, body: device(fields) }));
    const failure = await get(f).then(
      () => null,
      (e: unknown) => e,
    );
    expect(isAppError(failure) && failure).toEqual({ kind: 'other', message: text });
    expect(await f.call('attendance_secret_info')).toBeNull();
  });

  it('hands a body that is not a JSON object on unchanged', async () => {
    for (const body of ['<html>', '[1,2]']) {
      const f = await paired(() => ({ status: 200, body }));
      expect((await get(f)).body).toBe(body);
      expect(await f.call('attendance_secret_info')).toBeNull();
    }
  });

  it.each(['attendance_secret_clear', 'device_forget', 'device_pair'])('forgets the key on %s', async (command) => {
    const f = await paired(() => ({ status: 200, body: device() }));
    await get(f);
    await f.call(command, { server: 'https://cloud.test', code: '2' });
    expect(await f.call('attendance_secret_info')).toBeNull();
    expect(await f.call('attendance_code', { step: 1 })).toBeNull();
  });

  it.each([-1, 1.5, '7'])('refuses the step %s', async (step) => {
    const f = await paired(() => ({ status: 200, body: device() }));
    await get(f);
    await expect(f.call('attendance_code', { step })).rejects.toThrow();
  });
});

// A small HTTP server on this machine that pairs any code and records the headers of each request.
async function recordingServer() {
  const seen: { method: string; url: string; headers: Record<string, string | string[] | undefined>; body: string }[] = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c: Buffer) => (body += c.toString('utf8')));
    req.on('end', () => {
      seen.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
      res.setHeader('content-type', 'application/json');
      res.setHeader('etag', '"e1"');
      res.end(req.url === '/device/pair' ? JSON.stringify({ token: 'dvk_real', deviceId: 'd1' }) : '{"ok":true}');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, seen, close: () => new Promise((r) => server.close(r)) };
}

describe('browser fallback: requests to the paired server', () => {
  it('sends the page header pairs by name with the device authorization', async () => {
    const srv = await recordingServer();
    try {
      const f = new BrowserFallback();
      await f.call('device_pair', { server: srv.url, code: '123456' });
      // The page's own transport, as the client uses it outside the app.
      const send = nativeTransport((request) => f.call('net_request', { request }));
      const res = await send({
        method: 'POST',
        path: '/core/orders?locationId=l1',
        headers: {
          accept: 'application/json',
          'content-type': 'application/json',
          'idempotency-key': 'till:k1',
          'x-staff-session': 'sess-1',
          authorization: 'Bearer from-page',
        },
        body: '{"a":1}',
        class: 'write',
        signal: new AbortController().signal,
      });
      expect(res.status).toBe(200);
      expect(res.headers.get('etag')).toBe('"e1"');
      const got = srv.seen.at(-1)!;
      expect(got).toMatchObject({ method: 'POST', url: '/core/orders?locationId=l1', body: '{"a":1}' });
      expect(got.headers).toMatchObject({
        accept: 'application/json',
        'content-type': 'application/json',
        'idempotency-key': 'till:k1',
        'x-staff-session': 'sess-1',
        authorization: 'Bearer dvk_real',
      });
      expect(got.headers).not.toHaveProperty('0');
      expect(got.headers).not.toHaveProperty('1');
    } finally {
      await srv.close();
    }
  });
});
