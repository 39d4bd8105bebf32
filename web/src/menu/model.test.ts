import { readFileSync } from 'node:fs';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { applyLanguage, installZoneRules, parseZoneFile } from '../i18n';
import { CAT, GROUP, ITEM, LOC, MILK, MOD, SYRUP, sampleItem, sampleLocationItem, sampleMenu } from '../testing/menu';
import {
  MenuFormError,
  buildLocationMenu,
  checkModifierChoice,
  lineChoiceProblem,
  menuSearch,
  readMenuSnapshot,
  timeSlots,
  unavailableText,
  type MenuEntry,
  type ModifierGroup,
} from './model';

beforeAll(() => {
  // The system's rules: Asia/Almaty is UTC+5 whatever the engine's own data says.
  installZoneRules('Asia/Almaty', parseZoneFile(new Uint8Array(readFileSync('/usr/share/zoneinfo/Asia/Almaty'))));
});
afterEach(() => applyLanguage('ru'));

const build = (over: Parameters<typeof sampleMenu>[0] = {}) => buildLocationMenu(readMenuSnapshot(sampleMenu(over)), LOC)!;
const entry = (id: string, over: Parameters<typeof sampleMenu>[0] = {}) => build(over).items.find((e) => e.id === id)!;

describe('reading the menu answer', () => {
  it.each([
    ['a negative location price', (m: any) => (m.locations[0].items[0].price = -1), 'locations.0.items.0.price'],
    ['a negative base price', (m: any) => (m.items[1].basePrice = -100), 'items.1.basePrice'],
    ['a fractional price delta', (m: any) => (m.modifierGroups[0].modifiers[1].priceDelta = 0.5), 'modifierGroups.0.modifiers.1.priceDelta'],
    ['a group that allows no choice', (m: any) => (m.modifierGroups[1].maxSelect = 0), 'modifierGroups.1.maxSelect'],
    ['a stop end that is no time', (m: any) => (m.locations[0].items[1].stopUntil = 'soon'), 'locations.0.items.1.stopUntil'],
    ['no currency', (m: any) => delete m.organization.currency, 'organization.currency'],
  ])('refuses %s naming the field', (_, spoil, field) => {
    const m = sampleMenu();
    spoil(m);
    expect(() => readMenuSnapshot(m)).toThrow(MenuFormError);
    expect(() => readMenuSnapshot(m)).toThrow(`Сервер вернул неожиданный ответ (${field})`);
  });

  it('refuses an answer that is no object', () => {
    expect(() => readMenuSnapshot('<html>')).toThrow('Сервер вернул неожиданный ответ');
  });

  it('drops fields the menu does not name and keeps a negative price delta', () => {
    const m = sampleMenu();
    (m as any).extra = 1;
    const read = readMenuSnapshot(m);
    expect(read).not.toHaveProperty('extra');
    expect(read.modifierGroups[1]!.modifiers[2]!.priceDelta).toBe(-5000);
  });
});

describe('the location menu', () => {
  it('is null for a location the menu does not have', () => {
    expect(buildLocationMenu(readMenuSnapshot(sampleMenu()), 'other')).toBeNull();
  });

  it('takes the location price, the medium image, the groups in item order and sorted categories', () => {
    const menu = build();
    expect(menu.items.map((e) => e.name)).toEqual(['Плов', 'Лагман', 'Латте', 'Чай чёрный', 'Самса']);
    expect(menu.items[0]).toMatchObject({ price: 250000, imageUrl: 'https://cdn.example/plov.jpg', available: true, unavailable: null });
    const latte = menu.items[2]!;
    expect(latte.imageUrl).toBe('https://cdn.example/latte-m.jpg');
    expect(latte.groups.map((g) => g.id)).toEqual([GROUP.milk, GROUP.syrup]);
    // The dessert category has no entries: it is left out; the others follow their sort.
    expect(menu.categories.map((c) => c.name)).toEqual(['Горячее', 'Напитки']);
    expect([...menu.stoppedModifierIds]).toEqual([MOD.nut]);
    expect(menu.timezone).toBe('Asia/Almaty');
  });

  it('skips unknown items and unknown groups, and keeps the snapshot order for equal sorts', () => {
    const menu = build({
      locationItems: [sampleLocationItem('nope', 100), sampleLocationItem(ITEM.latte, 100), sampleLocationItem(ITEM.plov, 100)],
      items: [
        sampleItem(ITEM.plov, 'Плов'),
        sampleItem(ITEM.latte, 'Латте', { categoryId: CAT.drinks, modifierGroupIds: ['gone', GROUP.syrup] }),
      ],
      categories: [
        { id: CAT.drinks, name: 'Напитки', sort: 1 },
        { id: CAT.hot, name: 'Горячее', sort: 1 },
      ],
    });
    expect(menu.items.map((e) => e.id)).toEqual([ITEM.latte, ITEM.plov]);
    expect(menu.items[0]!.groups.map((g) => g.id)).toEqual([GROUP.syrup]);
    expect(menu.categories.map((c) => c.name)).toEqual(['Напитки', 'Горячее']);
  });
});

