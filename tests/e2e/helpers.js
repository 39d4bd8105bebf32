// End-to-end helpers: start the real tillora under WebKitWebDriver with fresh XDG folders, call
// commands through window.__till, run scripts in the page, pair and log in, wait for events, take
// screenshots, and read the exit code. Screen-level steps (what a person sees and taps) are in
// screen.js, the fake cloud in cloud.js.
//
// Nothing here is fixed per machine: each start gets its own temporary folder, the driver's address
// comes from TILL_WEBDRIVER_URL and the display from DISPLAY, both set by scripts/with-services,
// which also gives each run its own session bus and keyring. Two files at a time therefore run
// under two scripts/with-services runs (a keyring holds one till's device key).
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import {
  mkdtempSync,
  mkdirSync,
  writeFileSync,
  readFileSync,
  existsSync,
  chmodSync,
  rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { keepEvidenceUnder, stopping, watch } from './evidence.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.TILL_BUILD_DIR ?? path.join(repoRoot, 'build');
export const binary = process.env.TILL_BIN ?? path.join(buildDir, 'tillora');
export const closeWindowTool = path.join(buildDir, 'till_e2e_close_window');
export const iconifyWindowTool = path.join(buildDir, 'till_e2e_iconify_window');
export const trayHostTool = path.join(buildDir, 'till_e2e_tray_host');
export const webdriverUrl = process.env.TILL_WEBDRIVER_URL;
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');
// A failed case keeps its screenshot, log tails and the fake cloud's requests here (evidence.js).
keepEvidenceUnder(path.join(buildDir, 'e2e-failures'));

// Why the end-to-end tests cannot run here, or null when they can.
export function skipReason() {
  if (!webdriverUrl) return 'TILL_WEBDRIVER_URL is not set (run under scripts/with-services --desktop)';
  if (!existsSync(binary)) return `${binary} does not exist`;
  return null;
}

/** Resolves after `ms` ms; only for checking that nothing happens meanwhile, never to wait for a change. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it answers something truthy, which it returns; fails after `timeoutMs` naming `what`. */
export async function waitFor(what, probe, { timeoutMs = 10_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await sleep(intervalMs);
  }
}

// The launcher the driver starts: sets the test's own XDG folders, runs tillora with the driver's
// arguments, passes termination on, and records the exit code.
function writeLauncher(dir, env, program = binary) {
  const launcher = path.join(dir, 'launch.sh');
  const exports = Object.entries(env)
    .map(([k, v]) => `export ${k}='${String(v).replace(/'/g, `'\\''`)}'`)
    .join('\n');
  writeFileSync(
    launcher,
    `#!/bin/sh
${exports}
"${program}" "$@" >>"${dir}/app.log" 2>&1 &
child=$!
echo $child >"${dir}/pid"
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
while :; do
  wait $child
  rc=$?
  kill -0 $child 2>/dev/null || break
done
echo $rc >"${dir}/exit-code"
exit $rc
`,
  );
  chmodSync(launcher, 0o755);
  return launcher;
}

export class App {
  constructor(driver, dir, env) {
    this.driver = driver;
    this.dir = dir;
    this.env = env;
  }

  get dataFolder() {
    return path.join(this.env.XDG_DATA_HOME, 'kz.velmor.revor');
  }

  /** The program's exit code once it ended, else null. */
  exitCode() {
    const f = path.join(this.dir, 'exit-code');
    return existsSync(f) ? Number(readFileSync(f, 'utf8').trim()) : null;
  }

  /** The program's process id once it started, else null. */
  pid() {
    const f = path.join(this.dir, 'pid');
    return existsSync(f) ? Number(readFileSync(f, 'utf8').trim()) : null;
  }

  /** Waits until the program ended; answers its exit code. */
  async waitForExit(timeoutMs = 10_000) {
    await waitFor('the program to end', () => this.exitCode() !== null, { timeoutMs });
    return this.exitCode();
  }

  /** Waits until the page's transport is there, and then each page global named in `hooks`
   * (such as '__tillApp'). */
  async ready(...hooks) {
    await waitFor('window.__till', () => this.driver.executeScript('return typeof window.__till === "object"'), {
      timeoutMs: 30_000,
    });
    for (const hook of hooks) {
      await waitFor(`window.${hook}`, () => this.driver.executeScript('return !!window[arguments[0]]', hook), {
        timeoutMs: 30_000,
      });
    }
  }

  // Runs a command through window.__till; answers {ok, value} or {ok: false, error} exactly as
  // the page received them (carried back as JSON text to keep member order).
  async invoke(command, args = {}) {
    const text = await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__till.invoke(arguments[0], JSON.parse(arguments[1])).then(
         (value) => done(JSON.stringify({ ok: true, value })),
         (error) => done(JSON.stringify({ ok: false, error })));`,
      command,
      JSON.stringify(args),
    );
    return JSON.parse(text);
  }

  // Sends a command without waiting for an answer (app_quit never answers).
  async fire(command, args = {}, { mayEnd = false } = {}) {
    const sent = this.driver.executeScript(
      'window.__till.invoke(arguments[0], JSON.parse(arguments[1])).catch(() => {});',
      command,
      JSON.stringify(args),
    );
    if (!mayEnd) return sent;
    // The program may end before the driver answers.
    return sent.catch(() => {});
  }

  /** The operations of one outbox tab ('unsent' or 'sent') as the native side lists them. */
  async outbox(tab, limit = 200) {
    return ((await this.invoke('outbox_list', { tab, limit })).value ?? []).map((r) => r.op ?? r);
  }

  /** Changes the till's settings to `change(current)` through config_set; answers the new settings. */
  async configure(change) {
    const current = await this.invoke('config_get');
    assert.equal(current.ok, true, JSON.stringify(current));
    const config = change(current.value);
    assert.deepEqual(await this.invoke('config_set', { config }), { ok: true, value: null });
    return config;
  }

  /** Starts the till's stub printer; answers `printer(id, extra)`, a settings entry of a 32-column
   * cp1251 network printer named `id` that prints on it. */
  async stubPrinter() {
    const stub = await this.invoke('stub_start', { port: 0 });
    assert.equal(stub.ok, true, JSON.stringify(stub));
    const { port } = stub.value;
    return (id, extra = {}) => ({ id, name: id, connection: 'network', host: '127.0.0.1', port, codepage: 'cp1251', width: 32, stations: [], ...extra });
  }

  /** The native side's automation state (window visible, tray, size…). */
  async state() {
    const r = await this.invoke('automation_state');
    if (!r.ok) throw new Error(`automation_state failed: ${JSON.stringify(r.error)}`);
    return r.value;
  }

  // Starts recording an event's payloads (as JSON text) in the page.
  async record(event) {
    await this.driver.executeScript(
      `const name = arguments[0];
       window.__e2eEvents = window.__e2eEvents || {};
       window.__e2eEvents[name] = [];
       window.__till.listen(name, (p) => window.__e2eEvents[name].push(JSON.stringify(p)));`,
      event,
    );
  }

  /** The payloads of `event` recorded since record(event). */
  async recorded(event) {
    const list = await this.driver.executeScript(
      'return (window.__e2eEvents && window.__e2eEvents[arguments[0]]) || [];',
      event,
    );
    return list.map((t) => JSON.parse(t));
  }

  /** Waits until `count` payloads of a recorded `event` arrived; answers them. */
  async waitForEvent(event, count = 1, timeoutMs = 5_000) {
    return waitFor(
      `${count} "${event}" event(s)`,
      async () => {
        const got = await this.recorded(event);
        return got.length >= count ? got : null;
      },
      { timeoutMs },
    );
  }

  // Starts recording the arguments of every `command` the page sends through the bridge, which
  // dispatches each call on the window as a "__tillcall" event whose detail is
  // "<id>\n<command>\n<arguments as JSON>".
  async recordCalls(command) {
    await this.driver.executeScript(
      `const name = arguments[0];
       window.__e2eCalls = window.__e2eCalls || {};
       if (!window.__e2eCalls[name]) {
         window.__e2eCalls[name] = [];
         window.addEventListener('__tillcall', (e) => {
           const [, cmd, ...rest] = String(e.detail).split('\\n');
           if (cmd === name) window.__e2eCalls[name].push({ at: Date.now(), args: rest.join('\\n') });
         }, true);
       }
       window.__e2eCalls[name].length = 0;`,
      command,
    );
  }

  /** The calls of `command` recorded since recordCalls(command): {at (ms), args}. */
  async calls(command) {
    const list = await this.driver.executeScript('return (window.__e2eCalls && window.__e2eCalls[arguments[0]]) || [];', command);
    return list.map((c) => ({ at: c.at, args: JSON.parse(c.args) }));
  }

  /** Saves a screenshot of the window as build/e2e-screenshots/`name`.png; answers its path. */
  async screenshot(name) {
    mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${name}.png`);
    writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
    return file;
  }

  /** The text of the till's log file, or null before it exists. */
  readLog() {
    const f = path.join(this.dataFolder, 'logs', 'till.log');
    return existsSync(f) ? readFileSync(f, 'utf8') : null;
  }

  // A second start of the program in the same session; answers its exit code.
  secondStart(args = []) {
    return new Promise((resolve, reject) => {
      const p = spawn(binary, args, { env: { ...process.env, ...this.env }, stdio: 'ignore' });
      const timer = setTimeout(() => {
        p.kill('SIGKILL');
        reject(new Error('the second start did not end'));
      }, 15_000);
      p.on('exit', (code) => {
        clearTimeout(timer);
        resolve(code);
      });
    });
  }

  // Ends the session and makes sure the program is gone before the next test starts; with
  // keepFolders the data stays for a next start (startApp({ reuse })).
  async stop({ keepFolders = false } = {}) {
    await stopping(this);
    try {
      await this.driver.quit();
    } catch {
      // the program may already have ended
    }
    try {
      await this.waitForExit(10_000);
    } catch {
      const pid = this.pid();
      if (pid) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
    // The test's folders go with it (TILL_E2E_KEEP=1 keeps them for a look).
    // The web process may still be writing its shader cache after the program ended: retry the
    // removal, and leave the temporary folder behind rather than fail the test over it.
    if (!process.env.TILL_E2E_KEEP && !keepFolders) {
      try {
        rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // a temporary folder left behind
      }
    }
  }
}

/** The text of the one QR code in the image `file` (zbarimg), or null when none decodes. */
export function decodeQr(file) {
  const r = spawnSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' });
  if (r.error) throw new Error(`zbarimg could not run: ${r.error.message} (scripts/setup installs zbar-tools)`);
  return r.status === 0 ? r.stdout.replace(/\n$/, '') : null;
}

/** Deletes the till's entries (current and former service) from the test session's keyring. */
export function forgetDeviceKeys() {
  for (const service of ['kz.velmor.revor', 'kz.plenix.desktop']) {
    spawnSync('secret-tool', ['clear', 'service', service], { stdio: 'ignore' });
  }
}

/** Starts the till with fresh folders, or with those of `reuse` (an App stopped with keepFolders);
 * with `cloud` it trusts that fake cloud's CA; `program` is another executable of the till (the
 * development build). */
export async function startApp({ env = {}, args = [], reuse = null, cloud = null, program = binary } = {}) {
  const dir = reuse ? reuse.dir : mkdtempSync(path.join(tmpdir(), 'till-e2e-'));
  // The device key lives in the session's keyring, not in the data folder: a fresh till starts
  // with none, whatever an earlier test paired.
  if (!reuse) forgetDeviceKeys();
  if (reuse) for (const f of ['exit-code', 'pid']) rmSync(path.join(dir, f), { force: true });
  const folders = {
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
  };
  for (const f of Object.values(folders)) mkdirSync(f, { recursive: true });
  const allEnv = { ...folders, ...(cloud ? { TILL_EXTRA_CA_FILE: cloud.caFile } : {}), ...env };
  const caps = new Capabilities();
  caps.set('webkitgtk:browserOptions', {
    binary: writeLauncher(dir, allEnv, program),
    args: ['--automation', ...args],
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(webdriverUrl)), caps);
  const app = new App(driver, dir, allEnv);
  watch('till', app);
  return app;
}

// Page globals a test script may name.
export const PAGE_APP = 'window.__tillApp && window.__tillApp.get()';
export const PAGE_SERVICES = 'window.__tillServices';
export const PAGE_SHIFT = 'window.__tillShift && window.__tillShift.get()';
export const PAGE_DOCS = 'window.__tillDocs';
export const PAGE_MENU = 'window.__tillMenu';

/** A runner of async scripts in the window of `getApp()`: `run(script, ...args)` runs `script` (a
 * function body) with `args` and the page globals named in `globals` (name → expression) and
 * answers {ok: true, v} or {ok: false, name, code, e}; `run.value(script, ...args)` answers v or
 * throws e. */
export function pageRunner(getApp, globals = { app: PAGE_APP }) {
  const names = Object.keys(globals).join(', ');
  const values = Object.values(globals).join(', ');
  const run = (script, ...args) =>
    getApp()
      .driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const args = JSON.parse(arguments[0]);
         (async (${names}) => { ${script} })(${values}).then(
           (v) => done(JSON.stringify({ ok: true, v: v === undefined ? null : v })),
           (e) => done(JSON.stringify({ ok: false, name: e && e.name, code: e && e.code, e: String((e && e.message) || e) })));`,
        JSON.stringify(args),
      )
      .then((t) => JSON.parse(t));
  run.value = async (script, ...args) => {
    const r = await run(script, ...args);
    if (!r.ok) throw new Error(`${r.name ?? 'Error'}: ${r.e}`);
    return r.v;
  };
  return run;
}

