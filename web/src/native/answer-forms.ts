// Answer forms shared by the server client: orders are read by the order record's lenient rule.
import { z } from 'zod';
import { readOrderView, type OrderView } from '../orders/records';

export type { OrderView };
export const readOrder = readOrderView;

// Any JSON object, kept whole.
export const looseRecord = z.looseObject({});
