import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { PrinterConfig } from '../native/config';
import { normalizePrinter } from '../native/config';
import { createPrintServices, printToPrinters, type PrintBridge } from './services';
import { kitchenTicketKey, legacyTicketKeys, printerStationSet, routeTicket, splitLinesByStation, stationKitchenStates, uncoveredStations } from './routing';
import { PrintTemplateStore } from './store';
import { SAMPLE_TICKET } from './samples';
import type { TicketData } from './kitchen';

const printer = (id: string, over: Partial<PrinterConfig> = {}): PrinterConfig =>
  ({ ...normalizePrinter({ id, name: id }), id, name: id, width: 32, stations: [], kitchenDefault: false, ...over }) as PrinterConfig;
const HOT = { id: 'st-hot', name: 'Горячий цех' };

describe('routing', () => {
  const listing = printer('p1', { stations: ['st-hot'] });
  const dflt = printer('d', { kitchenDefault: true });
  const plain = printer('x');
  it.each([
    ['one station, its printer', [listing], HOT, 1, ['p1'], null],
    ['two stations, its printer', [listing], HOT, 2, ['p1'], 'Горячий цех'],
    ['an unlisted station, the default printer, one station', [dflt], HOT, 1, ['d'], null],
    ['an unlisted station, the default printer, two stations', [dflt], HOT, 2, ['d'], 'Горячий цех'],
    ['an unlisted station, the default printer, another listing', [dflt, printer('p2', { stations: ['other'] })], HOT, 1, ['d'], 'Горячий цех'],
    ['an unlisted station, no default printer', [plain], HOT, 2, [], null],
    ['no station, no default printer', [plain, listing], null, 2, ['x', 'p1'], null],
    ['no station, a default printer', [plain, dflt], null, 2, ['d'], null],
  ] as const)('%s', (_n, printers, station, count, ids, header) => {
    const route = routeTicket([...printers], station, count);
    expect(route.printers.map((p) => p.id)).toEqual(ids);
    expect(route.header).toBe(header);
  });

  it('splits lines by station, unknown stations with the lines of none, first', () => {
    const stations = [HOT, { id: 'bar', name: 'Бар' }];
    const lines = [{ n: 1, stationId: 'bar' }, { n: 2, stationId: 'gone' }, { n: 3, stationId: 'st-hot' }, { n: 4, stationId: 'bar' }];
    expect(splitLinesByStation(lines, stations).map((g) => [g.station?.id ?? null, g.lines.map((l) => l.n)])).toEqual([
      [null, [2]],
      ['st-hot', [3]],
      ['bar', [1, 4]],
    ]);
  });

  it('reports at most 50 stations and the uncovered ones', () => {
    const many = printer('m', { stations: Array.from({ length: 60 }, (_, i) => `s${i}`) });
    const set = printerStationSet([many, printer('d', { kitchenDefault: true })]);
    expect(set.ids).toHaveLength(50);
    expect(set.others).toBe(true);
    expect(uncoveredStations([listing], [HOT, { id: 'bar' }])).toEqual([{ id: 'bar' }]);
    expect(uncoveredStations([listing, dflt], [{ id: 'bar' }])).toEqual([]);
  });

  it('sums up the kitchen state per station, the most severe first', () => {
    const e = (stationId: string, status: string, readyAt: string | null = null, roundId = 'r1') => ({
      stationId, stationName: stationId.toUpperCase(), roundId, kitchen: { status }, readyAt,
    });
    expect(stationKitchenStates({ stations: [e('a', 'printed'), e('a', 'failed')] })).toEqual([]);
    expect(stationKitchenStates({ stations: [e('a', 'printed'), e('b', 'pending'), e('a', 'failed'), e('b', 'x', 't'), e('c', 'screen', null, 'r2')] }, 'r1')).toEqual([
      { stationId: 'a', name: 'A', state: 'failed' },
      { stationId: 'b', name: 'B', state: 'waiting' },
    ]);
  });

  it('builds the journal keys the native queue builds', () => {
    const vectors = JSON.parse(readFileSync(join(__dirname, '../../../testdata/print-keys.json'), 'utf8'));
    for (const v of vectors.ticketKeys) {
      const station = v.stationId === null ? null : { id: v.stationId, name: 'x' };
      expect(kitchenTicketKey({ orderId: v.orderId, roundId: v.roundId, station })).toBe(v.key);
    }
    for (const v of vectors.legacyKeys) {
      const station = v.stationId === null ? null : { id: v.stationId, name: 'x' };
      expect(legacyTicketKeys({ orderId: v.orderId, roundNo: v.roundNo, station })).toEqual(v.keys);
    }
  });
});

