import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { configurePageLog } from '../log';
import { PrintTemplateStore, loadSavedTemplates, readTemplateSet, refreshTemplates, renderTicketForPrinter, samplePage, type TemplateSet } from './store';
import { SAMPLE_TICKET } from './samples';

const S1 = '00000000-0000-4000-8000-0000000000a1';
let log: string[] = [];
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  log = [];
  configurePageLog({ sink: (level, source, message) => void log.push(`${level} ${source} ${message}`) });
});
afterEach(() => configurePageLog({ sink: () => undefined }));

const set = (revision: string, templates: object[] = []): TemplateSet =>
  ({ revision, templates }) as TemplateSet;
const stationLayout = { kind: 'kitchen_ticket', stationId: S1, scope: 'station', version: 2, blocks: [{ type: 'ticket_head', settings: { align: 'left' } }, { type: 'items' }] };

function memoryMeta(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    get: async (k: string) => data.get(k) ?? null,
    set: async (k: string, v: string) => void data.set(k, v),
  };
}

describe('template sets', () => {
  it.each([
    ['a valid set', set('r1', [stationLayout]), true],
    ['no revision', { templates: [] }, false],
    ['a bad scope', set('r1', [{ ...stationLayout, scope: 'world' }]), false],
    ['a bad station id', set('r1', [{ ...stationLayout, stationId: 'x' }]), false],
    ['version 0', set('r1', [{ ...stationLayout, version: 0 }]), false],
    ['blocks not a list', set('r1', [{ ...stationLayout, blocks: {} }]), false],
    ['201 templates', set('r1', Array(201).fill({ ...stationLayout, stationId: null })), false],
    ['over 1 MiB', set('r1', [{ ...stationLayout, blocks: [{ type: 'text', settings: { text: 'x'.repeat(1024 * 1024) } }] }]), false],
  ])('%s', (_n, value, ok) => {
    expect(readTemplateSet(value) !== null).toBe(ok);
  });
});

describe('the template store', () => {
  it('fetches a new revision once, saves it and logs what it took', async () => {
    const store = new PrintTemplateStore();
    const meta = memoryMeta();
    let fetches = 0;
    const fetch = async () => {
      fetches++;
      return set('r2', [stationLayout]);
    };
    const seen: string[] = [];
    store.subscribe((s) => seen.push(s.revision));
    expect(await refreshTemplates(undefined, { fetch, meta, store })).toBe(false);
    expect(await refreshTemplates('r2', { fetch, meta, store })).toBe(true);
    expect(await refreshTemplates('r2', { fetch, meta, store })).toBe(false);
    expect(fetches).toBe(1);
    expect(seen).toEqual(['r2']);
    expect(JSON.parse(meta.data.get('print_templates')!)).toEqual(set('r2', [stationLayout]));
    await flush();
    expect(log).toEqual(['info print-templates templates updated: kitchen_ticket/station v2']);
  });

  it('tries again at the next heartbeat after a failed fetch, and keeps the set on a bad answer', async () => {
    const store = new PrintTemplateStore();
    const meta = memoryMeta();
    const answers: (() => unknown)[] = [
      () => { throw new Error('offline'); },
      () => ({ revision: 'r3', templates: 'no' }),
      () => set('r3'),
    ];
    const fetch = async () => answers.shift()!();
    expect(await refreshTemplates('r3', { fetch, meta, store })).toBe(false);
    expect(await refreshTemplates('r3', { fetch, meta, store })).toBe(false);
    expect(store.get().revision).toBe('');
    expect(await refreshTemplates('r3', { fetch, meta, store })).toBe(true);
    await flush();
    expect(log).toEqual([
      'warn print-templates templates were not fetched: offline',
      'warn print-templates the server sent templates the till cannot read — keeping the ones it has',
      'info print-templates templates updated: built-in only',
    ]);
  });

  it('reads the saved set at start unless a newer one arrived', async () => {
    const saved = JSON.stringify(set('r1', [stationLayout]));
    const store = new PrintTemplateStore();
    await loadSavedTemplates(memoryMeta({ print_templates: saved }), store);
    expect(store.get().revision).toBe('r1');
    await loadSavedTemplates(memoryMeta({ print_templates: JSON.stringify(set('r0')) }), store);
    expect(store.get().revision).toBe('r1');
    const fresh = new PrintTemplateStore();
    await loadSavedTemplates(memoryMeta({ print_templates: '{"revision":1}' }), fresh);
    await loadSavedTemplates(memoryMeta({ print_templates: '{' }), fresh);
    await flush();
    expect(fresh.get().revision).toBe('');
    expect(log[0]).toBe('warn print-templates saved templates are unreadable — built-in templates are used');
    expect(log[1]).toMatch(/^warn print-templates saved templates were not read: /);
  });

  it('logs a layout issue once per revision', async () => {
    const store = new PrintTemplateStore();
    store.replace(set('r1', [{ kind: 'kitchen_ticket', stationId: null, scope: 'org', version: 1, blocks: [{ type: 'bogus' }] }]));
    const ticket = { ...SAMPLE_TICKET, station: null };
    renderTicketForPrinter(ticket, 32, null, { store });
    renderTicketForPrinter(ticket, 48, null, { store });
    await flush();
    const once = [
      'warn print-templates kitchen_ticket: неизвестный блок «bogus» — пропущен',
      'warn print-templates kitchen_ticket: в шаблоне нет блоков — взят стандартный',
    ];
    expect(log).toEqual(once);
    store.replace(set('r2', store.get().templates));
    renderTicketForPrinter(ticket, 32, null, { store });
    await flush();
    expect(log).toEqual([...once, ...once]);
  });

  it('prints the sample of the printer kind in its first station layout', () => {
    const store = new PrintTemplateStore();
    store.replace(set('r1', [stationLayout]));
    const kitchen = samplePage({ width: 32, stations: [S1], kitchenDefault: false }, store);
    expect(kitchen.slice(0, 2)).toEqual(['        *** ОБРАЗЕЦ ***', '[ КУХНЯ ]']);
    const receipt = samplePage({ width: 48, stations: [], kitchenDefault: false }, store);
    expect(receipt[1]).toBe('                 Кафе «Пример»');
  });
});
