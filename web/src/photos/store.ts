// The window's photo store: mirrors the keys of the native photo cache, gives screens an address
// to show a photo at (or none), and asks the native side to download the photos screens will need,
// each address at most once in 10 minutes. Outside the shell, photos come from their remote
// address while the till is online. One per window; built by the application's provider.
import type { NativeApi } from '../native/api';
import { photoKey } from './key';

export const ASK_AGAIN_AFTER_MS = 600_000;

export type PhotoNative = Pick<NativeApi, 'photoKeys' | 'photoWant' | 'photoUrl' | 'onPhotosChanged'>;

export interface PhotoStoreOptions {
  native: PhotoNative;
  insideShell: boolean;
  online: () => boolean;
  now?: () => number;
}

export interface PhotoStore {
  src(address: string | null | undefined, size?: number): string | null;
  want(addresses: ReadonlyArray<string | null | undefined>): void;
  subscribe(listener: () => void): () => void;
  version(): number;
  dispose(): void;
}

interface PhotosChange {
  saved?: unknown;
  dropped?: unknown;
}

const keyList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];

export function createPhotoStore(options: PhotoStoreOptions): PhotoStore {
  const { native, insideShell, online } = options;
  const now = options.now ?? Date.now;
  const keys = new Set<string>();
  const asked = new Map<string, number>();
  const listeners = new Set<() => void>();
  // Keys an event dropped before the first key list arrived: the list may predate the drop.
  const droppedEarly = new Set<string>();
  let listed = false;
  let version = 0;
  let disposed = false;
  let unlisten: (() => void) | null = null;

  const changed = () => {
    version += 1;
    for (const l of [...listeners]) l();
  };

  // Subscribed before the key list is asked for, so that no "saved" between the two is lost.
  void native
    .onPhotosChanged((payload: PhotosChange) => {
      const saved = keyList(payload?.saved);
      const dropped = keyList(payload?.dropped);
      for (const k of saved) {
        keys.add(k);
        droppedEarly.delete(k);
      }
      for (const k of dropped) {
        keys.delete(k);
        if (!listed) droppedEarly.add(k);
      }
      if (saved.length > 0 || dropped.length > 0) changed();
    })
    .then((off) => {
      if (disposed) off();
      else unlisten = off;
    })
    .catch(() => {});

  void native
    .photoKeys()
    .then((list) => {
      listed = true;
      let added = 0;
      for (const k of keyList(list)) {
        if (droppedEarly.has(k) || keys.has(k)) continue;
        keys.add(k);
        added += 1;
      }
      droppedEarly.clear();
      if (added > 0) changed();
    })
    .catch(() => {
      listed = true;
    });

  return {
    src(address, size = 480) {
      if (!address) return null;
      if (keys.has(photoKey(address))) {
        const local = native.photoUrl(photoKey(address), size);
        if (local) return local;
      }
      return !insideShell && online() ? address : null;
    },
    want(addresses) {
      if (!insideShell || !online()) return;
      const t = now();
      const batch: string[] = [];
      for (const address of addresses) {
        if (!address) continue;
        const last = asked.get(address);
        if (last !== undefined && t - last < ASK_AGAIN_AFTER_MS) continue;
        if (keys.has(photoKey(address))) continue;
        asked.set(address, t);
        batch.push(address);
      }
      if (batch.length === 0) return;
      native.photoWant(batch).catch(() => {
        // Forgotten, so that the next want asks again.
        for (const address of batch) {
          if (asked.get(address) === t) asked.delete(address);
        }
      });
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    version: () => version,
    dispose() {
      disposed = true;
      unlisten?.();
      listeners.clear();
    },
  };
}