/** Waits until the page's connection is in `mode` ('online' or 'offline'), with nothing left to
 * send when `settled`. `inPage` is a `pageRunner` whose globals include `app`. */
export const connectionIs = (inPage, mode, { settled = false, timeoutMs = 30_000 } = {}) =>
  waitFor(
    `the till ${mode}${settled ? ' with nothing to send' : ''}`,
    async () => {
      const c = (await inPage('return app.getConnection();')).v;
      return c?.mode === mode && (!settled || c.pending === 0);
    },
    { timeoutMs },
  );

/** Takes the fake cloud's serving port down; answers once the till found the server gone.
 * `inPage` is a `pageRunner` whose globals include `app`. */
export async function serverDown(cloud, inPage) {
  await cloud.control('/__fake/port-down');
  await inPage('await app.syncNow();');
  await connectionIs(inPage, 'offline');
}

/** Brings the fake cloud's serving port up (it may be up already); answers once the till is
 * online with nothing left to send. `inPage` is a `pageRunner` whose globals include `app`. */
export async function serverUp(cloud, app, inPage, { timeoutMs = 60_000 } = {}) {
  await cloud.control('/__fake/port-up');
  await inPage('await app.syncNow();');
  await app.invoke('sync_wake');
  await connectionIs(inPage, 'online', { settled: true, timeoutMs });
}

