// The fake cloud as a separate program for end-to-end tests: started on a free loopback port with
// a CA file of its own, scripted through its control routes over TLS, stopped by its pid.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir } from './helpers.js';

export const fakeCloudBinary =
  process.env.TILL_FAKE_CLOUD_BIN ?? path.join(buildDir, 'tests', 'fake_cloud', 'fake-cloud');

export class FakeCloudProcess {
  static async start() {
    const dir = mkdtempSync(path.join(tmpdir(), 'till-fake-cloud-'));
    const caFile = path.join(dir, 'ca.pem');
    const child = spawn(fakeCloudBinary, ['--port', '0', '--ca-out', caFile], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const baseUrl = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error('the fake cloud did not start')), 10_000);
      child.stdout.on('data', (d) => {
        out += d;
        const m = /listening on (https:\/\/\S+)/.exec(out);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      child.on('exit', (code) => reject(new Error(`the fake cloud ended with ${code}`)));
    });
    return new FakeCloudProcess(child, dir, caFile, baseUrl);
  }

  constructor(child, dir, caFile, baseUrl) {
    this.child = child;
    this.dir = dir;
    this.caFile = caFile;
    this.baseUrl = baseUrl;
    this.ca = readFileSync(caFile);
  }

  request(method, route, body) {
    return new Promise((resolve, reject) => {
      const req = https.request(
        `${this.baseUrl}${route}`,
        { method, ca: this.ca, headers: { 'content-type': 'application/json' } },
        (res) => {
          let text = '';
          res.on('data', (d) => (text += d));
          res.on('end', () => resolve(text ? JSON.parse(text) : null));
        },
      );
      req.on('error', reject);
      if (body !== undefined) req.write(JSON.stringify(body));
      req.end();
    });
  }

  // Scripts answers of one path (see the control route /__fake/script).
  script(answer) {
    return this.request('POST', '/__fake/script', answer);
  }

  // Serves a file's bytes at GET `route` for every call.
  servePhoto(route, bytes, contentType = 'image/jpeg') {
    return this.script({
      method: 'GET',
      path: route,
      status: 200,
      bodyBase64: Buffer.from(bytes).toString('base64'),
      contentType,
      times: 1_000_000,
    });
  }

  log() {
    return this.request('GET', '/__fake/log');
  }

  async stop() {
    if (this.child.exitCode === null) {
      const ended = new Promise((r) => this.child.once('exit', r));
      this.child.kill('SIGTERM');
      await ended;
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
