import { readFileSync } from 'node:fs';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { applyLanguage, installZoneRules, parseZoneFile } from '../i18n';
import { CAT, ITEM, LOC, MILK, MOD, SYRUP, sampleItem, sampleLocationItem, sampleMenu } from '../testing/menu';
import { buildLocationMenu, readMenuSnapshot, type LocationMenu } from './model';
import { MenuPanel, menuPhotosOn, type MenuPanelProps, type MenuPhotos } from './panel';

beforeAll(() => {
  installZoneRules('Asia/Almaty', parseZoneFile(new Uint8Array(readFileSync('/usr/share/zoneinfo/Asia/Almaty'))));
});
afterEach(() => applyLanguage('ru'));

const menuOf = (over: Parameters<typeof sampleMenu>[0] = {}) => buildLocationMenu(readMenuSnapshot(sampleMenu(over)), LOC)!;

function panel(props: Partial<MenuPanelProps> = {}) {
  const onAdd = vi.fn();
  const onRetry = vi.fn();
  const all: MenuPanelProps = { menu: menuOf(), menuError: null, currency: 'KZT', onRetry, quantityOf: () => 0, onAdd, ...props };
  const view = render(<MenuPanel {...all} />);
  return { ...view, onAdd, onRetry };
}

const tile = (name: RegExp | string) => screen.getByRole('button', { name });
const tileNames = () => [...document.querySelectorAll('[data-slot=menu-item-tile]')].map((b) => b.getAttribute('aria-label'));
const type = (text: string) => fireEvent.change(screen.getByRole('searchbox', { name: 'Найти блюдо' }), { target: { value: text } });

