// Photos end to end: the real window asks for a photo, the till downloads it from the fake cloud
// over TLS, announces it with "photos:changed", and the page shows it through the "photo" scheme
// at the width it asked for; the sample cafe's members show their portraits on the login tiles,
// the PIN view and the top bar.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, startApp, skipReason, waitFor } from './helpers.js';
import { startCloud, header } from './cloud.js';
import { screenOf } from './screen.js';
import { STAFF, startSampleCafeTill } from './sample_cafe.js';

const skip = skipReason() ?? false;

// Adds an <img> to the page and answers its natural size once it loaded or failed.
async function showImage(app, src) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const img = document.createElement('img');
     img.onload = () =>
       img.decode().then(
         () => done({ loaded: true, width: img.naturalWidth, height: img.naturalHeight }),
         () => done({ loaded: false, width: img.naturalWidth, height: img.naturalHeight }));
     img.onerror = () => done({ loaded: false, width: img.naturalWidth, height: 0 });
     const n = document.querySelectorAll('img').length;
     img.style.cssText = 'position:fixed;top:16px;z-index:99999;border:2px solid #000;left:' + (16 + n * 200) + 'px';
     img.src = arguments[0];
     document.body.appendChild(img);`,
    src,
  );
}

describe('menu photos', { skip }, () => {
  let cloud;
  let app;
  before(async () => {
    cloud = await startCloud();
    await cloud.serve('/media/plov.jpg', readFileSync(path.join(repoRoot, 'testdata', 'photos', 'wide-1000x750.jpg')));
    app = await startApp({ cloud });
    await app.ready();
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it('downloads a wanted photo and shows it through the photo scheme', async () => {
    const url = `${cloud.url}/media/plov.jpg`;
    await app.record('photos:changed');
    assert.deepEqual(await app.invoke('photo_want', { urls: [url] }), { ok: true, value: null });
    const [change] = await app.waitForEvent('photos:changed', 1, 15_000);
    assert.equal(change.saved.length, 1);
    assert.deepEqual(change.dropped, []);
    const key = change.saved[0];
    assert.match(key, /^[0-9a-f]{32}$/);
    assert.deepEqual(await app.invoke('photo_keys'), { ok: true, value: [key] });
    // The first boot snapshot was prepared at start; a later one lists the photo.
    await app.invoke('boot_snapshot');
    const snapshot = await app.invoke('boot_snapshot');
    assert.deepEqual(snapshot.value.photoKeys, [key]);

    const small = await showImage(app, `photo://localhost/${key}?s=160`);
    assert.deepEqual(small, { loaded: true, width: 160, height: 120 });
    const large = await showImage(app, `photo://localhost/${key}`);
    assert.deepEqual(large, { loaded: true, width: 480, height: 360 });
    // The two images in view for a look (after the next paint).
    await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => setTimeout(done, 100));',
    );
    const top = await app.driver.executeScript(
      'const r = document.querySelector("img").getBoundingClientRect();' +
        'return document.elementFromPoint(r.left + 5, r.top + 5)?.tagName;',
    );
    assert.equal(top, 'IMG');
    await app.screenshot('photos-shown');

    const missing = await showImage(app, `photo://localhost/${'0'.repeat(32)}?s=160`);
    assert.equal(missing.loaded, false);

    const gets = await cloud.requests('/media/plov.jpg');
    assert.equal(gets.length, 1);
    assert.equal(header(gets[0], 'user-agent'), 'VelmorTill photos');
  });

  it('logs a failed download and tells the page nothing', async () => {
    await app.record('photos:changed');
    await cloud.script({ method: 'GET', path: '/media/missing.jpg', status: 404, body: '' });
    const url = `${cloud.url}/media/missing.jpg`;
    assert.deepEqual(await app.invoke('photo_want', { urls: [url] }), { ok: true, value: null });
    await waitFor('the log line', () =>
      /WARN \[photos\] not saved: HTTP 404\n/.test(app.readLog() ?? ''),
    );
    assert.deepEqual(await app.recorded('photos:changed'), []);
  });

  it('answers photo_put with the saved photo, the raw body checked natively', async () => {
    const key = 'abcdef0123456789abcdef0123456789';
    const bytes = [...readFileSync(path.join(repoRoot, 'testdata', 'photos', 'small-120x90.jpg'))];
    const put = async (headers) =>
      JSON.parse(
        await app.driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           window.__till.invokeRaw('photo_put', arguments[0], new Uint8Array(arguments[1])).then(
             (value) => done(JSON.stringify({ ok: true, value })),
             (error) => done(JSON.stringify({ ok: false, error })));`,
          headers,
          bytes,
        ),
      );
    assert.deepEqual(await put({}), { ok: false, error: 'Нет ключа фото' });
    // A body one byte over the largest photo is refused by the command, in its own words.
    const large = JSON.parse(
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__till.invokeRaw('photo_put', { 'x-photo-key': arguments[0] },
                                 new Uint8Array(5242881).fill(0xff)).then(
           (value) => done(JSON.stringify({ ok: true, value })),
           (error) => done(JSON.stringify({ ok: false, error })));`,
        key,
      ),
    );
    assert.deepEqual(large, { ok: false, error: 'Фото слишком большое' });
    assert.deepEqual(await put({ 'x-photo-key': key }), { ok: true, value: [] });
    await waitFor('the put photo in the key list', async () => {
      const r = await app.invoke('photo_keys');
      return r.ok && r.value.includes(key);
    });
    const shown = await showImage(app, `photo://localhost/${key}?s=160`);
    assert.deepEqual(shown, { loaded: true, width: 120, height: 90 });
  });
});

