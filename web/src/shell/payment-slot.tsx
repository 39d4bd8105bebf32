// The main shell's side of payments: the payment target (an order from a table or the feed, or a
// counter order that does not exist yet) and the payment keys that live as long as the shell. The
// unfinished counter payment is the member's work in progress, kept by the shell's work holder
// (work.tsx), which also shows the strips that lead back to it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import type { PendingPayment } from '../app/wip';
import { showToast } from '../kit';
import { logWarn } from '../log';
import type { OrderView } from '../orders';
import { OrderSummaryAlone, PaymentScreen, RequestKeys, useOrderExits, type PaymentDraft } from '../payments';
import type { ScreenId } from './screens';

export type PaymentTarget = { order: OrderView; from: 'table' | 'orders' } | { draft: PaymentDraft; from: 'new-order' };

export interface UnfinishedPayment {
  draft: PaymentDraft;
  pending: PendingPayment[];
}

const taken = (u: UnfinishedPayment | null) => (u ? u.pending.reduce((s, p) => s + p.amount, 0) : 0);

interface SlotOptions {
  go: (screen: ScreenId) => void;
  member: string | null;
  // The member's unfinished counter payment, kept in the work in progress by the shell.
  unfinished: UnfinishedPayment | null;
  setUnfinished: (u: UnfinishedPayment | null) => void;
  // The counter order was created by its payment: the counter starts a new order.
  onCreated: () => void;
}

export function usePaymentSlot({ go, member, unfinished, setUnfinished, onCreated }: SlotOptions) {
  const t = useTexts();
  // One book for the shell's life: a payment retried after leaving and reopening keeps its key.
  const [keys] = useState(() => new RequestKeys());
  const [target, setTarget] = useState<PaymentTarget | null>(null);
  const latest = useRef({ go, unfinished, setUnfinished, onCreated });
  latest.current = { go, unfinished, setUnfinished, onCreated };

  // An unfinished payment restored at login becomes the target of the payment screen.
  useEffect(() => {
    if (unfinished?.draft) setTarget((current) => current ?? { draft: unfinished.draft, from: 'new-order' });
  }, [unfinished]);
  // Another member starts without the previous member's target.
  useEffect(() => setTarget(null), [member]);

  /** A counter order asks to be paid: an unfinished payment with money taken comes first. */
  const payDraft = useCallback(
    (draft: PaymentDraft) => {
      const u = latest.current.unfinished;
      if (u && taken(u) > 0) {
        if (u.draft.key !== draft.key) showToast({ tone: 'warning', title: t.app.wip.finishFirst });
        setTarget({ draft: u.draft, from: 'new-order' });
      } else {
        latest.current.setUnfinished({ draft, pending: [] });
        setTarget({ draft, from: 'new-order' });
      }
      latest.current.go('payment');
    },
    [t],
  );

  // Under WebDriver only: an order's contents alone where the payment screen goes, the floor of
  // the opening benchmark.
  const [summaryOnly, setSummaryOnly] = useState<OrderView | null>(null);

  const payOrder = useCallback((order: OrderView, from: 'table' | 'orders' = 'orders') => {
    setSummaryOnly(null);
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
      summary: (order: OrderView) => {
        setTarget(null);
        setSummaryOnly(order);
        latest.current.go('payment');
      },
    };
    const target = (w.__tillServices ??= {});
    target.open = open;
    return () => {
      if (target.open === open) delete target.open;
    };
  }, [payDraft, payOrder, exits]);

  const closePayment = (next: ScreenId) => {
    setTarget(null);
    setSummaryOnly(null);
    go(next);
  };

  let element: ReactNode = summaryOnly && !target ? <OrderSummaryAlone order={summaryOnly} /> : null;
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
        onCreated={() => {
          setUnfinished(null);
          latest.current.onCreated();
        }}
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

  const strips = exits.element;

  const highlighted: ScreenId | null = target ? (target.from === 'table' ? 'floor' : target.from) : null;
  /** Back to the member's unfinished counter payment. */
  const resume = useCallback(() => {
    const u = latest.current.unfinished;
    if (u) payDraft(u.draft);
  }, [payDraft]);

  return { element, strips, payDraft, payOrder, resume, highlighted, hasTarget: target !== null };
}
