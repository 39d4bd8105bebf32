import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtInKitTexts, kitTexts } from '../i18n/kit-texts';
import {
  ALERT_SIGNS,
  COMPACT_FROM,
  floorLayout,
  insideRounded,
  KitchenStatus,
  KitTextsProvider,
  lineUnitPrice,
  localTotals,
  MenuItemTile,
  Money,
  moneyText,
  OrderSummary,
  paymentAmountRows,
  PaymentAmounts,
  tableAccessibleName,
  TableTile,
} from '.';

const plain = (s: string | null | undefined) => (s ?? '').replace(/[\u00a0\u202f]/g, ' ');

describe('money', () => {
  it.each([
    [-250, false, '−2,50 ₸'],
    [-25_000, true, '−250 ₸'],
    [25_000, true, '+250 ₸'],
    [25_000, false, '250 ₸'],
    [0, true, '0 ₸'],
    [-0, true, '0 ₸'],
  ])('%s signed %s → %s', (amount, signed, want) => {
    expect(plain(moneyText(amount, 'KZT', 'ru-KZ', signed))).toBe(want);
  });
  it('uses the kit locale and never wraps', () => {
    render(<Money amount={150_050} />);
    const el = document.querySelector('[data-slot=money]');
    expect(plain(el?.textContent)).toBe('1 500,50 ₸');
    expect(el?.className).toContain('whitespace-nowrap');
  });
});

describe('kitchen status', () => {
  it.each([
    [{ status: 'pending' as const }, 'Отправляется на кухню…'],
    [{ status: 'printed' as const, printedBy: 'Касса 2' }, 'Чек на кухне: Касса 2'],
    [{ status: 'screen' as const }, 'Принтера нет — заказ на экране кухни'],
    [{ status: 'failed' as const, reason: 'no_device', message: 'Проверьте кабель' }, 'Не дошёл до кухни: нет принтера на связи. Проверьте кабель'],
    [{ status: 'failed' as const, reason: 'jam' }, 'Не дошёл до кухни: причина неизвестна'],
  ])('%j → %s', (state, want) => {
    render(<KitchenStatus state={state} />);
    expect(document.querySelector('[data-slot=kitchen-status]')?.textContent).toBe(want);
  });
});

describe('payment amounts', () => {
  it.each([
    ['cash, enough', { due: 150_000, total: 150_000, received: 200_000, cash: true }, [['due', 150_000], ['received', 200_000], ['change', 50_000]]],
    ['card, part', { due: 150_000, total: 150_000, received: 100_000, cash: false }, [['due', 150_000], ['amount', 100_000], ['leftToPay', 50_000]]],
    ['nothing entered', { due: 150_000, total: 150_000, received: null, cash: true }, [['due', 150_000], ['received', null]]],
    ['paid before', { due: 50_000, total: 150_000, paid: 100_000, received: 50_000, cash: false }, [['orderTotal', 150_000], ['alreadyPaid', 100_000], ['due', 50_000], ['amount', 50_000]]],
    ['cash short', { due: 150_000, total: 150_000, received: 100_000, cash: true }, [['due', 150_000], ['received', 100_000], ['leftToPay', 50_000]]],
  ] as const)('%s', (_label, input, rows) => {
    expect(paymentAmountRows(input).map((r) => [r.key, r.value])).toEqual(rows);
  });
  it('shows a dash while nothing is entered', () => {
    render(<PaymentAmounts due={150_000} total={150_000} received={null} cash />);
    expect(document.querySelector('[data-row=received] dd')?.textContent).toBe('—');
    expect(document.querySelectorAll('[data-row]')).toHaveLength(2);
  });
});