describe('staff photos in the sample cafe', { skip }, () => {
  let cafe;
  let app;
  const { appears, click, keypad, shots } = screenOf(() => app, 'photos');

  before(async () => {
    ({ cafe, app } = await startSampleCafeTill());
  });
  after(async () => {
    await app?.stop();
    await cafe?.stop();
  });

  /** The portraits shown under `scope`: the addresses of the loaded photo-scheme images. */
  const portraits = (scope) =>
    app.driver.executeScript(
      'return [...document.querySelectorAll(arguments[0] + \' [data-slot=avatar] img[src^="photo:"]\')].filter((i) => i.complete && i.naturalWidth > 0).map((i) => i.getAttribute("src"))',
      scope,
    );
  const showsPortrait = (what, scope) =>
    waitFor(what, async () => (await portraits(scope)).length === 1 && (await portraits(scope))[0].endsWith('?s=160'), { timeoutMs: 60_000 }).catch(async (e) => {
      throw new Error(`${e.message}; shown: ${JSON.stringify(await portraits(scope))}`);
    });

  it('shows each member\'s portrait on the login tiles, in the PIN view and in the top bar', async () => {
    await appears('staff-tiles', 30_000);
    // Both portraits come from the till's photo cache, each on its member's tile.
    for (const member of Object.values(STAFF)) await showsPortrait(`${member.name}'s portrait on the tile`, `[data-testid=tile-${member.membershipId}]`);
    const [manager, waiter] = await Promise.all([STAFF.manager, STAFF.waiter].map(async (m) => (await portraits(`[data-testid=tile-${m.membershipId}]`))[0]));
    assert.notEqual(manager, waiter);
    await shots('staff-portraits');

    await click(`tile-${STAFF.manager.membershipId}`);
    await showsPortrait('the manager\'s portrait in the PIN view', '[data-testid=pin-view]');
    assert.deepEqual(await portraits('[data-testid=pin-view]'), [manager]);
    await keypad(STAFF.manager.pin);
    await appears('[data-screen=main]', 30_000);
    await showsPortrait('the manager\'s portrait in the top bar', '[data-screen=main] :is([data-testid=person], [data-testid=person-menu])');
    assert.deepEqual(await portraits('[data-screen=main] :is([data-testid=person], [data-testid=person-menu])'), [manager]);
  });
});
