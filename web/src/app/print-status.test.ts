import { describe, expect, it, vi } from 'vitest';
import {
  nativeJobEffects,
  reportPrinters,
  EMPTY_PRINT_STATUS, answerRenderRequests, foldResults, followNativePrinting, pollPrinterHealth, type PrinterResult } from './print-status';
import type { PrinterConfig } from '../native/config';

const r = (printerId: string, ok: boolean, error: string | null = null): PrinterResult => ({ printerId, ok, error, at: 1 });
const tick = () => new Promise((res) => setTimeout(res, 0));

describe('folding print results', () => {
  it.each([
    ['one ok', [r('a', true)], { lastPrintedAt: 50, lastError: null, lastErrorAt: null }],
    ['one failed', [r('a', false, 'нет бумаги')], { lastPrintedAt: null, lastError: 'нет бумаги', lastErrorAt: 50 }],
    ['mixed', [r('a', true), r('b', false, 'x'), r('c', false, 'y')], { lastPrintedAt: 50, lastError: 'x; y', lastErrorAt: 50 }],
  ])('%s', (_n, results, fields) => {
    const s = foldResults(EMPTY_PRINT_STATUS, results, 50);
    expect(s).toMatchObject(fields);
    for (const x of results) expect(s.printers[x.printerId]).toEqual(x);
  });

  it('a good batch after a failed one clears the error text but keeps its time', () => {
    const failed = foldResults(EMPTY_PRINT_STATUS, [r('a', false, 'x')], 10);
    expect(foldResults(failed, [r('a', true)], 20)).toMatchObject({ lastError: null, lastErrorAt: 10, lastPrintedAt: 20 });
  });
});

describe('following the native printing', () => {
  function source(status: unknown) {
    const h: { printer: Array<(p: never) => void>; job: Array<(p: never) => void> } = { printer: [], job: [] };
    let answer: (v: unknown) => void = () => {};
    const asked = vi.fn(() => new Promise<unknown>((res) => (answer = res)));
    return {
      h,
      answer: () => answer(status),
      src: {
        printStatus: asked,
        onPrinterState: async (f: (p: never) => void) => (h.printer.push(f), () => (h.printer = [])),
        onPrintJob: async (f: (p: never) => void) => (h.job.push(f), () => (h.job = [])),
      },
      asked,
    };
  }

  it('takes the printers of the status at start, not "unknown", and not one whose event came after the ask', async () => {
    const s = source({
      printers: [
        { id: 'p1', name: 'Кухня', state: 'problem', reason: 'нет бумаги', since: 5 },
        { id: 'p2', name: 'Бар', state: 'unknown', reason: null, since: null },
        { id: 'p3', name: 'Зал', state: 'problem', reason: 'старое', since: 1 },
      ],
      printedCount: 4,
    });
    const sink = { printer: vi.fn(), job: vi.fn(), printedCount: vi.fn() };
    followNativePrinting(s.src, sink);
    await tick();
    expect(s.asked).toHaveBeenCalledTimes(1);
    s.h.printer[0]!({ id: 'p3', state: 'ready', reason: null, since: 9 } as never);
    s.answer();
    await tick();
    expect(sink.printer.mock.calls.map((c) => [c[0].printerId, c[0].ok, c[0].error])).toEqual([
      ['p3', true, null],
      ['p1', false, 'нет бумаги'],
    ]);
    expect(sink.printedCount).toHaveBeenCalledWith(4);
  });

  it('passes finished jobs on, skipping the skipped ones, and stops listening when stopped', async () => {
    const s = source({ printers: [] });
    const sink = { printer: vi.fn(), job: vi.fn(), printedCount: vi.fn() };
    const stop = followNativePrinting(s.src, sink);
    await tick();
    s.h.job[0]!({ outcome: 'skipped', results: [] } as never);
    s.h.job[0]!({ outcome: 'printed', results: [r('a', true)] } as never);
    expect(sink.job.mock.calls).toEqual([[[r('a', true)], true, { outcome: 'printed', results: [r('a', true)] }]]);
    stop();
    expect(s.h.job).toHaveLength(0);
  });
});

