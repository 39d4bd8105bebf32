// Values the print services read from the cached menu: the kitchen stations and the documents'
// time zone.

import type { Station } from './kitchen';

export interface MenuStation extends Station {
  sort: number;
  isSystem?: boolean;
}

interface MenuInput {
  stations?: readonly MenuStation[] | null;
  locations?: readonly { id: string; timeZone?: string | null }[] | null;
  organization?: { timeZone?: string | null } | null;
  timeZone?: string | null;
}

/** The menu's stations by their sort number. */
export function menuStations(menu: MenuInput | null | undefined): MenuStation[] {
  return [...(menu?.stations ?? [])].sort((a, b) => a.sort - b.sort);
}

/** Replaces the station list only when its content changed, so that screens keep their value. */
export function sameStations(a: readonly Station[], b: readonly Station[]): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The zone documents print in: the logged-in location's, else the organisation's, else none
 * (the system's zone). */
export function documentsZone(menu: MenuInput | null | undefined, locationId: string | null): string | null {
  const location = menu?.locations?.find((l) => l.id === locationId);
  return location?.timeZone || menu?.organization?.timeZone || menu?.timeZone || null;
}
