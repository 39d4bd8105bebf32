import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { kk, ru } from './dictionaries';
import { builtInKitTexts, kitTexts } from './kit-texts';

interface KeyList {
  leavesPerLanguage: number;
  sections: { name: string; leaves: number; keys: [string, number | null][] }[];
}

const keyList = JSON.parse(
  readFileSync(resolve(process.cwd(), '../testdata/dictionary-keys.json'), 'utf8'),
) as KeyList;

type Leaf = string | ((...args: never[]) => string);

// Flattens a text tree into [path, leaf] in the order the object holds them.
function leaves(tree: object, prefix = ''): [string, Leaf][] {
  const out: [string, Leaf][] = [];
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string' || typeof value === 'function') out.push([path, value as Leaf]);
    else out.push(...leaves(value as object, path));
  }
  return out;
}

// Distinct values that survive number formatting unchanged, so each can be found in the text.
const SENTINELS = [731, 842, 953];

function call(leaf: Leaf, arity: number): string {
  return (leaf as (...a: unknown[]) => string)(...SENTINELS.slice(0, arity));
}

describe('dictionaries', () => {
  it('hold the thirteen sections with the listed keys, order and arities in both languages', () => {
    for (const dict of [ru, kk]) {
      expect(Object.keys(dict)).toEqual(keyList.sections.map((s) => s.name));
      for (const section of keyList.sections) {
        const got = leaves(dict[section.name as keyof typeof dict]);
        expect(got.length, section.name).toBe(section.leaves);
        expect(
          got.map(([path, leaf]) => [path, typeof leaf === 'function' ? leaf.length : null]),
          section.name,
        ).toEqual(section.keys);
      }
    }
    expect(leaves(ru)).toHaveLength(keyList.leavesPerLanguage);
  });

  it('have no empty text, and every function uses each of its values', () => {
    for (const dict of [ru, kk]) {
      for (const [path, leaf] of leaves(dict)) {
        const text = typeof leaf === 'function' ? call(leaf, leaf.length) : leaf;
        expect(text.trim(), path).not.toBe('');
        if (typeof leaf === 'function') {
          // Each value changes the text: put 0 (a falsy flag, another count) in its place.
          for (let i = 0; i < leaf.length; i++) {
            const args: unknown[] = SENTINELS.slice(0, leaf.length);
            args[i] = 0;
            expect((leaf as (...a: unknown[]) => string)(...args), `${path} value ${i}`).not.toBe(text);
          }
        }
      }
    }
  });

  it('quote the fixed texts of both languages byte for byte', () => {
    const cases: [string, string][] = [
      [ru.common.cancel, 'Отмена'],
      [kk.common.cancel, 'Бас тарту'],
      [kk.common.loading, 'Жүктелуде…'],
      [ru.app.errors.sealTimeout(30), 'пропуск не сохранён за 30 с'],
      [kk.app.errors.sealTimeout(30), 'пропуск 30 с ішінде сақталмады'],
      [ru.app.quit.unsent(3), 'На этой кассе ещё не отправлено: 3 операции. Они сохранены на этой кассе и не пропадут при выходе.'],
      [ru.app.quit.unsent(11).split(':')[1]?.split('.')[0] ?? '', ' 11 операций'],
      [ru.app.banner.pending, 'не отправлен на сервер'],
      [kk.app.banner.restoring, 'Байланыс қалпына келді, кіру жаңартылып жатыр — бірнеше секунд күтіңіз.'],
      [ru.offline.issues.clock_skew, 'Часы кассы сбиты: время взято серверное'],
      [ru.offline.op.movement.withdrawal, 'Изъятие'],
      [kk.offline.writeOffline, 'Сервермен байланыс жоқ — байланыс оралғанда істейді.'],
      [kk.settings.lock.minutes(5), '5 мин кейін'],
      [kk.settings.till.unsentTitle(2), 'Ажыратуға болмайды: 2 операция әлі жіберілмеген'],
      [ru.order.stopUntil('14:30'), 'Стоп до 14:30'],
      [ru.history.shown(40, true), 'Показано заказов: 40 — есть ещё'],
      [ru.history.shown(40, false), 'Показано заказов: 40'],
      [kk.history.offlineTitle, 'Тарих тек байланыс болғанда ашылады'],
      [[1, 3, 12, 22].map((n) => ru.settings.stub.bytes(n)).join(', '), '1 байт, 3 байта, 12 байт, 22 байта'],
      [ru.settings.printers.testSent('Бар'), '«Бар»: пробная страница отправлена'],
      [kk.settings.printerErrors.port, 'Порт 1-ден 65535-ке дейін'],
      [ru.settings.printerDialog.systemHint, 'Принтер по USB сначала устанавливают в системе (драйвер производителя или настройки принтеров системы — CUPS), потом выбирают здесь.'],
      [kk.settings.printerDialog.systemHint, 'USB принтерді алдымен жүйеге орнатады (өндіруші драйвері немесе жүйенің принтер баптаулары — CUPS), содан кейін осында таңдайды.'],
      [ru.shift.lock.waiting(3, 2), 'Ждут 3 заказа и 2 вызова — откройте смену'],
      [ru.shift.lock.waiting(1, 0), 'Ждёт 1 заказ — откройте смену'],
      [ru.shift.lock.waiting(0, 21), 'Ждёт 21 вызов — откройте смену'],
      [ru.shift.lock.waiting(11, 0), 'Ждут 11 заказов — откройте смену'],
      [ru.shift.report.tableLine('5', '128'), 'Стол 5 · № 128'],
      [ru.offline.passes.noPass, 'Вы ещё не входили на этой кассе со связью — без связи войти нельзя.'],
      [ru.offline.queueBlock.noPass, 'Нет связи, а пропуск для работы без связи не открыт — войдите по PIN ещё раз, когда вернётся связь.'],
      [kk.offline.connection.offlineFor(12), 'Байланыс жоқ · 12 мин'],
      [ru.offline.connection.offlineFor(12), 'Нет связи 12 мин'],
      [ru.offline.passes.sealIssue('Дана', 'нет ключа'), 'Вход без связи для Дана не подготовлен: нет ключа. Войдите ещё раз со связью.'],
      [kk.payment.confirmed, 'Төлем өтті'],
      [kk.attendance.clockOff(4), 'Касса сағаты 4 минутқа қате — кодтар жарамайды. Компьютердегі уақытты түзетіңіз.'],
      [ru.shift.movementDone('Изъятие', '3 000 ₸', false), 'Изъятие: 3 000 ₸'],
      [ru.shift.movementDone('Изъятие', '3 000 ₸', true), 'Изъятие: 3 000 ₸ · сохранено на кассе'],
      [ru.history.title, 'История заказов'],
      [
        ru.shift.closeBlock.unsent(1),
        'Смену не закрыть: не отправлено 1 операция этой смены — разберите их в настройках, раздел «Синхронизация».',
      ],
      [[2, 5, 21].map((n) => /отправлено (.*) этой/.exec(ru.shift.closeBlock.unsent(n))?.[1]).join(', '), '2 операции, 5 операций, 21 операция'],
      [ru.shift.closeBlock.taken(1, '5 000 ₸'), 'Смену не закрыть: 1 незавершённый заказ с принятой оплатой (5 000 ₸)'],
      [ru.shift.closeBlock.taken(3, '9 ₸'), 'Смену не закрыть: 3 незавершённых заказа с принятой оплатой (9 ₸)'],
      [ru.shift.closeBlock.taken(12, '9 ₸'), 'Смену не закрыть: 12 незавершённых заказов с принятой оплатой (9 ₸)'],
    ];
    for (const [got, want] of cases) expect(got).toBe(want);
  });

  it('name tables in Kazakh by the rule for names of digits', () => {
    expect(kk.common.tableNo('12')).toBe('12-үстел');
    expect(kk.common.tableNo('A1')).toBe('Үстел A1');
    expect(ru.common.tableNo('12')).toBe('Стол 12');
    expect(kk.hall.tableFree('7')).toBe('7-үстел бос');
    expect(kk.tables.toastBill('B2')).toBe('Үстел B2 шот сұрайды');
  });

  it('count in Russian with three forms and in Kazakh with one', () => {
    const cases: [number, string, string][] = [
      [1, '1 гость', '1 қонақ'],
      [3, '3 гостя', '3 қонақ'],
      [5, '5 гостей', '5 қонақ'],
      [21, '21 гость', '21 қонақ'],
    ];
    for (const [n, r, k] of cases) {
      expect(ru.common.guests(n)).toBe(r);
      expect(kk.common.guests(n)).toBe(k);
    }
  });
});

