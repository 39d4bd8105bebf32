// The main shell's side of payments: the payment target (an order from a table or the feed, or a
// counter order that does not exist yet), the payment keys that live as long as the shell, the
// unfinished counter payment kept in the member's work in progress, and the strips that lead
// back to it or show other members' unfinished work.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { formatAmount, useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { takenIn, type PendingPayment, type WorkInProgressEntry } from '../app/wip';
import { Alert, Button, ConfirmDialog, showToast } from '../kit';
import { logInfo, logWarn } from '../log';
import type { OrderView } from '../orders';
import { PaymentScreen, RequestKeys, useOrderExits, type PaymentDraft } from '../payments';
import type { ScreenId } from './screens';

export type PaymentTarget = { order: OrderView; from: 'table' | 'orders' } | { draft: PaymentDraft; from: 'new-order' };

export interface UnfinishedPayment {
  draft: PaymentDraft;
  pending: PendingPayment[];
}

const taken = (u: UnfinishedPayment | null) => (u ? u.pending.reduce((s, p) => s + p.amount, 0) : 0);
const currencyOf = (d: PaymentDraft | undefined) => d?.quote.currency ?? 'KZT';

interface SlotOptions {
  screen: ScreenId;
  go: (screen: ScreenId) => void;
  shiftClosed: boolean;
}

