// The sample cafe of `scripts/run --demo`: the demo program serves the seeded cafe, opens the till
// paired with it in folders of its own, and Ctrl+C stops everything it started; the same cafe
// (started through the same function) in a window under test shows its staff's tiles, lands on its
// floor, shows the menu's photos and the dialogs of its dishes with choices, and shows the
// kitchen's paper of a sent round on the settings screen, the round's own time on its ticket; a
// counter order prints in the kitchen, and a delivery goes to one of the location's zones. The
// demo keeps the till's own log where the terminal says.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { By } from 'selenium-webdriver';
import { repoRoot, skipReason, waitFor } from './helpers.js';
import { screenOf } from './screen.js';
import { settingsSteps } from './settings-steps.js';
import { startCloud } from './cloud.js';
import { GROUPS, MENU, STAFF, ZONES, demoSettings, pairTool, startSampleCafeTill } from './sample_cafe.js';

const skip = skipReason() ?? false;

/** Whether something accepts connections on 127.0.0.1:`port`. */
const listening = (port) =>
  new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });

/** GETs `url` trusting the CA in `caFile`; answers {status, type, bytes}. */
const fetchWithCa = (url, caFile) =>
  new Promise((resolve, reject) => {
    const req = https.request(new URL(url), { ca: readFileSync(caFile) }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], bytes: Buffer.concat(chunks).length }));
    });
    req.on('error', reject);
    req.end();
  });

/** How many photos the till keeps in the data folder `dataFolder` (each photo is one key with
 * its sizes: "<key>-<width>"). */
const photosKept = (dataFolder) => {
  try {
    return new Set(readdirSync(path.join(dataFolder, 'photos')).map((f) => f.split('-')[0])).size;
  } catch {
    return 0;
  }
};

/** A time as the kitchen's paper prints it in the cafe's zone, Asia/Almaty (UTC+5 all year, as
 * the system's zone rules have it): "DD.MM HH:MM". */
const paperTime = (iso) => {
  const t = new Date(Date.parse(iso) + 5 * 3_600_000).toISOString();
  return `${t.slice(8, 10)}.${t.slice(5, 7)} ${t.slice(11, 16)}`;
};

