// Sets and lists that a long day cannot grow without bound: past their limit the oldest entries go.

export const ID_SET_LIMIT = 1000;
export const NOTICE_LIMIT = 20;

/** A set of ids that forgets its oldest ids past `limit`. */
export class BoundedIds {
  private readonly ids = new Set<string>();
  constructor(private readonly limit = ID_SET_LIMIT) {}
  has(id: string): boolean {
    return this.ids.has(id);
  }
  add(id: string): void {
    if (this.ids.has(id)) return;
    this.ids.add(id);
    while (this.ids.size > this.limit) this.ids.delete(this.ids.values().next().value as string);
  }
  delete(id: string): boolean {
    return this.ids.delete(id);
  }
  get size(): number {
    return this.ids.size;
  }
  values(): IterableIterator<string> {
    return this.ids.values();
  }
}

/** `list` with `item` at its end, keeping the last `limit` entries. */
export function appendBounded<T>(list: readonly T[], item: T, limit = NOTICE_LIMIT): T[] {
  const out = [...list, item];
  return out.length > limit ? out.slice(out.length - limit) : out;
}
