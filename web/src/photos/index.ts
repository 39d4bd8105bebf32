export { photoKey } from './key';
export { createPhotoStore, ASK_AGAIN_AFTER_MS } from './store';
export type { PhotoStore, PhotoStoreOptions, PhotoNative } from './store';
export { staffPhotoUrl, staffPhotoMap } from './staff';
