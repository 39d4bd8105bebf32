import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { photoKey } from './key';
import { staffPhotoMap, staffPhotoUrl } from './staff';
import { ASK_AGAIN_AFTER_MS, createPhotoStore, type PhotoNative } from './store';

const vectors = JSON.parse(
  readFileSync(resolve(__dirname, '../../../testdata/photos/key-vectors.json'), 'utf8'),
) as Array<{ url: string; key: string }>;

describe('photoKey', () => {
  it('gives the shared vectors, one above U+FFFF among them', () => {
    expect(vectors.some((v) => [...v.url].some((c) => c.codePointAt(0)! > 0xffff))).toBe(true);
    for (const v of vectors) expect(photoKey(v.url)).toBe(v.key);
    expect(photoKey('abc')).toBe('4664cddf317f7918ec487c9f600d8b09');
    expect(photoKey('')).toBe('027ae52ecfc796215593990d4b41437c');
  });
});

// A native API with the photo members: keys answered by `keys`, events delivered by `emit`.
function fakeNative(keys: () => Promise<string[]> = () => Promise.resolve([])) {
  let handler: ((p: unknown) => void) | null = null;
  const wants: string[][] = [];
  let failWant = false;
  const native: PhotoNative = {
    photoKeys: vi.fn(keys),
    photoWant: vi.fn((urls: string[]) => {
      wants.push(urls);
      return failWant ? Promise.reject(new Error('no')) : Promise.resolve(null);
    }),
    photoUrl: (key: string, size = 480) => `photo://localhost/${key}?s=${size}`,
    onPhotosChanged: vi.fn((h: (p: never) => void) => {
      handler = h as (p: unknown) => void;
      return Promise.resolve(() => {
        handler = null;
      });
    }),
  };
  return {
    native,
    wants,
    emit: (p: unknown) => handler?.(p),
    failNextWants: (on: boolean) => {
      failWant = on;
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const A = 'https://cdn.example.kz/a.jpg';
const B = 'https://cdn.example.kz/b.jpg';

describe('createPhotoStore', () => {
  it('asks for an address once per 10 minutes, and again after a failed ask', async () => {
    let t = 1_000;
    const f = fakeNative();
    const store = createPhotoStore({ native: f.native, insideShell: true, online: () => true, now: () => t });
    store.want([A, A, '', null, B]);
    store.want([A]);
    expect(f.wants).toEqual([[A, B]]);
    t += ASK_AGAIN_AFTER_MS - 1;
    store.want([A]);
    expect(f.wants).toHaveLength(1);
    t += 1;
    f.failNextWants(true);
    store.want([A]);
    expect(f.wants).toEqual([[A, B], [A]]);
    await flush();
    f.failNextWants(false);
    store.want([A]);
    expect(f.wants).toEqual([[A, B], [A], [A]]);
  });

  it('asks nothing offline or outside the shell, nor for cached photos', async () => {
    let online = false;
    const f = fakeNative(() => Promise.resolve([photoKey(B)]));
    const inside = createPhotoStore({ native: f.native, insideShell: true, online: () => online });
    await flush();
    inside.want([A]);
    online = true;
    inside.want([B]);
    const outside = createPhotoStore({ native: f.native, insideShell: false, online: () => true });
    outside.want([A]);
    expect(f.wants).toEqual([]);
  });

  it('gives cached photos through the scheme and remote ones only outside the shell online', async () => {
    let online = true;
    const f = fakeNative(() => Promise.resolve([photoKey(A)]));
    const inside = createPhotoStore({ native: f.native, insideShell: true, online: () => online });
    const outside = createPhotoStore({ native: f.native, insideShell: false, online: () => online });
    await flush();
    expect(inside.src(A, 160)).toBe(`photo://localhost/${photoKey(A)}?s=160`);
    expect(inside.src(A)).toBe(`photo://localhost/${photoKey(A)}?s=480`);
    expect(inside.src(B)).toBeNull();
    expect(inside.src(null)).toBeNull();
    const remote: PhotoNative = { ...f.native, photoUrl: () => null };
    const browser = createPhotoStore({ native: remote, insideShell: false, online: () => online });
    await flush();
    expect(browser.src(A)).toBe(A);
    expect(outside.src(B)).toBe(B);
    online = false;
    expect(outside.src(B)).toBeNull();
    expect(inside.src(A, 160)).toBe(`photo://localhost/${photoKey(A)}?s=160`);
  });

  it('follows photos:changed, subscribed before the key list arrives', async () => {
    let answer: (keys: string[]) => void = () => {};
    const f = fakeNative(() => new Promise((r) => (answer = r)));
    const store = createPhotoStore({ native: f.native, insideShell: true, online: () => true });
    const seen = vi.fn();
    store.subscribe(seen);
    await flush();
    // A photo saved and another dropped while the list was on its way.
    f.emit({ saved: [photoKey(A)], dropped: [photoKey(B)] });
    expect(store.version()).toBe(1);
    answer([photoKey(B)]);
    await flush();
    expect(store.src(A)).not.toBeNull();
    expect(store.src(B)).toBeNull();
    expect(store.version()).toBe(1);
    f.emit({ saved: [], dropped: [] });
    expect(store.version()).toBe(1);
    f.emit({ saved: [], dropped: [photoKey(A)] });
    expect(store.version()).toBe(2);
    expect(store.src(A)).toBeNull();
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it('ignores a key list that fails', async () => {
    const f = fakeNative(() => Promise.reject(new Error('Кэш фото недоступен')));
    const store = createPhotoStore({ native: f.native, insideShell: true, online: () => true });
    await flush();
    expect(store.version()).toBe(0);
    expect(store.src(A)).toBeNull();
  });
});

describe('staff photos', () => {
  it('takes non-empty photo addresses, later lists overriding earlier ones', () => {
    expect(staffPhotoUrl({ photoUrl: A })).toBe(A);
    expect(staffPhotoUrl({ photoUrl: '' })).toBeNull();
    expect(staffPhotoUrl({ photoUrl: 5 })).toBeNull();
    expect(staffPhotoUrl(null)).toBeNull();
    const map = staffPhotoMap(
      [{ membershipId: 'm1', photoUrl: A }, { membershipId: 'm2', photoUrl: A }],
      [{ membershipId: 'm1', photoUrl: B }, { membershipId: 'm3', photoUrl: '' }],
      null,
    );
    expect([...map]).toEqual([
      ['m1', B],
      ['m2', A],
    ]);
  });
});
