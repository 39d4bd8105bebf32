// The development build end to end: `npm run dev` serves the page at http://localhost:1420/ and
// tillora-dev shows it in the real window under the development policy, with the command channel
// open to that page. One server and one till start for the file.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, skipReason, waitFor, buildDir, repoRoot } from './helpers.js';

const devProgram = path.join(buildDir, 'tillora-dev');
const devUrl = 'http://localhost:1420/';
const skip = skipReason() ?? (existsSync(devProgram) ? false : `${devProgram} does not exist`);

describe('the development build', { skip }, () => {
  let server;
  let serverLog = '';
  let app;

  before(async () => {
    // Its own process group, so that the server and the children npm starts end together. The
    // page's address is fixed, so another test run on this machine (another clone's) may be
    // serving it: the server starts once this machine's lock on that port is free, and the page
    // is trusted only after this server said it serves it.
    server = spawn('flock', [path.join(tmpdir(), 'tillora-dev-server-1420.lock'), 'npm', 'run', 'dev'], {
      cwd: path.join(repoRoot, 'web'),
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    for (const stream of [server.stdout, server.stderr]) stream.on('data', (d) => (serverLog += d));
    await waitFor(
      'the development server to answer',
      async () => {
        if (server.exitCode !== null) throw new Error(`the development server ended: ${serverLog}`);
        // The server may colour its output (it does when CI is set): the address is read without.
        return serverLog.replace(/\x1b\[[0-9;]*m/g, '').includes(devUrl) && (await fetch(devUrl)).ok;
      },
      { timeoutMs: 120_000, intervalMs: 200 },
    );
    app = await startApp({ program: devProgram });
  });

  after(async () => {
    await app?.stop();
    if (server && server.exitCode === null) {
      const ended = new Promise((resolve) => server.once('exit', resolve));
      process.kill(-server.pid, 'SIGTERM');
      await ended;
    }
  });

  it("shows the development server's page, whose commands reach the native side", async () => {
    await app.ready();
    assert.equal(await app.driver.executeScript('return location.href'), devUrl);
    // The page boots to its first screen and asks to be shown.
    await waitFor(
      'the pairing screen',
      async () => /Velmor — всё кафе в одной системе/.test(await app.driver.executeScript('return document.body.innerText')),
      { timeoutMs: 30_000 },
    );
    await waitFor('the window to be shown', async () => (await app.state()).visible, { timeoutMs: 15_000 });
    await app.screenshot('development-build');
    // Both halves of the command channel answer this page: the shell's own services and the
    // program's commands.
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
    const config = await app.invoke('config_get');
    assert.equal(config.ok, true, JSON.stringify(config));
  });

  it('runs the page under the development policy', async () => {
    // The development server's inline preamble ran (the production policy would refuse it), and a
    // plain http connection to another host is refused by the development policy's connect-src.
    assert.equal(await app.driver.executeScript('return typeof window.$RefreshReg$'), 'function');
    const violation = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       document.addEventListener('securitypolicyviolation', (e) =>
         done({ directive: e.effectiveDirective, policy: e.originalPolicy }), { once: true });
       fetch('http://example.invalid/').catch(() => {});`,
    );
    assert.equal(violation.directive, 'connect-src');
    assert.ok(violation.policy.startsWith("default-src 'self'; script-src 'self' 'unsafe-inline';"), violation.policy);
    assert.match(violation.policy, / ws:\/\/localhost:\* ws:\/\/127\.0\.0\.1:\*; /);
    assert.equal(violation.policy.length, 400);
  });
});
