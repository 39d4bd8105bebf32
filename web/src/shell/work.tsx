// Unfinished counter work in the main shell: the member's counter order draft and the payment
// begun for it are kept per member in `wip`, so that after a lock, a logout or a restart the same
// member gets them back, and everyone else sees that money was taken for an order only that
// member can finish (a manager may discard it, with a line in the till's log).
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { formatAmount, texts as currentTexts, useTexts } from '../i18n';
import { logInfo, logWarn } from '../log';
import { takenIn, type PendingPayment, type Wip, type WorkInProgressEntry } from '../app/wip';
import { Alert, Button, ConfirmDialog, showToast } from '../kit';
import { emptyDraft, type CounterOrderDraft } from '../counter/draft';
import { readCart } from '../counter/holder';

/** The counter order being put together. Its lines and fields belong to the counter screen; the
 * shell keeps it across screen switches and stores it for the member. */
export type CounterDraft = CounterOrderDraft;

/** A payment begun for a counter draft before the order exists: the parts already taken. */
export interface UnfinishedPayment {
  draft: unknown;
  pending: PendingPayment[];
}

export { emptyDraft };

const obj = (v: unknown): Record<string, unknown> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

/** A stored cart read back as a draft, or null when it holds no lines or does not read as one. */
export const draftFrom = (cart: unknown): CounterDraft | null => readCart(cart);

/** The currency of an entry's amounts: the one of its draft's quote, else tenge. */
export function workCurrency(e: WorkInProgressEntry): string {
  const draft = obj(e.payment?.draft) ?? obj(e.cart);
  const currency = obj(draft?.quote)?.currency;
  return typeof currency === 'string' && currency !== '' ? currency : 'KZT';
}

const money = (e: WorkInProgressEntry) => {
  try {
    return formatAmount(takenIn(e), workCurrency(e));
  } catch {
    return formatAmount(Math.round(takenIn(e)));
  }
};

/** Other members' work in which money was taken. */
export function othersWork(entries: readonly WorkInProgressEntry[], me: string): WorkInProgressEntry[] {
  return entries.filter((e) => e.membershipId !== me && takenIn(e) > 0);
}

export interface WorkOptions {
  wip: Pick<Wip, 'load' | 'all' | 'save' | 'clear'>;
  membershipId: string;
  name: string;
  // Called with the screen to show after a restore; only screens that exist are asked for.
  open: (screen: 'payment' | 'new-order') => void;
  paymentBuilt: boolean;
  counterBuilt: boolean;
  now?: () => number;
}

export interface CounterWork {
  draft: CounterDraft;
  setDraft: Dispatch<SetStateAction<CounterDraft>>;
  payment: UnfinishedPayment | null;
  setPayment: (payment: UnfinishedPayment | null) => void;
  others: WorkInProgressEntry[];
  discard: (other: WorkInProgressEntry) => void;
}

