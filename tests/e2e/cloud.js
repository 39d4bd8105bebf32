// The fake-cloud program for end-to-end tests: started on free ports with a CA file of its own in a
// temporary folder of this start (so that several runs on one machine never meet), driven through
// its control port over TLS, which stays up while a test takes the serving port down.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir } from './helpers.js';
import { stopping, watch } from './evidence.js';

export const fakeCloudBinary =
  process.env.TILL_FAKE_CLOUD_BIN ?? path.join(buildDir, 'tests', 'fake_cloud', 'fake-cloud');

/** The first value of header `name` (lower case) of a request from the fake's log. */
export const header = (request, name) => request.headers.find(([n]) => n === name)?.[1];

/** Starts the fake cloud; answers its serving `url`, its `caFile` and the helpers below. */
export async function startCloud() {
  const dir = mkdtempSync(path.join(tmpdir(), 'till-cloud-'));
  const caFile = path.join(dir, 'ca.pem');
  const child = spawn(fakeCloudBinary, ['--port', '0', '--ca-out', caFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  const found = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('fake-cloud did not start')), 30_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const control = /control on (https:\/\/\S+)/.exec(out);
      const serving = /listening on (https:\/\/\S+)/.exec(out);
      if (control && serving) {
        clearTimeout(timer);
        resolve({ control: control[1], url: serving[1] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`fake-cloud ended with ${code}`));
    });
  }).catch((e) => {
    child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
    throw e;
  });
  const ca = readFileSync(caFile);
  const request = (method, route, body) =>
    new Promise((resolve, reject) => {
      const u = new URL(route, found.control);
      const req = https.request(
        u,
        { method, ca, headers: { 'content-type': 'application/json' } },
        (res) => {
          let text = '';
          res.on('data', (c) => (text += c));
          res.on('end', () => resolve(text === '' ? null : JSON.parse(text)));
        },
      );
      req.on('error', reject);
      if (body !== undefined) req.write(JSON.stringify(body));
      req.end();
    });
  const cloud = {
    url: found.url,
    caFile,
    /** POSTs `body` to a control route (`/__fake/...`); answers its JSON. */
    control: (route, body = {}) => request('POST', route, body),
    /** GETs a control route; answers its JSON. */
    read: (route) => request('GET', route),
    /** Scripts the answers of one path (method, path, status, body or bodyBase64, times). */
    script: (answer) => request('POST', '/__fake/script', answer),
    /** Serves `bytes` at GET `route` on every call. */
    serve: (route, bytes, contentType = 'image/jpeg') =>
      cloud.script({ method: 'GET', path: route, status: 200, bodyBase64: Buffer.from(bytes).toString('base64'), contentType, times: 1_000_000 }),
    /** The logged requests to `path`, of `method` when given, oldest first. */
    requests: async (route, method = null) =>
      (await request('GET', '/__fake/log')).filter((r) => r.path === route && (method === null || r.method === method)),
    /** GETs a full address the fake serves, as a phone opening it would (no device key);
     * answers {status, body}. */
    open: (address) =>
      new Promise((resolve, reject) => {
        const req = https.request(new URL(address), { method: 'GET', ca }, (res) => {
          let text = '';
          res.on('data', (c) => (text += c));
          res.on('end', () => resolve({ status: res.statusCode, body: text === '' ? null : JSON.parse(text) }));
        });
        req.on('error', reject);
        req.end();
      }),
    /** The server's copy of the order `id` (undefined when it has none). */
    order: async (id) => (await request('GET', '/__fake/orders')).find((o) => o.id === id),
    async stop() {
      await stopping(cloud);
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  watch('cloud', cloud);
  return cloud;
}
