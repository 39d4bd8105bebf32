// The crash campaign of table rounds, outside CI (scripts/tables-campaign): a waiter adds dishes at
// one table and sends them, and the till is killed (SIGKILL) at a random moment around the send,
// again and again, online and in instant mode. After each restart the waiter opens the table again
// and carries on; at the end whatever waits is sent. Then:
//   - each round once: the server's order holds every tapped portion exactly once;
//   - no sent line unsent: nothing is left in the drafts or the outbox;
//   - every ticket on paper exactly once: each round's station ticket is on paper, with the lines
//     the server's round holds at that station; never twice without the reprint mark, and at most
//     once more with it (a kill that cut the print itself); a marked reprint is counted apart.
// One summary line per mode; exits 1 when an invariant breaks.
//
//   node tests/e2e/tables_crash_campaign.js [kills per mode] [online|instant ...]
// Runs under scripts/with-services --desktop, as the end-to-end tests do.
import { By } from 'selenium-webdriver';
import { startCloud } from './cloud.js';
import { startNetworkPrinter as startPrinter, printedText as text } from './net-printer.js';
import { startApp, skipReason, sleep, waitFor, pageRunner, pairAndLogin, PAGE_APP } from './helpers.js';
import { MENU, STAFF, STATIONS, TABLES, floorSetup } from './tables_world.js';
import { loadavg } from 'node:os';

const args = process.argv.slice(2);
const kills = Number(args.find((a) => /^\d+$/.test(a)) ?? 20);
const modes = args.filter((a) => a === 'online' || a === 'instant');
const seed = Number(process.env.TABLES_CAMPAIGN_SEED ?? Date.now() % 100000);

// A floor slower than this after a restart prints its floor reads from the till's log.
const SLOW_FLOOR_MS = Number(process.env.TABLES_CAMPAIGN_SLOW_FLOOR_MS ?? 15_000);

// The lines of the till's log since its last start that tell about the floor: the start line
// with its stages, the floor reads, the local store's queue, and the page's errors.
function floorLogSinceStart(log) {
  const lines = (log ?? '').split('\n');
  let from = 0;
  lines.forEach((l, i) => {
    if (/ \[start\] /.test(l) && !/stages/.test(l)) from = i;
  });
  return lines.slice(from).filter((l) => / \[(start|tables|store|perf|promise|window)\] /.test(l) || / ERROR /.test(l));
}

// A small seeded random sequence, so that a run can be repeated.
let state = seed || 1;
const random = () => {
  state = (state * 48271) % 2147483647;
  return state / 2147483647;
};

async function campaign(mode) {
  const cloud = await startCloud();
  const printer = await startPrinter();
  const world = { app: null };
  try {
    return await run(mode, cloud, printer, world);
  } catch (e) {
    await world.app?.screenshot(`tables-campaign-${mode}-failure`).catch(() => {});
    const jobs = await cloud.control('/__fake/print-state').catch(() => null);
    console.log(`tables-campaign ${mode}: print jobs ${JSON.stringify(jobs?.jobs?.map((j) => j.state))}`);
    throw e;
  } finally {
    await world.app?.stop().catch(() => {});
    await cloud.stop();
    printer.stop();
  }
}

