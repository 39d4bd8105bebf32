// The window print loop in the real window against the fake-cloud program and the stub printer:
// a claim holding a bad job and a good one prints and acknowledges the good one, and a job for a
// station no printer takes is reported failed with the till's words.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startCloud } from './cloud.js';
import { startApp, skipReason, repoRoot, waitFor, pageRunner, pairDevice, PAGE_APP, PAGE_DOCS } from './helpers.js';

const skip = skipReason() ?? false;
const golden = JSON.parse(readFileSync(path.join(repoRoot, 'testdata', 'print', 'kitchen-table-round.json'), 'utf8'));
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const BAR = { id: uuid(901), name: 'Бар' };

describe('window print loop', { skip }, () => {
  let cloud;
  let app;

  // Runs a script over the print services hook (`d`), the application context (`app`) and `args`.
  const inPage = pageRunner(() => app, { d: PAGE_DOCS, app: PAGE_APP });

  before(async () => {
    cloud = await startCloud();
    app = await startApp({ cloud });
    await app.ready('__tillApp', '__tillDocs');
    await pairDevice(app, cloud, 'DOCS-1');
    const completed = await inPage('return app.completePairing(args[0]);', cloud.url);
    assert.equal(completed.ok, true, JSON.stringify(completed));
    const printer = await app.stubPrinter();
    await app.configure((config) => ({
      ...config,
      printLoopInWindow: true,
      printers: [printer('hot', { name: 'Горячий', stations: [golden.record.station.id], kitchenDefault: false })],
    }));
    await app.invoke('stub_clear');
  });
  after(async () => {
    await inPage('d.stopLoop();').catch(() => {});
    await app?.stop();
    await cloud?.stop();
  });

  it('prints the good job of a claim with a bad one, and fails a job no printer takes', async () => {
    const ticket = golden.record;
    await cloud.control('/__fake/print-job', { id: uuid(1), fields: { attempt: 1, ticket: { ...ticket, orderedAt: 'yesterday' } } });
    await cloud.control('/__fake/print-job', { id: uuid(2), fields: { attempt: 1, ticket } });
    await cloud.control('/__fake/print-job', {
      id: uuid(3),
      fields: { attempt: 1, ticket: { ...ticket, ticketId: uuid(33), station: BAR } },
    });
    const started = await inPage(
      'd.setZone("Asia/Tashkent"); d.setStations(args[0]); await d.startLoop({ pollMs: 200 });',
      [ticket.station, BAR],
    );
    assert.equal(started.ok, true, JSON.stringify(started));
    const state = await waitFor(
      'two reports',
      async () => {
        const s = await cloud.read('/__fake/print-state');
        return s.reports.length >= 2 ? s : null;
      },
      { timeoutMs: 20_000 },
    );
    const byId = Object.fromEntries(state.reports.map((r) => [r.id, r]));
    assert.equal(byId[uuid(2)].action, 'printed');
    assert.equal(byId[uuid(3)].action, 'failed');
    assert.equal(byId[uuid(3)].body.error, 'Нет принтера для цеха «Бар»');
    assert.equal(byId[uuid(1)], undefined);
    const receipts = (await app.invoke('stub_receipts')).value;
    assert.equal(receipts.length, 1);
    const variant = golden.variants.find((v) => v.width === 32 && v.station);
    assert.deepEqual(receipts[0].lines.slice(0, variant.lines.length), variant.lines);
  });

  it('takes a new template set once, keeps it in meta, and prints the station layout', async () => {
    await inPage('d.stopLoop();');
    const set = {
      revision: 'r7',
      templates: [
        {
          kind: 'kitchen_ticket', stationId: golden.record.station.id, scope: 'station', version: 2,
          blocks: [{ type: 'ticket_head', settings: { align: 'left' } }, { type: 'items' }],
        },
      ],
    };
    await cloud.control('/__fake/templates', { set, failNext: 1 });
    // The hook's store is the window's: the window's own heartbeat names the revision too and may
    // take the failed fetch or the set itself between these calls, so the set is taken once in all,
    // whoever takes it, and a fetch after that changes nothing.
    const tries = [];
    for (let i = 0; i < 2; i += 1) tries.push(await inPage('return d.refreshTemplates("r7");'));
    assert.ok(tries.every((t) => t.ok), JSON.stringify(tries));
    assert.ok(tries.filter((t) => t.v).length <= 1, JSON.stringify(tries));
    assert.deepEqual(await inPage('return d.refreshTemplates("r7");'), { ok: true, v: false });
    assert.ok((await cloud.read('/__fake/templates')).fetches >= 2);
    assert.equal((await inPage('return window.__tillDocs.templates.get().revision;')).v, 'r7');
    const saved = await app.invoke('ldb_meta_get', { key: 'print_templates' });
    assert.deepEqual(JSON.parse(saved.value), set);
    await app.invoke('stub_clear');
    const results = await inPage('return d.services.printKitchen(args[0]);', golden.record);
    assert.deepEqual(results.v.map((r) => r.ok), [true]);
    await waitFor('the stub receipt', async () => (await app.invoke('stub_receipts')).value.length === 1);
    const [got] = (await app.invoke('stub_receipts')).value;
    assert.deepEqual(got.lines.slice(0, 3), ['[ ГОРЯЧИЙ ЦЕХ ]', 'СТОЛ 4 · ДОЗАКАЗ 2', 'Заказ № 12']);
  });
});
