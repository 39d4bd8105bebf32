// The settings screen's rules by tables: lock labels, printer labels and checks, the system
// printer picker, the stub's port and captions, the queue's tabs and states, the connection and
// readiness rows, the embedded browser check and the pass badges.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applyLanguage, dictionaries, setLocalZone } from '../i18n';
import { INITIAL_CONNECTION } from '../native/connection';
import { clockIn } from '../app/clock';
import { normalizePrinter, type PrinterConfig } from '../native/config';
import { printerProblems } from '../shell/status-rules';
import {
  connectionFacts,
  issueText,
  liteStateText,
  lockLabel,
  passStatusLabel,
  printerAddressLabel,
  printerDetailLine,
  printerStationLine,
  printerStationNames,
  readinessFacts,
  shownState,
  stubCaption,
  stubPort,
  systemPrinterAlerts,
  systemPrinterOptions,
  systemPrinterPlaceholder,
  tabCount,
  tableNumber,
  validatePrinter,
  webviewInfo,
  withPrinter,
  withReceipt,
  type StubReceipt,
  type SystemPrinter,
} from './rules';

const ru = dictionaries.ru;
const kk = dictionaries.kk;
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');
const printer = (fields: Partial<PrinterConfig> = {}): PrinterConfig => ({ ...normalizePrinter({ id: 'p1', name: 'Кухня' }), ...fields });
const at = (h: number, m: number) => Date.UTC(2026, 2, 5, h, m);
// The computer's zone is UTC (below); the location's clock is Almaty's, five hours ahead.
const almaty = clockIn('Asia/Almaty');

beforeAll(() => setLocalZone('UTC'));
afterAll(() => {
  setLocalZone(null);
  applyLanguage('ru');
});

describe('lock options', () => {
  it.each([
    [30, 'Через 30 с'],
    [60, 'Через 1 мин'],
    [90, 'Через 1.5 мин'],
    [180, 'Через 3 мин'],
    [300, 'Через 5 мин'],
    [0, 'Не блокировать'],
  ])('%i s reads %s', (seconds, label) => {
    expect(lockLabel(ru, seconds)).toBe(label);
  });

  it('Kazakh writes the minutes first', () => {
    expect(lockLabel(kk, 90)).toBe('1.5 мин кейін');
  });
});

describe('a printer', () => {
  it.each<[string, Partial<PrinterConfig>, string, string]>([
    ['network, usual table', { host: '192.168.1.50', port: 9100 }, '192.168.1.50:9100', '192.168.1.50:9100 · CP866 (таблица 17) · 80 мм · с отрезкой'],
    ['1251 without a table, 58 mm, no cut', { host: '10.0.0.7', port: 9101, codepage: 'cp1251', width: 32, cut: false }, '10.0.0.7:9101', '10.0.0.7:9101 · CP1251 (таблица 46) · 58 мм · без отрезки'],
    ['its own table', { host: 'h', port: 1, codepageTable: 0 }, 'h:1', 'h:1 · CP866 (таблица 0) · 80 мм · с отрезкой'],
    ['system, chosen', { connection: 'system', systemName: 'XP-80' }, 'USB · XP-80', 'USB · XP-80 · CP866 (таблица 17) · 80 мм · с отрезкой'],
    ['system, none chosen', { connection: 'system' }, 'USB · принтер не выбран', 'USB · принтер не выбран · CP866 (таблица 17) · 80 мм · с отрезкой'],
  ])('%s: address and detail line', (_n, fields, address, detail) => {
    expect(printerAddressLabel(ru, printer(fields))).toBe(address);
    expect(printerDetailLine(ru, printer(fields))).toBe(detail);
  });

  const ok: Record<string, string | null> = { name: null, host: null, port: null, systemName: null, table: null };
  it.each<[string, Partial<PrinterConfig>, number | null, Record<string, string>]>([
    ['valid network', { host: '192.168.1.50' }, null, {}],
    ['name of spaces, no host, port 0', { name: '   ', host: ' ', port: 0 }, null, { name: 'Введите название', host: 'Введите IP-адрес принтера, например 192.168.1.50', port: 'Порт от 1 до 65535' }],
    ['port above the range', { host: 'h', port: 65536 }, null, { port: 'Порт от 1 до 65535' }],
    ['port at the edges', { host: 'h', port: 65535 }, 0, {}],
    ['table 256', { host: 'h' }, 256, { table: 'Число от 0 до 255' }],
    ['table that spells no number', { host: 'h' }, Number.NaN, { table: 'Число от 0 до 255' }],
    // A system printer needs its name; the network fields say nothing.
    ['system without a name', { connection: 'system', host: '', port: 0 }, null, { systemName: 'Выберите принтер из списка' }],
  ])('%s', (_n, fields, table, errors) => {
    expect(validatePrinter(ru, printer(fields), table)).toEqual({ ...ok, ...errors });
  });

  it.each([
    ['', null],
    ['  ', null],
    ['17', 17],
  ])('table text %j is %s', (text, n) => {
    expect(tableNumber(text)).toBe(n);
  });

  it('a saved printer replaces its namesake in place; a new one is appended', () => {
    const a = printer({ id: 'a', name: 'A' });
    const b = printer({ id: 'b', name: 'B' });
    expect(withPrinter([a, b], { ...a, name: 'A2' }).map((p) => p.name)).toEqual(['A2', 'B']);
    expect(withPrinter([a], b).map((p) => p.id)).toEqual(['a', 'b']);
  });
});