/** The processes of this user whose environment holds `mark` (whatever group they moved to). */
function processesMarked(mark) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark)) {
        found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'latin1').replace(/\0/g, ' ').trim()}`);
      }
    } catch {
      // gone meanwhile, or another user's
    }
  }
  return found;
}

describe('the sample cafe', { skip }, () => {
  it('scripts/demo serves the cafe, opens the paired till, and Ctrl+C stops every process it started', async () => {
    const mark = `TILL_DEMO_TEST_MARK=${randomUUID()}`;
    const [key, value] = mark.split('=');
    // Its own process group, as a terminal's job: Ctrl+C is SIGINT to the whole group.
    const demo = spawn(path.join(repoRoot, 'scripts', 'demo'), [], {
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, [key]: value },
    });
    let out = '';
    let err = '';
    demo.stdout.on('data', (c) => (out += c));
    demo.stderr.on('data', (c) => (err += c));
    try {
      // Each of the demo's lines is a write of its own, and a busy machine may hand them over
      // apart: the wait is for the last of them, the one that says how to stop the demo.
      const said = await waitFor(
        'the demo to say where the cafe is',
        () => demo.exitCode === null && /served at (https:\/\/\S+) \(certificate authority: (\S+)\)[^]*data is in (\S+)\n[^]*Ctrl\+C stops the demo\n/.exec(out),
        { timeoutMs: 60_000 },
      ).catch((e) => {
        throw new Error(`${e.message}; it said: ${out}${err}`);
      });
      const [, url, caFile, dir] = said;
      assert.match(out, new RegExp(`PIN ${STAFF.manager.pin}\\b[^]*PIN ${STAFF.waiter.pin}\\b`));

      // The seeded server answers over TLS: a photo of the menu.
      const photo = await fetchWithCa(`${url}/media/${MENU[0].slug}.jpg`, caFile);
      assert.deepEqual([photo.status, photo.type], [200, 'image/jpeg']);
      assert.ok(photo.bytes > 1000, `a photo of ${photo.bytes} bytes`);
      // The till is paired with it in the demo's own folders, and its window booted: the page
      // starts the stub printer the settings name.
      const config = JSON.parse(readFileSync(path.join(dir, 'data', 'kz.velmor.revor', 'config.json'), 'utf8'));
      assert.equal(config.serverUrl, url);
      await waitFor('the till\'s stub printer', () => listening(config.stub.port), { timeoutMs: 60_000 });
      assert.ok(processesMarked(mark).some((p) => p.includes('tillora')), 'the till runs');
      // The terminal keeps the demo's own lines; the services' messages are in the log it names.
      const log = /messages of the till and its services go to (\S+)\n/.exec(out)?.[1];
      assert.ok(log, `the demo names its log: ${out}`);
      const tillLog = /the till's own log is kept in (\S+) when the demo stops\n/.exec(out)?.[1];
      assert.ok(tillLog, `the demo names where the till's log is kept: ${out}`);
      // A till without test control downloads the photos of the demo's own server on this
      // machine: the members' photos of the login screen.
      await waitFor('the members\' photos kept', () => photosKept(path.join(dir, 'data', 'kz.velmor.revor')) === Object.keys(STAFF).length, { timeoutMs: 60_000 });

      process.kill(-demo.pid, 'SIGINT');
      const ended = await new Promise((resolve) =>
        demo.exitCode !== null || demo.signalCode !== null
          ? resolve([demo.exitCode, demo.signalCode])
          : demo.once('exit', (c, s) => resolve([c, s])),
      );
      // A shell ends as Ctrl+C ended it (SIGINT, 130) unless all went well underneath (0).
      assert.ok([0, 130, 'SIGINT'].includes(ended[0] ?? ended[1]), `the demo ended with ${ended}: ${err}`);
      await waitFor('every process of the demo gone', () => processesMarked(mark).length === 0, { timeoutMs: 15_000 }).catch((e) => {
        throw new Error(`${e.message}; left: ${processesMarked(mark).join('; ')}`);
      });
      assert.equal(await listening(config.stub.port), false);
      assert.equal(existsSync(dir), false, 'the demo\'s folder goes with it');
      // The till's own log stays where the terminal said, its lines as the till wrote them.
      await waitFor('the demo to say where the till\'s log is', () => out.includes(`the till's log is kept in ${tillLog}\n`), { timeoutMs: 5_000 }).catch((e) => {
        throw new Error(`${e.message}; it said: ${out}${err}`);
      });
      assert.match(readFileSync(tillLog, 'utf8'), /^\S+ \w+ \[start\] /m);
      // Nothing alarming reached the terminal: the buses' and the accessibility registry's
      // messages went to the log.
      for (const noise of [/fd limit/, /SpiRegistry/]) assert.doesNotMatch(out + err, noise);
      rmSync(path.dirname(log), { recursive: true, force: true });
    } finally {
      if (demo.exitCode === null) {
        try {
          process.kill(-demo.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
  });

  it('the pairing tool saves nothing when the server refuses the code or the settings are not valid', async () => {
    const cloud = await startCloud();
    const dir = mkdtempSync(path.join(tmpdir(), 'till-e2e-'));
    try {
      await cloud.control('/__fake/pairing-code', { code: 'GOOD-0001', mode: 'rotating' });
      const good = path.join(dir, 'good.json');
      const bad = path.join(dir, 'bad.json');
      writeFileSync(good, JSON.stringify(demoSettings(9100)));
      writeFileSync(bad, JSON.stringify({ ...demoSettings(9100), stub: { enabled: 'yes' } }));
      const env = { ...process.env, XDG_DATA_HOME: path.join(dir, 'data'), TILL_EXTRA_CA_FILE: cloud.caFile };
      for (const [code, settings, said] of [
        ['WRONG-0001', good, /the server refused the pairing \(4\d\d\)/],
        ['GOOD-0001', bad, /the settings are not valid/],
      ]) {
        const r = spawnSync(pairTool, [cloud.url, code, settings], { env, encoding: 'utf8' });
        assert.notEqual(r.status, 0, `${code}: ${r.stderr}`);
        assert.match(r.stderr, said);
        assert.equal(existsSync(path.join(dir, 'data', 'kz.velmor.revor', 'config.json')), false);
      }
    } finally {
      await cloud.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  describe('in the window', () => {
    let cafe;
    let app;
    const screen = screenOf(() => app, 'demo');
    const { shows, click, tap, type, appears, gone, keypad, shots } = screen;
    const settings = settingsSteps(() => app, screen);

    before(async () => {
      ({ cafe, app } = await startSampleCafeTill());
    });
    after(async () => {
      await app?.stop();
      await cafe?.stop();
    });

    it('opens paired on the login screen with the cafe\'s manager and waiter', async () => {
      await appears('staff-tiles', 30_000);
      await shows(STAFF.manager.name);
      await shows(STAFF.waiter.name);
      await shots('login');
    });

    it('the manager\'s PIN lands on the floor of the sample halls', async () => {
      await click(`tile-${STAFF.manager.membershipId}`);
      await keypad(STAFF.manager.pin);
      await appears('[data-slot=floor-plan] [data-slot=table-tile]', 30_000);
      await shows('Основной зал');
      await shows('Терраса');
      await shots('floor');
    });

    it('a round from table 1: the menu\'s photos and stop labels, the dialogs of the dishes with choices, the tickets on the stub printer\'s paper with the round\'s own time', async () => {
      // The guests sat down seven minutes before their round goes: the server opens the table by
      // its clock set back that far, then runs on the true time again.
      await cafe.cloud.control('/__fake/server-time', { offsetMs: -7 * 60_000 });
      try {
        await (await app.driver.findElement(By.xpath('//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол 1,")]'))).click();
        await click('[data-testid=guests-dialog] button[data-guests="2"]');
        await appears('[data-testid=table-screen][data-loaded=true]', 20_000);
      } finally {
        await cafe.cloud.control('/__fake/server-time', { offsetMs: 0 });
      }
      // The menu shows the dishes' photos, downloaded from the cafe's server into the photo
      // folder (every dish's), through the photo scheme.
      await waitFor('every dish\'s photo kept', () => photosKept(cafe.dataFolder) >= MENU.length + Object.keys(STAFF).length, { timeoutMs: 30_000 });
      await waitFor('the menu\'s photos shown', () =>
        app.driver.executeScript(
          'return [...document.querySelectorAll(\'[data-slot=menu-item-photo][src^="photo:"]\')].filter((i) => i.complete && i.naturalWidth > 0).length >= 4',
        ), { timeoutMs: 30_000 });
      // The dish on the stop list and the one not sold here cannot be ordered.
      await shows('Стоп');
      await shows('Нет в продаже');
      const disabled = (name) => app.driver.executeScript('return document.querySelector(`[data-slot=menu-item-tile][aria-label^="${arguments[0]}"]`).disabled', name);
      assert.equal(await disabled('Бешбармак, Стоп'), true);
      assert.equal(await disabled('Шашлык, Нет в продаже'), true);

      // A dish with choices opens its dialog with its groups' legends; the chosen modifiers are
      // tapped and the dish added.
      const modifier = (id) => `[data-slot=item-dialog] [data-modifier="${id}"] button`;
      const addWithChoices = async (dish, legends, choices, before = async () => {}) => {
        await click(`[data-slot=menu-item-tile][aria-label="${dish}"]`);
        await appears('[data-slot=item-dialog]');
        for (const legend of legends) await shows(legend);
        await before();
        for (const m of choices) await click(modifier(m.id));
        await gone('[data-slot=item-dialog-problem]');
        await tap('Добавить');
        await gone('[data-slot=item-dialog]');
      };
      // Капучино: the milk must be chosen, the hazelnut syrup is stopped.
      await tap('Напитки');
      await addWithChoices('Капучино', ['Молоко · обязательно', 'Сироп · по желанию, до 2'], [GROUPS.milk.modifiers[1], GROUPS.syrup.modifiers[0]], async () => {
        await shows('Выберите: Молоко');
        assert.equal(await app.driver.executeScript('return document.querySelector(arguments[0]).disabled', modifier(GROUPS.syrup.modifiers[2].id)), true);
        await shots('required-choice');
      });
      // Лагман: extras may be chosen, or not.
      await click('[data-slot=menu-panel] [role=tab]:first-child');
      await addWithChoices('Лагман', ['Добавки · по желанию, до 3'], [GROUPS.extras.modifiers[0]]);
      await shows('Итого');
      await shots('table');

      // The round goes to the kitchen and the bar: the stub printer's paper shows both tickets.
      await click('table-send');
      await shows('Стол 1: отправлено на кухню');
      await screen.closeToasts();
      await settings.openSettings();
      await settings.panelShows('Принтер-заглушка для проверки', '1 x Лагман', 150_000);
      await settings.panelShows('Принтер-заглушка для проверки', 'Яйцо', 30_000);
      await settings.panelShows('Принтер-заглушка для проверки', '1 x Капучино', 30_000);
      // The cook reads when the round was sent, not when the table was opened.
      const tableOrder = (await cafe.cloud.read('/__fake/orders')).find((o) => o.table?.name === '1');
      const sentAt = paperTime(tableOrder.rounds[0].sentAt);
      assert.notEqual(sentAt, paperTime(tableOrder.createdAt), 'the table opened minutes before its round');
      const sentLines = async () =>
        [...(await settings.panelText('Принтер-заглушка для проверки')).matchAll(/Отправлено\s+(\d\d\.\d\d \d\d:\d\d)/g)].map((m) => m[1]);
      await waitFor('both tickets with the round\'s time', async () => {
        const times = await sentLines();
        return times.length === 2 && times.every((t) => t === sentAt);
      }).catch(async (e) => {
        throw new Error(`${e.message}: the round went at ${sentAt}, the table opened at ${paperTime(tableOrder.createdAt)}; the paper reads ${await sentLines()}`);
      });
      // The screen brings its title into view once it has settled: the panel is scrolled to
      // until it stays at the top.
      await waitFor('the stub printer\'s panel at the top', async () => {
        await settings.scrollTo('Принтер-заглушка для проверки');
        await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
        return app.driver.executeScript(
          'const h = [...document.querySelectorAll("h2, h3")].find((e) => e.textContent.trim() === arguments[0]); return !!h && h.getBoundingClientRect().top < innerHeight / 2;',
          'Принтер-заглушка для проверки',
        );
      });
      await settings.panelShots('paper', 'Принтер-заглушка для проверки');
    });

    const stubPaper = 'Принтер-заглушка для проверки';
    const sentUnpaid = async () => {
      await waitFor('the order priced', () => app.driver.executeScript('const b = document.querySelector("[data-testid=send-unpaid]"); return !!b && !b.disabled;'), { timeoutMs: 30_000 });
      await click('send-unpaid');
      await shows('Он в ленте и уходит на кухню');
    };
    /** The order of the counter at the server that `test` picks, once it is there. */
    const counterOrder = (what, test) =>
      waitFor(what, async () => (await cafe.cloud.read('/__fake/orders')).find((o) => !o.table && test(o)) ?? null, { timeoutMs: 30_000 });

    it('a counter order sent without payment prints in the kitchen, and its card in the feed says the kitchen has it', async () => {
      await screen.closeToasts();
      await click('nav-new-order');
      await appears('[data-screen=new-order]');
      await tap('Выпечка и десерты');
      await click('[data-slot=menu-item-tile][aria-label^="Самса"]');
      await sentUnpaid();
      const order = await counterOrder('the counter order at the server', (o) => o.items.some((l) => l.name === 'Самса'));
      await screen.closeToasts();
      // The server made its kitchen job; the till claimed it and printed the ticket.
      await settings.openSettings();
      await settings.panelShows(stubPaper, '1 x Самса', 150_000);
      await settings.panelShows(stubPaper, 'Принят', 30_000);
      await waitFor('the kitchen\'s print reported to the server', async () => (await cafe.cloud.order(order.id)).kitchen?.status === 'printed', { timeoutMs: 30_000 });
      await click('nav-orders');
      const card = `[data-slot=order-card][data-number="${order.number}"]`;
      await appears(card, 20_000);
      await waitFor('"Чек на кухне" on its card', () =>
        app.driver.executeScript('return document.querySelector(arguments[0])?.textContent.startsWith("Чек на кухне") ?? false', `${card} [data-slot=kitchen-status]`), { timeoutMs: 30_000 });
      await shots('counter-in-kitchen');
    });

    it('a delivery goes to one of the location\'s zones with its fee and smallest order; the server keeps the zone and the address', async () => {
      await screen.closeToasts();
      await click('nav-new-order');
      await appears('[data-screen=new-order]');
      await click('type-delivery');
      await waitFor('the delivery chosen', () => app.driver.executeScript('return document.querySelector("[data-testid=type-delivery]")?.dataset.state === "active"'));
      if (!(await app.driver.executeScript('return !!document.querySelector("[data-testid=guest-dialog]")'))) await click('guest-row');
      await appears('guest-dialog');
      for (const zone of ZONES) await shows(zone.name);
      await shows('доставка 500 ₸ · от 3 000 ₸');
      await shows('доставка 900 ₸ · от 5 000 ₸');
      await type('guest-phone', '87017654321');
      await click(`[data-testid=zone-tile][data-zone="${ZONES[0].id}"]`);
      await type('address', 'Абая 10');
      await shots('delivery-zones');
      await click('guest-done');
      await gone('[data-slot=dialog-overlay]');
      await click('[data-slot=menu-panel] [role=tab]:first-child');
      await click('[data-slot=menu-item-tile][aria-label^="Плов"]');
      await click('[data-slot=menu-item-tile][aria-label^="Плов"]');
      // Two plovs (5 600 ₸) and the centre's delivery (500 ₸).
      await waitFor('the total with the delivery', async () =>
        (await app.driver.executeScript('return document.querySelector("[data-row=total] dd")?.textContent ?? ""')).replace(/\s/g, '') === '6100₸', { timeoutMs: 30_000 });
      await sentUnpaid();
      const order = await counterOrder('the delivery at the server', (o) => o.type === 'delivery');
      assert.deepEqual(
        [order.deliveryFee, order.total, order.zoneId, order.unverifiedAddress?.zoneName, order.unverifiedAddress?.text],
        [ZONES[0].fee, 560_000 + ZONES[0].fee, ZONES[0].id, ZONES[0].name, 'Абая 10'],
      );
      await screen.closeToasts();
    });
  });
});
