// Operation envelopes built and signed in the window, as the native side builds them for
// op_submit, and the texts of the native refusals the window repeats.
import { BadOperation, signingText } from './canonical';

// The native outbox's own words for a malformed operation.
export const BAD_OPERATION = 'Неверная операция';

export const OP_KINDS = [
  'order.create',
  'payment.record',
  'payment.refund',
  'order.status',
  'shift.movement',
  'table.open',
  'round.send',
  'order.guests',
  'order.precheck',
  'item.void',
] as const;
export type OpKind = (typeof OP_KINDS)[number];

export interface OpProof {
  membershipId: string;
  passId: string;
  proof: string;
}

export interface OpDisplay {
  staffName?: string | null;
  [k: string]: unknown;
}

export interface OutboxOp {
  opId: string;
  idempotencyKey: string;
  kind: string;
  v: 1;
  entityKeys: string[];
  payload: Record<string, unknown>;
  display: OpDisplay;
  actor: OpProof;
  approver: OpProof | null;
  clientTime: number;
  serverTimeEstimate: number;
  createdAt: number;
  orderId: string | null;
  shiftId: string | null;
  check?: boolean;
}

export interface Signer {
  passId: string;
  sign(text: string): Promise<string>;
}

export interface EnvelopeInput {
  kind: string;
  payload: Record<string, unknown>;
  display: OpDisplay;
  opId: string;
  idempotencyKey?: string | null;
  actor: { membershipId: string; signer: Signer };
  approve?: (text: string) => Promise<OpProof>;
  now: number;
  serverOffsetMs: number;
  check?: boolean;
}

// The key as given when it has 1 to 200 characters, else "till:<opId>".
export function chooseKey(given: string | null | undefined, opId: string): string {
  return given && [...given].length <= 200 ? given : `till:${opId}`;
}

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export function orderAndShiftOf(kind: string, payload: Record<string, unknown>) {
  const order = payload.order as Record<string, unknown> | undefined;
  switch (kind) {
    case 'order.create': {
      const payments = payload.payments as Record<string, unknown>[] | undefined;
      return { orderId: str(order?.id), shiftId: str(payments?.[0]?.shiftId) };
    }
    case 'payment.record':
    case 'payment.refund':
      return { orderId: str(payload.orderId), shiftId: str(payload.shiftId) };
    case 'shift.movement':
      return { orderId: null, shiftId: str(payload.shiftId) };
    case 'table.open':
      return { orderId: str(order?.id), shiftId: null };
    case 'order.status':
    case 'round.send':
    case 'order.guests':
    case 'order.precheck':
    case 'item.void':
      return { orderId: str(payload.orderId), shiftId: null };
    default:
      return { orderId: null, shiftId: null };
  }
}

// Builds and signs the envelope. Fails "Неверная операция" for a payload holding a number that
// JSON cannot carry (it would be sent as null yet signed) and for a "|" in opId or key, which
// would make two different operations share one signing text. A failing signer fails the build.
export async function buildEnvelope(input: EnvelopeInput): Promise<OutboxOp> {
  const idempotencyKey = chooseKey(input.idempotencyKey, input.opId);
  if (input.opId.includes('|') || (input.idempotencyKey ?? '').includes('|')) throw new Error(BAD_OPERATION);
  if (typeof input.payload !== 'object' || input.payload === null || Array.isArray(input.payload))
    throw new Error(BAD_OPERATION);
  const clientTime = input.now;
  const serverTimeEstimate = input.now + input.serverOffsetMs;
  let text: string;
  try {
    text = await signingText({
      opId: input.opId,
      kind: input.kind,
      v: 1,
      idempotencyKey,
      clientTime,
      serverTimeEstimate,
      payload: input.payload,
      check: input.check,
    });
  } catch (e) {
    if (e instanceof BadOperation) throw new Error(BAD_OPERATION);
    throw e;
  }
  const { orderId, shiftId } = orderAndShiftOf(input.kind, input.payload);
  const entityKeys = orderId ? [`order:${orderId}`] : shiftId ? [`shift:${shiftId}`] : [];
  const actor: OpProof = {
    membershipId: input.actor.membershipId,
    passId: input.actor.signer.passId,
    proof: await input.actor.signer.sign(text),
  };
  const approver = input.approve ? await input.approve(text) : null;
  return {
    opId: input.opId,
    idempotencyKey,
    kind: input.kind,
    v: 1,
    entityKeys,
    payload: input.payload,
    display: input.display,
    actor,
    approver,
    clientTime,
    serverTimeEstimate,
    createdAt: clientTime,
    orderId,
    shiftId,
    ...(input.check !== undefined ? { check: input.check } : {}),
  };
}
