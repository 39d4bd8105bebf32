import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Button } from './button';

describe('kit', () => {
  it('marks the root with data-slot and merges classes', () => {
    render(<Button className="px-8">OK</Button>);
    const b = screen.getByRole('button', { name: 'OK' });
    expect(b).toHaveAttribute('data-slot', 'button');
    expect(b.className).toContain('px-8');
    expect(b.className).not.toContain('px-4');
  });
});
