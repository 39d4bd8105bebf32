// The fake-cloud program for end-to-end tests: started on free ports with a CA file of its own,
// driven through its control port over TLS.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir } from './helpers.js';

export const fakeCloudBinary = path.join(buildDir, 'tests', 'fake_cloud', 'fake-cloud');

export async function startCloud() {
  const dir = mkdtempSync(path.join(tmpdir(), 'till-cloud-'));
  const caFile = path.join(dir, 'ca.pem');
  const child = spawn(fakeCloudBinary, ['--ca-out', caFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  const found = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('fake-cloud did not start')), 10_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const control = /control on (https:\/\/\S+)/.exec(out);
      const serving = /listening on (https:\/\/\S+)/.exec(out);
      if (control && serving) {
        clearTimeout(timer);
        resolve({ control: control[1], url: serving[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`fake-cloud ended with ${code}`)));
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
  return {
    url: found.url,
    caFile,
    control: (route, body = {}) => request('POST', route, body),
    read: (route) => request('GET', route),
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