describe('station lines', () => {
  const stations = [
    { id: 's1', name: 'Горячий цех' },
    { id: 's2', name: 'Бар' },
    { id: 's3', name: 'Холодный цех' },
  ];
  it.each<[string, Partial<PrinterConfig>, string]>([
    ['stations in the list order, and default', { stations: ['s3', 's1'], kitchenDefault: true }, 'Цеха: Горячий цех, Холодный цех · по умолчанию'],
    ['one station, not default', { stations: ['s2'], kitchenDefault: false }, 'Цеха: Бар'],
    ['default only', { stations: [], kitchenDefault: true }, 'по умолчанию'],
    ['no station, not default', { stations: [], kitchenDefault: false }, 'Кухонные чеки не печатает'],
    // A station deleted on the server prints nothing on the line.
    ['only a stray station', { stations: ['gone'], kitchenDefault: false }, 'Кухонные чеки не печатает'],
  ])('%s', (_n, fields, line) => {
    expect(printerStationLine(ru, printer(fields), stations)).toBe(line);
  });

  it('the test page names the known stations only', () => {
    expect(printerStationNames(printer({ stations: ['gone', 's2', 's1'] }), stations)).toEqual(['Горячий цех', 'Бар']);
  });
});

describe('printer problems, one rule for rows and strip', () => {
  const list = [printer({ id: 'a', name: 'A' }), printer({ id: 'b', name: 'B' }), printer({ id: 'c', name: 'C' })];
  it.each<[string, Record<string, { ok: boolean | null; error?: string | null }>, Record<string, { ok: boolean | null; error?: string | null }>, Array<[string, string]>]>([
    ['none', { a: { ok: true } }, {}, []],
    ['a failed print with its text', { b: { ok: false, error: 'Печать прервана: сеть' } }, {}, [['b', 'Печать прервана: сеть']]],
    ['a failed print without text', { b: { ok: false, error: null } }, {}, [['b', 'Принтер «B»: ошибка печати']]],
    ['health before the print', { a: { ok: false, error: 'бумага' } }, { a: { ok: false, error: 'выключен' } }, [['a', 'выключен']]],
    ['health without text', {}, { c: { ok: false } }, [['c', 'Принтер «C» не готов']]],
    ['a health check that could not be made counts nothing', {}, { a: { ok: null, error: 'Состояние принтера не получено: x' } }, []],
    ['in the order of the printers', { c: { ok: false, error: 'c' } }, { a: { ok: false, error: 'a' } }, [['a', 'a'], ['c', 'c']]],
  ])('%s', (_n, prints, health, problems) => {
    expect(printerProblems(ru, list, prints, health).map((p) => [p.printer.id, p.error])).toEqual(problems);
  });
});

