// The desktop shell end to end: the real window under Xvfb, driven through WebKitWebDriver.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  startApp,
  skipReason,
  waitFor,
  sleep,
  closeWindowTool,
  trayHostTool,
} from './helpers.js';
import { screenOf } from './screen.js';

const run = promisify(execFile);

const skip = skipReason() ?? false;

describe('window', { skip }, () => {
  let app;
  before(async () => {
    // The safety net that shows a silent window is set far off, so that on a busy machine the
    // first case still sees the page ask to be shown, however long its first paint takes.
    app = await startApp({ env: { TILL_AUTOMATION_LATE_SHOW_MS: '120000' } });
  });
  after(async () => {
    await app?.stop();
  });

  it('appears within 5 s because the page asks to be shown', async () => {
    const started = Date.now();
    await app.ready();
    const state = await waitFor('the window to be shown', async () => {
      const s = await app.state();
      return s.visible ? s : null;
    });
    // The page asked to be shown before the 5 s safety net fired: windowShown is set and the log
    // has no late-show line. (Wall time is reported only: the machine may be busy.)
    console.log(`# window shown ${Date.now() - started} ms after the session started`);
    assert.equal(state.windowShown, true);
    const log = app.readLog();
    assert.match(log ?? '', /start.*Velmor Касса 1\.0\.0/);
    assert.doesNotMatch(log ?? '', /did not ask to be shown/);
    assert.equal(state.width, 1280);
    assert.equal(state.height, 800);
    assert.equal(await app.driver.getTitle(), 'Velmor Касса');
    const shot = await app.screenshot('window');
    assert.ok(existsSync(shot));
    const text = await app.driver.executeScript('return document.body.innerText');
    assert.match(text, /Velmor — всё кафе в одной системе/);
  });

  it('hides on close, stays running, and a second start shows it again', async () => {
    await app.ready();
    await waitFor('the window to be shown', async () => (await app.state()).visible);
    execFileSync(closeWindowTool, ['Velmor Касса']);
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    assert.equal(app.exitCode(), null, 'closing must not end the program');
    assert.equal(await app.secondStart(['--autostart']), 0);
    await waitFor('the window to come back', async () => (await app.state()).visible);
  });
});

describe('late show', { skip }, () => {
  let app;
  before(async () => {
    // A page that never asks to be shown: a missing document of the app origin.
    app = await startApp({ env: { TILL_AUTOMATION_START_PATH: '/missing.html' } });
  });
  after(async () => {
    await app?.stop();
  });

  it('shows a silent page after 5 s', async () => {
    const started = Date.now();
    await app.ready();
    assert.equal((await app.state()).visible, false);
    const state = await waitFor(
      'the late show',
      async () => {
        const s = await app.state();
        return s.visible ? s : null;
      },
      { timeoutMs: 30_000 },
    );
    assert.ok(Date.now() - started >= 4500, `shown after ${Date.now() - started} ms`);
    assert.equal(state.windowShown, false);
    const log = app.readLog();
    assert.notEqual(log, null, 'the log file exists');
    const lines = log.split('\n').filter((l) => l.includes('the window did not ask to be shown'));
    assert.equal(lines.length, 1);
    assert.match(lines[0], /WARN/);
    assert.match(lines[0], /start/);
    const status = await app.driver.executeScript(
      'return fetch("/missing.html").then((r) => r.status)',
    );
    assert.equal(status, 404);
  });
});

