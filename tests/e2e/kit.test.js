// The page foundation in the real window: the look's computed sizes and colours, lite mode,
// the language switch, times in explicit zones with the system's rules, money, the page log in
// till.log, and screenshots of the component gallery (opened at /kit.html under --automation).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, startApp, waitFor, sleep } from './helpers.js';

const skip = skipReason() ?? false;

async function openGallery(env = {}) {
  const app = await startApp({ env: { TILL_AUTOMATION_START_PATH: '/kit.html', TZ: 'Asia/Almaty', ...env } });
  await waitFor('window.__kit', () => app.driver.executeScript('return typeof window.__kit === "object" && !!document.querySelector("[data-gallery=sizes]")'), { timeoutMs: 20_000 });
  return app;
}

const px = (v) => Number.parseFloat(v);

describe('page foundation in the window', { skip }, () => {
  let app;
  before(async () => {
    app = await openGallery();
  });
  after(async () => {
    await app?.stop();
  });

  const js = (script, ...args) => app.driver.executeScript(script, ...args);

  it('has the touch sizes at the root and the regular ones in a regular subtree', async () => {
    const sizes = await js(`
      const read = (probe) => {
        const q = (m) => document.querySelector('[data-probe=' + probe + '] [data-measure=' + m + ']');
        const cs = (m) => getComputedStyle(q(m));
        return {
          control: q('control-md').getBoundingClientRect().height,
          body: cs('body').fontSize,
          hit: q('hit').getBoundingClientRect().height,
          row: q('row').getBoundingClientRect().height,
          topbar: q('topbar').getBoundingClientRect().height,
          surface: cs('surface').borderTopLeftRadius,
        };
      };
      return { root: read('root'), regular: read('regular'), rem: parseFloat(getComputedStyle(document.documentElement).fontSize) };`);
    const rem = sizes.rem;
    assert.equal(rem, 16);
    assert.deepEqual(
      [sizes.root.control, px(sizes.root.body), sizes.root.hit, sizes.root.row, sizes.root.topbar, px(sizes.root.surface)],
      [3.5 * rem, 1.0625 * rem, 3 * rem, 4 * rem, 4.5 * rem, 1.125 * rem],
    );
    assert.deepEqual(
      [sizes.regular.control, px(sizes.regular.body), sizes.regular.hit, sizes.regular.row, sizes.regular.topbar, px(sizes.regular.surface)],
      [2.25 * rem, 0.875 * rem, 2 * rem, 2.75 * rem, 3.5 * rem, 0.75 * rem],
    );
  });

  it('the default viewport is 50rem high, so short: classes apply', async () => {
    assert.equal(await js('return innerHeight'), 800);
    assert.equal(await js('return matchMedia("(max-height: 50rem)").matches'), true);
  });

  it('a dark subtree takes dark roles and its status colours follow it', async () => {
    const colours = await js(`
      const light = document.querySelector('[data-gallery=money] > div > [data-slot=order-status][data-status=ready]');
      const dark = document.querySelector('[data-testid=dark-subtree] [data-slot=order-status][data-status=ready]');
      const sub = document.querySelector('[data-testid=dark-subtree]');
      return {
        light: getComputedStyle(light).backgroundColor, dark: getComputedStyle(dark).backgroundColor,
        lightFg: getComputedStyle(light).color, darkFg: getComputedStyle(dark).color,
        scheme: getComputedStyle(sub).colorScheme, subBg: getComputedStyle(sub).backgroundColor,
        pageBg: getComputedStyle(document.body).backgroundColor,
      };`);
    assert.notEqual(colours.light, colours.dark);
    assert.notEqual(colours.lightFg, colours.darkFg);
    assert.equal(colours.scheme, 'dark');
    assert.notEqual(colours.subBg, colours.pageBg);
  });

  it('lite mode strips shadows and motion and comes back without a reload', async () => {
    const read = () =>
      js(`const card = document.querySelector('[data-slot=card]');
          const dialog = getComputedStyle(document.documentElement).getPropertyValue('--motion-duration-fast').trim();
          const spin = getComputedStyle(document.documentElement).getPropertyValue('--motion-duration-spin').trim();
          return { shadow: getComputedStyle(card).boxShadow, fast: dialog, spin, marker: window.__liteMarker };`);
    await js('window.__liteMarker = 1');
    const before = await read();
    assert.notEqual(before.shadow, 'none');
    assert.match(before.shadow, /px/);
    await js('document.querySelector("[data-switch=lite-on]").click()');
    await waitFor('lite on', () => js('return document.documentElement.hasAttribute("data-lite")'));
    const lite = await read();
    // Every layer of the shadow is transparent and of zero size.
    assert.equal(lite.shadow.replace(/(rgba\(0, 0, 0, 0\) 0px 0px 0px 0px|none)(, )?/g, ''), '');
    assert.equal(lite.fast, '0s');
    assert.match(lite.spin, /^0?\.9s$/);
    await js('document.querySelector("[data-switch=lite-off]").click()');
    await waitFor('lite off', () => js('return !document.documentElement.hasAttribute("data-lite")'));
    const back = await read();
    assert.equal(back.shadow, before.shadow);
    assert.equal(back.marker, 1, 'no reload in between');
  });

  it('switches to Kazakh at once and back', async () => {
    await js('document.querySelector("[data-switch=language-kk]").click()');
    await waitFor('Kazakh texts', () => js('return document.body.innerText.includes("Тазалау") && document.documentElement.lang === "kk"'));
    assert.equal(await js('return window.__kit.currentLanguage()'), 'kk');
    await js('document.querySelector("[data-switch=language-ru]").click()');
    await waitFor('Russian texts', () => js('return document.body.innerText.includes("Сброс")'));
  });

  it('shows times with the system rules of explicit zones', async () => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const k = window.__kit;
      Promise.all(['Asia/Almaty', 'Asia/Tashkent', 'Europe/Berlin'].map((z) => k.loadZone(z))).then(() => done({
        almaty: k.formatTime(Date.UTC(2024, 2, 5, 9, 7), 'Asia/Almaty'),
        tashkent: k.formatTime(Date.UTC(2024, 2, 5, 9, 7), 'Asia/Tashkent'),
        berlinWinter: k.formatTime(Date.UTC(2024, 2, 5, 9, 7), 'Europe/Berlin'),
        berlinSummer: k.formatTime(Date.UTC(2024, 6, 5, 9, 7), 'Europe/Berlin'),
        local: k.formatTime(Date.UTC(2024, 2, 5, 9, 7)),
        localZone: k.localZone(),
        engineOffset: new Date(Date.UTC(2024, 2, 5, 9, 7)).getTimezoneOffset(),
      }));`);
    console.log(`# engine offset for Asia/Almaty on 2024-03-05: ${got.engineOffset} min (system: -300)`);
    assert.deepEqual(
      [got.almaty, got.tashkent, got.berlinWinter, got.berlinSummer, got.local, got.localZone],
      ['14:07', '14:07', '10:07', '11:07', '14:07', 'Asia/Almaty'],
    );
  });

  it('formats money and Kazakh dates as in the tests of the page', async () => {
    const got = await js(`const k = window.__kit; return {
      money: k.formatMoney(150000, 'KZT', 'ru-KZ'), cents: k.formatMoney(150050, 'KZT', 'ru-KZ'),
      compact: k.formatCompactMoney(123456700, 'KZT', 'ru-KZ'),
      kkDate: k.formatKazakhDate(Date.UTC(2024, 2, 5, 9, 7), { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }),
      plural: [1, 3, 11, 22].map((n) => k.countWithWord(n, ['операция', 'операции', 'операций'])) };`);
    assert.equal(got.money, '1\u00a0500\u00a0₸');
    assert.equal(got.cents, '1\u00a0500,50\u00a0₸');
    assert.equal(got.compact.replace(/\u00a0/g, ' '), '1,2 млн ₸');
    assert.equal(got.kkDate, '5 наурыз 2024 ж.');
    assert.deepEqual(got.plural, ['1 операция', '3 операции', '11 операций', '22 операции']);
  });

  it('writes masked lines and a thrown handler error with file, line and column to till.log', async () => {
    await js(`window.__kit.logWarn('work', 'pairing', { code: 'R2VD-8HTN', headers: [['x-staff-session', 'stf_live_token']], phone: '+7 701 123 45 67', item: 'tea' });
              window.__kit.throwLater('boom from a timer');`);
    const log = await waitFor('the page lines in till.log', () => {
      const text = app.readLog() ?? '';
      return text.includes('[work]') && text.includes('boom from a timer') ? text : null;
    });
    const work = log.split('\n').find((l) => l.includes('[work]'));
    assert.match(work, /WARN/);
    assert.match(work, /"code":"\*\*\*"/);
    assert.match(work, /\["x-staff-session","\*\*\*"\]/);
    assert.doesNotMatch(work, /R2VD|stf_live|123 45/);
    const thrown = log.split('\n').find((l) => l.includes('boom from a timer'));
    assert.match(thrown, /ERROR \[window\] .*boom from a timer \(kit-[A-Za-z0-9_-]+\.js:\d+:\d+\)/);
  });
});

