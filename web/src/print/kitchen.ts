// The kitchen ticket: what a kitchen station cooks (or stops cooking, for a void ticket).

import { checkPaperWidth, alignText, normalizeText, ruleLine, twoColumns, upperRu, wrapText } from './layout';
import { kitchenTimes, type KitchenTimes } from './formatters';
import { PAPER, fixedLabel } from './paper-texts';
import { renderWithTemplate, type RendererTable, type TemplateOptions } from './templates';

export interface TicketModifier {
  name: string;
  qty: number;
}

export interface TicketItem {
  name: string;
  qty: number;
  comment: string | null;
  modifiers: TicketModifier[];
}

export interface Station {
  id: string;
  name: string;
}

/** The ticket record the server's kitchen jobs and the native print queue carry. */
export interface TicketData {
  ticketId: string;
  orderId: string;
  number: number;
  orderType: 'delivery' | 'pickup' | 'dine_in';
  orderedAt: string;
  scheduledFor: string | null;
  comment: string | null;
  customerName: string | null;
  items: TicketItem[];
  tableName?: string | null;
  hallName?: string | null;
  roundNo?: number | null;
  waiterName?: string | null;
  guestCount?: number | null;
  roundId?: string | null;
  kind?: 'order' | 'void';
  voidReason?: string | null;
  station?: Station | null;
  external?: { provider: string; number: string | null; readyBy: string | null } | null;
}

/** A print template as the server sends it (the store keeps a list of them). */
export interface PrintTemplate {
  kind: string;
  stationId: string | null;
  blocks: unknown;
  revision?: number;
}

/** One rendering of a document for one paper width. */
export interface Variant {
  width: number;
  station: boolean;
  lines: string[];
}

export interface KitchenOptions extends TemplateOptions {
  width: number;
  reprint?: boolean;
  timeZone?: string | null;
}

interface KitchenContext {
  ticket: TicketData & { stationName?: string | null };
  width: number;
  reprint: boolean;
  times: KitchenTimes;
  table: string | null;
  isVoid: boolean;
}

const modifierText = (m: TicketModifier) => (m.qty > 1 ? `${m.name} x${m.qty}` : m.name);
const indented = (lines: string[]) => lines.map((l) => '    ' + l);

const KITCHEN_RENDERERS: RendererTable<KitchenContext> = {
  ticket_head(c, s) {
    const t = c.ticket;
    const align = s.align === 'left' ? 'left' : 'center';
    const heads: string[] = [];
    const station = normalizeText(t.stationName ?? '');
    if (station !== '' && s.station === true) heads.push(`[ ${upperRu(station)} ]`);
    if (c.reprint) heads.push(PAPER.reprintBanner);
    if (c.isVoid) heads.push(PAPER.voidBanner);
    if (t.external && s.source === true) {
      const provider = fixedLabel(PAPER.providers, t.external.provider) ?? upperRu(t.external.provider);
      const number = normalizeText(t.external.number ?? '');
      heads.push(number !== '' ? `${provider} №${number}` : provider);
    }
    if (c.table !== null) {
      const round = !c.isVoid && (t.roundNo ?? 0) > 1 ? PAPER.round(t.roundNo as number) : '';
      heads.push(PAPER.table(c.table) + round, PAPER.orderNumber(t.number));
    } else {
      heads.push(PAPER.counterNumber(t.number));
      if (s.orderType === true) heads.push(fixedLabel(PAPER.kitchenOrderType, t.orderType) ?? t.orderType);
    }
    return heads.flatMap((h) => alignText(h, c.width, align));
  },
  table_info(c, s) {
    if (c.table === null) return [];
    const t = c.ticket;
    const parts: string[] = [];
    if (s.hall === true && normalizeText(t.hallName ?? '') !== '') parts.push(t.hallName as string);
    if (s.waiter === true && normalizeText(t.waiterName ?? '') !== '') parts.push(t.waiterName as string);
    if (s.guests === true && (t.guestCount ?? 0) > 0) parts.push(PAPER.guests(t.guestCount as number));
    return parts.length === 0 ? [] : wrapText(parts.join(' · '), c.width);
  },
  times(c, s) {
    const t = c.ticket;
    const lines: string[] = [];
    if (s.orderedAt === true) {
      const label = c.isVoid ? PAPER.voidedAt : c.table !== null ? PAPER.sentAt : PAPER.takenAt;
      lines.push(...twoColumns(label, c.times.dateTime(t.orderedAt), c.width));
    }
    if (c.isVoid) {
      const reason = normalizeText(t.voidReason ?? '');
      if (reason !== '') lines.push(...wrapText(PAPER.reason(reason), c.width));
      return lines;
    }
    if (s.cookTime === true) {
      const show = (when: string) =>
        c.times.sameDay(when, t.orderedAt) ? c.times.time(when) : c.times.dateTime(when);
      if (t.scheduledFor) lines.push(...twoColumns(PAPER.scheduled, show(t.scheduledFor), c.width));
      else if (t.external?.readyBy) lines.push(...twoColumns(PAPER.readyBy, show(t.external.readyBy), c.width));
      else lines.push(...twoColumns(PAPER.cook, PAPER.cookNow, c.width));
    }
    return lines;
  },
  customer(c) {
    const name = normalizeText(c.ticket.customerName ?? '');
    return name === '' ? [] : twoColumns(PAPER.customer, name, c.width);
  },
  items(c, s) {
    const lines: string[] = [];
    for (const item of c.ticket.items) {
      if (s.modifiers === 'inline' && item.modifiers.length > 0) {
        const mods = item.modifiers.map(modifierText).join(', ');
        lines.push(...wrapText(`${item.qty} x ${item.name} (${mods})`, c.width, 4));
      } else {
        lines.push(...wrapText(`${item.qty} x ${item.name}`, c.width, 4));
        for (const m of item.modifiers) lines.push(...indented(wrapText(`+ ${modifierText(m)}`, c.width - 4, 2)));
      }
      const comment = normalizeText(item.comment ?? '');
      if (s.comments === true && comment !== '') lines.push(...indented(wrapText(`! ${comment}`, c.width - 4, 2)));
    }
    return lines;
  },
  items_count(c) {
    const count = c.ticket.items.reduce((sum, i) => sum + i.qty, 0);
    return twoColumns(c.isVoid ? PAPER.voidItemsCount : PAPER.itemsCount, String(count), c.width);
  },
  order_comment(c) {
    const comment = normalizeText(c.ticket.comment ?? '');
    return comment === '' ? [] : [ruleLine(c.width), PAPER.comment, ...wrapText(comment, c.width)];
  },
};