export function usePaymentSlot({ screen, go, shiftClosed }: SlotOptions) {
  const t = useTexts();
  const app = useApp();
  const { session, wip } = app;
  const member = session?.membershipId ?? null;
  // One book for the shell's life: a payment retried after leaving and reopening keeps its key.
  const [keys] = useState(() => new RequestKeys());
  const [target, setTarget] = useState<PaymentTarget | null>(null);
  const [unfinished, setUnfinished] = useState<UnfinishedPayment | null>(null);
  const [others, setOthers] = useState<WorkInProgressEntry[]>([]);
  const [discarding, setDiscarding] = useState<WorkInProgressEntry | null>(null);
  const [loaded, setLoaded] = useState(false);
  // The member's stored counter cart: the counter screen owns it; saved back unchanged.
  const cart = useRef<unknown>(null);
  const latest = useRef({ go, unfinished });
  latest.current = { go, unfinished };

  // Work in progress: read once per member; saving starts only after the read (or its failure).
  useEffect(() => {
    if (!member) return;
    let live = true;
    setLoaded(false);
    wip
      .all()
      .then((all) => {
        if (!live) return;
        setOthers(all.filter((e) => e.membershipId !== member && takenIn(e) > 0));
        const own = all.find((e) => e.membershipId === member);
        cart.current = own?.cart ?? null;
        const payment = own?.payment as UnfinishedPayment | null | undefined;
        if (payment?.draft) {
          setUnfinished({ draft: payment.draft, pending: payment.pending ?? [] });
          setTarget({ draft: payment.draft, from: 'new-order' });
          latest.current.go('payment');
          const sum = taken(payment);
          if (sum > 0) {
            showToast({ tone: 'warning', title: t.app.wip.restoredPayment(formatAmount(sum, currencyOf(payment.draft))) });
            logInfo('work', `restored an unfinished quick-order payment of ${member}`, { taken: sum, parts: payment.pending.length });
          }
        }
      })
      .catch(() => {})
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [member, wip]);

  useEffect(() => {
    if (!loaded || !member || !session) return;
    void wip
      .save({ membershipId: member, name: session.user.name, savedAt: Date.now(), cart: cart.current, payment: unfinished })
      .catch(() => {});
  }, [loaded, member, session, wip, unfinished]);

  /** A counter order asks to be paid: an unfinished payment with money taken comes first. */
  const payDraft = useCallback(
    (draft: PaymentDraft) => {
      const u = latest.current.unfinished;
      if (u && taken(u) > 0) {
        if (u.draft.key !== draft.key) showToast({ tone: 'warning', title: t.app.wip.finishFirst });
        setTarget({ draft: u.draft, from: 'new-order' });
      } else {
        setUnfinished({ draft, pending: [] });
        setTarget({ draft, from: 'new-order' });
      }
      latest.current.go('payment');
    },
    [t],
  );

  const payOrder = useCallback((order: OrderView, from: 'table' | 'orders' = 'orders') => {
    setTarget({ order, from });
    latest.current.go('payment');
  }, []);

  const exits = useOrderExits({ keys, onOrder: () => {} });

  // Under WebDriver only: the tests open the payment screen and the dialogs as the hosts will.
  useEffect(() => {
    if (globalThis.navigator?.webdriver !== true) return;
    const w = window as unknown as { __tillServices?: Record<string, unknown> };
    const open = {
      payment: (what: { order?: OrderView; draft?: PaymentDraft; from?: 'table' | 'orders' }) =>
        what.draft ? payDraft(what.draft) : what.order ? payOrder(what.order, what.from ?? 'orders') : undefined,
      refund: (order: OrderView, cancelAfter = false) => exits.refund(order, cancelAfter),
      cancel: (order: OrderView) => exits.cancel(order),
      reject: (order: OrderView) => exits.reject(order),
    };
    const target = (w.__tillServices ??= {});
    target.open = open;
    return () => {
      if (target.open === open) delete target.open;
    };
  }, [payDraft, payOrder, exits]);

  const closePayment = (next: ScreenId) => {
    setTarget(null);
    go(next);
  };

  let element: ReactNode = null;
  if (target && 'order' in target) {
    element = (
      <PaymentScreen
        key={target.order.id}
        order={target.order}
        keys={keys}
        onDone={() => closePayment(target.from === 'table' ? 'floor' : 'orders')}
        onBack={() => closePayment(target.from === 'table' ? 'table' : 'orders')}
        backLabel={target.from === 'table' ? t.app.nav.backToTable : undefined}
      />
    );
  } else if (target) {
    const same = unfinished && unfinished.draft.key === target.draft.key;
    element = (
      <PaymentScreen
        key={target.draft.key}
        draft={target.draft}
        keys={keys}
        initialPending={same ? unfinished.pending : null}
        onPendingChange={(pending) => setUnfinished({ draft: target.draft, pending })}
        onCreated={() => setUnfinished(null)}
        onDone={() => closePayment('orders')}
        onBack={() => {
          const u = latest.current.unfinished;
          if (u && taken(u) > 0)
            logWarn('payment', `${member} reset the taken parts of an unfinished quick order`, {
              taken: taken(u),
              parts: u.pending.map((p) => ({ method: p.method, amount: p.amount })),
            });
          setUnfinished(null);
          closePayment('new-order');
        }}
      />
    );
  }

  const sum = taken(unfinished);
  const strips = (
    <>
      {screen !== 'payment' && unfinished && sum > 0 && (
        <div data-testid="wip-resume">
          <Alert
            tone="warning"
            title={t.app.wip.resumeTitle(formatAmount(sum, currencyOf(unfinished.draft)))}
            actions={
              shiftClosed ? undefined : (
                <Button size="sm" onClick={() => payDraft(unfinished.draft)} data-testid="wip-resume-button">
                  {t.app.wip.resume}
                </Button>
              )
            }
          />
        </div>
      )}
      {(screen === 'floor' || screen === 'orders' || screen === 'new-order') &&
        others.map((e) => {
          const amount = formatAmount(takenIn(e), currencyOf((e.payment?.draft as PaymentDraft | undefined) ?? undefined));
          return (
            <div key={e.membershipId} data-testid="wip-other">
              <Alert
                tone="warning"
                title={t.app.wip.othersTitle(e.name, amount)}
                actions={
                  app.can('orders.refund', session?.locationId ?? undefined) ? (
                    <Button size="sm" variant="secondary" onClick={() => setDiscarding(e)} data-testid="wip-discard">
                      {t.app.wip.discard}
                    </Button>
                  ) : undefined
                }
              >
                {t.app.wip.othersText(e.name)}
              </Alert>
            </div>
          );
        })}
      <ConfirmDialog
        open={discarding !== null}
        onOpenChange={(open) => !open && setDiscarding(null)}
        title={discarding ? t.app.wip.discardTitle(discarding.name) : ''}
        description={discarding ? t.app.wip.discardText(formatAmount(takenIn(discarding))) : ''}
        cancelLabel={t.app.wip.keep}
        confirmLabel={t.app.wip.discard}
        tone="danger"
        onConfirm={async () => {
          const e = discarding!;
          logWarn('payment', `${member} discarded the unfinished quick order of ${e.membershipId} (${e.name})`, {
            taken: takenIn(e),
            parts: (e.payment?.pending ?? []).map((p) => ({ method: p.method, amount: p.amount })),
          });
          await wip.clear(e.membershipId).catch(() => {});
          setOthers((list) => list.filter((x) => x.membershipId !== e.membershipId));
        }}
      />
      {exits.element}
    </>
  );

  const highlighted: ScreenId | null = target ? (target.from === 'table' ? 'floor' : target.from) : null;
  return { element, strips, payDraft, payOrder, highlighted, hasTarget: target !== null };
}
