import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { GuestCountDialog, MoveDialog, VoidDialog, voidAmount } from './dialogs';
import { tableOrder, type FloorView, type TableLine, type TableRound } from './records';
import { tableView } from './fixtures';
import { applyLanguage } from '../i18n';
import { InZone } from '../testing/zone';

const plain = (s: string | null | undefined) => (s ?? '').replace(/\s/g, ' ');
const keys = (digits: string) => {
  for (const d of digits) fireEvent.click(document.querySelector(`[data-slot=numpad] [data-key="${d}"]`)!);
};

describe('guest count dialog', () => {
  it('confirms a preset at once and marks the current count', async () => {
    const onConfirm = vi.fn(async () => {});
    render(<GuestCountDialog tableName="7" seats={4} current={3} confirmLabel="Сохранить" onClose={() => {}} onConfirm={onConfirm} />);
    expect(screen.getByRole('dialog', { name: 'Стол 7 · гостей' })).toBeTruthy();
    expect(screen.getByText('Мест за столом: 4. Сколько гостей садится?')).toBeTruthy();
    const three = screen.getByRole('button', { name: '3' });
    expect(three.getAttribute('aria-pressed')).toBe('true');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: '5' })));
    expect(onConfirm).toHaveBeenCalledWith(5);
  });

  it('takes at most two digits; 0 and 00 cannot be confirmed; 12 reads in the label', async () => {
    const onConfirm = vi.fn(async () => {});
    render(<GuestCountDialog tableName="7" onClose={() => {}} onConfirm={onConfirm} />);
    fireEvent.click(screen.getByTestId('guests-other'));
    const confirm = () => screen.getByTestId<HTMLButtonElement>('guests-confirm');
    keys('0');
    expect(confirm().disabled).toBe(true);
    keys('0');
    expect(confirm().disabled).toBe(true);
    fireEvent.click(document.querySelector('[data-slot=numpad] [data-key="clear"]')!);
    keys('123');
    expect(confirm().textContent).toBe('Открыть стол · 12');
    await act(async () => void fireEvent.click(confirm()));
    expect(onConfirm).toHaveBeenCalledWith(12);
  });

  it('the keypad mode has one confirm button, the footer\'s; Enter on the keypad confirms too', async () => {
    const onConfirm = vi.fn(async () => {});
    render(<GuestCountDialog tableName="7" onClose={() => {}} onConfirm={onConfirm} />);
    fireEvent.click(screen.getByTestId('guests-other'));
    keys('9');
    const footer = document.querySelector('[data-slot=dialog-footer]')!;
    expect([...footer.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['1–8', 'Открыть стол · 9']);
    expect(document.querySelector('[data-slot=numpad] [data-key=submit]')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Готово' })).toBeNull();
    await act(async () => void fireEvent.keyDown(document.querySelector('[data-slot=numpad]')!, { key: 'Enter' }));
    expect(onConfirm).toHaveBeenCalledWith(9);
  });

  it('keeps a failure in the dialog with its message, the presets still there', async () => {
    render(<GuestCountDialog tableName="7" onClose={() => {}} onConfirm={async () => Promise.reject(new Error('Нет связи'))} />);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: '2' })));
    expect(screen.getByTestId('guests-error').textContent).toBe('Нет связи');
    expect(screen.getByRole<HTMLButtonElement>('button', { name: '2' }).disabled).toBe(false);
  });
});

const round: TableRound = { id: 'r2', no: 2, sentAt: '2026-12-14T07:05:00Z', kitchen: 'printed', readyAt: null, items: [] };
// 5 lattes at 1 200 with a 300 syrup each: the line's total carries the modifiers.
const latte: TableLine = { id: 'l1', name: 'Латте', qty: 5, unitPrice: 120_000, total: 750_000, modifiers: ['Сироп'], voided: null };

function voidDialog(line: TableLine, over: Partial<Parameters<typeof VoidDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  render(
    <InZone zone="Asia/Almaty">
      <VoidDialog line={line} round={round} tableName="2" currency="KZT" partial needsManager={false} busy={false} error={null} onClose={() => {}} onConfirm={onConfirm} {...over} />
    </InZone>,
  );
  const choose = (label: string) => fireEvent.click(within(screen.getByTestId('void-dialog')).getByRole('radio', { name: label }));
  const confirm = () => screen.getByTestId<HTMLButtonElement>('void-confirm');
  return { onConfirm, choose, confirm };
}

