import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Button } from './button';
import { formatMoney } from '../lib/money';
import { dictionaries } from '../i18n/dictionaries';

describe('kit', () => {
  it('marks the root with data-slot and merges classes', () => {
    render(<Button className="px-8">OK</Button>);
    const b = screen.getByRole('button', { name: 'OK' });
    expect(b).toHaveAttribute('data-slot', 'button');
    expect(b.className).toContain('px-8');
    expect(b.className).not.toContain('px-4');
  });
});

describe('texts and money', () => {
  it('every Russian text has a Kazakh one', () => {
    expect(Object.keys(dictionaries.kk).sort()).toEqual(Object.keys(dictionaries.ru).sort());
  });
  it('formats integer minor units and refuses fractions', () => {
    expect(formatMoney(150050).replace(/\s/g, ' ')).toBe('1 500,50 ₸');
    expect(formatMoney(-200)).toBe('-2 ₸');
    expect(() => formatMoney(1.5)).toThrow();
  });
});
