// Documents in the real window: every golden file of testdata/print is rendered by the page,
// printed by print_document on the stub printer at 32 and 48 columns, and comes back line for
// line ("тг" for the tenge sign, never wider than the paper); the shift reports also on an IBM866
// printer; the print services send a kitchen ticket to the printers of its station with or
// without the station line.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, skipReason, repoRoot, waitFor, pageRunner, PAGE_DOCS } from './helpers.js';

const skip = skipReason() ?? false;
const goldenDir = path.join(repoRoot, 'testdata', 'print');
const goldens = readdirSync(goldenDir)
  .filter((f) => f.endsWith('.json'))
  .map((f) => ({ file: f, ...JSON.parse(readFileSync(path.join(goldenDir, f), 'utf8')) }));
const paper = (line) => line.replaceAll('₸', 'тг');
// Shift reports: their records and zone, and the exact lines at 32 and 48 columns, copies too.
const shiftReports = JSON.parse(readFileSync(path.join(repoRoot, 'testdata', 'shift_reports.json'), 'utf8'));
const shiftGolden = (name, width, copy) =>
  readFileSync(path.join(goldenDir, `shift_report-${name}-${width}${copy ? '-copy' : ''}.txt`), 'utf8').replace(/\n$/, '').split('\n');
// IBM866 has no guillemets: they print as straight quotes.
const paper866 = (line) => paper(line).replaceAll('«', '"').replaceAll('»', '"');

describe('documents in the window', { skip }, () => {
  let app;

  // Runs a script over the print services hook (`d`) and `args`; answers its value or throws.
  const docs = pageRunner(() => app, { d: PAGE_DOCS }).value;

  const configure = (printers) =>
    app.configure((c) => ({ ...c, printers, receipts: { ...c.receipts, printerId: printers[0]?.id ?? null } }));
  let stubPrinter;
  const printer = (id, width, codepage = 'cp1251', extra = {}) => stubPrinter(id, { codepage, width, ...extra });
  async function receipts() {
    const r = await app.invoke('stub_receipts');
    assert.equal(r.ok, true);
    return r.value;
  }

  before(async () => {
    app = await startApp();
    await app.ready('__tillDocs');
    stubPrinter = await app.stubPrinter();
  });
  after(async () => {
    await app?.stop();
  });

  for (const g of goldens) {
    it(`renders and prints ${g.file}`, async () => {
      await configure([printer('p32', 32), printer('p48', 48)]);
      for (const v of g.variants) {
        const stationName = v.station ? g.record.station.name : null;
        const lines = await docs('return d.render(args[0], args[1], args[2]);', g.kind, g.record, {
          width: v.width, timeZone: g.zone, stationName,
        });
        assert.deepEqual(lines, v.lines, `${g.file} at ${v.width}${v.station ? ' with the station' : ''}`);
        await app.invoke('stub_clear');
        const sent = await app.invoke('print_document', { printerId: `p${v.width}`, lines, documentKind: g.kind });
        assert.equal(sent.ok, true, JSON.stringify(sent));
        await waitFor('the stub receipt', async () => (await receipts()).length === 1);
        const [got] = await receipts();
        assert.deepEqual(got.lines.slice(0, lines.length), lines.map(paper));
        for (const line of got.lines) assert.ok([...line].length <= v.width, `wider than ${v.width}: ${line}`);
      }
    });
  }

  for (const name of Object.keys(shiftReports.reports)) {
    it(`renders the shift report ${name} and prints it on a cp1251 printer of 32 columns and a cp866 one of 48, copies too`, async () => {
      await configure([printer('p32', 32, 'cp1251'), printer('p48', 48, 'cp866')]);
      for (const width of [32, 48]) {
        for (const copy of [false, true]) {
          const at = `${name} at ${width}${copy ? ', copy' : ''}`;
          const lines = await docs('return d.render("shift_report", args[0], args[1]);', shiftReports.reports[name], {
            width, timeZone: shiftReports.zone, reprint: copy,
          });
          assert.deepEqual(lines, shiftGolden(name, width, copy), at);
          await app.invoke('stub_clear');
          const sent = await app.invoke('print_document', { printerId: `p${width}`, lines, documentKind: 'shift_report' });
          assert.equal(sent.ok, true, JSON.stringify(sent));
          await waitFor('the stub receipt', async () => (await receipts()).length === 1);
          const [got] = await receipts();
          assert.deepEqual(got.lines.slice(0, lines.length), lines.map(width === 48 ? paper866 : paper), at);
          for (const line of got.lines) assert.ok([...line].length <= width, `wider than ${width}: ${line}`);
        }
      }
    });
  }

  it('prints straight quotes on an IBM866 printer', async () => {
    await configure([printer('p866', 32, 'cp866')]);
    const receipt = goldens.find((g) => g.kind === 'guest_receipt');
    await app.invoke('stub_clear');
    const sent = await app.invoke('print_document', { printerId: 'p866', lines: receipt.variants[0].lines, documentKind: 'guest_receipt' });
    assert.equal(sent.ok, true, JSON.stringify(sent));
    await waitFor('the stub receipt', async () => (await receipts()).length === 1);
    const [got] = await receipts();
    assert.equal(got.lines[0].trim(), 'Кафе "Пример"');
    for (const line of got.lines) assert.ok([...line].length <= 32, line);
  });

  it('prints a kitchen ticket on the printers of its station, with the station line when the menu has two', async () => {
    const sample = goldens.find((g) => g.file === 'kitchen-sample.json');
    const kitchen = sample.record.station;
    await configure([printer('k32', 32, 'cp1251', { stations: [kitchen.id] }), printer('k48', 48, 'cp1251', { stations: [kitchen.id] })]);
    for (const [stations, withHeader] of [
      [[{ id: kitchen.id, name: kitchen.name }, { id: '00000000-0000-4000-8000-0000000000b9', name: 'Бар' }], true],
      [[{ id: kitchen.id, name: kitchen.name }], false],
    ]) {
      await app.invoke('stub_clear');
      const results = await docs('d.setZone("Asia/Tashkent"); d.setStations(args[0]); return d.services.printKitchen(args[1]);', stations, sample.record);
      assert.deepEqual(results.map((r) => [r.printerId, r.ok]), [['k32', true], ['k48', true]]);
      await waitFor('two stub receipts', async () => (await receipts()).length === 2);
      const got = await receipts();
      const widths = got.map((r) => Math.max(...r.lines.map((l) => [...l].length))).sort();
      assert.deepEqual(widths, [32, 48]);
      for (const r of got) {
        assert.equal(r.lines.some((l) => l.trim() === '[ КУХНЯ ]'), withHeader);
        const width = Math.max(...r.lines.map((l) => [...l].length));
        const golden = sample.variants.find((v) => v.width === width && v.station === withHeader);
        assert.deepEqual(r.lines.slice(0, golden.lines.length), golden.lines.map(paper));
      }
    }
  });

  it('prints Almaty at UTC+5 and an unknown zone in the system zone', async () => {
    const sample = goldens.find((g) => g.file === 'kitchen-sample.json');
    const almaty = await docs('return d.render("kitchen_ticket", args[0], { width: 32, timeZone: "Asia/Almaty" });', sample.record);
    assert.ok(almaty.includes('Принят               04.12 12:20'), almaty.join('\n'));
    const unknown = await docs('return d.render("kitchen_ticket", args[0], { width: 32, timeZone: "Mars/Olympus" });', sample.record);
    const system = await docs('return d.render("kitchen_ticket", args[0], { width: 32 });', sample.record);
    assert.deepEqual(unknown, system);
  });
});
