// The grants the till checks, the six a manager's approval can stand in for, and the cancel rule.
// `can` itself is the session's (app/session): a grant held as "all" or as a list of locations.
import { can as canOf } from '../app/session';
import type { StaffSession } from '../native/server-api';

export const GRANTS = [
  'orders.view',
  'orders.create',
  'orders.set_status',
  'orders.cancel',
  'orders.pay',
  'orders.refund',
  'orders.others',
  'orders.correct',
  'waiter.phone',
  'shifts.open',
  'shifts.cash',
  'shifts.cash_out',
  'guests.view',
  'devices.manage',
] as const;
export type Grant = (typeof GRANTS)[number];

export const APPROVABLE = [
  'orders.refund',
  'orders.correct',
  'orders.cancel',
  'shifts.open',
  'devices.manage',
  'shifts.cash_out',
] as const;
export type ApprovableGrant = (typeof APPROVABLE)[number];

export const isApprovable = (grant: string): grant is ApprovableGrant => (APPROVABLE as readonly string[]).includes(grant);

export type Can = (grant: string, locationId?: string) => boolean;

export const canIn =
  (session: () => StaffSession | null): Can =>
  (grant, locationId) =>
    canOf(session(), grant, locationId);

// "own": cancels without approval; "approval": offered, asks for an orders.cancel approval;
// null: not offered.
export function cancelRule(can: Can, locationId?: string): 'own' | 'approval' | null {
  if (can('orders.cancel', locationId)) return 'own';
  if (can('orders.set_status', locationId) || can('orders.create', locationId)) return 'approval';
  return null;
}
