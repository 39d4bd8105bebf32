// The page behind a closed or minimised window: the till goes on working there, so the page's
// timers and animations keep their pace while the page is hidden, and the window's own outbox
// sender (settings syncInWindow) sends an operation queued meanwhile on its usual round. The window is closed by
// its close button and minimised by the page's minimise button, the way staff leave the till.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  startApp,
  skipReason,
  waitFor,
  pageRunner,
  pairAndLogin,
  outboxOp,
  closeWindowTool,
  iconifyWindowTool,
  PAGE_APP,
} from './helpers.js';
import { startCloud } from './cloud.js';
import { screenOf } from './screen.js';

const skip = skipReason() ?? false;
const TITLE = 'Velmor Касса';
// A page interval of 250 ms over 20 s of the page's own clock: 80 ticks.
const INTERVAL_MS = 250;
const HIDDEN_SPAN_MS = 20_000;
const EXPECTED_TICKS = HIDDEN_SPAN_MS / INTERVAL_MS;
// The rate shown, measured in the same case first: a busy machine slows shown and hidden alike.
const SHOWN_SPAN_MS = 10_000;
// The window's outbox sender looks for new operations this long after its last round
// (IDLE_WAIT_MS of web/src/orders/sender.ts).
const SENDER_IDLE_MS = 30_000;
// "Keeps its rate": within a fifth.
const WITHIN = 0.2;

// Minimises the window through the page's minimise button. Under Xvfb no window manager takes the
// request; the tool takes it and minimises the window as a window manager does, once the tap that
// asked has ended (a window gone from the screen in the middle of WebDriver's tap would leave the
// tap unanswered).
async function minimiseByButton(screen) {
  const wm = spawn(iconifyWindowTool, [TITLE], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => wm.on('exit', (code) => resolve(code)));
  let out = '';
  const looking = new Set();
  wm.stdout.on('data', (chunk) => {
    out += chunk;
    for (const look of looking) look();
  });
  // Resolves once the tool has printed `word`.
  const said = (word) =>
    new Promise((resolve, reject) => {
      const look = () => {
        if (!out.includes(word)) return;
        looking.delete(look);
        resolve();
      };
      looking.add(look);
      ended.then((code) => reject(new Error(`${iconifyWindowTool} ended with ${code} before it said "${word}"`)));
      look();
    });
  try {
    await said('ready');
    const tap = screen.click('button[aria-label="Свернуть"]');
    tap.catch(() => {}); // awaited below, once the request came
    await said('asked');
    await tap;
    wm.stdin.end();
    assert.equal(await ended, 0, 'the window manager minimised the window');
  } finally {
    if (wm.exitCode === null) wm.kill();
  }
}

