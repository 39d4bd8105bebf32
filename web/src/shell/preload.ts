// Fetching the lazy screens' chunks ahead of their first use. Owns one timer per call; tears it
// down with the returned cancel. Failures are ignored: the screen fetches its chunk again when
// it is opened.
export const PRELOAD_DELAY_MS = 3000;

export function preloadChunks(
  loaders: Readonly<Record<string, () => Promise<unknown>>>,
  delayMs: number = PRELOAD_DELAY_MS,
): () => void {
  const timer = setTimeout(() => {
    for (const load of Object.values(loaders)) {
      try {
        load().catch(() => {});
      } catch {
        // A loader that throws at once is ignored like a failed fetch.
      }
    }
  }, delayMs);
  return () => clearTimeout(timer);
}
