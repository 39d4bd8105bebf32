// What the kitchen does with an order, as the table screen, the floor's peek and the order card
// show it: the station badges (one kitchen state per station), the round block (one sending to
// the kitchen with its lines) and the pending dot of an order this till has not sent yet.
import { useEffect, useState } from 'react';
import { texts as currentTexts, useTexts } from '../i18n';
import { Badge, Money, Tooltip, type Tone } from '../kit';
import { cn } from '../lib/cn';
import { useAppOptional } from '../app/provider';
import { useClock } from '../app/clock';
import type { StationKitchenState } from '../print/routing';

export type { StationKitchenState };

const STATE_TONE: Record<StationKitchenState['state'], Tone> = { ready: 'success', cooking: 'neutral', failed: 'danger', waiting: 'warning' };

export interface StationBadge {
  key: string;
  // What the badge reads, and its full text (tooltip and screen readers).
  text: string;
  label: string;
  tone: Tone;
  state: StationKitchenState['state'];
}

/** The badges of a list of station states: compact (the table screen's rounds, the floor's cards
 * and the order card) or full (one wrapping list, each with its whole text). Compact badges of
 * several stations read only their names, the state in their sign and colour (the whole text is
 * the badge's tooltip and its accessible name), so that they fit a card; a failed ticket reads in
 * words. Stations that share a state have one badge naming them all. */
export function stationBadges(stations: readonly StationKitchenState[], compact: boolean): StationBadge[] {
  const t = currentTexts();
  if (stations.length === 0) return [];
  const full = (s: StationKitchenState) => t.common.station[s.state](s.name);
  if (!compact) return stations.map((s) => ({ key: s.stationId, text: full(s), label: full(s), tone: STATE_TONE[s.state], state: s.state }));
  const first = stations[0]!.state;
  if (stations.length >= 2 && stations.every((s) => s.state === first)) {
    const names = stations.map((s) => s.name).join(', ');
    const text = t.common.station[first](names);
    return [{ key: 'all', text: first === 'failed' ? text : names, label: text, tone: STATE_TONE[first], state: first }];
  }
  const several = stations.length > 1;
  return stations.map((s) => ({
    key: s.stationId,
    text: several && s.state !== 'failed' ? s.name : full(s),
    label: full(s),
    tone: STATE_TONE[s.state],
    state: s.state,
  }));
}

