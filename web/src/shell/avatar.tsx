// Staff photos on the frame's avatars (login tiles, the PIN view, the top bar, the phones screen):
// the 160-pixel variant of a member's portrait from the till's photo cache, redrawn when the cache
// gains or drops it; outside the application, while online, the portrait's own address. Without a
// photo the initials show at once; while a photo loads they appear after a short delay.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useAppOptional } from '../app/context';
import { Avatar } from '../kit';
import { staffPhotoMap, staffPhotoUrl } from '../photos';

export const STAFF_PHOTO_SIZE = 160;

export interface AvatarTimings {
  // How long a loading photo keeps the avatar empty before the initials show.
  fallbackDelayMs: number;
}

export const AVATAR_TIMINGS: AvatarTimings = { fallbackDelayMs: 300 };

const never = () => () => {};
const zero = () => 0;

/** The address to show a staff photo at (the cached variant), or null; redraws the caller when the
 * photo store changes. */
export function useStaffPhoto(address: string | null | undefined): string | null {
  const photos = useAppOptional()?.photos ?? null;
  // The store's version only tells when to read `src` again.
  useSyncExternalStore(photos?.subscribe ?? never, photos?.version ?? zero);
  return photos?.src(address, STAFF_PHOTO_SIZE) ?? null;
}

export function StaffAvatar({
  name,
  photoUrl,
  size = 'md',
  timings = AVATAR_TIMINGS,
}: {
  name: string;
  photoUrl?: string | null;
  size?: 'sm' | 'md' | 'lg';
  timings?: AvatarTimings;
}) {
  const src = useStaffPhoto(photoUrl);
  return <Avatar name={name} photo={src} size={size} delayMs={timings.fallbackDelayMs} />;
}

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The logged-in member's own photo address: the session's when it has one, else the member's in
 * the cached staff list, overridden by the cached roster's; null without one. The cached lists are
 * read again when the till refreshes either of them. */
export function useMemberPhotoUrl(): string | null {
  const app = useAppOptional();
  const cache = app?.cache ?? null;
  const refs = app?.refs ?? null;
  const own = staffPhotoUrl(app?.session?.user);
  const membershipId = app?.session?.membershipId ?? null;
  const [cached, setCached] = useState<{ membershipId: string; url: string | null } | null>(null);

  useEffect(() => {
    if (!cache || !membershipId || own) return;
    let live = true;
    const read = () => {
      void Promise.all([cache.getRef('staff').catch(() => null), cache.getRef('roster').catch(() => null)]).then(([staff, roster]) => {
        if (!live) return;
        const rosterStaff = (roster?.payload as { staff?: unknown } | null | undefined)?.staff;
        const url = staffPhotoMap(listOf(staff?.payload), listOf(rosterStaff)).get(membershipId) ?? null;
        setCached((old) => (old?.membershipId === membershipId && old.url === url ? old : { membershipId, url }));
      });
    };
    read();
    const offStaff = refs?.subscribe('staff', read);
    const offRoster = refs?.subscribe('roster', read);
    return () => {
      live = false;
      offStaff?.();
      offRoster?.();
    };
  }, [cache, refs, membershipId, own]);

  if (own) return own;
  return cached !== null && cached.membershipId === membershipId ? cached.url : null;
}