describe('order summary', () => {
  const lines = [
    { id: 'a', name: 'Лагман', qty: 2, unitPrice: 1000 },
    { id: 'b', name: 'Чай', qty: 1, unitPrice: 500 },
  ];
  it.each([
    [0, 0, 2500, 2500],
    [300, 0, 2500, 2200],
    [3000, 0, 2500, 0],
    [0, 200, 2500, 2700],
  ])('discount %s, fee %s → subtotal %s total %s', (discount, fee, subtotal, total) => {
    expect(localTotals(lines, discount, fee)).toEqual({ subtotal, total });
  });
  it('a line of quantity 0 shows its unit price instead of failing', () => {
    expect(lineUnitPrice({ id: 'z', name: 'Вода', qty: 0, unitPrice: 300, total: 0 })).toBe(300);
    expect(lineUnitPrice({ id: 'y', name: 'Суп', qty: 3, unitPrice: 999, total: 2000 })).toBe(667);
    render(<OrderSummary lines={[{ id: 'z', name: 'Вода', qty: 0, unitPrice: 30_000, total: 0 }]} totals={{ subtotal: 0, total: 0 }} />);
    expect(plain(document.querySelector('[data-slot=line-quantity]')?.textContent)).toBe('0 × 300 ₸');
  });
  it('shows discount negative, the placeholder for null totals and the empty state', () => {
    const { rerender } = render(<OrderSummary lines={lines.map((l) => ({ ...l, unitPrice: l.unitPrice * 100 }))} discount={30_000} />);
    expect(plain(document.querySelector('[data-row=discount] dd')?.textContent)).toBe('−300 ₸');
    expect(plain(document.querySelector('[data-row=total] dd')?.textContent)).toBe('2 200 ₸');
    rerender(<OrderSummary lines={lines} totals={null} totalsPlaceholder={<p>Считаем…</p>} />);
    expect(screen.getByText('Считаем…')).toBeInTheDocument();
    expect(document.querySelector('[data-slot=order-totals]')).toBeNull();
    rerender(<OrderSummary lines={[]} />);
    expect(screen.getByText('Заказ пуст')).toBeInTheDocument();
    expect(screen.getByText('Добавьте позиции из меню')).toBeInTheDocument();
  });
  it('a removable line carries the word "Убрать", named after its dish, and removes that line', () => {
    const onRemove = vi.fn();
    render(<OrderSummary lines={lines} onRemove={onRemove} />);
    const button = screen.getByRole('button', { name: 'Убрать: Чай' });
    expect(button).toHaveTextContent('Убрать');
    fireEvent.click(button);
    expect(onRemove).toHaveBeenCalledWith('b');
  });
});

describe('menu item tile', () => {
  it('names the item with its quantity and the stop label, and is disabled when unavailable', () => {
    render(<MenuItemTile name="Плов" price={250_000} quantity={2} available={false} />);
    const tile = screen.getByRole('button', { name: 'Плов, в заказе: 2, Стоп' });
    expect(tile).toBeDisabled();
  });
  it.each([
    ['an available item', { available: true, unavailableLabel: undefined }, 'Лагман', null],
    ['a stop with its end', { available: false, unavailableLabel: 'Стоп до 14:30' }, 'Лагман, Стоп до 14:30', 'Стоп до 14:30'],
    ['a locked item without label', { available: false, unavailableLabel: null }, 'Лагман', null],
  ])('with and without photo, %s keeps its hint, label and badge', (_, props, name, badge) => {
    for (const photo of [undefined, 'photo://x']) {
      const { unmount } = render(<MenuItemTile name="Лагман" price={1000} hint="с выбором" photo={photo} {...props} />);
      screen.getByRole('button', { name });
      expect(screen.getByText('с выбором')).toBeInTheDocument();
      expect(document.querySelector('[data-slot=menu-item-stop]')?.textContent ?? null).toBe(badge);
      unmount();
    }
  });
  it('falls back to the layout without photo when the photo fails', () => {
    render(<MenuItemTile name="Плов" price={250_000} photo="http://photo.localhost/x?s=480" />);
    const img = document.querySelector('[data-slot=menu-item-photo]') as HTMLImageElement;
    expect(img.getAttribute('loading')).toBe('lazy');
    fireEvent.error(img);
    expect(document.querySelector('[data-slot=menu-item-photo]')).toBeNull();
    expect(screen.getByText('Плов')).toBeInTheDocument();
  });
});

