// Sending a table's unsent lines to the kitchen, as the table screen's send does it.
//
// Contract: `sendTableRounds` sends what waits for one order at its table and answers the order as
// the last send left it (null when nothing waited). First the rounds held from an earlier send
// whose outcome is not known (a lost answer, a till stopped mid-send, tickets printed and the
// operation not stored) go out again, each as that same round: its kept key, its round id and
// exactly the quantities it took, so the server and the kitchen's print keys see one round and its
// paper is not printed twice. Then the lines beyond them go as the next round, under the key the
// key book holds for them. Each round's mark (round id, key, quantities) is written to the drafts
// before the send starts, so before any ticket is printed. A failure throws after the marks are
// settled: kept while the round may exist or be on paper, freed when the round surely does not.
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import { stableId } from '../native/server-api';
import { RoundNotQueuedError } from '../orders/engine';
import type { RequestKeys } from '../payments/request-keys';
import { PricingProblem, type TableService } from './backend';
import { plainLine, type TableDrafts } from './drafts';
import type { DraftLine } from '../menu/draft';
import { TableConflict, type TableOrder } from './records';

export interface RoundSendDeps {
  drafts: TableDrafts;
  backend: Pick<TableService, 'order' | 'sendRound'>;
  keys: RequestKeys;
  /** Told of every order read or answered on the way. */
  show: (order: TableOrder) => void;
}

/** A refusal: the server or the till answered that this round is not made. */
const refused = (e: unknown) =>
  e instanceof TableConflict || e instanceof PricingProblem || (e instanceof HttpError && e.status >= 400 && e.status < 500);

/** Whether a failed send leaves its round possibly made: no answer came, or its tickets printed. */
const unknownOutcome = (e: unknown) => (e instanceof NetworkError && !(e instanceof OfflineError)) || e instanceof RoundNotQueuedError;

export async function sendTableRounds(d: RoundSendDeps, tableId: string, orderId: string): Promise<TableOrder | null> {
  const { drafts, backend } = d;
  // Sends whose answers were lost: the order tells whether their rounds exist first.
  if (drafts.unsettled(orderId).length > 0) {
    const fresh = await backend.order(orderId);
    d.show(fresh);
    await drafts.reconcile(fresh.source);
  }
  let last: TableOrder | null = null;

  const sendOne = async (lines: DraftLine[], key: string, roundId: string, held: boolean) => {
    await drafts.startSend(tableId, orderId, roundId, lines, key);
    let answer: TableOrder;
    try {
      answer = await backend.sendRound(orderId, lines, key);
    } catch (e) {
      // A held round keeps its mark until it is refused: it may be on paper from before.
      if (unknownOutcome(e) || (held && !refused(e))) drafts.unanswered(roundId);
      else await drafts.notSent(roundId);
      throw e;
    }
    await drafts.sent(roundId);
    d.show(answer);
    last = answer;
  };

  for (const round of drafts.held(tableId, orderId)) {
    // The round's id as it was made before the window restarted, for the request sent again.
    stableId.restore(round.key, 'round', round.roundId);
    await sendOne(round.lines, round.key, round.roundId, true);
  }

  const sending = drafts
    .linesOf(tableId, orderId)
    .flatMap((l) => {
      const qty = l.qty - (l.sending?.qty ?? 0);
      return qty > 0 ? [{ ...plainLine(l), qty }] : [];
    });
  if (sending.length === 0) return last;
  const fp = JSON.stringify({ orderId, lines: sending });
  const key = d.keys.keyFor(fp);
  await sendOne(sending, key, stableId(key, 'round'), false);
  d.keys.done(fp);
  return last;
}