describe('commands and events', { skip }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.ready();
  });
  after(async () => {
    await app?.stop();
  });

  it('round-trips answers with member order kept', async () => {
    const value = { zeta: 1, alpha: [1, 'два', null, { y: true, b: -0.5 }], mid: { z: 1, a: 2 } };
    const r = await app.invoke('automation_echo', { value });
    assert.deepEqual(r, { ok: true, value });
    assert.equal(JSON.stringify(r.value), JSON.stringify(value));
    assert.deepEqual(await app.invoke('window_fullscreen_default'), { ok: true, value: true });
    const info = await app.invoke('system_info');
    assert.equal(info.ok, true);
    assert.deepEqual(Object.keys(info.value), ['webview', 'webviewVersion', 'os', 'osVersion', 'cores', 'memoryMb']);
  });

  it('rejects with the failure value exactly as written', async () => {
    const cases = [
      ['automation_echo', { fail: 'Местная база не открылась' }, 'Местная база не открылась'],
      ['automation_echo', { fail: { kind: 'tls', message: 'сертификат' } }, { kind: 'tls', message: 'сертификат' }],
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['plugin:window|set_title', { title: 'x' }, 'Command plugin:window|set_title not allowed by ACL'],
    ];
    for (const [command, args, error] of cases) {
      const r = await app.invoke(command, args);
      assert.deepEqual(r, { ok: false, error }, command);
      if (typeof error === 'object') assert.equal(JSON.stringify(r.error), JSON.stringify(error));
    }
  });

  it('answers the window readers the page may call and explains what the desktop lacks', async () => {
    assert.deepEqual(await app.invoke('plugin:window|is_maximized'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:window|title'), { ok: true, value: 'Velmor Касса' });
    assert.deepEqual(await app.invoke('plugin:app|register_listener', { event: 'back-button' }), {
      ok: false,
      error: 'Command plugin:app|register_listener has no meaning on this desktop',
    });
  });

  it('keeps the images and menus the page makes until it closes them', async () => {
    // A 1x1 PNG of the colour 10, 20, 30.
    const png = [
      137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 144,
      119, 83, 222, 0, 0, 0, 12, 73, 68, 65, 84, 120, 156, 99, 224, 18, 145, 3, 0, 0, 104, 0, 61, 84, 8, 163, 247,
      0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130,
    ];
    const image = await app.invoke('plugin:image|from_bytes', { bytes: png });
    assert.equal(image.ok, true, JSON.stringify(image));
    assert.deepEqual(await app.invoke('plugin:image|rgba', { rid: image.value }), { ok: true, value: [10, 20, 30, 255] });

    const item = await app.invoke('plugin:menu|new', { kind: 'Icon', options: { id: 'pay', text: 'Оплата', icon: image.value } });
    const menu = await app.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [[item.value[0], 'Icon']] } });
    assert.deepEqual(await app.invoke('plugin:menu|items', { rid: menu.value[0], kind: 'Menu' }), {
      ok: true,
      value: [[item.value[0], 'Icon', 'pay']],
    });
    assert.deepEqual(await app.invoke('plugin:menu|set_as_window_menu', { rid: menu.value[0], kind: 'Menu' }), {
      ok: false,
      error: 'Command plugin:menu|set_as_window_menu has no meaning on this desktop',
    });
    for (const rid of [item.value[0], menu.value[0], image.value]) {
      assert.deepEqual(await app.invoke('plugin:resources|close', { rid }), { ok: true, value: null });
    }
    assert.deepEqual(await app.invoke('plugin:resources|close', { rid: image.value }), {
      ok: false,
      error: `there is no resource with id ${image.value}`,
    });
  });

  it('carries raw bodies with their key header', async () => {
    const text = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__till.invokeRaw('automation_raw_echo', { 'x-photo-key': 'menu/1' }, new Uint8Array(70000))
        .then((v) => done(JSON.stringify({ ok: true, v })), (e) => done(JSON.stringify({ ok: false, e })));`);
    assert.deepEqual(JSON.parse(text), { ok: true, v: { key: 'menu/1', bytes: 70000 } });
  });

  it('switches start at login through the shell commands', async () => {
    const entry = path.join(app.env.XDG_CONFIG_HOME, 'autostart', 'kz.velmor.revor.desktop');
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:autostart|enable'), { ok: true, value: null });
    assert.match(readFileSync(entry, 'utf8'), /^Exec=.*tillora" --autostart$/m);
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });
    assert.deepEqual(await app.invoke('plugin:autostart|disable'), { ok: true, value: null });
    assert.equal(existsSync(entry), false);
  });

  it('delivers events to the page in order', async () => {
    await app.record('sync:state');
    for (let i = 0; i < 5; i++) {
      await app.fire('automation_emit', { event: 'sync:state', payload: { n: i, b: 'x', a: null } });
    }
    const got = await app.waitForEvent('sync:state', 5);
    assert.deepEqual(got.map((p) => p.n), [0, 1, 2, 3, 4]);
    assert.equal(JSON.stringify(got[0]), '{"n":0,"b":"x","a":null}');
  });

  it('delivers channel messages in order', async () => {
    const text = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const got = [];
      const ref = window.__till.channel((m) => { got.push(m); if (got.length === 3) done(JSON.stringify({ ref, got })); });
      window.__till.invoke('automation_channel', { channel: ref, messages: [{ i: 0 }, 'one', [2]] });`);
    const { ref, got } = JSON.parse(text);
    assert.match(ref, /^__CHANNEL__:\d+$/);
    assert.deepEqual(got, [{ i: 0 }, 'one', [2]]);
  });

  it('blocks inline script under the content security policy', async () => {
    const text = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = null;
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.effectiveDirective; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.appendChild(d);
      setTimeout(() => done(JSON.stringify({ ran: window.__inlineRan === true, violation,
        styled: d.getBoundingClientRect().width })), 200);`);
    const r = JSON.parse(text);
    assert.equal(r.ran, false);
    assert.match(String(r.violation), /^script-src/);
    assert.equal(r.styled, 123, 'inline styles stay allowed');
  });

  it('refuses commands from a page of another origin', async () => {
    await app.driver.get('data:text/html,<title>other</title><p>other page</p>');
    await waitFor('the other page', async () => (await app.driver.getTitle()) === 'other');
    const text = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const direct = typeof window.__till;
      const handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.till);
      window.addEventListener('__tillreply', (e) => {
        const d = String(e.detail);
        if (d.startsWith('7\\n')) done(JSON.stringify({ direct, handler, reply: d.slice(2) }));
      });
      window.dispatchEvent(new CustomEvent('__tillcall', { detail: '7\\nwindow_fullscreen_default\\n{}' }));
      setTimeout(() => done(JSON.stringify({ direct, handler, reply: null })), 2000);`);
    const r = JSON.parse(text);
    assert.equal(r.direct, 'undefined');
    assert.equal(r.handler, 'undefined');
    assert.notEqual(r.reply, null, 'the refusal must be answered');
    assert.deepEqual(JSON.parse(r.reply), {
      ok: false,
      error: 'Command window_fullscreen_default not found',
    });
  });
});

