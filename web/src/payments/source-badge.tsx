// Where an order came from, as every order list shows it: the till, the panel, the web shop, the
// bot or an aggregator (by its name, with the aggregator's own order number).
import { useTexts, type Dictionary } from '../i18n';
import { Badge } from '../kit';
import type { OrderView } from '../orders';

const PROVIDERS: Record<string, string> = { wolt: 'Wolt', glovo: 'Glovo', yandex_eda: 'Яндекс Еда' };

/** An aggregator's name; a test aggregator or none reads "Агрегатор". */
export function providerName(provider: string | null | undefined, t: Dictionary): string {
  return (provider && Object.hasOwn(PROVIDERS, provider) ? PROVIDERS[provider] : undefined) ?? t.orders.card.source.aggregator;
}

export function sourceText(order: Pick<OrderView, 'source' | 'external'>, t: Dictionary): string {
  const s = t.orders.card.source;
  if (order.source === 'aggregator') {
    const name = providerName(order.external?.provider, t);
    const number = order.external?.externalNumber;
    return number ? `${name} · ${number}` : name;
  }
  const own: Record<string, string> = { pos: s.pos, staff: s.staff, storefront: s.storefront, agent: s.agent };
  return (Object.hasOwn(own, order.source) ? own[order.source] : undefined) ?? s.pos;
}

function SourceIcon({ source }: { source: string }) {
  const path =
    source === 'aggregator'
      ? 'M5 17h2a2 2 0 1 0 4 0h4a2 2 0 1 0 4 0h1v-5l-3-4h-4V6H5z'
      : source === 'storefront' || source === 'agent'
        ? 'M4 5h16v11H4zM9 20h6M12 16v4'
        : 'M5 7h14v12H5zM9 7V4h6v3';
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm shrink-0" fill="none" aria-hidden="true">
      <path d={path} stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}

export function SourceBadge({ order }: { order: Pick<OrderView, 'source' | 'external'> & { viaPhone?: boolean; rounds?: unknown } }) {
  const t = useTexts();
  const phone = order.viaPhone === true || (Array.isArray(order.rounds) && order.rounds.some((r) => (r as { viaPhone?: unknown })?.viaPhone === true));
  return (
    <>
      <Badge tone="neutral" title={t.orders.card.sourceLabel} data-slot="source-badge" className="inline-flex items-center gap-inline-xs">
        <SourceIcon source={order.source} />
        {sourceText(order, t)}
      </Badge>
      {phone && (
        <Badge tone="info" title={t.orders.card.fromPhoneTitle}>
          {t.orders.card.fromPhone}
        </Badge>
      )}
    </>
  );
}
