// Ids the till makes itself: UUID version 7 whose 48 high bits are the milliseconds, then a
// 12-bit counter, so that ids made by one window sort in the order they were made.

export interface IdSource {
  now: () => number;
  // Fills the array with secure random bytes.
  random: (bytes: Uint8Array) => void;
}

const hex = (b: Uint8Array) => [...b].map((x) => x.toString(16).padStart(2, '0')).join('');

export function createIdMaker(source: IdSource = { now: Date.now, random: (b) => crypto.getRandomValues(b) }) {
  let lastMs = -1;
  let counter = 0;
  const freshCounter = () => {
    const r = new Uint8Array(2);
    source.random(r);
    return ((r[0]! << 8) | r[1]!) & 0x7ff;
  };
  return function newId(): string {
    const clock = Math.floor(source.now());
    if (clock > lastMs) {
      lastMs = clock;
      counter = freshCounter();
    } else if (counter >= 0xfff) {
      lastMs += 1;
      counter = freshCounter();
    } else {
      counter += 1;
    }
    const b = new Uint8Array(16);
    source.random(b);
    let t = BigInt(lastMs);
    for (let i = 5; i >= 0; i--) {
      b[i] = Number(t & 0xffn);
      t >>= 8n;
    }
    b[6] = 0x70 | (counter >> 8);
    b[7] = counter & 0xff;
    b[8] = (b[8]! & 0x3f) | 0x80;
    const h = hex(b);
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  };
}

export const newId = createIdMaker();

const V7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const isV7 = (v: unknown): v is string => typeof v === 'string' && V7.test(v);

// One id per (key, purpose) for the whole window, so that a retried request under the same
// idempotency key carries the same order, line, round or payment ids. Keeps the last 500 pairs.
// `restore` puts back an id that a request made before a restart of the window and that was kept
// on disk with its key, so that the request sent again carries it.
export function createDerivedIds(make: () => string = newId, keep = 500) {
  const ids = new Map<string, string>();
  const put = (k: string, id: string) => {
    ids.delete(k);
    ids.set(k, id);
    if (ids.size > keep) ids.delete(ids.keys().next().value!);
  };
  const derivedId = (key: string, purpose: string): string => {
    const k = `${key}\n${purpose}`;
    const kept = ids.get(k);
    if (kept) return kept;
    const id = make();
    put(k, id);
    return id;
  };
  return Object.assign(derivedId, {
    restore(key: string, purpose: string, id: string): void {
      put(`${key}\n${purpose}`, id);
    },
  });
}