describe('menu panel states', () => {
  it.each([
    ['loading', { menu: undefined }, () => expect(screen.getByRole('status')).toBeInTheDocument()],
    ['a location not in the menu', { menu: null }, () => screen.getByText('Точки кассы нет в меню') && screen.getByText('Проверьте в панели, что точка активна и в ней продаются блюда.')],
    ['an empty menu', { menu: menuOf({ locationItems: [] }) }, () => screen.getByText('В меню точки пока нет блюд') && screen.getByText('Блюда добавляют в панели → «Меню».')],
  ])('%s', (_, props, check) => {
    panel(props);
    check();
  });

  it.each([
    ['without a menu', undefined, 'danger', 'Меню не загрузилось: Нет связи с сервером'],
    ['with an earlier menu', menuOf(), 'warning', 'Нет связи с сервером. Показано меню, загруженное раньше.'],
  ])('an error %s shows its alert with "Повторить"', (_, menu, tone, text) => {
    const { onRetry } = panel({ menu, menuError: 'Нет связи с сервером' });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveAttribute('data-tone', tone);
    expect(alert).toHaveTextContent(text);
    fireEvent.click(within(alert).getByRole('button', { name: 'Повторить' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status', { name: /Загрузка|Жүктелуде/ })).toBeNull();
    expect(tileNames()).toHaveLength(menu ? 5 : 0);
  });
});

describe('menu panel tiles, tabs and search', () => {
  it('labels tiles with stops, not-sold, hint and quantity', () => {
    panel({ quantityOf: (id) => (id === ITEM.latte ? 3 : 0) });
    expect(tileNames()).toEqual(['Плов', 'Лагман, Стоп до 14:30', 'Латте, в заказе: 3', 'Чай чёрный, Нет в продаже', 'Самса, Стоп']);
    expect(within(tile(/^Латте/)).getByText('с выбором')).toBeInTheDocument();
    expect(within(tile('Плов')).queryByText('с выбором')).toBeNull();
    expect(tile(/^Лагман/)).toBeDisabled();
    expect(tile('Плов')).toBeEnabled();
  });

  it('shows the labels in Kazakh', () => {
    applyLanguage('kk');
    panel();
    expect(tileNames()).toContain('Лагман, Стоп, 14:30 дейін');
    expect(tileNames()).toContain('Чай чёрный, Сатылмайды');
  });

  it('a locked panel disables every tile, badges only what cannot be sold, and shows the reason', () => {
    panel({ lockedReason: 'Стол закрыт' });
    expect(screen.getByRole('status')).toHaveTextContent('Стол закрыт');
    expect(tileNames()).toEqual(['Плов', 'Лагман, Стоп до 14:30', 'Латте', 'Чай чёрный, Нет в продаже', 'Самса, Стоп']);
    for (const b of document.querySelectorAll('[data-slot=menu-item-tile]')) expect(b).toBeDisabled();
    expect(within(tile('Плов')).queryByText('Стоп')).toBeNull();
    expect(document.querySelectorAll('[data-slot=menu-item-stop]')).toHaveLength(3);
  });

  it('tabs filter by category, disappear while searching, and search finds across categories', () => {
    panel();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Все', 'Горячее', 'Напитки']);
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Напитки' }));
    expect(tileNames()).toEqual(['Латте', 'Чай чёрный, Нет в продаже']);
    type(' пЛо ');
    expect(screen.queryByRole('tab')).toBeNull();
    expect(tileNames()).toEqual(['Плов']);
    type('пицца');
    screen.getByText('Ничего не нашлось');
    screen.getByText('Проверьте название.');
    type('');
    expect(tileNames()).toEqual(['Латте', 'Чай чёрный, Нет в продаже']);
  });

  it('a menu with one category shows no tabs', () => {
    panel({ menu: menuOf({ locationItems: [sampleLocationItem(ITEM.plov, 100), sampleLocationItem(ITEM.samsa, 100)] }) });
    expect(screen.queryByRole('tab')).toBeNull();
  });

  it('a tap adds an item without groups at once; a refused 101st line shows the limit', () => {
    let full = false;
    const { onAdd } = panel({ canAdd: () => !full });
    fireEvent.click(tile('Плов'));
    expect(onAdd).toHaveBeenCalledWith(expect.objectContaining({ id: ITEM.plov }), [], 1);
    full = true;
    fireEvent.click(tile('Плов'));
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert')).toHaveTextContent('Заказ: не больше 100');
  });

  it('asks the photo store for every image and shows its addresses when photos are on', () => {
    const want = vi.fn();
    const photos: MenuPhotos = {
      src: (a) => (a ? `photo://${a.split('/').pop()}` : null),
      want,
      subscribe: () => () => {},
      version: () => 0,
    };
    const { rerender } = panel({ photos, photosOn: true });
    expect(want).toHaveBeenCalledWith([
      'https://cdn.example/plov.jpg',
      null,
      'https://cdn.example/latte-m.jpg',
      null,
      null,
    ]);
    expect([...document.querySelectorAll('[data-slot=menu-item-photo]')].map((i) => i.getAttribute('src'))).toEqual(['photo://plov.jpg', 'photo://latte-m.jpg']);
    rerender(<MenuPanel menu={menuOf()} menuError={null} currency="KZT" onRetry={() => {}} quantityOf={() => 0} onAdd={() => {}} photos={photos} photosOn={false} />);
    expect(document.querySelector('[data-slot=menu-item-photo]')).toBeNull();
  });

  it.each([
    [true, false, false, true],
    [true, true, false, true],
    [true, true, true, false],
    [false, false, false, false],
  ])('photos setting %s, lite %s, no photos in lite %s → %s', (menuPhotos, lite, liteNoPhotos, on) => {
    expect(menuPhotosOn({ menuPhotos, liteNoPhotos }, lite)).toBe(on);
  });
});

describe('item dialog', () => {
  const latteMenu = (groups = [MILK, SYRUP], over: Record<string, unknown> = {}) =>
    menuOf({
      locationItems: [sampleLocationItem(ITEM.latte, 120000)],
      items: [sampleItem(ITEM.latte, 'Латте', { categoryId: CAT.drinks, modifierGroupIds: groups.map((g) => g.id) })],
      groups,
      ...over,
    });

  function openLatte(menu: LocationMenu = latteMenu()) {
    const p = panel({ menu });
    fireEvent.click(tile(/^Латте/));
    const dialog = screen.getByRole('dialog');
    const add = within(dialog).getByRole('button', { name: 'Добавить' });
    const problem = () => dialog.querySelector('[data-slot=item-dialog-problem]')?.textContent ?? null;
    // A modifier's control by its name (the label also holds the price delta).
    const control = (name: string) => within(dialog).getByLabelText(new RegExp(`^${name}(?![0-9])`));
    return { ...p, dialog, add, problem, control };
  }

  it('shows legends, signed deltas and the stopped modifier', () => {
    const { dialog } = openLatte();
    expect([...dialog.querySelectorAll('legend')].map((l) => l.textContent)).toEqual(['Молоко · обязательно', 'Сироп · по желанию, до 2']);
    expect(dialog).toHaveTextContent('Цены добавок — ориентир; итог посчитает сервер.');
    expect(within(dialog).getByRole('spinbutton', { name: 'Количество: Латте' })).toHaveAttribute('aria-valuenow', '1');
    const row = (id: string) => dialog.querySelector(`[data-modifier="${id}"]`)!;
    expect(row(MOD.cow).textContent).toBe('Коровье');
    expect(row(MOD.oat).textContent).toMatch(/^Овсяное\+300\s₸$/);
    expect(row(MOD.nut).textContent).toBe('Орехстоп');
    expect(within(row(MOD.nut) as HTMLElement).getByRole('checkbox')).toBeDisabled();
  });

  it('keeps "Добавить" disabled until the groups allow the choice, and adds in group order', () => {
    const { add, problem, control, onAdd } = openLatte(latteMenu([MILK, { ...SYRUP, modifiers: [...(SYRUP.modifiers as object[]), { id: MOD.cow.replace('301', '399'), name: 'Мята', priceDelta: 0 }] }]));
    expect(add).toBeDisabled();
    expect(problem()).toBe('Выберите: Молоко');
    fireEvent.click(control('Карамель'));
    fireEvent.click(control('Ваниль'));
    fireEvent.click(control('Коровье'));
    expect(problem()).toBeNull();
    fireEvent.click(control('Мята'));
    expect(problem()).toBe('Сироп: не больше 2');
    expect(add).toBeDisabled();
    fireEvent.click(control('Мята'));
    // The single choice swaps: oat replaces cow.
    fireEvent.click(control('Овсяное'));
    expect(control('Коровье')).not.toBeChecked();
    expect(control('Овсяное')).toBeChecked();
    fireEvent.click(screen.getByRole('button', { name: 'Больше' }));
    fireEvent.click(add);
    expect(onAdd).toHaveBeenCalledWith(expect.objectContaining({ id: ITEM.latte }), [
      { modifierId: MOD.oat, name: 'Овсяное' },
      { modifierId: MOD.caramel, name: 'Карамель' },
      { modifierId: MOD.vanilla, name: 'Ваниль' },
    ], 2);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('the reason "Добавить" is disabled stands beside it in the footer and describes it, and goes with the reason', () => {
    const { dialog, add, control } = openLatte();
    const reason = dialog.querySelector('[data-slot=item-dialog-problem]')!;
    expect(reason.closest('[data-slot=dialog-footer]')).toBe(add.closest('[data-slot=dialog-footer]'));
    expect(reason.closest('[data-slot=dialog-body]')).toBeNull();
    expect(add).toHaveAccessibleDescription('Выберите: Молоко');
    fireEvent.click(control('Коровье'));
    expect(dialog.querySelector('[data-slot=item-dialog-problem]')).toBeNull();
    expect(add).not.toHaveAttribute('aria-describedby');
  });

  it('refuses a 31st modifier on one line', () => {
    const many = { id: SYRUP.id, name: 'Топпинги', minSelect: 0, maxSelect: 40, modifiers: Array.from({ length: 31 }, (_, i) => ({ id: `t${i}`, name: `Т${i}`, priceDelta: 0 })) };
    const { add, problem, control } = openLatte(latteMenu([many]));
    for (let i = 0; i < 30; i++) fireEvent.click(control(`Т${i}`));
    expect(problem()).toBeNull();
    fireEvent.click(control('Т30'));
    expect(problem()).toBe('Латте: не больше 30');
    expect(add).toBeDisabled();
    // Thirty-one dialog renders: room for a loaded two-core machine.
  }, 30_000);

  it('"Отмена" drops the choice', () => {
    const { control, onAdd } = openLatte();
    fireEvent.click(control('Коровье'));
    fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(tile(/^Латте/));
    expect(within(screen.getByRole('dialog')).getByLabelText('Коровье')).not.toBeChecked();
    expect(onAdd).not.toHaveBeenCalled();
  });
});

