// RequestKeys: the idempotency keys of money requests. A request is named by a fingerprint (the
// JSON text of its identifying fields); the book hands out the same key for the same fingerprint
// until the request succeeds, so a repeat after a lost answer is the same request to the server.
// The book also holds an order's unanswered payment attempt (method, entry, key): while it is
// held the screen offers only that attempt, since another sum or method would be a new key and
// could take the money twice.
import type { Entry } from './rules';

export interface HeldAttempt {
  method: string;
  entry: Entry;
  other: boolean;
  fingerprint: string;
  key: string;
}

const newKey = () => `till:${crypto.randomUUID()}`;

export class RequestKeys {
  private readonly keys = new Map<string, string>();
  private readonly attempts = new Map<string, HeldAttempt>();

  constructor(private readonly makeKey: () => string = newKey) {}

  keyFor(fingerprint: string): string {
    let key = this.keys.get(fingerprint);
    if (key === undefined) {
      key = this.makeKey();
      this.keys.set(fingerprint, key);
    }
    return key;
  }

  done(fingerprint: string): void {
    this.keys.delete(fingerprint);
  }

  /** Keeps an order's attempt that went unanswered. */
  hold(orderId: string, attempt: HeldAttempt): void {
    this.attempts.set(orderId, attempt);
  }

  held(orderId: string): HeldAttempt | null {
    return this.attempts.get(orderId) ?? null;
  }

  /** The attempt got an answer, or the order was read again from the server. */
  release(orderId: string): void {
    this.attempts.delete(orderId);
  }
}
