// The guest's part of a counter order: phone and name, the delivery zone and address, the row
// that summarises them and the dialog that edits them.
import { formatAmount, useTexts } from '../i18n';
import { Alert, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Field, Input, Spinner } from '../kit';
import { cn } from '../lib/cn';
import { guestSummary, LIMITS, problemsShort, type CounterOrderDraft, type DeliveryDraft, type ProblemKey } from './draft';
import type { FoundGuest } from './lookup';
import type { DeliveryZone } from './pricing';

type Change = (change: (d: CounterOrderDraft) => CounterOrderDraft) => void;

export function GuestFields({ draft, change, guest }: { draft: CounterOrderDraft; change: Change; guest: FoundGuest | null }) {
  const t = useTexts().order;
  const required = draft.type !== 'dine_in';
  return (
    <div className="grid gap-stack-sm @md/order:grid-cols-2">
      <Field label={required ? t.phone : t.phoneOptional} required={required} hint={guest ? t.regular(guest.ordersCount) : undefined}>
        <Input
          data-testid="guest-phone"
          type="tel"
          inputMode="tel"
          autoComplete="off"
          placeholder="+7 7__ ___ __ __"
          maxLength={LIMITS.phone + 8}
          value={draft.phone}
          onChange={(e) => {
            const phone = e.target.value;
            change((d) => ({ ...d, phone }));
          }}
        />
      </Field>
      <Field label={t.name}>
        <Input
          data-testid="guest-name"
          autoComplete="off"
          maxLength={LIMITS.name}
          value={draft.name}
          onChange={(e) => {
            const name = e.target.value;
            change((d) => ({ ...d, name }));
          }}
        />
      </Field>
    </div>
  );
}

export function zoneTileText(zone: DeliveryZone, currency: string, fee: (s: string) => string, min: (s: string) => string): string {
  return fee(formatAmount(zone.fee, currency)) + (zone.minOrder > 0 ? min(formatAmount(zone.minOrder, currency)) : '');
}

export function DeliveryFields({ draft, change, zones, currency }: { draft: CounterOrderDraft; change: Change; zones: DeliveryZone[] | undefined; currency: string }) {
  const t = useTexts().order;
  const set = (patch: Partial<DeliveryDraft>) => change((d) => ({ ...d, delivery: { ...d.delivery, ...patch } }));
  if (zones === undefined) return <Spinner />;
  if (zones.length === 0) {
    return (
      <Alert tone="warning" title={t.noZones}>
        {t.noZonesText}
      </Alert>
    );
  }
  const a = draft.delivery;
  return (
    <div className="flex flex-col gap-stack-md">
      <div role="radiogroup" aria-label={t.zone} aria-required="true" className="flex flex-col gap-stack-xs">
        <p className="text-label font-medium">{t.zone}</p>
        <div className="grid grid-cols-2 gap-stack-sm">
          {zones.map((z) => {
            const chosen = a.zoneId === z.id;
            return (
              <button
                key={z.id}
                type="button"
                role="radio"
                aria-checked={chosen}
                data-testid="zone-tile"
                data-zone={z.id}
                onClick={() => set({ zoneId: z.id })}
                className={cn(
                  'flex min-h-hit flex-col items-start rounded-surface border border-line bg-surface p-card text-left hover:bg-hover-subtle focus-visible:focus-ring',
                  chosen && 'selected-ring border-indicator bg-selected',
                )}
              >
                <span className="text-label font-semibold">{z.name}</span>
                <span className="text-body-sm text-fg-muted">{zoneTileText(z, currency, t.zoneFee, t.zoneMin)}</span>
              </button>
            );
          })}
        </div>
      </div>
      <Field label={t.address} required hint={t.addressHint}>
        <Input data-testid="address" autoComplete="off" maxLength={LIMITS.address} placeholder={t.addressPlaceholder} value={a.text} onChange={(e) => set({ text: e.target.value })} />
      </Field>
      <div className="grid grid-cols-3 gap-stack-sm">
        <Field label={t.entrance}>
          <Input data-testid="entrance" autoComplete="off" maxLength={LIMITS.addressPart} value={a.entrance} onChange={(e) => set({ entrance: e.target.value })} />
        </Field>
        <Field label={t.floor}>
          <Input data-testid="floor" autoComplete="off" maxLength={LIMITS.addressPart} value={a.floor} onChange={(e) => set({ floor: e.target.value })} />
        </Field>
        <Field label={t.apartment}>
          <Input data-testid="apartment" autoComplete="off" maxLength={LIMITS.addressPart} value={a.apartment} onChange={(e) => set({ apartment: e.target.value })} />
        </Field>
      </div>
      <Field label={t.courierComment}>
        <Input data-testid="courier-comment" autoComplete="off" maxLength={LIMITS.courierComment} placeholder={t.courierPlaceholder} value={a.comment} onChange={(e) => set({ comment: e.target.value })} />
      </Field>
    </div>
  );
}

export function GuestDialog(p: {
  open: boolean;
  onClose: () => void;
  draft: CounterOrderDraft;
  change: Change;
  guest: FoundGuest | null;
  zones: DeliveryZone[] | undefined;
  currency: string;
}) {
  const t = useTexts();
  const delivery = p.draft.type === 'delivery';
  return (
    <Dialog open={p.open} onOpenChange={(open) => !open && p.onClose()}>
      <DialogContent data-testid="guest-dialog" wide={delivery} className="@container/order">
        <DialogHeader>
          <DialogTitle>{delivery ? t.order.delivery : t.order.guest}</DialogTitle>
          <DialogDescription>{delivery ? t.order.dialogDelivery : t.order.dialogPickup}</DialogDescription>
        </DialogHeader>
        <GuestFields draft={p.draft} change={p.change} guest={p.guest} />
        {delivery && <DeliveryFields draft={p.draft} change={p.change} zones={p.zones} currency={p.currency} />}
        <DialogFooter>
          <Button data-testid="guest-done" onClick={p.onClose}>
            {t.common.done}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function GuestRow({ draft, zoneName, problems, onOpen }: { draft: CounterOrderDraft; zoneName: string | null; problems: ProblemKey[]; onOpen: () => void }) {
  const t = useTexts().order;
  const summary = guestSummary(draft, zoneName);
  const needs = problemsShort(problems);
  return (
    <button
      type="button"
      data-testid="guest-row"
      onClick={onOpen}
      className="flex min-h-hit w-full flex-col items-start justify-center gap-stack-xs rounded-surface border border-line bg-surface px-card py-stack-xs text-left hover:bg-hover-subtle focus-visible:focus-ring"
    >
      <span className="text-label">
        <span className="font-semibold">{draft.type === 'delivery' ? t.delivery : t.guest}: </span>
        {summary ?? <span className="text-fg-muted">{t.fillIn}</span>}
      </span>
      {needs.length > 0 ? (
        <span data-testid="guest-needs" className="text-caption text-fg-warning">
          {t.need(needs.join(', '))}
        </span>
      ) : (
        draft.type === 'delivery' && <span className="text-caption text-fg-muted">{t.notChecked}</span>
      )}
    </button>
  );
}