describe('page menus', { skip }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.ready();
    // A menu pops up over the shown window only.
    await waitFor('the window to be shown', async () => (await app.state()).visible);
  });
  after(async () => {
    await app?.stop();
  });

  it('shows a menu of every kind of item over the page and keeps answering', async () => {
    const make = async (kind, options) => (await app.invoke('plugin:menu|new', { kind, options })).value[0];
    const icon = (await app.invoke('plugin:image|new', { rgba: [200, 0, 0, 255], width: 1, height: 1 })).value;
    const items = [
      [await make('MenuItem', { id: 'open', text: 'Открыть', accelerator: 'Ctrl+Shift+O' }), 'MenuItem'],
      [await make('Check', { id: 'late', text: 'Поздно', checked: true }), 'Check'],
      [await make('Icon', { id: 'pay', text: 'Оплата', icon }), 'Icon'],
      [await make('Predefined', { item: 'Separator' }), 'Predefined'],
      [await make('Predefined', { item: 'Copy' }), 'Predefined'],
      [await make('Submenu', { text: 'Ещё', items: [[await make('MenuItem', { text: 'Тише' }), 'MenuItem']] }), 'Submenu'],
    ];
    const menu = await make('Menu', { items });
    assert.deepEqual(await app.invoke('plugin:menu|popup', { rid: menu, kind: 'Menu', at: { Logical: { x: 40, y: 60 } } }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke('plugin:window|is_maximized'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:menu|popup', { rid: menu, kind: 'Menu' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:menu|is_checked', { rid: items[1][0] }), { ok: true, value: true });
    // GTK took every item as built: no complaint in the program's output.
    assert.doesNotMatch(readFileSync(path.join(app.dir, 'app.log'), 'utf8'), /Gtk-(CRITICAL|WARNING)|GdkPixbuf-CRITICAL/);
  });
});

describe('quit', { skip }, () => {
  it('app_quit ends the program with exit code 0, even with the window hidden', async () => {
    const app = await startApp();
    try {
      await app.ready();
      await waitFor('the window to be shown', async () => (await app.state()).visible);
      execFileSync(closeWindowTool, ['Velmor Касса']);
      await waitFor('the window to hide', async () => !(await app.state()).visible);
      await app.fire('app_quit', {}, { mayEnd: true });
      assert.equal(await app.waitForExit(10_000), 0);
    } finally {
      await app.stop();
    }
  });
});