describe('kit texts', () => {
  it('give Kazakh the same keys as the built-in set, and Russian its shell texts', () => {
    const shape = (t: object) => leaves(t).map(([path, leaf]) => [path, typeof leaf === 'function' ? leaf.length : null]);
    expect(shape(kitTexts('kk'))).toEqual(shape(builtInKitTexts));
    expect(shape(kitTexts('ru'))).toEqual(shape(builtInKitTexts));
    expect(Object.keys(builtInKitTexts)).toHaveLength(23);
    expect(builtInKitTexts.locale).toBe('ru-RU');
    expect(kitTexts('ru').locale).toBe('ru-KZ');
    expect(kitTexts('kk').locale).toBe('ru-KZ');
    expect(kitTexts('ru').shell).toMatchObject({ expand: 'Показать меню', collapse: 'Скрыть меню', collapseShort: 'Скрыть меню' });
    expect(builtInKitTexts.shell).toMatchObject({ expand: 'Развернуть меню', collapse: 'Свернуть меню', collapseShort: 'Свернуть' });
    expect(kitTexts('kk').shell.mainMenu).toBe('Негізгі мәзір');
    expect(kitTexts('kk').numpad.reset).toBe('Тазалау');
    expect(kitTexts('kk').connection.offline).toBe('Байланыс жоқ');
    for (const [path, leaf] of leaves(kitTexts('kk'))) {
      const text = typeof leaf === 'function' ? call(leaf, leaf.length) : leaf;
      expect(text.trim(), path).not.toBe('');
    }
  });
});
