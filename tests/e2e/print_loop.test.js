// The print loop in the real window: a paired till claims jobs from the fake cloud program and
// prints them on a printer listener of this test, a render request is answered through
// window.__till, a guest receipt and its copy go through the native queue, print_status shows
// it all, a till killed while a document prints reprints it, marked, at the next start, and a
// kitchen job claimed at a restart before the page is up prints once the page renders it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startCloud } from './cloud.js';
import { startNetworkPrinter as startPrinter, printedText as text } from './net-printer.js';
import { startApp, skipReason, waitFor, pairDevice, repoRoot } from './helpers.js';

const skip = skipReason() ?? false;
const golden = JSON.parse(readFileSync(path.join(repoRoot, 'testdata', 'print', 'kitchen-table-round.json'), 'utf8'));

const lines48 = (lines) => [{ width: 48, station: false, lines }];

// The printer may take in the last bytes a moment after the till is done with them.
const printed = (printer, pattern) =>
  waitFor(`a document matching ${pattern}`, () => printer.docs.some((d) => pattern.test(text(d))));

describe('print loop', { skip }, () => {
  let cloud;
  let printer;
  let app;

  async function configure(extra = {}) {
    await app.configure((current) => ({
      ...current,
      printers: [
        {
          id: 'k1',
          name: 'Кухня',
          connection: 'network',
          host: '127.0.0.1',
          port: printer.port,
          codepage: 'cp866',
          width: 48,
          ...extra,
        },
      ],
      receipts: { ...current.receipts, printerId: 'k1' },
    }));
  }

  before(async () => {
    cloud = await startCloud();
    printer = await startPrinter();
    app = await startApp({ cloud });
    await app.ready();
    await pairDevice(app, cloud, 'PRINT-1');
    await configure();
    await app.record('print:job');
    await app.record('print:render-needed');
  });
  after(async () => {
    await app?.stop();
    printer?.stop();
    await cloud?.stop();
  });

  it('prints a claimed job and reports it', async () => {
    await cloud.control('/__fake/print-job', {
      id: 'job-1',
      fields: {
        ticket: { orderId: 'o1', roundId: 'r1', number: 17 },
        rendered: { variants: lines48(['Заказ 17', 'Плов']) },
      },
    });
    await app.invoke('print_loop_wake');
    const [result] = await app.waitForEvent('print:job', 1, 20_000);
    assert.equal(result.id, 'job-1');
    assert.equal(result.outcome, 'printed');
    assert.equal(result.source, 'server');
    await waitFor('the report', async () => {
      const state = await cloud.read('/__fake/print-state');
      return state.reports.some((r) => r.id === 'job-1' && r.action === 'printed');
    });
    await printed(printer, /Плов/);
  });

  it('answers a render request through window.__till', async () => {
    await cloud.control('/__fake/print-job', {
      id: 'job-2',
      fields: { ticket: { orderId: 'o2', roundId: 'r1', number: 18 } },
    });
    // This test answers in the page's stead: it says it listens, as the page's print wiring does.
    assert.deepEqual(await app.invoke('print_render_listening', { listening: true }), { ok: true, value: null });
    await app.invoke('print_loop_wake');
    const [request] = await app.waitForEvent('print:render-needed', 1, 20_000);
    assert.equal(request.id, 'job-2');
    assert.equal(request.ticket.number, 18);
    assert.deepEqual(
      await app.invoke('print_render_answer', { id: 'job-2', variants: lines48(['Окно 18']) }),
      { ok: true, value: null },
    );
    const results = await app.waitForEvent('print:job', 2, 20_000);
    assert.equal(results[1].id, 'job-2');
    assert.equal(results[1].outcome, 'printed');
    await printed(printer, /Окно 18/);
  });

  it('prints a guest receipt and its copy', async () => {
    const document = {
      key: 'receipt:o1',
      kind: 'guest_receipt',
      orderId: 'o1',
      number: 17,
      variants: lines48(['Чек 17']),
      copyVariants: lines48(['Копия чека 17']),
    };
    const first = await app.invoke('print_guest_local', { document });
    assert.equal(first.ok, true, JSON.stringify(first));
    assert.equal(first.value.outcome, 'printed');
    assert.equal(first.value.reprint, false);
    assert.deepEqual(Object.keys(first.value), [
      'id', 'source', 'key', 'orderId', 'number', 'station', 'kind', 'outcome', 'reprint',
      'results', 'error', 'at', 'timings',
    ]);
    const copy = await app.invoke('print_guest_local', { document });
    assert.equal(copy.value.reprint, true);
    await printed(printer, /Копия чека 17/);
  });

  it('shows the loop in print_status', async () => {
    const status = await app.invoke('print_status');
    assert.equal(status.ok, true);
    assert.equal(status.value.status.state, 'online');
    assert.equal(status.value.printers[0].name, 'Кухня');
    assert.equal(status.value.printers[0].state, 'ready');
    assert.ok(status.value.printedCount >= 4);
    assert.ok(status.value.recent.length >= 3);
  });

  it('reprints, marked, what a killed till was printing', async () => {
    await configure({ checkPaper: true });  // the unanswered paper query holds each attempt
    app.fire('print_guest_local', {
      document: { key: 'receipt:o9', kind: 'guest_receipt', orderId: 'o9', variants: lines48(['Чек 99']) },
    });
    await waitFor('the row to print', async () => {
      const s = await app.invoke('print_status');
      return s.value.recent.some((r) => r.id === 'local:receipt:o9' && r.state === 'printing');
    });
    process.kill(app.pid(), 'SIGKILL');
    await app.stop({ keepFolders: true });
    const before = printer.docs.length;
    app = await startApp({ cloud, reuse: app });
    await app.ready();
    await waitFor(
      'the reprint',
      () => printer.docs.slice(before).some((d) => /КОПИЯ/.test(text(d)) && /Чек 99/.test(text(d))),
      { timeoutMs: 30_000 },
    );
    await waitFor('the row done', async () => {
      const st = await app.invoke('print_status');
      return st.value.recent.find((r) => r.id === 'local:receipt:o9')?.state === 'done';
    });
    // The start said what it put back.
    assert.match(app.readLog() ?? '', /WARN.*\[print\]/);
  });

  it('prints once a kitchen job that waited for the till to come back, however late its page comes', async () => {
    await configure({ kitchenDefault: true });
    // The till is down when the round is sent; it comes back with its page not up yet, so the job
    // is claimed before anything can render it.
    await app.stop({ keepFolders: true });
    await cloud.control('/__fake/print-job', { id: 'job-restart', fields: { ticket: golden.record } });
    const before = printer.docs.length;
    app = await startApp({ cloud, reuse: app, env: { TILL_AUTOMATION_START_PATH: '/missing.html' } });
    await app.ready();
    const job = async () => (await cloud.read('/__fake/print-state')).jobs.find((j) => j.id === 'job-restart');
    await waitFor('the claim', async () => (await job())?.state === 'leased', { timeoutMs: 30_000 });
    // Two heartbeats after the claim: well past the window's render wait.
    await app.record('device:heartbeat');
    await app.waitForEvent('device:heartbeat', 2, 40_000);
    assert.equal((await job()).state, 'leased');
    assert.equal(printer.docs.length, before);
    // The page comes up and renders the ticket.
    await app.driver.executeScript('location.replace("/index.html")');
    await app.ready('__tillApp');
    await waitFor('the report', async () => (await job())?.state === 'done', { timeoutMs: 30_000 });
    await printed(printer, /СТОЛ 4/);
    const reports = (await cloud.read('/__fake/print-state')).reports.filter((r) => r.id === 'job-restart');
    assert.deepEqual(reports.map((r) => r.action), ['printed']);
    assert.equal(printer.docs.slice(before).filter((d) => /СТОЛ 4/.test(text(d))).length, 1);
  });
});