describe('tray', { skip }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.ready();
    await waitFor('the window to be shown', async () => (await app.state()).visible);
  });
  after(async () => {
    await app?.stop();
  });

  it('has no tray host under Xvfb and keeps running, with the older tray icon up', async () => {
    const state = await waitFor('the older tray icon to come up', async () => {
      const s = await app.state();
      return s.trayIcon ? s : null;
    });
    assert.equal(state.tray, false);
    assert.equal(state.trayItem, false);
    assert.equal(app.exitCode(), null);
  });

  it('moves to a panel that shows StatusNotifier items and back when the panel ends', async () => {
    const panel = spawn(trayHostTool, ['--hold'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ended = new Promise((resolve) => panel.on('exit', resolve));
    try {
      let out = '';
      panel.stdout.on('data', (d) => (out += d));
      await waitFor('the item to register with the panel', async () => out.includes('registered'), {
        timeoutMs: 20_000,
      });
      await waitFor('the panel to show the item instead of the older icon', async () => {
        const s = await app.state();
        return s.trayItem && s.tray && !s.trayIcon;
      });
    } finally {
      panel.kill('SIGTERM');
      await ended;
    }
    await waitFor('the older icon to be back', async () => {
      const s = await app.state();
      return !s.trayItem && !s.tray && s.trayIcon;
    });
    assert.equal(app.exitCode(), null);
  });

  it('a left click on the icon brings the hidden window back', async () => {
    execFileSync(closeWindowTool, ['Velmor Касса']);
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    await run(trayHostTool, ['--activate'], { timeout: 20_000 });
    await waitFor('the window to come back', async () => (await app.state()).visible);
    assert.equal(app.exitCode(), null);
  });

  it('a middle click on the icon leaves the hidden window hidden', async () => {
    execFileSync(closeWindowTool, ['Velmor Касса']);
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    // The item has answered the click when the host ends; a window it showed would be up by the
    // time the page answers the state request that follows.
    await run(trayHostTool, ['--secondary'], { timeout: 20_000 });
    assert.equal((await app.state()).visible, false);
    await run(trayHostTool, ['Открыть кассу'], { timeout: 20_000 });
    await waitFor('the window to come back', async () => (await app.state()).visible);
  });

  it('"Открыть кассу" brings the hidden window back', async () => {
    execFileSync(closeWindowTool, ['Velmor Касса']);
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    const { stdout } = await run(trayHostTool, ['Открыть кассу'], { timeout: 20_000 });
    await waitFor('the window to come back', async () => (await app.state()).visible);
    // The tray shows the program's icon: the host finds it as a PNG under the item's theme path.
    const icon = /^icon (.+)$/m.exec(stdout)?.[1];
    assert.ok(icon?.endsWith('/kz.velmor.revor/icons/kz.velmor.revor.png'), stdout);
    assert.deepEqual([...readFileSync(icon).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.equal(app.exitCode(), null);
  });

  it('"Выйти из приложения" shows the window and asks the page, which asks the user', async () => {
    await app.record('tray:quit-requested');
    execFileSync(closeWindowTool, ['Velmor Касса']);
    await waitFor('the window to hide', async () => !(await app.state()).visible);
    await run(trayHostTool, ['Выйти из приложения'], { timeout: 20_000 });
    assert.deepEqual(await app.waitForEvent('tray:quit-requested'), [null]);
    await waitFor('the window to come back', async () => (await app.state()).visible);
    await screenOf(() => app, 'shell').shows('Выйти из приложения?');
    const box = await app.driver.executeScript(
      'const r = document.querySelector("[data-slot=dialog-content]").getBoundingClientRect(); return [r.width, r.height];',
    );
    assert.ok(box[0] > 100 && box[1] > 50, `dialog box ${box}`);
    await sleep(500);
    await app.screenshot('quit-dialog');
    assert.equal(app.exitCode(), null, 'the tray alone does not end the program');
  });
});

describe('tray on a desktop whose panel is up before the till', { skip }, () => {
  let app;
  let panel;
  let panelEnded;
  before(async () => {
    panel = spawn(trayHostTool, ['--hold'], { stdio: ['ignore', 'ignore', 'inherit'] });
    panelEnded = new Promise((resolve) => panel.on('exit', resolve));
    await run('gdbus', ['wait', '--session', '--timeout', '20', 'org.kde.StatusNotifierWatcher']);
    app = await startApp();
    await app.ready();
  });
  after(async () => {
    panel?.kill('SIGTERM');
    await panelEnded;
    await app?.stop();
  });

  it('shows the item and never makes the older icon; the icon comes when the panel ends', async () => {
    const state = await waitFor('the window up and the panel showing the item', async () => {
      const s = await app.state();
      return s.visible && s.trayItem ? s : null;
    });
    assert.equal(state.tray, true);
    assert.equal((await app.state()).trayIconMade, false, 'no older icon while the panel shows the item');
    panel.kill('SIGTERM');
    await panelEnded;
    await waitFor('the older icon to come up in the panel\'s place', async () => {
      const s = await app.state();
      return !s.trayItem && s.trayIconMade && s.trayIcon;
    });
    assert.equal(app.exitCode(), null);
  });
});
