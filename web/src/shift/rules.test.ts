import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../i18n';
import { HttpError } from '../native/net-errors';
import { isShiftClosedConflict, lockOf, offlineRefundCheck, shiftAccess, shiftBlockReason, writeBlockReason, type BlockInputs } from './rules';
import { OTHER_SHIFT, SHIFT_ID } from './fixtures';
import type { ShiftState } from './records';

afterEach(() => applyLanguage('ru'));

const online: BlockInputs = { mode: 'online', pending: 0, localSession: false, instant: false };

describe('shift block reason', () => {
  it.each<[string, Partial<BlockInputs>, string | null]>([
    ['online, nothing pending', {}, null],
    ['instant, syncing', { instant: true, mode: 'syncing', pending: 1 }, 'Оплата ещё сохраняется — секунду…'],
    ['instant, online with one pending', { instant: true, pending: 1 }, 'Оплата ещё сохраняется — секунду…'],
    ['instant but offline', { instant: true, mode: 'offline' }, 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.'],
    ['online in a local session', { localSession: true }, 'Связь вернулась, вход восстанавливается — подождите несколько секунд.'],
    ['instant in a local session', { localSession: true, instant: true }, 'Связь вернулась, вход восстанавливается — подождите несколько секунд.'],
    ['offline', { mode: 'offline' }, 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.'],
    ['online with a backlog', { pending: 3 }, 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.'],
  ])('%s', (_, over, text) => {
    expect(shiftBlockReason({ ...online, ...over })).toBe(text);
  });

  it('speaks Kazakh', () => {
    applyLanguage('kk');
    expect(shiftBlockReason({ ...online, mode: 'offline' })).toBe('Байланыссыз ауысымды ашуға не жабуға әзірге болмайды — байланысты күтіңіз.');
  });
});

describe('write block reason', () => {
  it.each<[string, Partial<BlockInputs>, string | null]>([
    ['online', {}, null],
    ['offline', { mode: 'offline' }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    ['pending', { pending: 1 }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
    ['local session', { localSession: true }, 'Нет связи с сервером — станет доступно, когда связь вернётся.'],
  ])('without an engine: %s', (_, over, text) => {
    expect(writeBlockReason({ ...online, ...over }, null)).toBe(text);
  });

  it('with an engine answers the engine reason, even offline', () => {
    expect(writeBlockReason({ ...online, mode: 'offline' }, { blockReason: () => null })).toBeNull();
    expect(writeBlockReason(online, { blockReason: () => 'нет пропуска' })).toBe('нет пропуска');
  });
});

describe('offline refund check', () => {
  const pay = (id: string, shiftId: string | null, over: Record<string, unknown> = {}) => ({ id, kind: 'payment', method: 'cash', amount: 100, refundOf: null, shiftId, ...over });
  it.each<[string, string | null, unknown[], string | null]>([
    ['no open shift', null, [pay('a', SHIFT_ID)], 'Без связи возврат — только в открытой смене этой кассы.'],
    ['no payments', SHIFT_ID, [], 'Нечего возвращать.'],
    ['everything refunded', SHIFT_ID, [pay('a', SHIFT_ID), { id: 'r', kind: 'refund', method: 'cash', amount: 100, refundOf: 'a', shiftId: SHIFT_ID }], 'Нечего возвращать.'],
    ['a payment of the last shift', SHIFT_ID, [pay('a', SHIFT_ID), pay('b', OTHER_SHIFT)], 'Оплата из прошлой смены — возврат, когда вернётся связь.'],
    ['a payment without a shift', SHIFT_ID, [pay('a', null)], 'Оплата из прошлой смены — возврат, когда вернётся связь.'],
    ['the refunded old payment does not count', SHIFT_ID, [pay('a', SHIFT_ID), pay('b', OTHER_SHIFT), { id: 'r', kind: 'refund', method: 'cash', amount: 100, refundOf: 'b', shiftId: SHIFT_ID }], null],
    ['all in this shift', SHIFT_ID, [pay('a', SHIFT_ID), pay('b', SHIFT_ID, { method: 'card' })], null],
  ])('%s', (_, open, payments, text) => {
    expect(offlineRefundCheck({ payments: payments as never }, open)).toBe(text);
  });
});

describe('shift-closed refusal', () => {
  it.each<[string, unknown, boolean]>([
    ['409 shift_closed', new HttpError('x', 409, undefined, { code: 'shift_closed' }), true],
    ['409 another code', new HttpError('x', 409, undefined, { code: 'open_orders' }), false],
    ['409 without a body', new HttpError('x', 409, undefined, null), false],
    ['422 shift_closed', new HttpError('x', 422, undefined, { code: 'shift_closed' }), false],
    ['a plain error', Object.assign(new Error('x'), { status: 409, body: { code: 'shift_closed' } }), false],
  ])('%s', (_, e, want) => {
    expect(isShiftClosedConflict(e)).toBe(want);
  });
});

describe('lock and access', () => {
  it.each<[ShiftState, string]>([
    [{ status: 'unsupported' }, 'none'],
    [{ status: 'loading' }, 'unknown'],
    [{ status: 'closed', last: null }, 'locked'],
  ])('%o locks %s', (state, lock) => {
    expect(lockOf(state)).toBe(lock);
  });

  it('reads the grants at the location', () => {
    const grants: Record<string, string[]> = { 'shifts.cash': ['here'], 'shifts.open': ['elsewhere'], 'orders.correct': ['here'] };
    const can = (right: string, at?: string) => (grants[right] ?? []).includes(at ?? '');
    expect(shiftAccess(can, 'here')).toEqual({ open: 'needs_manager', cash: true, cashOut: 'needs_manager', carry: 'allowed' });
  });
});