describe('gallery screenshots', { skip }, () => {
  let app;
  before(async () => {
    app = await openGallery();
  });
  after(async () => {
    await app?.stop();
  });

  const set = async (theme, density, lite, lang) => {
    await app.driver.executeScript(
      `const [t, d, l, g] = arguments;
       document.querySelector('[data-switch=theme-' + t + ']').click();
       document.querySelector('[data-switch=density-' + d + ']').click();
       document.querySelector('[data-switch=lite-' + l + ']').click();
       document.querySelector('[data-switch=language-' + g + ']').click();`,
      theme,
      density,
      lite,
      lang,
    );
    await sleep(400);
  };

  const shoot = async (name, sections = ['sizes', 'fields', 'money', 'tables']) => {
    for (const s of sections) {
      await app.driver.executeScript('document.querySelector("[data-gallery=" + arguments[0] + "]").scrollIntoView({ block: "start" })', s);
      await sleep(150);
      await app.screenshot(`gallery-${name}-${s}`);
    }
  };

  it('light and dark, touch and regular, lite, Kazakh at 1280x800', async () => {
    for (const theme of ['light', 'dark']) {
      for (const density of ['touch', 'regular']) {
        await set(theme, density, 'off', 'ru');
        await shoot(`1280-${theme}-${density}`);
      }
    }
    await set('light', 'touch', 'on', 'ru');
    await shoot('1280-lite', ['buttons', 'cards']);
    await set('light', 'touch', 'off', 'kk');
    await shoot('1280-kk', ['buttons', 'numpad', 'money', 'payment', 'shell']);
  });

  it('the same gallery at 1024x680', async () => {
    await app.driver.manage().window().setRect({ width: 1024, height: 680 });
    await waitFor('the smaller viewport', async () => (await app.driver.executeScript('return innerWidth')) === 1024);
    await set('light', 'touch', 'off', 'ru');
    await shoot('1024-light-touch', ['buttons', 'fields', 'numpad', 'payment', 'tables', 'shell']);
    await set('dark', 'touch', 'off', 'kk');
    await shoot('1024-dark-kk', ['cards', 'tables']);
  });
});
