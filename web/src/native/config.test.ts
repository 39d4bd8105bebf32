// The settings record as the page reads it: every printer normalised field by field.
import { describe, expect, it } from 'vitest';
import { configFromNative, normalizePrinter } from './config';

describe('a stored printer as the page reads it', () => {
  const usual = {
    connection: 'network',
    host: '',
    systemName: '',
    port: 9100,
    codepage: 'cp866',
    codepageTable: null,
    width: 48,
    cut: true,
    stations: [],
    kitchenDefault: true,
    checkPaper: false,
  };
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['a new printer: id and name only', { id: 'n1', name: 'Кухня' }, {}],
    [
      'every field as stored',
      { id: 'a', name: 'Бар', connection: 'system', host: 'h', systemName: 'XP-80', port: 9101, codepage: 'cp1251', codepageTable: 46, width: 32, cut: false, stations: ['s1'], kitchenDefault: false, checkPaper: true },
      { connection: 'system', host: 'h', systemName: 'XP-80', port: 9101, codepage: 'cp1251', codepageTable: 46, width: 32, cut: false, stations: ['s1'], kitchenDefault: false, checkPaper: true },
    ],
    [
      'values outside their kinds fall back',
      { id: 'b', name: 'X', connection: 'usb', host: 5, port: '9100', codepage: 'CP1251', codepageTable: '17', width: 80, cut: 'yes', stations: 's1', kitchenDefault: null, checkPaper: 'true' },
      {},
    ],
    ['only text station ids are kept', { id: 'c', name: 'Y', stations: ['s1', 2, null, 's2'] }, { stations: ['s1', 's2'] }],
  ])('%s', (_n, stored, fields) => {
    expect(normalizePrinter(stored)).toEqual({ id: stored.id, name: stored.name, ...usual, ...fields });
  });

  it('the record lays the answer over the defaults and normalises its printers', () => {
    const c = configFromNative({ printers: [{ id: 'p', name: 'P', width: 32 }], liteMode: null, stub: { enabled: true, port: 9105 } });
    expect(c.printers[0]).toMatchObject({ id: 'p', width: 32, connection: 'network', kitchenDefault: true });
    expect(c.liteMode).toBe('auto');
    expect(c.stub).toEqual({ enabled: true, port: 9105 });
    expect(c.lock).toEqual({ autoLockSeconds: 90 });
  });
});