export function useCounterWork(o: WorkOptions): CounterWork {
  const [draft, setDraft] = useState<CounterDraft>(() => emptyDraft());
  const [payment, setPayment] = useState<UnfinishedPayment | null>(null);
  const [others, setOthers] = useState<WorkInProgressEntry[]>([]);
  // Nothing is saved before the member's stored work was read: it would overwrite it.
  const [ready, setReady] = useState(false);
  const latest = useRef(o);
  latest.current = o;

  useEffect(() => {
    let live = true;
    // Another member starts from nothing: the previous member's work is theirs, already stored.
    setReady(false);
    setDraft(emptyDraft());
    setPayment(null);
    setOthers([]);
    const { wip, membershipId } = latest.current;
    void (async () => {
      try {
        const all = await wip.all();
        if (!live) return;
        setOthers(othersWork(all, membershipId));
      } catch {
        // others' work stays unknown; the member's own is read below
      }
      try {
        const own = await wip.load(membershipId);
        if (!live || !own) return;
        const { open, paymentBuilt, counterBuilt } = latest.current;
        const cart = draftFrom(own.cart);
        if (cart) setDraft(cart);
        const t = currentTexts();
        if (own.payment) {
          setPayment({ draft: own.payment.draft ?? null, pending: Array.isArray(own.payment.pending) ? own.payment.pending : [] });
          const taken = takenIn(own);
          if (taken > 0) {
            logInfo('work', `restored an unfinished quick-order payment of ${membershipId}`, { taken, parts: own.payment.pending.length });
          }
          if (paymentBuilt) {
            open('payment');
            if (taken > 0) showToast({ tone: 'warning', title: t.app.wip.restoredPayment(money(own)) });
          }
        } else if (cart && counterBuilt) {
          showToast({ tone: 'info', title: t.app.wip.restoredCart });
          open('new-order');
        }
      } catch {
        // an unreadable store: the wip store itself refuses to save over the member's work
      } finally {
        if (live) setReady(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [o.membershipId]);

  useEffect(() => {
    if (!ready) return;
    const { wip, membershipId, name, now = Date.now } = latest.current;
    const entry: WorkInProgressEntry = {
      membershipId,
      name,
      savedAt: now(),
      cart: draft.lines.length > 0 ? draft : null,
      payment,
    };
    wip.save(entry).catch(() => {});
  }, [ready, draft, payment]);

  const discard = (other: WorkInProgressEntry) => {
    const { wip, membershipId } = latest.current;
    logWarn('payment', `${membershipId} discarded the unfinished quick order of ${other.membershipId} (${other.name})`, {
      taken: takenIn(other),
      parts: other.payment?.pending ?? [],
    });
    wip.clear(other.membershipId).catch(() => {});
    setOthers((list) => list.filter((e) => e.membershipId !== other.membershipId));
  };

  return { draft, setDraft, payment, setPayment, others, discard };
}

const strip = 'rounded-none border-x-0 border-t-0';

/** The member's own payment in which money was taken, shown outside the payment screen. The way
 * back exists only with a payment screen, and not while the shift is closed. */
export function ResumeStrip({ payment, onResume }: { payment: UnfinishedPayment; onResume?: () => void }) {
  const t = useTexts();
  const entry = { membershipId: '', name: '', savedAt: 0, cart: null, payment };
  if (takenIn(entry) <= 0) return null;
  return (
    <Alert
      tone="warning"
      className={strip}
      title={<span data-testid="resume-strip">{t.app.wip.resumeTitle(money(entry))}</span>}
      actions={
        onResume && (
          <Button size="sm" variant="secondary" onClick={onResume}>
            {t.app.wip.resume}
          </Button>
        )
      }
    />
  );
}

/** One strip per other member's unfinished work; with `canDiscard` a reset behind a dialog. */
export function OthersWorkStrips({ others, canDiscard, onDiscard }: { others: readonly WorkInProgressEntry[]; canDiscard: boolean; onDiscard: (e: WorkInProgressEntry) => void }) {
  const t = useTexts();
  const [asking, setAsking] = useState<WorkInProgressEntry | null>(null);
  const w = t.app.wip;
  return (
    <>
      {others.map((e) => (
        <Alert
          key={e.membershipId}
          tone="warning"
          className={strip}
          title={w.othersTitle(e.name, money(e))}
          actions={
            canDiscard && (
              <Button size="sm" variant="secondary" data-testid={`discard-${e.membershipId}`} onClick={() => setAsking(e)}>
                {w.discard}
              </Button>
            )
          }
        >
          <span data-testid={`others-work-${e.membershipId}`}>{w.othersText(e.name)}</span>
        </Alert>
      ))}
      <ConfirmDialog
        open={asking !== null}
        onOpenChange={(open) => !open && setAsking(null)}
        title={asking ? w.discardTitle(asking.name) : ''}
        description={asking ? w.discardText(money(asking)) : ''}
        cancelLabel={w.keep}
        confirmLabel={w.discard}
        tone="danger"
        onConfirm={() => {
          if (asking) onDiscard(asking);
        }}
      />
    </>
  );
}
