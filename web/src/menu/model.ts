// The menu model: the server's menu answer checked and turned into what the till's location can
// sell right now (entries at the location's price, stop and not-sold labels, modifier groups and
// which choices of them are valid), plus the later times an order can be placed for. Pure
// functions only; the loader keeps the state.
import { z } from 'zod';
import { texts } from '../i18n';
import { clockIn } from '../app/clock';

const id = z.string().min(1);
const time = z.string().regex(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})$/i);
const money = z.number().int().nonnegative();

const modifierForm = z.lazy(() => z.object({ id, name: z.string(), priceDelta: z.number().int() }));
const groupForm = z.lazy(() => z.object({
  id,
  name: z.string(),
  minSelect: z.number().int().nonnegative(),
  maxSelect: z.number().int().positive(),
  modifiers: z.array(modifierForm),
}));
const locationItemForm = z.lazy(() => z.object({
  itemId: id,
  price: money,
  isAvailable: z.boolean(),
  stopped: z.boolean(),
  stopUntil: time.nullable(),
}));
const imagesForm = z.lazy(() => z.object({
  small: z.string(),
  medium: z.string(),
  large: z.string(),
  width: z.number().int().positive(),
  height: z.number().int().positive(),
}));
const itemForm = z.lazy(() => z.object({
  id,
  categoryId: id.nullable(),
  name: z.string(),
  description: z.string().nullable(),
  imageUrl: z.string().nullable(),
  images: imagesForm.nullable(),
  basePrice: money,
  attributes: z.array(z.string()),
  modifierGroupIds: z.array(id),
  stationId: id.optional(),
}));
const locationForm = z.lazy(() => z.object({
  id,
  name: z.string(),
  country: z.string().nullish(),
  city: z.string().nullish(),
  address: z.string().nullable(),
  timezone: z.string(),
  items: z.array(locationItemForm),
  stoppedModifierIds: z.array(id),
}));
export const menuSnapshotForm = z.lazy(() => z.object({
  organization: z.object({ id, name: z.string(), slug: z.string(), currency: z.string().min(1), timezone: z.string() }),
  locations: z.array(locationForm),
  categories: z.array(z.object({ id, name: z.string(), sort: z.number().int() })),
  items: z.array(itemForm),
  modifierGroups: z.array(groupForm),
  stations: z.array(z.object({ id, name: z.string(), sort: z.number().int(), isSystem: z.boolean() })).optional(),
}));

export type MenuSnapshot = z.infer<typeof menuSnapshotForm>;
export type ModifierGroup = z.infer<typeof groupForm>;
export type Modifier = z.infer<typeof modifierForm>;

export class MenuFormError extends Error {
  override name = 'MenuFormError';
}

// The snapshot, or a MenuFormError naming the first field that breaks the rules (for example
// "items.2.basePrice" after the server text), so that a bad answer fails its read and is never
// cached.
export function readMenuSnapshot(value: unknown): MenuSnapshot {
  const r = menuSnapshotForm.safeParse(value);
  if (r.success) return r.data;
  const issue = r.error.issues[0];
  const path = issue && issue.path.length > 0 ? issue.path.map(String).join('.') : '';
  const unexpected = texts().offline.server.unexpected;
  throw new MenuFormError(path ? `${unexpected} (${path})` : unexpected);
}

export type Unavailable = null | 'off' | { stopUntil: string | null; timeZone: string };

export interface MenuEntry {
  id: string;
  categoryId: string | null;
  name: string;
  price: number;
  imageUrl: string | null;
  available: boolean;
  unavailable: Unavailable;
  groups: ModifierGroup[];
}

export interface MenuCategory {
  id: string;
  name: string;
  sort: number;
}

export interface LocationMenu {
  items: MenuEntry[];
  categories: MenuCategory[];
  stoppedModifierIds: ReadonlySet<string>;
  timezone: string;
}

