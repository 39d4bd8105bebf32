// What the main shell keeps of the counter order for its whole life: the draft, its request key,
// and the member's saved cart (restored once at the start, saved on every change after that).
import { useEffect, useMemo, useRef, useState } from 'react';
import { z } from 'zod';
import { texts } from '../i18n';
import { showToast } from '../kit';
import type { Wip } from '../app/wip';
import { emptyDelivery, emptyDraft, ORDER_TYPES, type CounterOrderDraft } from './draft';
import { SubmitKey } from './submit-key';

const line = z.object({
  key: z.string(),
  itemId: z.string(),
  name: z.string(),
  qty: z.number().int().min(1).max(99),
  modifiers: z.array(z.object({ modifierId: z.string(), name: z.string() })),
});
const cartForm = z.object({
  type: z.enum(ORDER_TYPES as [string, ...string[]]),
  lines: z.array(line).min(1),
  comment: z.string().catch(''),
  phone: z.string().catch(''),
  name: z.string().catch(''),
  delivery: z
    .object({
      zoneId: z.string().nullable(),
      text: z.string(),
      entrance: z.string(),
      floor: z.string(),
      apartment: z.string(),
      comment: z.string(),
    })
    .catch(emptyDelivery()),
  scheduledFor: z.string().nullable().catch(null),
  unclear: z.object({ key: z.string(), orderId: z.string(), fingerprint: z.string() }).nullable().catch(null),
});

/** A stored cart as a draft; null when it has no lines or does not read as one. */
export function readCart(value: unknown): CounterOrderDraft | null {
  const r = cartForm.safeParse(value);
  return r.success ? ({ ...emptyDraft(), ...r.data } as CounterOrderDraft) : null;
}

export function useCounterHolder(o: { wip: Wip; member: { membershipId: string; name: string } | null; onRestored: () => void }) {
  const [draft, setDraft] = useState<CounterOrderDraft>(() => emptyDraft());
  const submitKey = useMemo(() => new SubmitKey(), []);
  const [loaded, setLoaded] = useState(false);
  const latest = useRef(o);
  latest.current = o;
  const membershipId = o.member?.membershipId ?? null;

  useEffect(() => {
    if (membershipId === null) return;
    let live = true;
    setLoaded(false);
    o.wip.load(membershipId).then(
      (entry) => {
        if (!live) return;
        const cart = readCart(entry?.cart ?? null);
        if (cart && !entry?.payment) {
          setDraft(cart);
          showToast({ tone: 'info', title: texts().app.wip.restoredCart });
          latest.current.onRestored();
        }
        setLoaded(true);
      },
      () => live && setLoaded(true),
    );
    return () => {
      live = false;
    };
  }, [membershipId, o.wip]);

  // Saved only after the member's stored work was read, so a save never overwrites it unread.
  useEffect(() => {
    const m = latest.current.member;
    if (!loaded || !m) return;
    void latest.current.wip
      .load(m.membershipId)
      .then((entry) =>
        latest.current.wip.save({
          membershipId: m.membershipId,
          name: m.name,
          savedAt: Date.now(),
          cart: draft.lines.length > 0 ? draft : null,
          payment: entry?.payment ?? null,
        }),
      )
      .catch(() => {});
  }, [draft, loaded]);

  return { draft, setDraft, submitKey };
}