/** One till for the cases of a file, replaced after a failed case so that the failure stays with
 * that case: `start()` makes the till (and its cloud) before the first case and again before a
 * case that follows a failed one, and `ready()` brings the till to the state every case starts
 * from. The till ends after the last case and before each new start: `parts()` answers what
 * `start()` made (such as `[app, cloud]`, in the order they stop; null for one not made), and each
 * part is stopped once. Registers the file's before, beforeEach, afterEach and after hooks. */
export function sharedTill({ start, parts, ready = async () => {} }) {
  const stopped = new WeakSet();
  const end = async () => {
    for (const part of parts()) {
      if (!part || stopped.has(part)) continue;
      stopped.add(part);
      await part.stop();
    }
  };
  let broken = false;
  before(start);
  beforeEach(async () => {
    if (broken) {
      broken = false;
      await end();
      await start();
    }
    await ready();
  });
  afterEach((t) => {
    if (t.passed === false) broken = true;
  });
  after(end);
}

/** An operation for the outbox, signed by a made-up member m1: a 'note' of the entity
 * `order-${name}` with the ids `${name}-op-1` and `${name}-key-1`, unless `fields` say otherwise. */
export const outboxOp = (name, fields = {}) => ({
  opId: `${name}-op-1`,
  idempotencyKey: `${name}-key-1`,
  kind: 'note',
  v: 1,
  entityKeys: [`order-${name}`],
  payload: { note: 1 },
  actor: { membershipId: 'm1', passId: 'p1', proof: 'sig' },
  createdAt: Date.now(),
  ...fields,
});

