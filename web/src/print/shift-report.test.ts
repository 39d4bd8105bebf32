// Shift reports on paper. testdata/shift_reports.json holds the records (the print sample, a Z
// with carried tables and a count 5 ₸ short whose diff the server left out, an empty Z) and the
// zone; testdata/print/shift_report-<name>-<width>[-copy].txt the exact lines the till prints.
// The real-window test prints the same files.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { renderGuestVariants } from './guest';
import { printedWidth } from './layout';
import { SAMPLE_SHIFT_REPORT } from './samples';
import { installShiftReportRenderer, renderShiftReport, type ShiftReportRecord } from './shift-report';

const DATA = join(__dirname, '../../../testdata');
const records = JSON.parse(readFileSync(join(DATA, 'shift_reports.json'), 'utf8')) as {
  zone: string;
  reports: Record<string, ShiftReportRecord>;
};
const goldenPath = (name: string, width: number, copy: boolean) =>
  join(DATA, 'print', `shift_report-${name}-${width}${copy ? '-copy' : ''}.txt`);

beforeAll(() => installShiftReportRenderer());

const render = (record: ShiftReportRecord, over: Partial<Parameters<typeof renderShiftReport>[1]> = {}) =>
  renderShiftReport(record, { width: 32, timeZone: records.zone, ...over });

describe('shift reports match their golden files', () => {
  it('keep the print sample as the first record', () => {
    expect(records.reports.sample).toEqual(SAMPLE_SHIFT_REPORT);
  });

  it.each(Object.keys(records.reports))('%s', (name) => {
    const { variants, copyVariants } = renderGuestVariants(
      { kind: 'shift_report', view: records.reports[name]! as never },
      { timeZone: records.zone },
    );
    for (const [list, copy] of [
      [variants, false],
      [copyVariants, true],
    ] as const) {
      for (const v of list) {
        const path = goldenPath(name, v.width, copy);
        if (process.env.UPDATE_PRINT_GOLDENS === '1' || !existsSync(path)) {
          writeFileSync(path, v.lines.join('\n') + '\n');
        }
        expect(v.lines, path).toEqual(readFileSync(path, 'utf8').replace(/\n$/, '').split('\n'));
        for (const line of v.lines) expect(printedWidth(line), line).toBeLessThanOrEqual(v.width);
      }
    }
  });
});

describe('shift report lines', () => {
  const sample = records.reports.sample!;
  const carried = records.reports['z-carried']!;
  const empty = records.reports['z-empty']!;
  const closed = { ...carried.shift, closedAt: carried.shift.closedAt };

  // The lines a cashier checks by eye, at 32 columns ("тг" for the tenge sign takes two).
  it.each<[string, ShiftReportRecord, string]>([
    ['a method line of the sample', sample, 'оплаты: 3               5 000 ₸'],
    ['a shortage with the diff left out is counted minus expected', carried, 'Недостача                  -5 ₸'],
    ['an empty Z still prints the refunds total, 0 without a sign', empty, 'Возвраты (0)                0 ₸'],
    ['an empty Z: cash sales of 0 without a sign', empty, 'Оплаты                      0 ₸'],
    ['an empty Z: no sales', empty, 'Оплат не было'],
    ['an exact count prints the difference without a sign', empty, 'Расхождение                 0 ₸'],
    ['carried tables of a Z', carried, 'ПЕРЕНЕСЕНЫ НЕЗАКРЫТЫЕ СТОЛЫ'],
    ['open tables of an X', sample, 'НЕЗАКРЫТЫЕ СТОЛЫ'],
    ['a movement with its time in the zone', sample, 'Изъятие 15:00          -3 000 ₸'],
  ])('%s', (_, record, line) => {
    expect(render(record)).toContain(line);
  });

  it.each<[string, ShiftReportRecord, string[]]>([
    ['an open shift has no closing lines and no count', sample, ['Закрыта', 'Закрыл', 'Пересчитано', 'Недостача', 'Излишек', 'Расхождение']],
    ['a shift without movements has no movement block nor its rule', empty, ['ВНЕСЕНИЯ И ИЗЪЯТИЯ']],
    ['a closer without a name prints no "Закрыл"', empty, ['Закрыл', 'Открыл']],
  ])('%s', (_, record, absent) => {
    const lines = render(record);
    for (const label of absent) expect(lines.some((l) => l.startsWith(label)), label).toBe(false);
  });

  it('reads "(КОПИЯ)" after the shift number of a reprint', () => {
    expect(render(carried, { reprint: true }).slice(3, 5).map((l) => l.trim())).toEqual(['Z-ОТЧЁТ', 'Смена № 9 (КОПИЯ)']);
  });

  it.each<[string, number | null, number, string]>([
    ['a surplus', null, 5_000_100, 'Излишек                    +1 ₸'],
    ['the server diff wins over the arithmetic', -300, 5_000_000, 'Недостача                  -3 ₸'],
  ])('difference: %s', (_, diff, counted, line) => {
    const record = { ...carried, shift: closed, cash: { ...carried.cash, counted, diff } };
    expect(render(record)).toContain(line);
  });

  it('prints a negative net with a plain minus', () => {
    const record = { ...empty, totals: { ...empty.totals, refunds: 100_000, refundsCount: 1, net: -100_000 } };
    expect(render(record)).toContain('ВЫРУЧКА                -1 000 ₸');
  });

  it('follows a server layout and falls back to the built-in one when it is too wide', () => {
    // The carried tables' title is put as it is, unwrapped: 27 characters do not fit 24.
    const issues: string[] = [];
    const narrow = render(carried, {
      width: 24,
      template: [{ type: 'report_head' }, { type: 'open_tables' }, { type: 'fiscal_note' }],
      onTemplateIssue: (m) => issues.push(m),
    });
    expect(issues).toEqual(['shift_report: строка шире бумаги — напечатан стандартный шаблон']);
    expect(narrow).toEqual(render(carried, { width: 24 }));
    const short = render(sample, { template: [{ type: 'report_head' }, { type: 'generated' }, { type: 'fiscal_note' }] });
    expect(short.map((l) => l.trim())).toEqual(['X-ОТЧЁТ', 'Смена № 7', 'Сформирован     04.12.2026 20:00', 'НЕ ФИСКАЛЬНЫЙ ДОКУМЕНТ']);
  });
});