describe('the system printer picker', () => {
  const list: SystemPrinter[] = [
    { name: 'XP-80', isDefault: true, problem: null, jobs: 0 },
    { name: 'Kitchen', isDefault: false, problem: 'Нет бумаги', jobs: 2 },
    { name: 'Bar', isDefault: false, problem: null, jobs: 3 },
  ];
  it('labels each entry with what applies, the stored one first when missing', () => {
    expect(systemPrinterOptions(ru, list, 'Old').map((o) => o.label)).toEqual([
      'Old · не найден',
      'XP-80 · по умолчанию',
      'Kitchen · Нет бумаги · в очереди: 2',
      'Bar · в очереди: 3',
    ]);
    // Before a list is loaded nothing is "not found".
    expect(systemPrinterOptions(ru, null, 'Old')).toEqual([]);
    expect(systemPrinterPlaceholder(ru, [])).toBe('Принтеров не найдено');
    expect(systemPrinterPlaceholder(ru, null)).toBe('Выберите принтер');
  });

  it.each<[string, { list: SystemPrinter[] | null; loadError: string | null; value: string; insideApp: boolean }, Array<[string, string, string?]>]>([
    ['a failed load keeps the list', { list, loadError: 'Список принтеров не получен: сбой', value: 'XP-80', insideApp: true }, [['danger', 'Список принтеров не получен', 'Список принтеров не получен: сбой']]],
    ['an empty list in the till', { list: [], loadError: null, value: '', insideApp: true }, [['warning', 'В системе нет установленных принтеров', 'Подключите принтер по USB, установите его драйвер и нажмите «Обновить список».']]],
    ['an empty list in a browser', { list: [], loadError: null, value: '', insideApp: false }, [['warning', 'В системе нет установленных принтеров', 'Список есть только в приложении кассы.']]],
    ['the stored printer is gone', { list, loadError: null, value: 'Old', insideApp: true }, [['warning', 'Принтер «Old» не найден в системе', 'Проверьте, что он включён и подключён, или выберите другой.']]],
    ['the chosen one has a problem', { list, loadError: null, value: 'Kitchen', insideApp: true }, [['warning', '«Kitchen»: Нет бумаги']]],
    ['the chosen one has jobs waiting', { list, loadError: null, value: 'Bar', insideApp: true }, [['warning', 'В очереди «Bar» заданий: 3', 'Если чеки не выходят, проверьте бумагу и питание принтера.']]],
    ['a healthy choice', { list, loadError: null, value: 'XP-80', insideApp: true }, []],
  ])('%s', (_n, input, alerts) => {
    expect(systemPrinterAlerts(ru, input).map((a) => [a.tone, a.title, ...(a.text ? [a.text] : [])])).toEqual(alerts);
  });
});

describe('the stub printer', () => {
  it.each([
    ['', 9100],
    ['0', 9100],
    ['9105', 9105],
    ['65535', 65535],
    ['65536', null],
    ['70000', null],
  ])('port text %j starts on %s', (text, port) => {
    expect(stubPort(text)).toBe(port);
  });

  it.each([
    [1, false, '15:30 · 1 байт'],
    [3, true, '15:30 · 3 байта · отрезан'],
    [12, false, '15:30 · 12 байт'],
    [22, false, '15:30 · 22 байта'],
    [111, false, '15:30 · 111 байт'],
    [1234, false, '15:30 · 1 234 байта'],
  ])('%i bytes', (bytes, cut, caption) => {
    expect(plain(stubCaption(ru, { receivedAt: at(10, 30), bytes, cut }, almaty))).toBe(caption);
  });

  it('keeps the newest 20 receipts, newest first', () => {
    const r = (id: number): StubReceipt => ({ id, receivedAt: id, lines: [], cut: false, bytes: 1 });
    let list: StubReceipt[] = [];
    for (let id = 1; id <= 21; id++) list = withReceipt(list, r(id));
    expect(list.map((x) => x.id)).toEqual(Array.from({ length: 20 }, (_, i) => 21 - i));
  });
});