describe('labels of entries that cannot be ordered', () => {
  const stopAt = '2026-12-14T09:30:00Z'; // 14:30 in Almaty
  it.each([
    ['available even when stopped', { isAvailable: true, stopped: true, stopUntil: stopAt }, null, null],
    ['stopped until a time', { isAvailable: false, stopped: true, stopUntil: stopAt }, 'Стоп до 14:30', 'Стоп, 14:30 дейін'],
    ['stopped with no end', { isAvailable: false, stopped: true, stopUntil: null }, 'Стоп', 'Стоп'],
    ['not sold here', { isAvailable: false, stopped: false, stopUntil: stopAt }, 'Нет в продаже', 'Сатылмайды'],
  ])('%s', (_, fields, ru, kk) => {
    const e = entry(ITEM.plov, { locationItems: [sampleLocationItem(ITEM.plov, 100, fields)] });
    expect(e.available).toBe(fields.isAvailable);
    expect(unavailableText(e)).toBe(ru);
    applyLanguage('kk');
    expect(unavailableText(e)).toBe(kk);
  });

  it('shows the stop end in the location zone, not the computer one', () => {
    const e = entry(ITEM.plov, {
      location: { timezone: 'Europe/Berlin' },
      locationItems: [sampleLocationItem(ITEM.plov, 100, { isAvailable: false, stopped: true, stopUntil: '2026-12-14T09:30:00Z' })],
    });
    expect(unavailableText(e)).toBe('Стоп до 10:30');
  });
});

describe('search', () => {
  const entries = () => build().items;
  it.each([
    ['  ЛАГ ', null, ['Лагман']],
    ['а', CAT.drinks, ['Лагман', 'Латте', 'Чай чёрный', 'Самса']],
    ['ё', null, ['Чай чёрный']],
    ['', CAT.drinks, ['Латте', 'Чай чёрный']],
    ['   ', null, ['Плов', 'Лагман', 'Латте', 'Чай чёрный', 'Самса']],
    ['пицца', null, []],
  ])('%j in category %s', (query, category, names) => {
    expect(menuSearch(entries(), query, category).map((e: MenuEntry) => e.name)).toEqual(names);
  });
});

describe('modifier choice', () => {
  const groups = [MILK, SYRUP] as unknown as ModifierGroup[];
  const twoAtLeast = [{ ...MILK, name: 'Соусы', minSelect: 2, maxSelect: 3 }] as unknown as ModifierGroup[];
  it.each([
    ['nothing chosen names the required group', groups, [], 'Выберите: Молоко', 'Таңдаңыз: Молоко'],
    ['one milk and three syrups names the syrup', groups, [MOD.cow, MOD.caramel, MOD.vanilla, MOD.nut], 'Сироп: не больше 2', 'Сироп: 2-ден аспасын'],
    ['two milks break the single choice', groups, [MOD.cow, MOD.oat], 'Молоко: не больше 1', 'Молоко: 1-ден аспасын'],
    ['a valid choice', groups, [MOD.oat, MOD.caramel], null, null],
    ['ids of other items are not counted', groups, [MOD.cow, 'x', 'y', 'z'], null, null],
    ['min 2 with one choice', twoAtLeast, [MOD.cow], 'Соусы: выберите не меньше 2', null],
  ])('%s', (_, g, chosen, ru, kk) => {
    expect(checkModifierChoice(g, chosen)).toBe(ru);
    if (kk !== null || ru === null) {
      applyLanguage('kk');
      expect(checkModifierChoice(g, chosen)).toBe(kk);
    }
  });
});

describe('saved lines against the current groups', () => {
  const latte = () => entry(ITEM.latte);
  it.each([
    ['a valid line', [MOD.oat, MOD.caramel], null],
    ['milk made required since', [MOD.caramel], '«Латте с карамелью»: Выберите: Молоко'],
    ['three syrups', [MOD.cow, MOD.caramel, MOD.vanilla, MOD.nut], '«Латте с карамелью»: Сироп: не больше 2'],
  ])('%s', (_, ids, problem) => {
    expect(lineChoiceProblem({ name: 'Латте с карамелью', modifiers: ids.map((modifierId) => ({ modifierId })) }, latte())).toBe(problem);
  });
});

describe('time slots', () => {
  const at = (hm: string) => Date.parse(`2026-12-14T${hm}Z`);
  it.each([
    ['10:07:00.000', '10:15:00.000', '18:15:00.000'],
    ['10:15:00.000', '10:15:00.000', '18:15:00.000'],
    ['10:15:00.001', '10:30:00.000', '18:30:00.000'],
  ])('from %s', (start, first, last) => {
    const slots = timeSlots(at(start));
    expect(slots).toHaveLength(33);
    expect(slots[0]).toBe(at(first));
    expect(slots[32]).toBe(at(last));
    expect(slots[1]! - slots[0]!).toBe(15 * 60_000);
  });

  it('takes other hours and steps', () => {
    expect(timeSlots(at('10:00:00.000'), 1, 30)).toEqual([at('10:00:00.000'), at('10:30:00.000'), at('11:00:00.000')]);
  });
});
