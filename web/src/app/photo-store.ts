// The menu photos: one store per window over the native photo cache (downloads only while online).
// Owns: the store. Listens to the photo events through it; disposes of it at unmount.
import { useEffect, useState } from 'react';
import type { NativeApi } from '../native/api';
import type { ConnectionTracker } from '../native/connection';
import { createPhotoStore, type PhotoStore } from '../photos';

export function usePhotoStore(native: NativeApi, insideApp: boolean, tracker: ConnectionTracker, now: () => number): PhotoStore | null {
  const [photos, setPhotos] = useState<PhotoStore | null>(null);
  useEffect(() => {
    const store = createPhotoStore({ native, insideShell: insideApp, online: () => tracker.get().mode === 'online', now });
    setPhotos(store);
    return () => {
      store.dispose();
      setPhotos(null);
    };
  }, [native, insideApp, tracker, now]);
  return photos;
}