describe('the send queue', () => {
  it('counts show on the tabs that have them, above 0', () => {
    const counts = { pending: 3, errors: 1, issues: 0 };
    expect(['unsent', 'errors', 'issues', 'sent'].map((tab) => tabCount(tab as never, counts))).toEqual([3, 1, undefined, undefined]);
  });

  it.each<[string, { state: 'issues' | 'done' | 'pending'; lastError: string | null }, { code: string }[], string]>([
    ['accepted with issues', { state: 'issues', lastError: null }, [{ code: 'price_changed' }], 'issues'],
    ['held: the hold text kept as the error', { state: 'issues', lastError: 'Ждёт решения владельца' }, [], 'held'],
    ['held: the money_held issue', { state: 'issues', lastError: null }, [{ code: 'money_held' }], 'held'],
    ['accepted', { state: 'done', lastError: null }, [], 'done'],
  ])('%s', (_n, row, issues, state) => {
    expect(shownState(row, issues)).toBe(state);
  });

  it('an issue reads its code, else the server message', () => {
    expect(issueText(ru, { code: 'item_stopped', message: 'x' })).toBe('Блюдо было на стопе');
    expect(issueText(ru, { code: 'new_code', message: 'Сервер: новое' })).toBe('Сервер: новое');
    expect(issueText(kk, { code: 'overpaid', message: 'x' })).toBe(kk.offline.issues.overpaid);
  });
});

describe('connection and readiness', () => {
  const facts = (fields: Partial<typeof INITIAL_CONNECTION>, extra: Partial<Parameters<typeof connectionFacts>[1]> = {}) =>
    connectionFacts(ru, {
      serverUrl: 'https://cloud.example',
      connection: { ...INITIAL_CONNECTION, ...fields },
      now: at(10, 33),
      printedCount: 4,
      lastPrintError: null,
      webview: null,
      ...extra,
    }, almaty).map((f) => `${f.label}: ${f.value}`);

  it('never answered: no contact, no error row', () => {
    expect(facts({})).toEqual([
      'Сервер: https://cloud.example',
      'Состояние: Нет связи',
      'Последний ответ сервера: —',
      'Напечатано из очереди: 4',
      'Последняя ошибка печати: —',
      'Версия: desktop 1.0.0',
    ]);
  });

  it('offline with an error: the error row; the browser row with a label', () => {
    expect(
      facts(
        { mode: 'offline', lastContactAt: at(10, 30), lastError: 'Нет связи с сервером (timeout)' },
        { lastPrintError: 'Печать прервана: сеть', webview: webviewInfo({ webview: 'WebKitGTK', webviewVersion: '2.50.6' }) },
      ),
    ).toEqual([
      'Сервер: https://cloud.example',
      'Состояние: Нет связи 3 мин',
      'Последний ответ сервера: 15:30',
      'Ошибка: Нет связи с сервером (timeout)',
      'Напечатано из очереди: 4',
      'Последняя ошибка печати: Печать прервана: сеть',
      'Версия: desktop 1.0.0',
      'Встроенный браузер: WebKitGTK 2.50.6',
    ]);
  });

  it('online hides an old error', () => {
    expect(facts({ online: true, lastContactAt: at(10, 32), lastError: 'old' })).not.toContain('Ошибка: old');
  });

  it('readiness: what was saved, what waits and the last sync', () => {
    const rows = (r: Parameters<typeof readinessFacts>[1], pending: number) => readinessFacts(ru, r, pending, almaty).map((f) => `${f.label}: ${f.value}`);
    expect(rows(null, 0)).toEqual([
      'Меню: ещё не загружались',
      'Стоп-лист: ещё не загружались',
      'Зал: ещё не загружались',
      'Заказы: ещё не загружались',
      'Список сотрудников: ещё не загружались',
      'Не отправлено: ничего',
      'Последняя досылка: —',
    ]);
    expect(rows({ refs: { menu: { fetchedAt: at(10, 30) }, roster: { fetchedAt: at(9, 5) }, orders: null }, lastSyncAt: String(at(10, 31)) }, 2)).toEqual([
      'Меню: 5 мар., 15:30',
      'Стоп-лист: ещё не загружались',
      'Зал: ещё не загружались',
      'Заказы: ещё не загружались',
      'Список сотрудников: 5 мар., 14:05',
      'Не отправлено: 2',
      'Последняя досылка: 5 мар., 15:31',
    ]);
    expect(rows({ refs: {}, lastSyncAt: 'soon' }, 0).at(-1)).toBe('Последняя досылка: —');
  });
});