describe('the page behind a closed or minimised window', { skip }, () => {
  let cloud;
  let app;
  const inPage = pageRunner(() => app, { app: PAGE_APP });
  const screen = screenOf(() => app, 'background');
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const pageNow = () => js('return performance.now()');
  // Starts counting the ticks of a page interval, and an hour-long animation that changes nothing
  // on screen (the page's CSS animations run on the same clock); answers the page's clock.
  const startTicks = () =>
    js(
      `clearInterval(window.__e2eTickTimer);
       window.__e2eTicks = [];
       window.__e2eTickTimer = setInterval(() => window.__e2eTicks.push(performance.now()), arguments[0]);
       window.__e2eAnimation?.cancel();
       window.__e2eAnimation = document.body.animate([{ opacity: 1 }, { opacity: 1 }], { duration: 3_600_000 });
       return performance.now();`,
      INTERVAL_MS,
    );
  // The page's clock and the animation's, in ms.
  const clocks = () => js('return [performance.now(), window.__e2eAnimation.currentTime]');
  // Waits until `span` ms have passed on the page's clock since `from`; answers the ticks between.
  const ticksOver = async (from, span) => {
    await waitFor(`${span} ms on the page's clock`, async () => (await pageNow()) >= from + span, {
      timeoutMs: span * 4,
      intervalMs: 250,
    });
    return js('return window.__e2eTicks.filter((t) => t >= arguments[0] && t < arguments[1]).length', from, from + span);
  };
  const visibility = () => js('return document.visibilityState');
  const applied = async (opId) => (await cloud.read('/__fake/applied')).some((a) => a.opId === opId);

  before(async () => {
    cloud = await startCloud();
    const first = await startApp({ cloud });
    app = first;
    await app.ready('__tillApp');
    await pairAndLogin(app, cloud, { code: 'BACKGROUND-1', inPage });
    // The window sends the outbox itself: its own timers carry the sending.
    await app.configure((c) => ({ ...c, syncInWindow: true }));
    await first.stop({ keepFolders: true });
    app = await startApp({ cloud, reuse: first });
    await app.ready('__tillApp');
    await waitFor('the staff phase', async () => (await inPage('return app.phase;')).v === 'staff', { timeoutMs: 30_000 });
    await waitFor('the window sender', async () => /the window runs the sync \(syncInWindow\)/.test(app.readLog() ?? ''), {
      timeoutMs: 30_000,
    });
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  const ways = [
    {
      name: 'closed by its close button',
      leave: async () => {
        execFileSync(closeWindowTool, [TITLE]);
        await waitFor('the window hidden', async () => !(await app.state()).visible);
      },
    },
    {
      name: 'minimised by its minimise button',
      leave: async () => {
        await minimiseByButton(screen);
        await waitFor('the window minimised', async () => (await app.state()).minimized);
      },
    },
  ];

  for (const [i, way] of ways.entries()) {
    it(`keeps the page's timers and animations at their pace and sends the outbox with the window ${way.name}`, async () => {
      assert.deepEqual(await app.invoke('window_show'), { ok: true, value: null });
      await waitFor('the window shown', async () => {
        const s = await app.state();
        return s.visible && !s.minimized && (await visibility()) === 'visible';
      });
      await screen.appears('button[aria-label="Свернуть"]');

      const shownFrom = await startTicks();
      const shown = await ticksOver(shownFrom, SHOWN_SPAN_MS);

      await way.leave();
      // The page knows it is not seen: what follows runs in a hidden page.
      await waitFor('the page hidden', async () => (await visibility()) === 'hidden');
      const [hiddenFrom, animationFrom] = await clocks();
      const op = outboxOp(`background-${i}`);
      await app.recordCalls('outbox_claim');
      const queuedAt = Date.now();
      const queued = await app.invoke('outbox_enqueue', { op });
      assert.equal(queued.ok, true, JSON.stringify(queued));
      const hidden = await ticksOver(hiddenFrom, HIDDEN_SPAN_MS);
      const [hiddenTo, animationTo] = await clocks();
      const animationPace = (animationTo - animationFrom) / (hiddenTo - hiddenFrom);

      // The operation goes on the sender's next round, as with the window shown.
      await waitFor('the operation at the server', () => applied(op.opId), { timeoutMs: SENDER_IDLE_MS * 4, intervalMs: 250 });
      const claims = await app.calls('outbox_claim');
      assert.ok(claims.length > 0, 'the window sender claimed the operation');
      const sentAfter = claims[0].at - queuedAt;

      const shownRate = (shown * 1000) / SHOWN_SPAN_MS;
      const reference = Math.min(EXPECTED_TICKS, (shownRate * HIDDEN_SPAN_MS) / 1000);
      console.log(
        `# window ${way.name}: ${shownRate.toFixed(2)} ticks/s shown, ${((hidden * 1000) / HIDDEN_SPAN_MS).toFixed(2)}/s hidden ` +
          `(${hidden} of ${EXPECTED_TICKS} in ${HIDDEN_SPAN_MS / 1000} s); animations ran at ${animationPace.toFixed(2)} of the page's clock; ` +
          `the queued operation went ${(sentAfter / 1000).toFixed(1)} s after it was queued`,
      );
      assert.ok(
        hidden >= reference * (1 - WITHIN) && hidden <= EXPECTED_TICKS * (1 + WITHIN),
        `a ${INTERVAL_MS} ms interval ticked ${hidden} times in ${HIDDEN_SPAN_MS} ms with the window ${way.name} ` +
          `(expected ${EXPECTED_TICKS}, ${Math.round(reference)} at the rate shown, within a fifth)`,
      );
      assert.ok(
        animationPace >= 1 - WITHIN && animationPace <= 1 + WITHIN,
        `an animation ran at ${animationPace.toFixed(2)} of the page's clock with the window ${way.name}`,
      );
      assert.ok(
        sentAfter <= SENDER_IDLE_MS * (1 + WITHIN),
        `the sender took the operation ${sentAfter} ms after it was queued (its round is ${SENDER_IDLE_MS} ms)`,
      );
      assert.equal(app.exitCode(), null);
    });
  }
});