export function buildLocationMenu(snapshot: MenuSnapshot, locationId: string): LocationMenu | null {
  const location = snapshot.locations.find((l) => l.id === locationId);
  if (!location) return null;
  const items = new Map(snapshot.items.map((i) => [i.id, i]));
  const groups = new Map(snapshot.modifierGroups.map((g) => [g.id, g]));
  const entries: MenuEntry[] = [];
  for (const li of location.items) {
    const item = items.get(li.itemId);
    if (!item) continue;
    const unavailable: Unavailable = li.isAvailable
      ? null
      : li.stopped
        ? { stopUntil: li.stopUntil, timeZone: location.timezone }
        : 'off';
    entries.push({
      id: item.id,
      categoryId: item.categoryId,
      name: item.name,
      price: li.price,
      imageUrl: item.images ? item.images.medium : item.imageUrl,
      available: li.isAvailable,
      unavailable,
      groups: item.modifierGroupIds.flatMap((gid) => {
        const g = groups.get(gid);
        return g ? [g] : [];
      }),
    });
  }
  const used = new Set(entries.map((e) => e.categoryId));
  // Array.prototype.sort is stable: equal sorts keep the snapshot's order.
  const categories = snapshot.categories
    .filter((c) => used.has(c.id))
    .map((c) => ({ id: c.id, name: c.name, sort: c.sort }))
    .sort((a, b) => a.sort - b.sort);
  return { items: entries, categories, stoppedModifierIds: new Set(location.stoppedModifierIds), timezone: location.timezone };
}

// The label of an entry that cannot be ordered, in the current language; null for one that can.
export function unavailableText(entry: Pick<MenuEntry, 'unavailable'>): string | null {
  const u = entry.unavailable;
  const t = texts().order;
  if (u === null) return null;
  if (u === 'off') return t.notSold;
  if (u.stopUntil === null) return t.stop;
  // The stop's end in the location's zone, as the availability names it.
  const until = clockIn(u.timeZone).time(u.stopUntil, '');
  return until !== '' ? t.stopUntil(until) : t.stop;
}

export function menuSearch<E extends Pick<MenuEntry, 'name' | 'categoryId'>>(entries: readonly E[], query: string, categoryId: string | null): E[] {
  const q = query.trim().toLocaleLowerCase('ru');
  if (q !== '') return entries.filter((e) => e.name.toLocaleLowerCase('ru').includes(q));
  if (categoryId !== null) return entries.filter((e) => e.categoryId === categoryId);
  return [...entries];
}

// The most modifiers one order line may carry: the server refuses a line with more.
export const LINE_MODIFIER_LIMIT = 30;

// What is wrong with a choice of modifiers, in the groups' order; null when it is valid.
export function checkModifierChoice(groups: readonly ModifierGroup[], chosen: Iterable<string>): string | null {
  const set = new Set(chosen);
  const t = texts().order;
  for (const g of groups) {
    const count = g.modifiers.reduce((n, m) => n + (set.has(m.id) ? 1 : 0), 0);
    if (count < g.minSelect) return g.minSelect === 1 ? t.pickGroup(g.name) : t.pickAtLeast(g.name, g.minSelect);
    if (count > g.maxSelect) return t.atMost(g.name, g.maxSelect);
  }
  return null;
}

// Times an order can be placed for: from the start rounded up to the step (counted from the
// epoch), one every step, over the given hours.
export function timeSlots(start: number, hours = 8, stepMinutes = 15): number[] {
  const step = stepMinutes * 60_000;
  const first = Math.ceil(start / step) * step;
  const count = Math.floor((hours * 60) / stepMinutes) + 1;
  return Array.from({ length: count }, (_, i) => first + i * step);
}

// A saved line checked against the item's groups as the menu has them now (a draft restored at
// login, a menu changed since the dialog): "«" + line name + "»: " + what is wrong, or null.
export function lineChoiceProblem(line: { name: string; modifiers: readonly { modifierId: string }[] }, entry: Pick<MenuEntry, 'groups'>): string | null {
  const broken = checkModifierChoice(entry.groups, line.modifiers.map((m) => m.modifierId));
  return broken === null ? null : `«${line.name}»: ${broken}`;
}
