import { describe, expect, it } from 'vitest';
import { can } from '../app/session';
import { cancelRule, isApprovable, type Can } from './permissions';

const A = 'loc-a';
const B = 'loc-b';
const session = (grants: Record<string, unknown>) => ({ grants }) as never;

describe('can', () => {
  it.each([
    ['empty list', { 'orders.pay': [] }, undefined, false],
    ['empty list at A', { 'orders.pay': [] }, A, false],
    ['all anywhere', { 'orders.pay': 'all' }, B, true],
    ['held at A, no location', { 'orders.pay': [A] }, undefined, true],
    ['held at A, asked at B', { 'orders.pay': [A] }, B, false],
    ['not held', { 'settings.edit': 'all' }, undefined, false],
  ])('%s', (_name, grants, location, expected) => {
    expect(can(session(grants), 'orders.pay', location)).toBe(expected);
  });

  it('no session holds nothing', () => {
    expect(can(null, 'orders.view')).toBe(false);
  });
});

describe('the cancel rule', () => {
  const from = (held: string[]): Can => (g) => held.includes(g);
  it.each([
    [['orders.cancel'], 'own'],
    [['orders.set_status'], 'approval'],
    [['orders.create'], 'approval'],
    [['orders.view'], null],
  ])('%j gives %s', (held, rule) => {
    expect(cancelRule(from(held))).toBe(rule);
  });

  it('only the six approvable grants may be asked for', () => {
    expect(['orders.refund', 'shifts.cash_out', 'orders.pay', 'orders.view'].map(isApprovable)).toEqual([true, true, false, false]);
  });
});
