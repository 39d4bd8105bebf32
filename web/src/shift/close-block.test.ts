import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../i18n';
import type { WorkInProgressEntry } from '../app/wip';
import type { OutboxRow } from '../orders/outbox';
import { closeBlockReason, readCloseBlock } from './close-block';
import { SHIFT_ID, row } from './fixtures';

afterEach(() => applyLanguage('ru'));

const work = (membershipId: string, amounts: number[]): WorkInProgressEntry => ({
  membershipId,
  name: membershipId,
  savedAt: 0,
  cart: null,
  payment: { pending: amounts.map((amount) => ({ method: 'cash', amount })) },
});
// Money texts carry no-break spaces; the cases are written with plain ones.
const plain = (s: string | null) => s?.replace(/[\u00a0\u202f]/g, ' ') ?? null;
const pay = (state: OutboxRow['state']) => row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: 500 }, { state });

describe('why the shift cannot be closed yet', () => {
  it.each<[string, OutboxRow[], WorkInProgressEntry[], string | null]>([
    ['nothing on the till', [], [], null],
    ['sent and dismissed rows do not count', [pay('done'), pay('dismissed'), pay('issues')], [], null],
    [
      'a rejected payment of the shift',
      [pay('rejected')],
      [],
      'Смену не закрыть: не отправлено 1 операция этой смены — разберите их в настройках, раздел «Синхронизация».',
    ],
    [
      'rejected and blocked rows together',
      [pay('rejected'), pay('blocked'), pay('done')],
      [],
      'Смену не закрыть: не отправлено 2 операции этой смены — разберите их в настройках, раздел «Синхронизация».',
    ],
    ['a taken counter payment', [], [work('a', [300_000, 200_000])], 'Смену не закрыть: 1 незавершённый заказ с принятой оплатой (5 000 ₸)'],
    [
      'taken payments of two members; a draft without money does not count',
      [],
      [work('a', [500_000]), work('b', [120_000]), work('c', [])],
      'Смену не закрыть: 2 незавершённых заказа с принятой оплатой (6 200 ₸)',
    ],
    [
      'unsent rows are named first',
      [pay('blocked')],
      [work('a', [500])],
      'Смену не закрыть: не отправлено 1 операция этой смены — разберите их в настройках, раздел «Синхронизация».',
    ],
  ])('%s', (_, rows, entries, text) => {
    expect(plain(closeBlockReason({ rows, work: entries }, 'KZT'))).toBe(text);
  });

  it('reads both sources again; one that cannot be read counts as empty', async () => {
    const taken = { all: async () => [work('a', [100])] };
    const broken = { ofShift: async () => Promise.reject(new Error('db')) };
    expect(plain(await readCloseBlock({ outbox: broken, wip: taken }, SHIFT_ID, 'KZT'))).toBe(
      'Смену не закрыть: 1 незавершённый заказ с принятой оплатой (1 ₸)',
    );
    expect(await readCloseBlock({ outbox: { ofShift: async () => [pay('rejected')] }, wip: null }, SHIFT_ID, 'KZT')).toMatch(/^Смену не закрыть: не отправлено 1/);
    expect(await readCloseBlock({ outbox: null, wip: null }, SHIFT_ID, 'KZT')).toBeNull();
  });
});