function bridge(fail: Record<string, string> = {}) {
  const calls: { name: string; args: unknown }[] = [];
  const b: PrintBridge = {
    async printDocument(p, lines, kind) {
      calls.push({ name: 'print_document', args: { printerId: p.id, lines, kind } });
      if (fail[p.id]) throw new Error(fail[p.id]);
    },
    async printKitchenLocal(doc) {
      calls.push({ name: 'print_kitchen_local', args: doc });
      return { outcome: 'printed', results: [{ printerId: 'p1', ok: true, error: null, at: 7 }] };
    },
    async printGuestLocal(doc) {
      calls.push({ name: 'print_guest_local', args: doc });
      if (fail.guest) throw new Error(fail.guest);
      return { outcome: 'printed', results: [], at: 9 };
    },
  };
  return { b, calls };
}

function services(b: PrintBridge, over: Partial<Parameters<typeof createPrintServices>[0]> = {}, printers: PrinterConfig[] = []) {
  const recorded: unknown[] = [];
  const s = createPrintServices({
    bridge: b,
    store: new PrintTemplateStore(),
    config: () => ({ printers, receipts: { autoPrint: true, printerId: 'gone' }, printLoopInWindow: false }),
    stations: () => [{ id: SAMPLE_TICKET.station!.id, name: 'Кухня' }, { id: 'x', name: 'Бар' }],
    timeZone: () => 'Asia/Tashkent',
    insideApp: true,
    nativeKitchen: () => false,
    organisationName: () => 'Кафе',
    userName: () => 'Данияр',
    onResults: (r) => recorded.push(r),
    now: () => 5,
    ...over,
  });
  return { s, recorded };
}

