// The login tiles' portraits, loaded while the page is still starting: the boot snapshot already
// holds the stored staff list and the photo cache's keys, so each member's cached portrait can be
// fetched and decoded before the first screen draws its tiles, instead of after the window shows.
import { photoKey } from './key';
import { staffPhotoUrl } from './staff';

export interface WarmSource {
  refs?: Record<string, { payload: unknown } | null | undefined> | null;
  photoKeys?: unknown;
}

// The images started, held so that the engine keeps them decoded until the tiles take them.
const held: unknown[] = [];

function loadImage(src: string): unknown {
  const img = new Image();
  img.decoding = 'async';
  img.src = src;
  img.decode().catch(() => {});
  return img;
}

/** Starts loading the cached portrait, at `size`, of each member of the stored staff list whose
 * photo the cache holds; answers the addresses started. */
export function warmStaffPhotos(
  snapshot: WarmSource | null | undefined,
  photoUrl: (key: string, size: number) => string | null,
  size: number,
  load: (src: string) => unknown = loadImage,
): string[] {
  const staff = snapshot?.refs?.staff?.payload;
  const keys = new Set(Array.isArray(snapshot?.photoKeys) ? snapshot.photoKeys : []);
  if (!Array.isArray(staff) || keys.size === 0) return [];
  const started: string[] = [];
  for (const member of staff) {
    const url = staffPhotoUrl(member);
    if (!url) continue;
    const key = photoKey(url);
    if (!keys.has(key)) continue;
    const src = photoUrl(key, size);
    if (!src || started.includes(src)) continue;
    started.push(src);
    held.push(load(src));
  }
  return started;
}
