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

/** Whether some sent line of the order still stands (is not voided). */
export const hasLiveLines = (order: Pick<TableOrder, 'rounds'>) => order.rounds.some((r) => (r.items ?? []).some((l) => l.voided === null));

export function tableRules(order: RulesOrder, unsent: number, viewer: TableViewer, blockReason: string | null = null): TableRules {
  const t = texts().hall;
  const own = leads(order, viewer.membershipId);
  const others = viewer.can('orders.others');
  const mayAct = !order.closed && (own || others);
  const hasRounds = order.rounds.length > 0;
  // Rounds whose every line was voided leave nothing at the table: no bill to print, and it may be
  // freed like one where nothing was sent.
  const live = hasLiveLines(order);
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
    precheck: mayAct && live && unsent === 0 && !pre,
    pay: mayAct && viewer.can('orders.pay') && hasRounds && unsent === 0 && order.due > 0,
    move: mayAct ? (pre ? correction : 'allowed') : null,
    takeOver: !order.closed && !own && others,
    cancelEmpty: mayAct && !live && order.paid === 0,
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

// ---- why an action is off ----

/** The actions of the table screen that can be off while still offered. */
export type OfferedAction = 'precheck' | 'pay' | 'move' | 'takeOver' | 'cancelPrecheck' | 'cancelEmpty';

/** Why each offered action is off (null when it is on), in the staff's words, for the screen to
 * show beside the action: a touch screen has no hover for a tooltip. The block reason comes
 * first, then a closed order, then a table the member may only look at, then the action's own
 * cause. `rules` are `tableRules` of the same inputs. */
export function offReasons(order: RulesOrder, unsent: number, viewer: TableViewer, rules: TableRules, blockReason: string | null = null): Record<OfferedAction, string | null> {
  const t = texts().hall;
  const why = t.why;
  const mayAct = !order.closed && (leads(order, viewer.membershipId) || viewer.can('orders.others'));
  const hasRounds = order.rounds.length > 0;
  const common = blockReason ?? (order.closed ? t.closed : !mayAct ? t.ledBy(order.waiterName) : null);
  const reason = (on: boolean, own: () => string | null, block: string | null = common): string | null => (on ? null : (block ?? own()));
  const notSent = () => (unsent > 0 ? (order.prechecked ? t.precheckedAdd : t.sendFirst) : hasRounds ? null : t.addFromMenu);
  return {
    precheck: reason(rules.precheck, () => (order.prechecked ? why.precheckDone : (notSent() ?? why.allVoided))),
    pay: reason(rules.pay, () => {
      if (!viewer.can('orders.pay')) return why.noPayGrant;
      const first = notSent();
      if (first) return first;
      if (order.paid > 0) return why.paidInFull;
      return hasLiveLines(order) ? why.nothingDue : why.allVoided;
    }),
    move: reason(rules.move !== null, () => null),
    takeOver: reason(
      rules.takeOver,
      () => (order.waiterMembershipId === null ? why.nobodyLeads : order.waiterMembershipId === viewer.membershipId ? why.alreadyYours : why.noOthersGrant),
      // Taking a colleague's table over is what a member who may only look would want: no
      // read-only text for it.
      blockReason ?? (order.closed ? t.closed : null),
    ),
    cancelPrecheck: reason(rules.cancelPrecheck !== null, () => (!order.prechecked ? why.noPrecheck : why.somethingPaid)),
    cancelEmpty: reason(rules.cancelEmpty, () => (order.paid > 0 ? why.somethingPaid : why.hasLines)),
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