async function run(mode, cloud, printer, world) {
  const instant = mode === 'instant';
  const floorTimes = [];
  await floorSetup(cloud, instant ? { heartbeat: { capabilities: ['instant_ops'], settings: { instantActions: true } } } : {});
  // Jobs a killed till had claimed come back soon; the lease still leaves the till more than the
  // 5 s it keeps in hand before printing (a shorter lease is given back unprinted). A job a till
  // reported failed (its lease ran out while a restart took longer) is offered again, as the
  // server retries failed jobs, so that it reaches the paper.
  await cloud.control('/__fake/print-settings', { leaseMs: 15000, reofferFailed: true });
  let app = await startApp({ cloud });
  world.app = app;
  const inPage = pageRunner(() => app, { app: PAGE_APP, tables: 'window.__tillTables' });
  const js = (script, ...a) => app.driver.executeScript(script, ...a);
  // Logs in when the till shows its login screen (also when a restored session was ended).
  const pin = async () => {
    if ((await inPage('return app.phase;')).v !== 'staff') return;
    const r = await inPage('await app.loginOnline(args[0], args[1]);', STAFF.waiter.membershipId, STAFF.waiter.pin);
    if (!r.ok) throw new Error(`login: ${r.e}`);
  };
  const login = async () => {
    await app.ready('__tillApp', '__tillTables');
    await waitFor('the login', async () => ['staff', 'main'].includes((await inPage('return app.phase;')).v), { timeoutMs: 60_000 });
    await pin();
    if (instant) await waitFor('instant mode', async () => (await inPage('return app.instant && app.tillOps.tablesInstant();')).v === true, { timeoutMs: 60_000 });
  };
  const tile = async (name) =>
    (
      await waitFor(
        `table ${name}`,
        async () => {
          await pin();
          return (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0] ?? null;
        },
        { timeoutMs: 120_000 },
      )
    ).click();
  // One step towards an occupied table's screen, as a waiter takes it: logging in again when the
  // till shows its login screen (after a restart, or locked after a pause without touches), and
  // tapping the table's tile on the floor. A tap the busy window took as a hold shows the order's
  // peek: the waiter opens the table from there. Answers the order id once the screen is loaded.
  const towardsTable = async (name) => {
    await pin();
    const shown = await js('const s = document.querySelector("[data-testid=table-screen]"); return s ? (s.dataset.loaded === "true" ? s.dataset.order : "") : null;');
    if (shown) return shown;
    const open = (await app.driver.findElements(By.css('[data-testid=peek] [data-testid=peek-open]')))[0];
    if (open) {
      await open.click().catch(() => {});
      return null;
    }
    if (shown === null) {
      const t = (await app.driver.findElements(By.xpath(`//button[@data-slot="table-tile" and starts-with(@aria-label, "Стол ${name},")]`)))[0];
      await t?.click().catch(() => {});
    }
    return null;
  };
  const reopen = (name) => waitFor('the table screen', () => towardsTable(name), { timeoutMs: 120_000 });
  // The floor after a restart: how long from the start of the program to the tables on screen.
  // A slow floor (or none) prints what the till's log says of its floor reads and of the local
  // store's queue since that start, so that every slow floor shows its cause.
  const floorAfterRestart = async (restartedAt) => {
    let failure = null;
    try {
      await waitFor(
        'the floor after a restart',
        async () => {
          await pin();
          return js('return !!document.querySelector("[data-slot=table-tile]") || !!document.querySelector("[data-testid=table-screen]");');
        },
        { timeoutMs: 120_000 },
      );
    } catch (e) {
      failure = e;
    }
    const ms = Date.now() - restartedAt;
    floorTimes.push(ms);
    if (failure || ms > SLOW_FLOOR_MS) {
      console.log(`tables-campaign ${mode}: ${failure ? 'no floor' : 'slow floor'} ${ms} ms after the restart at ${new Date(restartedAt).toISOString()}; load ${loadavg()[0].toFixed(1)}`);
      for (const line of floorLogSinceStart(app.readLog())) console.log(`  ${line}`);
    }
    if (failure) throw failure;
  };
  // Table 2's send button, ready to press: a till that kept it disabled past its idle lock asks
  // for the PIN first, and the waiter comes back to the table.
  const sendReady = () =>
    waitFor(
      'the send button',
      async () => (await towardsTable('2')) && js('const b = document.querySelector("[data-testid=table-send]"); return !!b && !b.disabled;'),
      { timeoutMs: 120_000 },
    );
  const onTable = () =>
    waitFor('the table screen', () => js('const s = document.querySelector("[data-testid=table-screen]"); return s && s.dataset.loaded === "true" ? s.dataset.order : null;'), { timeoutMs: 120_000 });
  const dish = async (name) => (await app.driver.findElement(By.xpath(`//button[starts-with(@aria-label, "${name}")]`))).click();
  const saved = async () => ((await app.invoke('table_drafts_load')).value?.[TABLES.t2] ?? []).reduce((n, l) => n + l.qty, 0);
  const drafts = async () => ((await inPage('return tables.drafts.get(args[0]);', TABLES.t2)).v ?? []).reduce((n, l) => n + l.qty, 0);

  await app.ready('__tillApp', '__tillTables');
  await pairAndLogin(app, cloud, { code: `TBLCRASH-${mode}`, membershipId: STAFF.waiter.membershipId, pin: STAFF.waiter.pin, inPage });
  if (instant) await waitFor('instant mode', async () => (await inPage('return app.instant && app.tillOps.tablesInstant();')).v === true, { timeoutMs: 60_000 });
  await app.configure((c) => ({
    ...c,
    printers: [{ id: 'k1', name: 'Кухня', connection: 'network', host: '127.0.0.1', port: printer.port, codepage: 'cp866', width: 48, kitchenDefault: true, stations: [] }],
  }));
  await app.stop({ keepFolders: true });
  app = await startApp({ cloud, reuse: app });
  world.app = app;
  await login();
  await tile('2');
  await waitFor('the guests dialog', () => js('return !!document.querySelector("[data-testid=guests-dialog]")'));
  await (await app.driver.findElement(By.css('[data-testid=guests-dialog] button[data-guests="2"]'))).click();
  const orderId = await onTable();

  const tapped = new Map();
  const outcome = { sent: 0, kept: 0, unsettled: 0, dropped: 0 };
  for (let k = 0; k < kills; k++) {
    // Add one or two dishes, wait until the till has written them, press send, kill.
    const picks = random() < 0.5 ? [MENU.borsch] : [MENU.borsch, MENU.ayran];
    for (const d of picks) {
      await dish(d.name);
      tapped.set(d.id, (tapped.get(d.id) ?? 0) + 1);
    }
    const want = [...tapped.values()].reduce((a, b) => a + b, 0);
    await waitFor('the lines written', async () => (await saved()) + (await serverPortions(cloud, orderId)) >= want, { timeoutMs: 120_000 });
    await sendReady();
    // A third of the sends are applied by the server and lose their answer.
    if (!instant && random() < 1 / 3) {
      outcome.dropped += 1;
      await cloud.control('/__fake/order-after-apply', { path: `/core/orders/${orderId}/rounds`, times: 1 });
    }
    await (await app.driver.findElement(By.css('[data-testid=table-send]'))).click();
    // Half the kills within 150 ms of the press, the rest up to 1.2 s later.
    await sleep(Math.floor(random() < 0.5 ? random() * 150 : 150 + random() * 1050));
    process.kill(app.pid(), 'SIGKILL');
    await app.stop({ keepFolders: true });
    const restartedAt = Date.now();
    app = await startApp({ cloud, reuse: app });
    world.app = app;
    await login();
    await floorAfterRestart(restartedAt);
    await reopen('2');
    const left = await drafts();
    const marks = (await inPage('return tables.drafts.get(args[0]).filter((l) => l.sending).length;', TABLES.t2)).v;
    if (marks > 0) outcome.unsettled += 1;
    else if (left > 0) outcome.kept += 1;
    else outcome.sent += 1;
  }
  // Whatever still waits goes out now, with no kill.
  for (let i = 0; i < 3 && (await drafts()) > 0; i++) {
    await sendReady();
    await (await app.driver.findElement(By.css('[data-testid=table-send]'))).click();
    await waitFor('the send done', async () => (await drafts()) === 0 || (await js('return !!document.querySelector("[data-testid=table-error]")')), { timeoutMs: 120_000 });
  }
  await waitFor('the outbox empty', async () => (((await app.invoke('outbox_counts')).value ?? {}).pending ?? 0) === 0, { timeoutMs: 120_000 });
  // Every kitchen job reported by the till (printed, or failed when a kill cut its printing).
  await waitFor('every kitchen job reported', async () => ((await cloud.control('/__fake/print-state')).jobs ?? []).every((j) => j.kind !== 'kitchen' || j.state === 'done' || j.state === 'failed'), { timeoutMs: 180_000 });
  const jobStates = ((await cloud.control('/__fake/print-state')).jobs ?? []).filter((j) => j.kind === 'kitchen').map((j) => j.state);
  await sleep(3000);

  const order = await cloud.order(orderId);
  const served = new Map();
  for (const l of order.items.filter((x) => !x.voided)) served.set(l.menuItemId, (served.get(l.menuItemId) ?? 0) + l.qty);
  const problems = [];
  for (const [id, n] of tapped) if ((served.get(id) ?? 0) !== n) problems.push(`${id}: tapped ${n}, at the server ${served.get(id) ?? 0}`);
  const leftOver = await drafts();
  if (leftOver > 0) problems.push(`${leftOver} portions still unsent`);
  const paper = kitchenPaper(printer.docs);
  problems.push(...paperProblems(paper, order));
  const reprints = paper.filter((p) => p.reprint).length;
  console.log(
    `tables-campaign ${mode}: ${kills} kills (seed ${seed}); ${order.rounds.length} rounds, ${[...tapped.values()].reduce((a, b) => a + b, 0)} portions; ` +
      `answers lost ${outcome.dropped}; after a kill: sent ${outcome.sent}, kept ${outcome.kept}, unsettled ${outcome.unsettled}; ` +
      `${paper.length - reprints} tickets on paper and ${reprints} marked reprints, server jobs ${jobStates.length} (${jobStates.filter((x) => x === 'failed').length} failed); ${problems.length === 0 ? 'ok' : `FAILED: ${problems.join('; ')}`}`,
  );
  const sorted = [...floorTimes].sort((a, b) => a - b);
  console.log(
    `tables-campaign ${mode}: floor after ${sorted.length} restarts: median ${sorted[Math.floor(sorted.length / 2)] ?? 0} ms, slowest ${sorted.at(-1) ?? 0} ms, ` +
      `${sorted.filter((t) => t > 30_000).length} over 30 s; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`,
  );
  return problems.length === 0;
}

