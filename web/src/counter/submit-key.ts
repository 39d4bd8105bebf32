// The idempotency key of the counter order: the same request text keeps its key until the order
// is created, so a second press after a failure repeats the same request under the same key.
import type { UnclearAttempt } from './draft';

export const newRequestKey = () => `till:${crypto.randomUUID()}`;

export class SubmitKey {
  private text: string | null = null;
  private key: string | null = null;

  constructor(private readonly makeKey: () => string = newRequestKey) {}

  /** The key of the request: the kept one while the request's text stays the same. */
  keyFor(request: unknown): string {
    const text = JSON.stringify(request);
    if (this.key === null || text !== this.text) {
      this.text = text;
      this.key = this.makeKey();
    }
    return this.key;
  }

  /** Takes over the key of an attempt kept with a restored draft. */
  adopt(unclear: UnclearAttempt, request: unknown): void {
    if (JSON.stringify(request) !== unclear.fingerprint) return;
    this.text = unclear.fingerprint;
    this.key = unclear.key;
  }

  /** Forgets the key after a successful creation. */
  done(): void {
    this.text = null;
    this.key = null;
  }
}

export type UnclearCheck = { kind: 'created'; order: unknown } | { kind: 'absent' } | { kind: 'unknown'; error: unknown };

/** Whether the order of an unclear attempt exists on the server: found, absent (404), or no
 * answer. */
export async function checkUnclear(readOrder: (id: string) => Promise<unknown>, unclear: UnclearAttempt): Promise<UnclearCheck> {
  try {
    const order = await readOrder(unclear.orderId);
    if (order && typeof order === 'object') return { kind: 'created', order };
    return { kind: 'unknown', error: null };
  } catch (e) {
    if ((e as { status?: unknown })?.status === 404) return { kind: 'absent' };
    return { kind: 'unknown', error: e };
  }
}
