// Draft lines: the unsent lines of an order being put together on an ordering screen. The same
// item with the same set of modifiers is one line; quantities stay within 1..99 and a draft holds
// at most 100 lines (what the server takes in one order).
import type { MenuEntry } from './model';

export const LINE_QTY_MAX = 99;
export const DRAFT_LINE_LIMIT = 100;

export interface DraftModifier {
  modifierId: string;
  name: string;
}

export interface DraftLine {
  key: string;
  itemId: string;
  name: string;
  qty: number;
  modifiers: DraftModifier[];
}

export function lineKey(itemId: string, modifiers: readonly { modifierId: string }[] = []): string {
  if (modifiers.length === 0) return itemId;
  const ids = modifiers.map((m) => m.modifierId).sort();
  return [itemId, ...ids].join('+');
}

const clampQty = (qty: number) => Math.min(LINE_QTY_MAX, qty);

// The lines with the entry added. A new line past the draft's limit leaves the lines as they are:
// callers check `canAddLine` first to tell the cashier.
export function addLine(
  lines: readonly DraftLine[],
  entry: Pick<MenuEntry, 'id' | 'name'>,
  modifiers: readonly DraftModifier[] = [],
  qty = 1,
): DraftLine[] {
  const key = lineKey(entry.id, modifiers);
  const at = lines.findIndex((l) => l.key === key);
  if (at >= 0) return lines.map((l, i) => (i === at ? { ...l, qty: clampQty(l.qty + qty) } : l));
  if (lines.length >= DRAFT_LINE_LIMIT) return [...lines];
  return [...lines, { key, itemId: entry.id, name: entry.name, qty: clampQty(qty), modifiers: [...modifiers] }];
}

// Whether adding this entry with these modifiers fits the draft: an existing line always does, a
// new one only below the line limit.
export function canAddLine(lines: readonly DraftLine[], itemId: string, modifiers: readonly { modifierId: string }[] = []): boolean {
  if (lines.length < DRAFT_LINE_LIMIT) return true;
  const key = lineKey(itemId, modifiers);
  return lines.some((l) => l.key === key);
}

export function setLineQty(lines: readonly DraftLine[], key: string, qty: number): DraftLine[] {
  if (qty <= 0) return lines.filter((l) => l.key !== key);
  return lines.map((l) => (l.key === key ? { ...l, qty: clampQty(qty) } : l));
}

export function itemQuantity(lines: readonly DraftLine[], itemId: string): number {
  return lines.reduce((n, l) => n + (l.itemId === itemId ? l.qty : 0), 0);
}