/** Pairs the native side of a fresh till with the fake cloud by a pairing `code` the cloud issues. */
export async function pairDevice(app, cloud, code) {
  await cloud.control('/__fake/pairing-code', { code, mode: 'rotating' });
  const paired = await app.invoke('device_pair', { server: cloud.url, code });
  assert.equal(paired.ok, true, JSON.stringify(paired));
  return paired.value;
}

/** Pairs a fresh till with the fake cloud by `code` through the page (answering the autostart
 * offer) and, with `membershipId`, logs that member in online with `pin`. `inPage` is a
 * `pageRunner` whose globals include `app`. */
export async function pairAndLogin(app, cloud, { code, membershipId = null, pin = null, inPage }) {
  await pairDevice(app, cloud, code);
  assert.equal((await inPage('await app.completePairing(args[0]);', cloud.url)).ok, true);
  await waitFor('the staff phase', async () => ['autostart', 'staff'].includes((await inPage('return app.phase;')).v));
  await inPage('if (app.phase === "autostart") await app.finishAutostartOffer();');
  if (membershipId === null) return;
  const login = await inPage('await app.loginOnline(args[0], args[1]);', membershipId, pin);
  assert.equal(login.ok, true, JSON.stringify(login));
}

/** Ends the staff session and logs `member` ({membershipId, pin}) in online; answers once the
 * main shell is there. `inPage` is a `pageRunner` whose globals include `app`. */
