// What the member at the till may do with a table order and the one-line hint under the bill,
// for the table screen and the floor's peek; the void reasons and the rules of the reason text and
// the voided quantity.
import { texts } from '../i18n';
import type { TableLine, TableOrder } from './records';

export type NeedsManager = 'allowed' | 'needs_manager';

export interface TableRules {
  add: boolean;
  guests: boolean;
  send: boolean;
  precheck: boolean;
  pay: boolean;
  move: NeedsManager | null;
  takeOver: boolean;
  cancelEmpty: boolean;
  cancelPrecheck: NeedsManager | null;
  voidItem: NeedsManager | null;
  voidHint: string | null;
  hint: string | null;
}

export interface TableViewer {
  membershipId: string | null;
  can: (grant: string) => boolean;
}

type RulesOrder = Pick<TableOrder, 'waiterMembershipId' | 'waiterName' | 'closed' | 'prechecked' | 'rounds' | 'paid' | 'due'>;

/** Whether the member leads the order: nobody does, or the member. */
export const leads = (order: Pick<TableOrder, 'waiterMembershipId'>, membershipId: string | null) =>
  order.waiterMembershipId === null || order.waiterMembershipId === membershipId;

export function tableRules(order: RulesOrder, unsent: number, viewer: TableViewer, blockReason: string | null = null): TableRules {
  const t = texts().hall;
  const own = leads(order, viewer.membershipId);
  const others = viewer.can('orders.others');
  const mayAct = !order.closed && (own || others);
  const hasRounds = order.rounds.length > 0;
  const correction: NeedsManager = viewer.can('orders.correct') ? 'allowed' : 'needs_manager';
  const pre = order.prechecked;
  let hint: string | null;
  if (mayAct && pre && unsent > 0) hint = t.precheckedAdd;
  else if (mayAct && unsent > 0) hint = t.sendFirst;
  else if (mayAct && hasRounds) hint = null;
  else if (mayAct) hint = t.addFromMenu;
  else if (order.closed) hint = t.closed;
  else hint = t.ledBy(order.waiterName);
  const rules: TableRules = {
    add: mayAct && !pre,
    guests: mayAct,
    send: mayAct && unsent > 0 && !pre,
    precheck: mayAct && hasRounds && unsent === 0 && !pre,
    pay: mayAct && viewer.can('orders.pay') && hasRounds && unsent === 0 && order.due > 0,
    move: mayAct ? (pre ? correction : 'allowed') : null,
    takeOver: !order.closed && !own && others,
    cancelEmpty: mayAct && !hasRounds && order.paid === 0,
    cancelPrecheck: mayAct && pre && order.paid === 0 ? correction : null,
    voidItem: mayAct && hasRounds && !pre ? correction : null,
    voidHint: mayAct && hasRounds && pre ? t.precheckedVoid : null,
    hint,
  };
  if (blockReason === null) return rules;
  // The block overlay: only adding and sending keep their values.
  return {
    ...rules,
    guests: false,
    precheck: false,
    pay: false,
    takeOver: false,
    cancelEmpty: false,
    voidItem: null,
    move: null,
    cancelPrecheck: null,
    hint: null,
    voidHint: null,
  };
}

// ---- voids ----

export const VOID_REASONS = ['mistake', 'guest', 'slow', 'stock', 'other'] as const;
export type VoidReason = (typeof VOID_REASONS)[number];

// The reason texts sent to the server: Russian whatever the interface language.
export const VOID_REASON_TEXTS: Record<Exclude<VoidReason, 'other'>, string> = {
  mistake: 'Ошибка официанта',
  guest: 'Гость отказался',
  slow: 'Долго готовили',
  stock: 'Нет в наличии',
};

export const REASON_MIN = 3;
export const REASON_MAX = 500;

/** The reason text of a choice, or null when it cannot be confirmed (none chosen, or a text of
 * fewer than 3 or more than 500 characters after trimming). */
export function voidReasonText(reason: VoidReason | null, ownText: string): string | null {
  if (reason === null) return null;
  const text = reason === 'other' ? ownText.trim() : VOID_REASON_TEXTS[reason];
  const n = [...text].length;
  return n < REASON_MIN || n > REASON_MAX ? null : text;
}

export const voidable = (line: Pick<TableLine, 'voided' | 'qty'>) => line.voided === null && line.qty > 0;

/** The quantity to void: the whole line without a partial choice, else the chosen number rounded
 * to the nearest whole, within 1..qty. */
export function voidQuantity(qty: number, chosen: number | null, partial: boolean): number {
  if (!partial || chosen === null) return qty;
  return Math.min(qty, Math.max(1, Math.round(chosen)));
}

// ---- the write block ----

export interface WriteState {
  mode: 'online' | 'offline' | 'syncing';
  pending: number;
  instant: boolean;
  localSession: boolean;
}

/** Why table writes cannot run now, or null: none in instant mode while not offline and no local
 * session runs, none online with an empty outbox and no local session; while the staff session
 * is being restored after a return the restoring text; else the offline text. */
export function tableWriteBlock(s: WriteState): string | null {
  const t = texts();
  if (s.instant && s.mode !== 'offline' && !s.localSession) return null;
  if (s.mode === 'online' && s.pending === 0 && !s.localSession) return null;
  if (s.mode === 'online' && s.localSession) return t.app.banner.restoring;
  return t.offline.writeOffline;
}