export function renderKitchenTicket(
  ticket: TicketData & { stationName?: string | null },
  options: KitchenOptions,
): string[] {
  checkPaperWidth(options.width);
  const table = normalizeText(ticket.tableName ?? '');
  const context: KitchenContext = {
    ticket,
    width: options.width,
    reprint: options.reprint === true,
    times: kitchenTimes(options.timeZone),
    table: table === '' ? null : table,
    isVoid: ticket.kind === 'void',
  };
  return renderWithTemplate('kitchen_ticket', KITCHEN_RENDERERS, context, options.width, options);
}

/** The layout for a kind (and, for kitchen tickets, a station): the station's own, else the
 * kind's general one, else null for the built-in layout. */
export function pickTemplateBlocks(
  templates: readonly PrintTemplate[] | null | undefined,
  kind: string,
  stationId: string | null,
): unknown {
  const list = templates ?? [];
  if (kind === 'kitchen_ticket' && stationId !== null) {
    const own = list.find((t) => t.kind === kind && t.stationId === stationId);
    if (own) return own.blocks;
  }
  return list.find((t) => t.kind === kind && t.stationId === null)?.blocks ?? null;
}

export const DEFAULT_WIDTHS: readonly number[] = [32, 48];

export interface KitchenVariantOptions extends Pick<TemplateOptions, 'onTemplateIssue'> {
  templates?: readonly PrintTemplate[] | null;
  widths?: readonly number[];
  timeZone?: string | null;
}

/** Every width without the station header, and with it when the ticket has a station. */
export function renderKitchenVariants(ticket: TicketData, options: KitchenVariantOptions = {}): Variant[] {
  const station = ticket.station ?? null;
  const template = pickTemplateBlocks(options.templates, 'kitchen_ticket', station?.id ?? null);
  const base = { reprint: false, timeZone: options.timeZone, template, onTemplateIssue: options.onTemplateIssue };
  const variants: Variant[] = [];
  for (const width of options.widths ?? DEFAULT_WIDTHS) {
    variants.push({ width, station: false, lines: renderKitchenTicket({ ...ticket, stationName: null }, { ...base, width }) });
    if (station) {
      variants.push({
        width,
        station: true,
        lines: renderKitchenTicket({ ...ticket, stationName: station.name }, { ...base, width }),
      });
    }
  }
  return variants;
}