describe('window print services', () => {
  const kitchen = [printer('k32', { stations: [SAMPLE_TICKET.station!.id] }), printer('k48', { width: 48, stations: [SAMPLE_TICKET.station!.id] }), printer('k32b', { stations: [SAMPLE_TICKET.station!.id] })];

  it('prints a ticket directly, one rendering per width, with the station header', async () => {
    const { b, calls } = bridge({ k32b: 'Принтер не отвечает' });
    const { s, recorded } = services(b, {}, kitchen);
    const results = await s.printKitchen(SAMPLE_TICKET);
    expect(results).toEqual([
      { printerId: 'k32', ok: true, error: null, at: 5 },
      { printerId: 'k48', ok: true, error: null, at: 5 },
      { printerId: 'k32b', ok: false, error: 'Принтер не отвечает', at: 5 },
    ]);
    expect(recorded).toEqual([results]);
    const docs = calls.map((c) => c.args as { lines: string[] });
    expect(docs[0]!.lines).toBe(docs[2]!.lines);
    expect(docs[0]!.lines[1]).toBe('           [ КУХНЯ ]');
    expect(docs[1]!.lines[0]).toHaveLength(48);
  });

  it('asks the system for the zone rules before printing, and prints when it has none', async () => {
    const asked: (string | undefined)[] = [];
    const { b } = bridge();
    const { s } = services(b, { zoneRules: async (zone) => (asked.push(zone), Promise.reject(new Error('no zone file'))) }, kitchen);
    expect((await s.printKitchen(SAMPLE_TICKET)).map((r) => r.ok)).toEqual([true, true, true]);
    expect(asked).toEqual(['Asia/Tashkent']);
  });

  it('counts renders once per width', async () => {
    let renders = 0;
    await printToPrinters(kitchen, SAMPLE_TICKET, { render: () => (renders++, ['x']), print: async () => undefined, now: () => 1 }, null);
    expect(renders).toBe(2);
  });

  it('turns a render failure into failed results', async () => {
    const results = await printToPrinters(kitchen.slice(0, 1), SAMPLE_TICKET, { render: () => { throw new Error('bad'); }, print: async () => undefined, now: () => 1 }, null);
    expect(results).toEqual([{ printerId: 'k32', ok: false, error: 'bad', at: 1 }]);
  });

  it('hands the native path the whole rendered ticket', async () => {
    const { b, calls } = bridge();
    const { s } = services(b, { nativeKitchen: () => true }, kitchen);
    await s.printKitchen(SAMPLE_TICKET);
    const doc = calls[0]!.args as Record<string, unknown>;
    expect(calls[0]!.name).toBe('print_kitchen_local');
    expect({ ...doc, variants: (doc.variants as { width: number; station: boolean }[]).map((v) => [v.width, v.station]) }).toEqual({
      key: `kitchen:${SAMPLE_TICKET.orderId}:0:${SAMPLE_TICKET.station!.id}`,
      orderId: SAMPLE_TICKET.orderId,
      roundId: null,
      number: 105,
      kind: 'order',
      station: SAMPLE_TICKET.station,
      stationCount: 2,
      variants: [[32, false], [32, true], [48, false], [48, true]],
    });
  });

  it('answers nothing when no printer takes the ticket', async () => {
    const { b, calls } = bridge();
    const { s } = services(b, {}, [printer('p', { stations: ['other'] })]);
    expect(await s.printKitchen(SAMPLE_TICKET)).toEqual([]);
    expect(calls).toEqual([]);
  });

  const order = {
    id: 'o-41', number: 41, type: 'dine_in' as const, locationName: 'Центр', currency: 'KZT', subtotal: 1000, deliveryFee: 0, total: 1000,
    createdAt: '2026-12-04T08:00:00Z', items: [{ name: 'Чай', qty: 1, total: 1000, modifiers: [] }],
    payments: [{ id: 'p', kind: 'payment', method: 'cash', amount: 1000, received: 1000, change: 0, createdAt: '2026-12-04T08:01:00Z' }],
  };

  it('sends a receipt through the native path with both variant sets', async () => {
    const { b, calls } = bridge();
    const { s } = services(b, {}, [printer('r1', { width: 48 })]);
    expect(await s.printReceipt(order)).toEqual({ printerId: 'r1', ok: true, error: null, at: 9 });
    const doc = calls[0]!.args as Record<string, unknown>;
    expect(Object.keys(doc)).toEqual(['key', 'kind', 'orderId', 'number', 'reprint', 'variants', 'copyVariants']);
    expect([doc.key, doc.kind, doc.orderId, doc.number, doc.reprint]).toEqual(['guest_receipt:o-41', 'guest_receipt', 'o-41', 41, false]);
    expect((doc.copyVariants as { lines: string[] }[])[0]!.lines[0]!.trim()).toBe('КОПИЯ');
  });

  it.each([
    ['Чек уже печатается', false],
    ['Печать прервана', false],
    ['database is locked', true],
  ])('after the native answer %j prints directly: %s', async (error, directly) => {
    const { b, calls } = bridge({ guest: error });
    const { s } = services(b, {}, [printer('r1')]);
    const result = await s.printReceipt(order);
    expect(calls.map((c) => c.name)).toEqual(directly ? ['print_guest_local', 'print_document'] : ['print_guest_local']);
    expect(result).toEqual(directly ? { printerId: 'r1', ok: true, error: null, at: 5 } : { printerId: 'r1', ok: false, error, at: 5 });
  });

  it('prints directly outside the shell, on the first printer when the receipt printer is gone', async () => {
    const { b, calls } = bridge({ r1: 'Печать работает только в приложении кассы' });
    const { s } = services(b, { insideApp: false }, [printer('r1'), printer('r2')]);
    expect(await s.printReceipt(order)).toEqual({ printerId: 'r1', ok: false, error: 'Печать работает только в приложении кассы', at: 5 });
    expect((calls[0]!.args as { kind: string }).kind).toBe('guest_receipt');
    expect(await services(b, {}, []).s.printReceipt(order)).toBeNull();
  });

  it('prints the totals of a receipt unchanged', async () => {
    const { b, calls } = bridge();
    const { s } = services(b, { insideApp: false }, [printer('r1')]);
    await s.printReceipt({ ...order, subtotal: 550_000, total: 605_000, serviceCharge: { percent: 10, amount: 55_000 } });
    const lines = (calls[0]!.args as { lines: string[] }).lines;
    expect(lines.filter((l) => /^(Сумма|Обслуживание|ИТОГО)/.test(l))).toEqual([
      'Сумма                   5 500 ₸',
      'Обслуживание 10 %         550 ₸',
      'ИТОГО                   6 050 ₸',
    ]);
  });

  it('answers render requests with 4, 2 or 0 variants and never throws', () => {
    const { s } = services(bridge().b);
    const t: TicketData = SAMPLE_TICKET;
    expect(s.renderAnswerVariants(t)).toHaveLength(4);
    expect(s.renderAnswerVariants({ ...t, station: null })).toHaveLength(2);
    for (const bad of [null, 5, { ...t, items: [{ name: 'x', qty: 0, comment: null, modifiers: [] }] }, { ...t, orderId: 'x' }]) {
      expect(s.renderAnswerVariants(bad)).toEqual([]);
    }
  });
});
