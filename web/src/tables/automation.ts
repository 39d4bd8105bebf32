// Under WebDriver only: the rules of tables for the end-to-end tests, on window.__tillTables:
// the floor view of a plan, the table order of an order view (throwing the till's texts), the
// table rules for a login's grants at its location, the void reason and quantity, the waiter's
// initials, the sort and the filter of tables, and the window's drafts store.
import { can as grantHeld } from '../app/session';
import type { OrderView } from '../orders/records';
import { tableDrafts, type TableDrafts } from './drafts';
import { floorView, readFloorPlan, tableOrder, type FloorTable, type TableOrder } from './records';
import { tableRules, voidQuantity, voidReasonText, type VoidReason } from './rules';
import { sortedTables, visibleTables, waiterInitials, type Whose } from './tiles';

type Grants = Record<string, 'all' | string[]>;

// The session's location, from the frame's own hook.
const sessionLocation = () =>
  (window as unknown as { __tillApp?: { get(): { session?: { locationId?: string } | null } } }).__tillApp?.get().session?.locationId;

export function exposeTableRules(
  drafts: TableDrafts = tableDrafts,
  location: () => string | undefined = sessionLocation,
  nav: { webdriver?: boolean } | undefined = globalThis.navigator,
): () => void {
  if (nav?.webdriver !== true) return () => {};
  const w = window as unknown as { __tillTables?: unknown };
  const hook = {
    floorView: (plan: unknown) => floorView(readFloorPlan(plan)),
    tableOrder: (view: unknown) => tableOrder(view as OrderView),
    tableRules: (order: TableOrder, unsent: number, viewer: { membershipId: string | null; grants: Grants }, blockReason: string | null = null) =>
      tableRules(order, unsent, { membershipId: viewer.membershipId, can: (g) => grantHeld({ grants: viewer.grants } as never, g, location()) }, blockReason),
    voidReasonText: (value: VoidReason | null, ownText: string) => voidReasonText(value, ownText),
    voidQuantity: (qty: number, chosen: number | null, partial: boolean) => voidQuantity(qty, chosen, partial),
    waiterInitials: (name: string | null) => waiterInitials(name),
    sortedTables: (tables: FloorTable[]) => sortedTables(tables),
    visibleTables: (tables: FloorTable[], whose: Whose, viewer: { membershipId: string | null; canLeadOthers?: boolean }) => visibleTables(tables, whose, viewer),
    drafts: { get: (tableId: string) => drafts.get(tableId), all: () => drafts.all(), flush: () => drafts.flush() },
    // The page benchmark's measures, loaded when first asked for.
    bench: () => import('./bench'),
  };
  w.__tillTables = hook;
  return () => {
    if (w.__tillTables === hook) delete w.__tillTables;
  };
}
