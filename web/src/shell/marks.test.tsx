import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { PendingMark, WriteBlockNote } from './marks';

afterEach(cleanup);

describe('inline marks', () => {
  it.each<[string, string | null | undefined, string | null]>([
    ['a reason shows as the note', 'Нет связи с сервером — станет доступно, когда связь вернётся.', 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    ['no reason: nothing', null, null],
    ['an empty reason: nothing', '', null],
  ])('write-block note: %s', (_, reason, text) => {
    render(<WriteBlockNote reason={reason} />);
    expect(screen.queryByTestId('write-block-note')?.textContent ?? null).toBe(text);
  });

  it.each<[string, string | undefined, string]>([
    ['the default label', undefined, 'не отправлен на сервер'],
    ['a given label', 'не отправлено', 'не отправлено'],
  ])('pending mark: %s', (_, label, text) => {
    render(<PendingMark label={label} />);
    expect(screen.getByTestId('pending-mark').textContent).toBe(text);
  });
});
