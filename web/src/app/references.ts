// What the frame takes from the cached menu: the kitchen stations, the location's time zone and the
// names the operations engine stamps on its work. Anything the menu lacks falls back plainly.
export interface MenuStation {
  id: string;
  name: string;
  sort: number;
}

interface MenuShape {
  organization?: { name?: unknown; currency?: unknown; timezone?: unknown } | null;
  locations?: Array<{ id?: unknown; name?: unknown; timezone?: unknown }> | null;
  items?: Array<{ id?: unknown; stationId?: unknown }> | null;
  stations?: Array<{ id?: unknown; name?: unknown; sort?: unknown }> | null;
}

const asMenu = (menu: unknown): MenuShape => (menu !== null && typeof menu === 'object' ? (menu as MenuShape) : {});
const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
const list = <T>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

/** The menu's kitchen stations sorted by their sort number; readable entries only. */
export function menuStations(menu: unknown): MenuStation[] {
  return list(asMenu(menu).stations)
    .filter((s) => typeof s?.id === 'string' && typeof s.name === 'string')
    .map((s) => ({ id: s.id as string, name: s.name as string, sort: typeof s.sort === 'number' ? s.sort : 0 }))
    .sort((a, b) => a.sort - b.sort);
}

/** The location's time zone, else the organisation's, else null. */
export function locationZone(menu: unknown, locationId: string | null): string | null {
  const m = asMenu(menu);
  const location = list(m.locations).find((l) => l?.id === locationId);
  return text(location?.timezone) ?? text(m.organization?.timezone);
}

/** The engine's view of the menu: stations of items, the location's name, the currency. */
export function workFacts(menu: unknown, locationId: string) {
  const m = asMenu(menu);
  const itemStations: Record<string, string> = {};
  for (const item of list(m.items)) {
    if (typeof item?.id === 'string' && typeof item.stationId === 'string') itemStations[item.id] = item.stationId;
  }
  const location = list(m.locations).find((l) => l?.id === locationId);
  return {
    itemStations,
    locationName: text(location?.name) ?? '',
    currency: text(m.organization?.currency) ?? 'KZT',
  };
}