describe('table tile', () => {
  const busy = { name: '12', status: 'busy' as const, seats: 4, guests: 3, minutes: 25, total: 1_250_000, waiterName: 'Дана', alert: { kind: 'bill' as const, label: 'Просят счёт' } };
  it('joins its accessible name', () => {
    expect(plain(tableAccessibleName(busy, builtInKitTexts))).toBe('Стол 12, Просят счёт, Занят, гостей 3, 25 мин, 12 500 ₸, официант Дана');
    expect(tableAccessibleName({ name: '5', status: 'free', seats: 2, guests: 1, readOnly: true }, builtInKitTexts)).toBe('Стол 5, Свободен, 2 места, только просмотр');
    expect(tableAccessibleName({ name: '1', status: 'kitchen_problem', minutes: 61 }, builtInKitTexts)).toBe('Стол 1, Не дошёл до кухни, 1 ч 1 мин');
  });
  it('shows compact money from 10^8 minor units with the full amount as tooltip', () => {
    render(
      <KitTextsProvider texts={kitTexts('ru')}>
        <TableTile name="1" status="busy" total={123_456_700} />
      </KitTextsProvider>,
    );
    expect(COMPACT_FROM).toBe(100_000_000);
    expect(plain(document.querySelector('[data-slot=table-total]')?.textContent)).toBe('1,2 млн ₸');
  });

  it.each(['order', 'bill', 'waiter'] as const)('the %s alert is a filled accent circle with its own sign', (kind) => {
    render(<TableTile name="3" status="free" alert={{ kind, label: 'x' }} />);
    const mark = document.querySelector<HTMLElement>('[data-slot=table-alert]')!;
    expect(mark.dataset.kind).toBe(kind);
    expect(mark.className).toContain('bg-accent');
    expect(mark.textContent).toBe('');
    expect(mark.querySelector('path')?.getAttribute('d')).toBe(ALERT_SIGNS[kind]);
  });

  describe('peek', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const setup = () => {
      const onPeek = vi.fn();
      const onSelect = vi.fn();
      render(<TableTile name="7" status="busy" onPeek={onPeek} onSelect={onSelect} />);
      return { onPeek, onSelect, tile: screen.getByRole('button') };
    };
    it('a 500 ms hold peeks and swallows the click', () => {
      const { onPeek, onSelect, tile } = setup();
      fireEvent.pointerDown(tile, { button: 0, isPrimary: true, clientX: 10, clientY: 10 });
      act(() => vi.advanceTimersByTime(499));
      expect(onPeek).not.toHaveBeenCalled();
      fireEvent.pointerMove(tile, { clientX: 16, clientY: 16 });
      act(() => vi.advanceTimersByTime(1));
      expect(onPeek).toHaveBeenCalledTimes(1);
      fireEvent.pointerUp(tile);
      fireEvent.click(tile);
      expect(onSelect).not.toHaveBeenCalled();
      fireEvent.click(tile);
      expect(onSelect).toHaveBeenCalledTimes(1);
    });
    it('a press that drifts 11 px neither peeks nor opens; the next tap and a key press open', () => {
      const { onPeek, onSelect, tile } = setup();
      fireEvent.pointerDown(tile, { button: 0, isPrimary: true, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(tile, { clientX: 21, clientY: 10 });
      act(() => vi.advanceTimersByTime(600));
      fireEvent.pointerUp(tile);
      fireEvent.click(tile);
      expect(onPeek).not.toHaveBeenCalled();
      expect(onSelect).not.toHaveBeenCalled();
      fireEvent.pointerDown(tile, { button: 0, isPrimary: true, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(tile, { clientX: 17, clientY: 17 });
      fireEvent.pointerUp(tile);
      fireEvent.click(tile);
      expect(onSelect).toHaveBeenCalledTimes(1);
      // A drift whose release lands outside the tile leaves no click to swallow: the keyboard's
      // click that comes later opens.
      fireEvent.pointerDown(tile, { button: 0, isPrimary: true, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(tile, { clientX: 40, clientY: 10 });
      fireEvent.pointerLeave(tile);
      fireEvent.keyDown(tile, { key: 'Enter' });
      fireEvent.click(tile);
      expect(onSelect).toHaveBeenCalledTimes(2);
      expect(onPeek).not.toHaveBeenCalled();
    });
    it('the context menu and Shift+F10 peek once each; the menu that follows a key or a hold adds nothing', () => {
      const { onPeek, tile } = setup();
      fireEvent.contextMenu(tile);
      expect(onPeek).toHaveBeenCalledTimes(1);
      fireEvent.keyDown(tile, { key: 'F10', shiftKey: true });
      fireEvent.contextMenu(tile);
      fireEvent.keyDown(tile, { key: 'ContextMenu' });
      fireEvent.contextMenu(tile);
      fireEvent.keyDown(tile, { key: 'F10' });
      expect(onPeek).toHaveBeenCalledTimes(3);
      fireEvent.pointerDown(tile, { button: 0, isPrimary: true, clientX: 10, clientY: 10 });
      act(() => vi.advanceTimersByTime(500));
      fireEvent.contextMenu(tile);
      expect(onPeek).toHaveBeenCalledTimes(4);
    });
    it('a system long touch before the hold ends peeks at once and swallows the click', () => {
      const { onPeek, onSelect, tile } = setup();
      fireEvent.pointerDown(tile, { button: 0, isPrimary: true, clientX: 10, clientY: 10 });
      act(() => vi.advanceTimersByTime(300));
      fireEvent.contextMenu(tile);
      act(() => vi.advanceTimersByTime(300));
      fireEvent.click(tile);
      expect(onPeek).toHaveBeenCalledTimes(1);
      expect(onSelect).not.toHaveBeenCalled();
    });
  });
});

describe('floor plan cells', () => {
  const grid4x3 = Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, x: i % 4, y: Math.floor(i / 4), w: 1, h: 1 }));
  it.each([0, 4, 12])('1×1 tables in 600×400 with a 4×3 grid: cell 133 and full tiles (gutter %s)', (gutter) => {
    const layout = floorLayout(grid4x3, { width: 600, height: 400 }, { gutter });
    expect(layout.columns).toBe(4);
    expect(layout.rows).toBe(3);
    expect(Math.floor(layout.cell)).toBe(133);
    expect(layout.scrolls).toBe(false);
    expect(layout.tiles.every((t) => t.density === 'full')).toBe(true);
    expect(layout.tiles[5]).toMatchObject({ left: 133.33333333333334 + gutter, width: 133.33333333333334 - 2 * gutter });
  });
  it('a small container keeps the minimum cell and scrolls; small tiles are compact', () => {
    const layout = floorLayout(grid4x3, { width: 200, height: 150 }, { gutter: 4 });
    expect(layout.cell).toBe(80);
    expect(layout.scrolls).toBe(true);
    expect(layout.tiles[0]?.density).toBe('compact');
  });
  it('a 2×1 table sets the minimum by its smaller side; grid size comes from the tables', () => {
    const layout = floorLayout([{ id: 'a', x: 1, y: 2, w: 2, h: 1 }], { width: 0, height: 0 }, { gutter: 4 });
    expect([layout.columns, layout.rows, layout.cell]).toEqual([3, 3, 80]);
    expect(floorLayout([], { width: 100, height: 100 }).columns).toBe(1);
  });
});

describe("a round table's room", () => {
  // A circle of radius 50 centred at (50, 50), and the same box with 8 px corners.
  const box = { left: 0, top: 0, right: 100, bottom: 100 };
  it.each([
    ['a line across the middle', { left: 10, top: 45, right: 90, bottom: 55 }, 50, true],
    ['the same line near the top, inside the square but beyond the curve', { left: 10, top: 5, right: 90, bottom: 15 }, 50, false],
    ['a badge in the square corner', { left: 80, top: 2, right: 98, bottom: 14 }, 50, false],
    ['that badge in a box with small rounded corners', { left: 80, top: 2, right: 98, bottom: 14 }, 8, true],
    ['a radius larger than half the side draws the circle', { left: 10, top: 5, right: 90, bottom: 15 }, 9999, false],
    ['a rectangle wider than the box', { left: -5, top: 45, right: 50, bottom: 55 }, 0, false],
  ])('%s', (_, rect, radius, inside) => {
    expect(insideRounded(rect, box, radius)).toBe(inside);
  });
});
