// Why the open shift cannot be closed yet although the till is online with nothing pending: money
// of this shift that is not on the server. A refused or blocked operation of the shift waits on
// the till until someone deals with it, and a counter payment taken in an unfinished order is in
// the drawer but not yet in any order; a Z report closed over them would not match the drawer,
// and the money would land after the Z.
import { texts } from '../i18n';
import { formatAmount } from '../i18n/format';
import type { OutboxRow } from '../orders/outbox';
import { takenIn, type WorkInProgressEntry } from '../app/wip';

/** Outbox states of an operation that stays on the till until someone deals with it. */
const STUCK_STATES = new Set(['rejected', 'blocked']);

export interface CloseBlockFacts {
  /** The shift's outbox rows (not dismissed). */
  rows: readonly OutboxRow[];
  /** Every member's work in progress on this till. */
  work: readonly WorkInProgressEntry[];
}

/** The refusal text, or null when the shift may be closed. */
export function closeBlockReason(facts: CloseBlockFacts, currency: string): string | null {
  const t = texts().shift.closeBlock;
  const stuck = facts.rows.filter((r) => STUCK_STATES.has(r.state)).length;
  if (stuck > 0) return t.unsent(stuck);
  const taken = facts.work.map(takenIn).filter((sum) => sum > 0);
  if (taken.length > 0) {
    const sum = taken.reduce((a, b) => a + b, 0);
    return t.taken(taken.length, Number.isSafeInteger(sum) ? formatAmount(sum, currency) : String(sum));
  }
  return null;
}

export interface CloseBlockSources {
  outbox: { ofShift(shiftId: string): Promise<OutboxRow[]> } | null;
  wip: { all(): Promise<WorkInProgressEntry[]> } | null;
}

/** Reads the facts again and answers the refusal text, or null. A source that cannot be read
 * counts as empty: the close then rests on the server's own checks. */
export async function readCloseBlock(sources: CloseBlockSources, shiftId: string, currency: string): Promise<string | null> {
  const [rows, work] = await Promise.all([
    sources.outbox?.ofShift(shiftId).catch(() => [] as OutboxRow[]) ?? Promise.resolve([] as OutboxRow[]),
    sources.wip?.all().catch(() => [] as WorkInProgressEntry[]) ?? Promise.resolve([] as WorkInProgressEntry[]),
  ]);
  return closeBlockReason({ rows, work }, currency);
}
