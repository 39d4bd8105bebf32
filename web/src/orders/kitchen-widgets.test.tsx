import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { applyLanguage } from '../i18n';
import { InZone } from '../testing/zone';
import { PendingDot, RoundBlock, roundBadge, StationBadges, stationBadges, voidNote, type StationKitchenState } from './kitchen-widgets';

afterEach(() => applyLanguage('ru'));

const st = (name: string, state: StationKitchenState['state']): StationKitchenState => ({ stationId: `id-${name}`, name, state });

describe('station badges', () => {
  it.each<[string, StationKitchenState[], boolean, Array<[string, string]>]>([
    ['none', [], true, []],
    ['one station: its full text', [st('Гриль', 'cooking')], true, [['Гриль: готовится', 'Гриль: готовится']]],
    ['two ready: one badge with their names only, the whole text its label', [st('Гриль', 'ready'), st('Бар', 'ready')], true, [['Гриль, Бар', 'Гриль, Бар: готово']]],
    ['two cooking: one badge with their names only', [st('Гриль', 'cooking'), st('Бар', 'cooking')], true, [['Гриль, Бар', 'Гриль, Бар: готовится']]],
    ['two waiting: one badge with their names only', [st('Гриль', 'waiting'), st('Бар', 'waiting')], true, [['Гриль, Бар', 'Гриль, Бар: отправляется']]],
    ['two failed: one badge with the full text', [st('Гриль', 'failed'), st('Бар', 'failed')], true, [['Гриль, Бар: чек не дошёл', 'Гриль, Бар: чек не дошёл']]],
    [
      'mixed: names only, except the failed one',
      [st('Гриль', 'waiting'), st('Бар', 'failed')],
      true,
      [
        ['Гриль', 'Гриль: отправляется'],
        ['Бар: чек не дошёл', 'Бар: чек не дошёл'],
      ],
    ],
    [
      'full form: every badge with its whole text',
      [st('Гриль', 'ready'), st('Бар', 'ready')],
      false,
      [
        ['Гриль: готово', 'Гриль: готово'],
        ['Бар: готово', 'Бар: готово'],
      ],
    ],
  ])('%s', (_, stations, compact, expected) => {
    expect(stationBadges(stations, compact).map((b) => [b.text, b.label])).toEqual(expected);
  });

  it('draws the names on a card and keeps the whole text, in Kazakh too, as the badge\'s name', () => {
    applyLanguage('kk');
    render(<StationBadges stations={[st('Кухня', 'cooking'), st('Бар', 'cooking')]} />);
    expect(screen.getByLabelText('Кухня, Бар: дайындалуда')).toHaveTextContent(/^Кухня, Бар$/);
  });

  it('tones by state', () => {
    expect(stationBadges([st('a', 'ready'), st('b', 'cooking'), st('c', 'failed'), st('d', 'waiting')], false).map((b) => b.tone)).toEqual([
      'success',
      'neutral',
      'danger',
      'warning',
    ]);
  });
});

describe('the round block', () => {
  it.each([
    [{ readyAt: '2026-01-01T10:00:00Z', kitchen: 'failed' as const }, 'Готово', 'success'],
    [{ readyAt: null, kitchen: 'failed' as const }, 'Не дошёл до кухни', 'danger'],
    [{ readyAt: null, kitchen: 'pending' as const }, 'Отправляется', 'neutral'],
    [{ readyAt: null, kitchen: 'printed' as const }, 'На кухне', 'info'],
  ])('badge of %o', (round, text, tone) => {
    expect(roundBadge(round)).toEqual({ text, tone });
  });

  it('a voided line reads what, why, who and whether written off', () => {
    expect(voidNote({ reason: 'Гость отказался', by: 'Айгуль', writeOff: true })).toBe('Отменено · Гость отказался · Айгуль · со списанием');
    expect(voidNote({ reason: 'Ошибка официанта', by: null, writeOff: null })).toBe('Отменено · Ошибка официанта');
  });

  it('heads the first sending and later ones, and offers voiding a live line', () => {
    const onVoid = vi.fn();
    const line = { id: 'l1', name: 'Лагман', qty: 2, unitPrice: 1500, total: 3000, modifiers: ['Острый', 'Сыр ×2'], voided: null };
    const { rerender } = render(
      <InZone zone="Asia/Tashkent">
        <RoundBlock round={{ id: 'r1', no: 1, sentAt: '2026-01-01T10:05:00Z', kitchen: 'printed', readyAt: null, items: [line], viaPhone: true }} currency="KZT" onVoid={onVoid} />
      </InZone>,
    );
    expect(screen.getByRole('region', { name: 'Отправка 1' }).textContent).toContain('Отправка 15:05 · с телефона');
    screen.getByRole('button', { name: '2 × Лагман: отменить позицию' }).click();
    expect(onVoid).toHaveBeenCalledWith(line);
    rerender(
      <InZone zone="Asia/Tashkent">
        <RoundBlock round={{ id: 'r2', no: 2, sentAt: '2026-01-01T10:05:00Z', kitchen: 'printed', readyAt: null, items: [line] }} currency="KZT" />
      </InZone>,
    );
    expect(screen.getByRole('region', { name: 'Отправка 2' }).textContent).toContain('Дозаказ 2');
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('the pending dot', () => {
  afterEach(() => vi.useRealTimers());
  it('shows nothing without unsent operations, and at once without a queued time', () => {
    const { rerender } = render(<PendingDot orderId="o1" pending={false} />);
    expect(screen.queryByRole('img', { name: 'Сохраняется' })).toBeNull();
    rerender(<PendingDot orderId="o1" pending />);
    expect(screen.getByRole('img', { name: 'Сохраняется' })).toBeTruthy();
  });

  it('with a queued time it waits 2 s after it', () => {
    vi.useFakeTimers({ now: 10_000 });
    render(
      <AppContextProvider value={{ pendingSince: () => 9_500 } as unknown as AppContext}>
        <PendingDot orderId="o1" pending />
      </AppContextProvider>,
    );
    expect(screen.queryByRole('img', { name: 'Сохраняется' })).toBeNull();
    act(() => void vi.advanceTimersByTime(1_499));
    expect(screen.queryByRole('img', { name: 'Сохраняется' })).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole('img', { name: 'Сохраняется' })).toBeTruthy();
  });
});
