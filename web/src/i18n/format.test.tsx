import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyLanguage,
  countWithWord,
  currentLanguage,
  formatAmount,
  formatCompactMoney,
  formatDate,
  formatDateTime,
  formatMoney,
  formatTime,
  normalizeLanguage,
  pluralForm,
  subscribeLanguage,
  texts,
  useTexts,
} from '.';

// U+00A0 and U+202F are the platform's group separators; tests compare with plain blanks.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');

afterEach(() => applyLanguage('ru'));

describe('pluralForm', () => {
  const forms = ['цифра', 'цифры', 'цифр'] as const;
  it.each([
    [1, 'цифра'], [21, 'цифра'], [101, 'цифра'],
    [2, 'цифры'], [3, 'цифры'], [4, 'цифры'], [22, 'цифры'],
    [0, 'цифр'], [5, 'цифр'], [11, 'цифр'], [12, 'цифр'], [14, 'цифр'], [111, 'цифр'], [112, 'цифр'],
    [-2, 'цифры'], [1.7, 'цифра'],
  ])('%s → %s', (n, want) => {
    expect(pluralForm(n, forms)).toBe(want);
  });
  it('keeps a single Kazakh form for every number', () => {
    for (const n of [0, 1, 2, 5, 11, 21]) expect(pluralForm(n, 'сан')).toBe('сан');
  });
  it('countWithWord formats the number with grouping', () => {
    expect(plain(countWithWord(1021, forms))).toBe('1 021 цифра');
    expect(countWithWord(4, 'сан')).toBe('4 сан');
  });
});

describe('formatMoney', () => {
  it.each([
    [150_000, 'KZT', 'ru-KZ', '1 500 ₸'],
    [150_050, 'KZT', 'ru-KZ', '1 500,50 ₸'],
    [5, 'KZT', 'ru-KZ', '0,05 ₸'],
    [0, 'KZT', 'ru-KZ', '0 ₸'],
    [-0, 'KZT', 'ru-KZ', '0 ₸'],
    [-250, 'KZT', 'ru-KZ', '-2,50 ₸'],
    [1500, 'JPY', 'ru-KZ', '1 500 ¥'],
  ])('%s %s in %s → %s', (amount, currency, locale, want) => {
    expect(plain(formatMoney(amount, currency, locale))).toBe(want);
  });
  it('uses the platform sign with U+00A0 between amount and sign', () => {
    expect(formatMoney(150_000, 'KZT', 'ru-KZ')).toBe('1\u00a0500\u00a0₸');
  });
  it('refuses a fractional amount with its own text', () => {
    expect(() => formatMoney(12.5, 'KZT')).toThrow(new Error('formatMoney expects an integer in minor units, got 12.5'));
    expect(() => formatMoney(Number.NaN, 'KZT')).toThrow('got NaN');
  });
  it('formatAmount is tenge in the format locale of either language', () => {
    expect(plain(formatAmount(150_000))).toBe('1 500 ₸');
    applyLanguage('kk');
    expect(plain(formatAmount(150_050))).toBe('1 500,50 ₸');
  });
  it('compact money shortens large amounts', () => {
    expect(plain(formatCompactMoney(123_456_700))).toBe('1,2 млн ₸');
  });
});

describe('times and dates in explicit zones', () => {
  const march = Date.UTC(2024, 2, 5, 9, 7);
  it('formatTime shows two-digit hours and minutes in the zone', () => {
    expect(formatTime(march, 'UTC')).toBe('09:07');
    expect(formatTime(Date.UTC(2024, 2, 5, 23, 59), 'Europe/Berlin')).toBe('00:59');
  });
  it('Russian dates come from the platform with the defaults', () => {
    expect(formatDate(march, { timeZone: 'UTC' })).toBe('5 марта');
    expect(formatDate(march, { timeZone: 'UTC', day: 'numeric', month: 'long', year: 'numeric' })).toMatch(/^5 марта 2024/);
  });
  it.each([
    [undefined, '5 наурыз'],
    [{ day: 'numeric', month: 'long', year: 'numeric' }, '5 наурыз 2024 ж.'],
    [{ weekday: 'long', day: 'numeric', month: 'long' }, 'сейсенбі, 5 наурыз'],
    [{ weekday: 'short', day: 'numeric', month: 'short' }, 'сс, 5 нау.'],
    [{ month: 'long' }, 'наурыз'],
    [{ day: '2-digit', month: '2-digit', year: 'numeric' }, '05.03.2024'],
  ] as const)('Kazakh date %j → %s', (options, want) => {
    applyLanguage('kk');
    expect(formatDate(march, { ...(options ?? {}), timeZone: 'UTC' })).toBe(want);
  });
  it('Kazakh date and time joins the short month and the time', () => {
    applyLanguage('kk');
    expect(formatDateTime(Date.UTC(2024, 2, 5, 14, 7), { timeZone: 'UTC' })).toBe('5 нау., 14:07');
  });
});

describe('the current language', () => {
  it.each([
    ['kk', 'kk'], ['KK', 'ru'], ['en', 'ru'], [null, 'ru'], [undefined, 'ru'], [7, 'ru'],
  ])('normalizeLanguage(%j) → %s', (value, want) => {
    expect(normalizeLanguage(value)).toBe(want);
  });

  it('notifies once when the same code is applied twice, and marks the document', () => {
    const listener = vi.fn();
    const stop = subscribeLanguage(listener);
    applyLanguage('kk');
    applyLanguage('kk');
    expect(listener).toHaveBeenCalledTimes(1);
    expect(document.documentElement.lang).toBe('kk');
    expect(currentLanguage()).toBe('kk');
    expect(texts().common.cancel).toBe('Бас тарту');
    stop();
    applyLanguage('ru');
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a failing listener does not keep the others on the old language', () => {
    const second = vi.fn();
    const stopA = subscribeLanguage(() => {
      throw new Error('boom');
    });
    const stopB = subscribeLanguage(second);
    applyLanguage('kk');
    expect(second).toHaveBeenCalledTimes(1);
    stopA();
    stopB();
  });

  it('re-renders every component that reads the texts at once', () => {
    function Label() {
      return <span>{useTexts().common.save}</span>;
    }
    render(
      <>
        <Label />
        <Label />
      </>,
    );
    expect(screen.getAllByText('Сохранить')).toHaveLength(2);
    act(() => applyLanguage('kk'));
    expect(screen.getAllByText('Сақтау')).toHaveLength(2);
  });
});