// The kitchen tickets on the printer's paper: head (station and table lines), round number,
// station name, whether it carries the reprint mark, and its lines as name → quantity.
function kitchenPaper(docs) {
  const out = [];
  for (const d of docs) {
    const t = text(d);
    if (/КОПИЯ/.test(t)) continue;
    const lines = t.split('\n').map((l) => l.trim());
    const head = lines.filter((l) => /СТОЛ|\[ /.test(l)).join(' | ');
    const items = new Map();
    for (const l of lines) {
      const m = /^(\d+) x (.+)$/.exec(l);
      if (m) items.set(m[2], (items.get(m[2]) ?? 0) + Number(m[1]));
    }
    out.push({
      head,
      round: Number(/ДОЗАКАЗ (\d+)/.exec(head)?.[1] ?? 1),
      station: /\[ (.+?) \]/.exec(head)?.[1] ?? null,
      reprint: /ПОВТОРНАЯ ПЕЧАТЬ/.test(t),
      items,
    });
  }
  return out;
}

const stationName = (menuItemId) => {
  const dish = Object.values(MENU).find((d) => d.id === menuItemId);
  return STATION_NAMES[dish?.station] ?? null;
};
const STATION_NAMES = { [STATIONS.hot]: 'ГОРЯЧИЙ ЦЕХ', [STATIONS.bar]: 'БАР' };
const itemsText = (m) => [...m].sort(([a], [b]) => a.localeCompare(b)).map(([n, q]) => `${q} x ${n}`).join(', ') || 'nothing';

// Each server round's station ticket on paper once (plus at most one marked reprint), with the
// round's lines at that station; no ticket of a round the server lacks.
function paperProblems(paper, order) {
  const problems = [];
  const expected = new Map();
  for (const r of order.rounds) {
    for (const l of order.items.filter((x) => !x.voided && x.roundId === r.id)) {
      const key = `${r.no}|${stationName(l.menuItemId)}`;
      const want = expected.get(key) ?? new Map();
      want.set(l.name, (want.get(l.name) ?? 0) + l.qty);
      expected.set(key, want);
    }
  }
  const seen = new Map();
  for (const p of paper) {
    const key = `${p.round}|${p.station}`;
    const s = seen.get(key) ?? { plain: 0, marked: 0, head: p.head };
    if (p.reprint) s.marked += 1;
    else s.plain += 1;
    seen.set(key, s);
    const want = expected.get(key);
    if (!want) problems.push(`a ticket of no round at the server: ${p.head} (${itemsText(p.items)})`);
    else if (itemsText(want) !== itemsText(p.items)) problems.push(`${p.head}${p.reprint ? ' (reprint)' : ''}: paper ${itemsText(p.items)}, server ${itemsText(want)}`);
  }
  for (const [key, s] of seen) {
    if (s.plain > 1) problems.push(`ticket printed ${s.plain} times: ${s.head}`);
    if (s.marked > 1) problems.push(`ticket reprinted ${s.marked} times: ${s.head}`);
  }
  for (const key of expected.keys()) if (!seen.has(key)) problems.push(`round ${key.replace('|', ' at ')} never on paper`);
  return [...new Set(problems)];
}

async function serverPortions(cloud, orderId) {
  const o = await cloud.order(orderId);
  return (o?.items ?? []).filter((x) => !x.voided).reduce((n, l) => n + l.qty, 0);
}

const reason = skipReason();
if (reason) {
  console.error(`tables-campaign: ${reason}`);
  process.exit(2);
}
let ok = true;
for (const mode of modes.length ? modes : ['online', 'instant']) {
  try {
    ok = (await campaign(mode)) && ok;
  } catch (e) {
    console.log(`tables-campaign ${mode}: FAILED: ${e?.stack ?? e}`);
    ok = false;
  }
}
process.exit(ok ? 0 : 1);
