// Answer forms shared by the server client: orders are read by the order record's lenient rule.
import { z } from 'zod';
import { readOrderView, type OrderView } from '../orders/records';

export type { OrderView };
export const readOrder = readOrderView;

// Any JSON object, kept whole.
export const looseRecord = z.looseObject({});

export class AnswerFormError extends Error {
  override name = 'AnswerFormError';
}

/** The value checked against `form`, or an AnswerFormError naming the first field that breaks it
 * after the unexpected-answer text ("… (stepSeconds)"); never the field's value, which may be a
 * credential. */
export function readRecord<T>(form: z.ZodType<T>, value: unknown, unexpected: string): T {
  const r = form.safeParse(value);
  if (r.success) return r.data;
  const issue = r.error.issues[0];
  const path = issue && issue.path.length > 0 ? issue.path.map(String).join('.') : '';
  throw new AnswerFormError(path ? `${unexpected} (${path})` : unexpected);
}
