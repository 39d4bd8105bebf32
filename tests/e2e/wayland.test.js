// The till on a Wayland desktop (the session Debian 12's GNOME starts by default): a headless
// Wayland compositor of the file's own (weston), in which the till runs as a native Wayland client
// (GDK_BACKEND=wayland), driven through WebKitWebDriver like the X11 files.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startApp, skipReason, waitFor, trayHostTool } from './helpers.js';

const run = promisify(execFile);

const westonMissing = spawnSync('weston', ['--version'], { stdio: 'ignore' }).error
  ? 'weston is not installed (scripts/setup installs it)'
  : null;
const skip = skipReason() ?? westonMissing ?? false;

/** A headless weston with its desktop shell on a socket of its own; answers its socket's path and
 * a stop function. */
async function startCompositor() {
  const runtime = mkdtempSync(path.join(tmpdir(), 'till-wayland-'));
  chmodSync(runtime, 0o700);
  const socket = 'wayland-till';
  const weston = spawn(
    'weston',
    ['--backend=headless-backend.so', '--use-pixman', '--width=1280', '--height=800', `--socket=${socket}`, '--idle-time=0'],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore' },
  );
  const ended = new Promise((resolve) => weston.on('exit', resolve));
  const display = path.join(runtime, socket);
  await waitFor("the compositor's socket", () => existsSync(display), { timeoutMs: 20_000 });
  return {
    display,
    runtime,
    async stop() {
      weston.kill('SIGTERM');
      await ended;
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

describe('on a Wayland desktop', { skip }, () => {
  let compositor;
  let app;
  before(async () => {
    compositor = await startCompositor();
    // No X display at all: the till can only be a Wayland client here.
    app = await startApp({
      env: { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: compositor.display, XDG_RUNTIME_DIR: compositor.runtime, DISPLAY: '' },
    });
    await app.ready();
  });
  after(async () => {
    await app?.stop();
    await compositor?.stop();
  });

  it('opens its window with its page, and makes no older tray icon, which only X11 shows', async () => {
    const state = await waitFor('the window to be shown', async () => {
      const s = await app.state();
      return s.visible ? s : null;
    });
    assert.equal(await app.driver.getTitle(), 'Velmor Касса');
    const text = await app.driver.executeScript('return document.body.innerText');
    assert.match(text, /Velmor — всё кафе в одной системе/);
    assert.deepEqual([state.width, state.height], [1280, 800]);
    await app.screenshot('wayland-window');
    // Without a panel showing StatusNotifier items there is no tray here: a second start is the
    // way back to a closed window.
    const tray = await app.state();
    assert.deepEqual([tray.tray, tray.trayItem, tray.trayIcon, tray.trayIconMade], [false, false, false, false]);
  });

  it('hides on close and a second start shows the window again', async () => {
    await waitFor('the window to be shown', async () => (await app.state()).visible);
    await app.fire('automation_close_window');
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    assert.equal(app.exitCode(), null, 'closing must not end the program');
    assert.equal(await app.secondStart(['--autostart']), 0);
    await waitFor('the window to come back', async () => (await app.state()).visible);
  });

  it('shows its StatusNotifier item in a panel, whose left click brings the window back', async () => {
    const panel = spawn(trayHostTool, ['--hold'], { stdio: ['ignore', 'ignore', 'inherit'] });
    const ended = new Promise((resolve) => panel.on('exit', resolve));
    try {
      await waitFor('the panel to show the item', async () => {
        const s = await app.state();
        return s.trayItem && s.tray;
      }, { timeoutMs: 20_000 });
    } finally {
      panel.kill('SIGTERM');
      await ended;
    }
    await app.fire('automation_close_window');
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    await run(trayHostTool, ['--activate'], { timeout: 20_000 });
    await waitFor('the window to come back', async () => (await app.state()).visible);
    assert.equal(app.exitCode(), null);
  });
});
