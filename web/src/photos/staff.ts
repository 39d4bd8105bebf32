// Staff photo addresses: a staff record's photoUrl when it is a non-empty text, and the map from
// membershipId to photo address over several staff lists (a later list overrides an earlier one).
export function staffPhotoUrl(staff: unknown): string | null {
  if (!staff || typeof staff !== 'object') return null;
  const url = (staff as { photoUrl?: unknown }).photoUrl;
  return typeof url === 'string' && url !== '' ? url : null;
}

export function staffPhotoMap(...lists: ReadonlyArray<ReadonlyArray<unknown> | null | undefined>) {
  const map = new Map<string, string>();
  for (const list of lists) {
    for (const staff of list ?? []) {
      const id = (staff as { membershipId?: unknown } | null)?.membershipId;
      const url = staffPhotoUrl(staff);
      if (typeof id === 'string' && url) map.set(id, url);
    }
  }
  return map;
}