export async function switchMember(inPage, member) {
  await inPage('app.endSession();');
  await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff');
  const login = await inPage('await app.loginOnline(args[0], args[1]);', member.membershipId, member.pin);
  assert.equal(login.ok, true, JSON.stringify(login));
  await waitFor('the main phase', async () => (await inPage('return app.phase;')).v === 'main');
}

/** Logs `member` in once online, so that the till keeps that member's sealed offline pass (a
 * colleague who approves without the server), and ends the session again. */
export async function sealPassOf(app, inPage, member) {
  const login = await inPage('await app.loginOnline(args[0], args[1]);', member.membershipId, member.pin);
  assert.equal(login.ok, true, JSON.stringify(login));
  await waitFor(`the sealed pass of ${member.membershipId}`, async () =>
    ((await app.invoke('pass_list')).value ?? []).some((p) => p.membershipId === member.membershipId),
  );
  await inPage('app.endSession();');
  await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff');
}

/** Makes the till's stub printer its one printer and the receipt printer, in the settings and in
 * the page's copy of them. */
export async function stubReceiptPrinter(app, inPage) {
  const printer = await app.stubPrinter();
  const config = await app.configure((c) => ({ ...c, printers: [printer('receipt')], receipts: { ...c.receipts, printerId: 'receipt' } }));
  await inPage('await app.updateConfig(() => args[0]);', config);
}
