// BootSnapshotCache: the boot snapshot the native side prepares at start, kept in page memory so
// that the first screen is drawn without one round trip per value. Each value is served at most
// once and nothing older than 15 s is used.

export interface CachedPayload {
  payload: unknown;
  fetchedAt: number;
}

export interface LiteDecision {
  on: boolean;
  mode: string;
  reason: string | null;
}

export interface BootSnapshot {
  startedAt: number;
  readMs: number;
  config: unknown;
  refs: Record<string, CachedPayload | null>;
  meta: Record<string, string>;
  passes: unknown[];
  photoKeys: string[];
  lite: LiteDecision;
  system: unknown;
  device: unknown;
}

export const BOOT_CACHE_VALID_MS = 15_000;
export const BOOT_SNAPSHOT_LIMIT_MS = 1_500;

type Part = 'config' | 'device' | 'passes' | 'photoKeys';

export class BootSnapshotCache {
  private snapshot: BootSnapshot | null = null;
  private arrivedAt = 0;
  private refs = new Map<string, CachedPayload | null>();
  private meta = new Map<string, string>();
  private metaComplete = false;
  private metaUsed = new Set<string>();
  private parts: Partial<Record<Part, unknown>> = {};

  constructor(private readonly now: () => number = Date.now) {}

  store(snapshot: BootSnapshot): void {
    this.snapshot = snapshot;
    this.arrivedAt = this.now();
    this.refs = new Map(Object.entries(snapshot.refs ?? {}));
    this.meta = new Map(Object.entries(snapshot.meta ?? {}));
    this.metaComplete = true;
    this.metaUsed = new Set();
    this.parts = {
      config: snapshot.config ?? null,
      device: snapshot.device ?? null,
      passes: snapshot.passes ?? null,
      photoKeys: snapshot.photoKeys ?? null,
    };
  }

  whole(): BootSnapshot | null {
    return this.snapshot;
  }

  private valid(): boolean {
    return this.snapshot !== null && this.now() - this.arrivedAt <= BOOT_CACHE_VALID_MS;
  }

  // A part when valid and not yet served; undefined tells the caller to send the command.
  take(part: Part): unknown | undefined {
    if (!this.valid()) return undefined;
    const value = this.parts[part];
    if (value === null || value === undefined) return undefined;
    this.parts[part] = null;
    return value;
  }

  // Whether a part would be served now (valid and not yet taken).
  holds(part: Part): boolean {
    const value = this.parts[part];
    return this.valid() && value !== null && value !== undefined;
  }

  // A part as `take` would serve it, left in place: for a screen's first render, whose reads
  // then take the same value.
  peek(part: Part): unknown | undefined {
    if (!this.valid()) return undefined;
    const value = this.parts[part];
    return value === null ? undefined : value;
  }

  // A stored reference as `takeRef` would serve it, left in place.
  peekRef(kind: string): CachedPayload | null | undefined {
    if (!this.valid() || !this.refs.has(kind)) return undefined;
    return this.refs.get(kind) ?? null;
  }

  takeRef(kind: string): { entry: CachedPayload | null } | undefined {
    if (!this.valid() || !this.refs.has(kind)) return undefined;
    const entry = this.refs.get(kind) ?? null;
    this.refs.delete(kind);
    return { entry };
  }

  takeMeta(key: string): { value: string | null } | undefined {
    if (!this.valid() || key === 'orders_stream_cursor' || this.metaUsed.has(key)) return undefined;
    if (this.meta.has(key)) {
      this.metaUsed.add(key);
      return { value: this.meta.get(key) ?? null };
    }
    if (!this.metaComplete) return undefined;
    this.metaUsed.add(key);
    return { value: null };
  }

  wroteRef(kind: string): void {
    this.refs.delete(kind);
  }

  wroteMeta(keys: string[]): void {
    for (const k of keys) this.metaUsed.add(k);
    if (keys.length > 0) this.metaComplete = false;
  }

  wroteConfig(): void {
    this.parts.config = null;
  }
}

// Races fetch against the limit; the winner is stored (no snapshot leaves the cache empty) and
// answered. A snapshot that arrives after the limit is dropped.
export async function loadBootSnapshot(
  cache: BootSnapshotCache,
  fetch: () => Promise<BootSnapshot | null>,
  limit: number = BOOT_SNAPSHOT_LIMIT_MS,
): Promise<BootSnapshot | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), limit);
  });
  const fetched = fetch().then(
    (s) => s ?? null,
    () => null,
  );
  const winner = await Promise.race([fetched, late]);
  clearTimeout(timer);
  if (winner) cache.store(winner);
  return winner;
}