describe('what a finished print reports', () => {
  const timings = { wakeMs: 40, paperMs: null, jobMs: 900 };
  it.each([
    { name: 'a printed server ticket records its timings', job: { source: 'server', kind: 'kitchen_ticket', outcome: 'printed', timings }, marks: [['print.wake', 40], ['print.job', 900]], reports: [] },
    { name: 'a printed precheck records none', job: { source: 'server', kind: 'precheck', outcome: 'printed', timings }, marks: [], reports: [] },
    { name: 'a local print records none', job: { source: 'local', kind: 'kitchen_ticket', outcome: 'printed', timings }, marks: [], reports: [] },
    { name: 'a failure without printers is reported under its station', job: { outcome: 'failed', station: 'Бар', results: [], error: 'нет принтера' }, marks: [], reports: [['Бар', 'нет принтера']] },
    { name: 'a failure without station goes under "kitchen"', job: { outcome: 'failed', station: null, error: 'нет принтера' }, marks: [], reports: [['kitchen', 'нет принтера']] },
    { name: 'a failure with printer results is reported per printer elsewhere', job: { outcome: 'failed', results: [r('a', false)], error: 'x' }, marks: [], reports: [] },
  ])('$name', ({ job, marks, reports }) => {
    const time = vi.fn();
    const report = vi.fn();
    nativeJobEffects(job as never, { time, report });
    expect(time.mock.calls).toEqual(marks);
    expect(report.mock.calls).toEqual(reports);
  });

  it('printers are reported by name (id when unknown), a failure without text as "failed"', () => {
    const report = vi.fn();
    const names: Record<string, string> = { a: 'Кухня' };
    reportPrinters(report, [r('a', true), { printerId: 'b', ok: false, error: null, at: 0 }], (id) => names[id] ?? id);
    expect(report.mock.calls).toEqual([['Кухня', null], ['b', 'failed']]);
  });
});

describe('printer health', () => {
  it('checks only system printers; a failed check is ok null with its text', async () => {
    const printers = [
      { id: 's1', connection: 'system' },
      { id: 'n1', connection: 'network' },
      { id: 's2', connection: 'system' },
    ] as PrinterConfig[];
    const check = vi.fn(async (p: PrinterConfig) => {
      if (p.id === 's2') throw new Error('cups down');
      return { ok: false, error: 'Принтер выключен' };
    });
    const got = vi.fn();
    const stop = pollPrinterHealth(check, printers, got, 60_000);
    await tick();
    stop();
    expect(check).toHaveBeenCalledTimes(2);
    expect(got).toHaveBeenCalledWith({ s1: { ok: false, error: 'Принтер выключен' }, s2: { ok: null, error: 'cups down' } });
  });
});

describe('answering render requests', () => {
  function source(register: () => Promise<void> = async () => {}) {
    const h: Array<(p: never) => void> = [];
    const answers: Array<[string, unknown[]]> = [];
    const listening: boolean[] = [];
    return {
      h,
      answers,
      listening,
      src: {
        onPrintRenderNeeded: async (f: (p: never) => void) => {
          await register();
          h.push(f);
          return () => void h.splice(0);
        },
        printRenderAnswer: async (id: string, variants: unknown[]) => {
          answers.push([id, variants]);
          if (id === 'refused') throw new Error('gone');
        },
        printRenderListening: async (on: boolean) => {
          listening.push(on);
          throw new Error('a failed notice is ignored');
        },
      },
    };
  }
  // The native side holds render requests until the page says it listens.
  it.each([
    ['installed, then stopped', async () => {}, [true, false]],
    ['stopped before the listener was installed', () => new Promise<void>((res) => setTimeout(res, 5)), []],
    ['a listener that failed to install', async () => Promise.reject(new Error('no bridge')), []],
  ])('tells the native side it listens: %s', async (_n, register, expected) => {
    const s = source(register);
    const stop = answerRenderRequests(s.src, () => []);
    if (expected.length > 0) await tick();
    stop();
    await new Promise((res) => setTimeout(res, 10));
    expect(s.listening).toEqual(expected);
  });
  it.each([
    ['a readable ticket', { id: 'r1', ticket: { ok: true } }, [['r1', ['v32', 'v48']]]],
    // The native side waits for every request: a throwing render still answers, with no variants.
    ['a render that throws', { id: 'r2', ticket: { ok: false } }, [['r2', []]]],
    ['a failed answer is ignored', { id: 'refused', ticket: { ok: true } }, [['refused', ['v32', 'v48']]]],
    ['a request without an id', { ticket: { ok: true } }, []],
  ])('%s', async (_n, request, expected) => {
    const s = source();
    const stop = answerRenderRequests(s.src, (t) => {
      if (!(t as { ok: boolean }).ok) throw new Error('bad');
      return ['v32', 'v48'];
    });
    await tick();
    s.h[0]!(request as never);
    await tick();
    expect(s.answers).toEqual(expected);
    stop();
    expect(s.h).toHaveLength(0);
  });
});