describe('the embedded browser', () => {
  it.each<[string, unknown, { label: string | null; old: boolean; version: string | null }]>([
    ['WebView2 110 is old', { webview: 'WebView2', webviewVersion: '110.0.1587.57' }, { label: 'WebView2 110.0.1587.57', old: true, version: '110.0.1587.57' }],
    ['WebView2 111 is not', { webview: 'WebView2', webviewVersion: '111.0.1661.41' }, { label: 'WebView2 111.0.1661.41', old: false, version: '111.0.1661.41' }],
    ['another engine never warns', { webview: 'WebKitGTK', webviewVersion: '2.40' }, { label: 'WebKitGTK 2.40', old: false, version: '2.40' }],
    ['a version without leading digits', { webview: 'WebView2', webviewVersion: 'beta' }, { label: 'WebView2 beta', old: false, version: 'beta' }],
    ['characters outside the safe set dropped', { webview: 'Web<b>View2</b>', webviewVersion: 5 }, { label: 'WebbView2b', old: false, version: null }],
    ['nothing', null, { label: null, old: false, version: null }],
  ])('%s', (_n, info, expected) => {
    expect(webviewInfo(info)).toEqual(expected);
  });
});

describe('offline passes', () => {
  const now = at(10, 0);
  it.each<[string, { expiresAt: number; lockedUntil: number | null }, { text: string; tone: string }]>([
    ['valid', { expiresAt: Date.UTC(2026, 2, 19, 8), lockedUntil: null }, { text: 'до 19 мар.', tone: 'success' }],
    ['locked', { expiresAt: Date.UTC(2026, 2, 19, 8), lockedUntil: at(10, 15) }, { text: 'Заблокирован до 15:15', tone: 'warning' }],
    ['a lock that ended', { expiresAt: Date.UTC(2026, 2, 19, 8), lockedUntil: at(9, 45) }, { text: 'до 19 мар.', tone: 'success' }],
    ['expired', { expiresAt: now, lockedUntil: null }, { text: 'Пропуск истёк', tone: 'neutral' }],
    ['locked and expired', { expiresAt: now - 1, lockedUntil: at(10, 15) }, { text: 'Пропуск истёк', tone: 'neutral' }],
  ])('%s', (_n, pass, badge) => {
    expect(passStatusLabel(ru, pass, now, almaty)).toEqual(badge);
  });
});

describe('lite mode', () => {
  it.each<[string, { on: boolean; reason: string | null } | null, string]>([
    ['not known yet', null, 'Сейчас выключен'],
    ['off', { on: false, reason: 'cores' }, 'Сейчас выключен'],
    ['on by hand', { on: true, reason: 'manual' }, 'Сейчас включён'],
    ['on without a reason', { on: true, reason: null }, 'Сейчас включён'],
    ['weak computer', { on: true, reason: 'cores' }, 'Включён автоматически — слабый компьютер (2 ядра или меньше)'],
    ['slow screens', { on: true, reason: 'slowScreens' }, 'Включён автоматически — экраны открывались дольше секунды'],
  ])('%s', (_n, state, text) => {
    expect(liteStateText(ru, state)).toBe(text);
  });
});
