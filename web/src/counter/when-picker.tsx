// When the kitchen should make the order: now, or a later slot the service still takes.
import { useEffect } from 'react';
import { useTexts } from '../i18n';
import { clockIn } from '../app/clock';
import { Alert, Field, Select } from '../kit';
import { cn } from '../lib/cn';
import { timeSlots, type Availability, type ServiceAvailability } from '../menu';
import type { OrderType } from './draft';

const SERVICE: Record<OrderType, 'kitchen' | 'pickup' | 'delivery'> = { dine_in: 'kitchen', pickup: 'pickup', delivery: 'delivery' };

export interface WhenChoice {
  service: ServiceAvailability | null;
  accepting: boolean;
  slots: number[];
}

/** The service of the order type and the later slots it offers. */
export function whenChoice(availability: Availability | null, type: OrderType): WhenChoice {
  const service = (availability?.[SERVICE[type]] as ServiceAvailability | undefined) ?? null;
  if (!service) return { service: null, accepting: true, slots: [] };
  const earliest = service.preorder?.allowed && service.preorder.earliest ? Date.parse(service.preorder.earliest) : NaN;
  return { service, accepting: service.acceptingOrders, slots: Number.isFinite(earliest) ? timeSlots(earliest) : [] };
}

export const slotValue = (slot: number) => new Date(slot).toISOString();

export function WhenPicker({
  availability,
  type,
  scheduledFor,
  onChange,
}: {
  availability: Availability | null;
  type: OrderType;
  scheduledFor: string | null;
  onChange: (scheduledFor: string | null) => void;
}) {
  const t = useTexts().order;
  const { service, accepting, slots } = whenChoice(availability, type);
  const zone = availability?.timezone ?? null;
  const mustBeLater = service !== null && !accepting && slots.length > 0 && scheduledFor === null;
  useEffect(() => {
    if (mustBeLater) onChange(slotValue(slots[0]!));
  }, [mustBeLater]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!service) return null;
  if (!accepting && slots.length === 0) {
    return (
      <Alert tone="warning" title={t.closedType}>
        {t.closedTypeText}
      </Alert>
    );
  }
  const later = scheduledFor !== null || !accepting;
  const option = (value: 'now' | 'later', label: string, disabled = false) => (
    <button
      type="button"
      role="radio"
      aria-checked={(value === 'later') === later}
      disabled={disabled}
      data-testid={`when-${value}`}
      onClick={() => onChange(value === 'now' ? null : slotValue(slots[0]!))}
      className={cn(
        'min-h-hit flex-1 rounded-control border border-line px-control-x-md text-control font-medium hover:bg-hover-subtle focus-visible:focus-ring disabled:disabled-look',
        (value === 'later') === later && 'selected-ring border-indicator bg-selected',
      )}
    >
      {label}
    </button>
  );
  return (
    <div className="flex flex-col gap-stack-sm">
      <div role="radiogroup" aria-label={t.when} className="flex flex-col gap-stack-xs">
        <p className="text-label font-medium">{t.when}</p>
        <div className="flex gap-inline-sm">
          {option('now', t.now, !accepting)}
          {slots.length > 0 && option('later', t.later)}
        </div>
      </div>
      {!accepting && <p className="text-caption text-fg-muted">{t.onlyLater}</p>}
      {later && slots.length > 0 && (
        <Field label={t.time}>
          <Select
            placeholder={t.pickTime}
            value={scheduledFor ?? undefined}
            onValueChange={(v) => onChange(v)}
            items={slots.map((s) => ({
              value: slotValue(s),
              label: `${clockIn(zone).date(s, { weekday: 'short' })} ${clockIn(zone).time(s)}`,
            }))}
          />
        </Field>
      )}
    </div>
  );
}
