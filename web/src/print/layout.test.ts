import { describe, expect, it } from 'vitest';
import { alignText, centerText, checkPaperWidth, normalizeText, printedWidth, twoColumns, wrapText } from './layout';
import { formatDocumentMoney, formatDocumentTime, kitchenTimes, serviceChargeLabel } from './formatters';

describe('printed width', () => {
  it.each([
    ['abc', 3],
    ['6 050 ₸', 8], // the tenge sign prints as two letters
    ['а…', 4], // an ellipsis prints as three points on some printers
    ['a\u0007b', 2],
    ['😀', 1], // one code point, two UTF-16 units
  ])('%j takes %i columns', (text, cols) => expect(printedWidth(text)).toBe(cols));
});

describe('layout primitives', () => {
  it('normalises white space', () => {
    expect(normalizeText('  a \t b\n\nc  ')).toBe('a b c');
  });
  it.each([
    ['abcdefghij', 4, 0, ['abcd', 'efgh', 'ij']],
    ['abcdefghij', 4, 2, ['abcd', '  ef', '  gh', '  ij']],
    ['', 10, 0, ['']],
    ['one two three', 7, 0, ['one two', 'three']],
    ['one two three', 8, 9, ['one two', '       t', '       h', '       r', '       e', '       e']],
    ['₸₸₸', 4, 0, ['₸₸', '₸']],
  ])('wraps %j to %i with indent %i', (text, width, indent, lines) => {
    expect(wrapText(text, width, indent)).toEqual(lines);
  });
  it('refuses a width below 1', () => {
    expect(() => wrapText('a', 0)).toThrow('width must be positive');
  });
  it('centres with the spaces in front only', () => {
    expect(centerText('abc', 8)).toEqual(['  abc']);
    expect(centerText('', 9)).toEqual(['    ']);
  });
  it('fills the width with two columns, counting printed columns', () => {
    const [line] = twoColumns('ИТОГО', '6 050 ₸', 32);
    expect(line).toHaveLength(31);
    expect(printedWidth(line!)).toBe(32);
  });
  it('puts the value flush right under a label that leaves no room', () => {
    expect(twoColumns('abcdefgh', 'xyz', 10)).toEqual(['abcdefgh', '       xyz']);
  });
  it('aligns right', () => {
    expect(alignText('ab', 5, 'right')).toEqual(['   ab']);
    expect(alignText('  ab', 5, 'left')).toEqual(['ab']);
  });
  it.each([23, 32.5, Number.NaN])('refuses the paper width %d', (w) => {
    expect(() => checkPaperWidth(w)).toThrow('Paper width must be an integer of at least 24 characters');
  });
});

describe('document money and time', () => {
  it.each([
    [605_000, '6 050 ₸'],
    [123_450, '1 234,50 ₸'],
    [0, '0 ₸'],
    [150, '1,50 ₸'],
    [100, '1 ₸'],
    [101, '1,01 ₸'],
  ])('%i tiyn prints as %j', (amount, text) => expect(formatDocumentMoney(amount, 'KZT')).toBe(text));
  it.each([
    [10, 'Обслуживание 10 %'],
    [12.5, 'Обслуживание 12,5 %'],
  ])('service charge %d', (p, text) => expect(serviceChargeLabel(p)).toBe(text));
  it('prints the time in the zone', () => {
    expect(formatDocumentTime('Asia/Tashkent')('2026-12-04T09:10:00.000Z')).toBe('04.12.2026 14:10');
    expect(formatDocumentTime('Asia/Tashkent')(Date.parse('2026-12-31T19:30:00.000Z'))).toBe('01.01.2027 00:30');
    const k = kitchenTimes('Asia/Tashkent');
    expect(k.dateTime('2026-12-04T09:30:00+03:00')).toBe('04.12 11:30');
    expect(k.sameDay('2026-12-04T18:59:00Z', '2026-12-04T01:00:00Z')).toBe(true);
    expect(k.sameDay('2026-12-04T19:00:00Z', '2026-12-04T01:00:00Z')).toBe(false);
  });
  it('refuses a time that is not one', () => {
    expect(() => formatDocumentTime('UTC')('not a time')).toThrow('invalid time');
  });
});

describe('zones', () => {
  it('prints an unknown zone in the system zone with one warning', async () => {
    const { configurePageLog } = await import('../log');
    const { setLocalZone } = await import('../i18n/time');
    const lines: string[] = [];
    configurePageLog({ sink: (level, _source, message) => void lines.push(`${level} ${message}`) });
    setLocalZone('Asia/Tashkent');
    try {
      const when = formatDocumentTime('Mars/Olympus');
      expect(when('2026-12-04T07:20:00.000Z')).toBe('04.12.2026 12:20');
      expect(kitchenTimes('Mars/Olympus').dateTime('2026-12-04T07:20:00.000Z')).toBe('04.12 12:20');
      expect(kitchenTimes('Asia/Almaty').dateTime('2026-12-04T07:20:00.000Z')).toBe('04.12 12:20');
      await new Promise((r) => setTimeout(r, 0));
      expect(lines.filter((l) => l.includes('Mars/Olympus'))).toHaveLength(1);
      expect(lines[0]).toMatch(/^warn /);
    } finally {
      setLocalZone(null);
    }
  });
});