function StateSign({ state }: { state: StationKitchenState['state'] }) {
  // Ready a tick, failed an exclamation, cooking a clock, waiting three dots.
  const path =
    state === 'ready'
      ? 'M5 12.5l4.5 4.5L19 7.5'
      : state === 'failed'
        ? 'M12 7v6M12 16.5v.5'
        : state === 'cooking'
          ? 'M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 0 0 0-17zM12 7.5v4.5l3 2'
          : 'M6.5 12h.01M12 12h.01M17.5 12h.01';
  return (
    <svg viewBox="0 0 24 24" fill="none" className="size-icon-sm shrink-0" aria-hidden="true">
      <path d={path} stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function StationBadges({ stations, compact = true, className }: { stations: readonly StationKitchenState[]; compact?: boolean; className?: string }) {
  useTexts();
  const badges = stationBadges(stations, compact);
  if (badges.length === 0) return null;
  return (
    <ul data-slot="station-badges" className={cn('flex flex-wrap gap-inline-xs', className)}>
      {badges.map((b) => (
        <li key={b.key}>
          <Tooltip content={b.label}>
            <Badge tone={b.tone} data-state={b.state} aria-label={b.label} className="max-w-full">
              <StateSign state={b.state} />
              <span className="truncate">{b.text}</span>
            </Badge>
          </Tooltip>
        </li>
      ))}
    </ul>
  );
}

// ---- the round block ----

export interface RoundLine {
  id: string;
  name: string;
  qty: number;
  unitPrice: number;
  total: number;
  modifiers: readonly string[];
  voided: { reason: string; by: string | null; writeOff: boolean | null } | null;
}

export interface KitchenRound {
  id: string;
  no: number;
  sentAt: string;
  kitchen: 'pending' | 'printed' | 'failed' | 'screen';
  readyAt: string | null;
  items: readonly RoundLine[];
  stations?: readonly StationKitchenState[];
  viaPhone?: boolean;
}

/** The one badge of a round sent to at most one station. */
export function roundBadge(round: Pick<KitchenRound, 'readyAt' | 'kitchen'>): { text: string; tone: Tone } {
  const k = currentTexts().hall.kitchen;
  if (round.readyAt) return { text: k.ready, tone: 'success' };
  if (round.kitchen === 'failed') return { text: k.failed, tone: 'danger' };
  if (round.kitchen === 'pending') return { text: k.pending, tone: 'neutral' };
  return { text: k.cooking, tone: 'info' };
}

/** "Отменено · reason · who · со списанием" under a voided line. */
export function voidNote(voided: NonNullable<RoundLine['voided']>): string {
  const h = currentTexts().hall;
  return [h.voidedMark, voided.reason, voided.by, voided.writeOff ? h.writtenOff : null].filter((p): p is string => !!p).join(' · ');
}

export function RoundBlock({
  round,
  currency,
  onVoid,
  voidable = () => true,
}: {
  round: KitchenRound;
  currency: string;
  onVoid?: (line: RoundLine) => void;
  voidable?: (line: RoundLine) => boolean;
}) {
  const t = useTexts();
  const clock = useClock();
  const h = t.hall;
  const heading = h.round(round.no);
  const badge = roundBadge(round);
  return (
    <section data-slot="round-block" data-round={round.no} aria-label={h.roundAria(round.no)} className="flex flex-col gap-stack-xs">
      <header className="flex flex-wrap items-center justify-between gap-inline-sm">
        <p className="text-label font-semibold">
          {heading} <span className="font-normal text-fg-muted">{clock.time(round.sentAt)}</span>
          {round.viaPhone && <span className="font-normal text-fg-muted"> · {h.roundFromPhone}</span>}
        </p>
        {round.stations && round.stations.length > 0 ? (
          <StationBadges stations={round.stations} />
        ) : (
          <Badge tone={badge.tone}>{badge.text}</Badge>
        )}
      </header>
      <ul className="flex flex-col divide-y divide-line">
        {round.items.map((line) => {
          if (line.voided) {
            return (
              <li key={line.id} data-line={line.id} data-voided="" className="flex items-start justify-between gap-inline-sm py-stack-xs text-fg-muted">
                <span className="min-w-0">
                  <span className="block line-through">{`${line.qty} × ${line.name}`}</span>
                  <span className="block text-caption">{voidNote(line.voided)}</span>
                </span>
                <Money amount={line.total} currency={currency} className="line-through" />
              </li>
            );
          }
          const body = (
            <>
              <span className="min-w-0 flex-1">
                <span className="line-clamp-2 text-body">{`${line.qty} × ${line.name}`}</span>
                {line.modifiers.length > 0 && <span className="block truncate text-caption text-fg-muted">{line.modifiers.join(', ')}</span>}
              </span>
              <Money amount={line.total} currency={currency} className="text-body" />
            </>
          );
          return (
            <li key={line.id} data-line={line.id}>
              {onVoid && voidable(line) ? (
                <button
                  type="button"
                  aria-label={h.voidLine(String(line.qty), line.name)}
                  onClick={() => onVoid(line)}
                  className="flex min-h-hit w-full items-start justify-between gap-inline-sm py-stack-xs text-left hover:bg-hover-subtle focus-visible:focus-ring"
                >
                  {body}
                </button>
              ) : (
                <div className="flex items-start justify-between gap-inline-sm py-stack-xs">{body}</div>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

// ---- the pending dot ----

export const PENDING_DOT_DELAY_MS = 2000;

/** A pulsing sign on an order this till has not sent yet: shown 2 s after the till last queued an
 * operation for it (at once when that time is unknown or already past). */
export function PendingDot({ orderId, pending, className }: { orderId: string; pending: boolean; className?: string }) {
  const t = useTexts();
  const app = useAppOptional();
  const since = pending ? (app?.pendingSince(orderId) ?? null) : null;
  const due = since === null ? 0 : since + PENDING_DOT_DELAY_MS - Date.now();
  const [shownFor, setShownFor] = useState<number | null>(null);
  useEffect(() => {
    if (!pending || due <= 0) return;
    const h = setTimeout(() => setShownFor(since), due);
    return () => clearTimeout(h);
  }, [pending, due, since]);
  if (!pending || (due > 0 && shownFor !== since)) return null;
  return (
    <Tooltip content={t.hall.pendingDot}>
      <span data-slot="pending-dot" role="img" aria-label={t.hall.pendingDot} className={cn('relative inline-flex size-3 shrink-0', className)}>
        <span className="absolute inset-0 animate-ping rounded-pill bg-warning opacity-60" />
        <span className="relative inline-flex size-3 rounded-pill bg-warning" />
      </span>
    </Tooltip>
  );
}