describe('void dialog', () => {
  it('names the round and its time, and voids part of a line priced with its modifiers', () => {
    const { onConfirm, choose, confirm } = voidDialog(latte);
    expect(screen.getByText('Стол 2 · дозаказ 2 в 12:05 · кухня получит чек отмены')).toBeTruthy();
    expect(plain(screen.getByTestId('void-of').textContent)).toBe('из 5 — вся строка');
    fireEvent.click(screen.getByRole('button', { name: 'Меньше' }));
    fireEvent.click(screen.getByRole('button', { name: 'Меньше' }));
    fireEvent.click(screen.getByRole('button', { name: 'Меньше' }));
    expect(plain(screen.getByTestId('void-of').textContent)).toBe('из 5');
    expect(plain(screen.getByTestId('void-amount').textContent)).toBe('3 000 ₸');
    expect(confirm().disabled).toBe(true);
    choose('Гость отказался');
    expect(confirm().textContent).toBe('Отменить 2 шт.');
    fireEvent.click(confirm());
    expect(onConfirm).toHaveBeenCalledWith({ reason: 'Гость отказался', quantity: 2, writeOff: false });
  });

  it('a whole line sends no quantity; one portion reads "1 шт."', () => {
    const { onConfirm, choose, confirm } = voidDialog({ ...latte, qty: 1, total: 150_000 });
    expect(screen.getByText('1 шт.')).toBeTruthy();
    choose('Нет в наличии');
    fireEvent.click(screen.getByTestId('void-write-off'));
    fireEvent.click(confirm());
    expect(onConfirm).toHaveBeenCalledWith({ reason: 'Нет в наличии', writeOff: true });
  });

  it('labels the reasons in Kazakh and still sends the Russian reason text', () => {
    applyLanguage('kk');
    try {
      const { onConfirm, choose, confirm } = voidDialog({ ...latte, qty: 1, total: 150_000 });
      choose('Таусылды');
      fireEvent.click(confirm());
      expect(onConfirm).toHaveBeenCalledWith({ reason: 'Нет в наличии', writeOff: false });
      choose('Официант қатесі');
      fireEvent.click(confirm());
      expect(onConfirm).toHaveBeenLastCalledWith({ reason: 'Ошибка официанта', writeOff: false });
    } finally {
      applyLanguage('ru');
    }
  });

  it('an own reason needs three characters after trimming; the manager note shows when needed', () => {
    const { onConfirm, choose, confirm } = voidDialog(latte, { partial: false, needsManager: true });
    expect(screen.getByText('Вся строка: 5 шт.')).toBeTruthy();
    expect(screen.getByText('Подтвердит менеджер своим PIN-кодом')).toBeTruthy();
    choose('Другое');
    const own = screen.getByTestId('void-own');
    fireEvent.change(own, { target: { value: '  пр ' } });
    expect(confirm().disabled).toBe(true);
    fireEvent.change(own, { target: { value: ' пролили ' } });
    fireEvent.click(confirm());
    expect(onConfirm).toHaveBeenCalledWith({ reason: 'пролили', writeOff: false });
  });

  it('rounds the amount of part of a line to whole minor units', () => {
    expect(voidAmount({ total: 1000, qty: 3 }, 1)).toBe(333);
    expect(voidAmount({ total: 1000, qty: 3 }, 2)).toBe(667);
  });
});

const floorWith = (free: { id: string; name: string }[]): FloorView => ({
  currency: 'KZT',
  serviceChargePercent: null,
  halls: [{ id: 'h', name: 'Зал', tables: free.map((t, i) => ({ ...t, seats: 4, shape: 'square' as const, x: i, y: 0, w: 1, h: 1, order: null })) }],
});

describe('move dialog', () => {
  const order = tableOrder(tableView());

  it('says when no table is free', async () => {
    render(<MoveDialog backend={{ floor: async () => floorWith([]), move: vi.fn() }} order={order} onClose={() => {}} onMoved={() => {}} />);
    expect(await screen.findByText('Свободных столов нет.')).toBeTruthy();
  });

  it('after a failed move the same tables can be chosen again', async () => {
    const moved = tableOrder(tableView({ table: { id: 't5', name: '5', hallName: 'Зал' } }));
    const move = vi.fn().mockRejectedValueOnce(new Error('Стол уже занят')).mockResolvedValueOnce(moved);
    const onMoved = vi.fn();
    render(<MoveDialog backend={{ floor: async () => floorWith([{ id: 't5', name: '5' }]), move }} order={order} approvalId="appr" onClose={() => {}} onMoved={onMoved} />);
    const tile = await screen.findByRole('button', { name: /^Стол 5/ });
    await act(async () => void fireEvent.click(tile));
    expect(screen.getByTestId('move-error').textContent).toBe('Стол уже занят');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: /^Стол 5/ })));
    await waitFor(() => expect(onMoved).toHaveBeenCalledWith(moved));
    expect(move).toHaveBeenLastCalledWith(order.orderId, 't5', order.revision, 'appr');
  });
});
