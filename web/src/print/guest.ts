// The guest receipt (after payment) and the precheck (the bill shown before payment).

import { alignText, centerText, checkPaperWidth, normalizeText, twoColumns, wrapText } from './layout';
import { formatDocumentMoney, formatDocumentTime, serviceChargeLabel, type TimeInput } from './formatters';
import { PAPER, fixedLabel } from './paper-texts';
import { DEFAULT_WIDTHS, type Variant } from './kitchen';
import { renderWithTemplate, type RendererTable, type SettingValue, type TemplateOptions } from './templates';

export interface DocumentItem {
  name: string;
  qty: number;
  total: number;
  modifiers: { name: string; qty: number }[];
  voided?: boolean;
}

export interface ServiceCharge {
  percent: number;
  amount: number;
}

export interface ReceiptView {
  venueName: string;
  locationName: string;
  locationAddress?: string;
  number: number;
  orderType: 'delivery' | 'pickup' | 'dine_in';
  tableName?: string;
  waiterName?: string;
  currency: string;
  paidAt: string;
  cashierName: string | null;
  items: DocumentItem[];
  subtotal: number;
  deliveryFee: number;
  total: number;
  serviceCharge: ServiceCharge | null;
  payments: { methodLabel: string; amount: number; received: number | null; change: number | null }[];
  refunds?: { methodLabel: string; amount: number }[];
}

export interface PrecheckView {
  venueName: string;
  locationName: string;
  locationAddress?: string;
  number: number;
  tableName: string;
  hallName: string;
  guestCount: number | null;
  waiterName: string | null;
  currency: string;
  printedAt: string;
  items: DocumentItem[];
  subtotal: number;
  total: number;
  serviceCharge: ServiceCharge | null;
  paid?: number;
  printNo: number;
}

export interface GuestOptions extends TemplateOptions {
  width: number;
  reprint?: boolean;
  timeZone?: string | null;
}

interface GuestContext<V> {
  view: V;
  width: number;
  reprint: boolean;
  money: (amount: number) => string;
  when: (time: TimeInput) => string;
}

type Settings = Record<string, SettingValue>;
type Shared = Pick<ReceiptView, 'venueName' | 'locationName' | 'locationAddress' | 'items'>;

function venue(c: GuestContext<Shared>, s: Settings): string[] {
  const align = s.align === 'left' ? 'left' : 'center';
  const lines: string[] = [];
  if (s.venueName === true) lines.push(...alignText(c.view.venueName, c.width, align));
  if (s.locationName === true) lines.push(...alignText(c.view.locationName, c.width, align));
  const address = normalizeText(c.view.locationAddress ?? '');
  if (s.address === true && address !== '') lines.push(...alignText(address, c.width, align));
  return lines;
}

const modifierText = (m: { name: string; qty: number }) => (m.qty > 1 ? `${m.name} x${m.qty}` : m.name);

function items(c: GuestContext<Shared>, s: Settings): string[] {
  const lines: string[] = [];
  for (const item of c.view.items) {
    if (item.voided) continue;
    if (s.modifiers === 'inline' && item.modifiers.length > 0) {
      lines.push(...wrapText(`${item.name} (${item.modifiers.map(modifierText).join(', ')})`, c.width, 2));
    } else {
      lines.push(...wrapText(item.name, c.width, 2));
      if (s.modifiers === 'lines') {
        for (const m of item.modifiers) lines.push(...wrapText(`+ ${modifierText(m)}`, c.width, 4));
      }
    }
    const unit = item.qty > 0 ? Math.round(item.total / item.qty) : item.total;
    const left = s.unitPrice === true ? `${item.qty} x ${c.money(unit)}` : PAPER.pieces(item.qty);
    lines.push(...twoColumns(left, c.money(item.total), c.width));
  }
  return lines;
}

const charges = (sc: ServiceCharge | null | undefined): sc is ServiceCharge => !!sc && sc.amount > 0;

const RECEIPT_RENDERERS: RendererTable<GuestContext<ReceiptView>> = {
  venue,
  items,
  order_info(c, s) {
    const v = c.view;
    let head = PAPER.orderNumber(v.number);
    if (s.place === true) {
      const table = normalizeText(v.tableName ?? '');
      head += ' · ' + (table !== '' ? PAPER.guestTable(table) : (fixedLabel(PAPER.receiptOrderType, v.orderType) ?? v.orderType));
    }
    const lines = centerText(head, c.width);
    const waiter = normalizeText(v.waiterName ?? '');
    if (s.waiter === true && waiter !== '') lines.push(...twoColumns(PAPER.waiter, waiter, c.width));
    return lines;
  },
  totals(c, s) {
    const v = c.view;
    const lines: string[] = [];
    const sc = charges(v.serviceCharge);
    if (s.subtotal === true && (v.deliveryFee > 0 || sc)) lines.push(...twoColumns(PAPER.subtotal, c.money(v.subtotal), c.width));
    if (s.deliveryFee === true && v.deliveryFee > 0) lines.push(...twoColumns(PAPER.deliveryFee, c.money(v.deliveryFee), c.width));
    if (s.serviceCharge === true && charges(v.serviceCharge)) {
      lines.push(...twoColumns(serviceChargeLabel(v.serviceCharge.percent), c.money(v.serviceCharge.amount), c.width));
    }
    lines.push(...twoColumns(PAPER.total, c.money(v.total), c.width));
    return lines;
  },
  payments(c, s) {
    const lines: string[] = [];
    for (const p of c.view.payments) {
      lines.push(...twoColumns(p.methodLabel, c.money(p.amount), c.width));
      if (s.cashDetails === true && p.received !== null && p.change !== null) {
        lines.push(...twoColumns(PAPER.received, c.money(p.received), c.width));
        lines.push(...twoColumns(PAPER.change, c.money(p.change), c.width));
      }
    }
    if (s.refunds === true) {
      for (const r of c.view.refunds ?? []) lines.push(...twoColumns(PAPER.refund(r.methodLabel), '-' + c.money(r.amount), c.width));
    }
    return lines;
  },
  meta(c, s) {
    const lines: string[] = [];
    if (s.date === true) lines.push(...twoColumns(PAPER.date, c.when(c.view.paidAt), c.width));
    const cashier = normalizeText(c.view.cashierName ?? '');
    if (s.cashier === true && cashier !== '') lines.push(...twoColumns(PAPER.cashier, cashier, c.width));
    return lines;
  },
  fiscal_note: (c) => centerText(PAPER.receiptFoot, c.width),
};

const PRECHECK_RENDERERS: RendererTable<GuestContext<PrecheckView>> = {
  venue,
  items,
  precheck_head(c, s) {
    const v = c.view;
    const copy = c.reprint || (v.printNo ?? 1) > 1;
    const hall = normalizeText(v.hallName ?? '');
    return [
      ...centerText(copy ? PAPER.precheckCopyTitle : PAPER.precheckTitle, c.width),
      ...centerText(PAPER.guestTable(v.tableName) + (s.hall === true && hall !== '' ? ` · ${hall}` : ''), c.width),
      ...centerText(PAPER.orderNumber(v.number), c.width),
    ];
  },
  table_info(c, s) {
    const v = c.view;
    const lines: string[] = [];
    if (s.guests === true && v.guestCount !== null && v.guestCount > 0) {
      lines.push(...twoColumns(PAPER.guestCount, String(v.guestCount), c.width));
    }
    const waiter = normalizeText(v.waiterName ?? '');
    if (s.waiter === true && waiter !== '') lines.push(...twoColumns(PAPER.waiter, waiter, c.width));
    return lines;
  },
  totals(c, s) {
    const v = c.view;
    const lines: string[] = [];
    if (charges(v.serviceCharge)) {
      if (s.subtotal === true) lines.push(...twoColumns(PAPER.subtotal, c.money(v.subtotal), c.width));
      if (s.serviceCharge === true) {
        lines.push(...twoColumns(serviceChargeLabel(v.serviceCharge.percent), c.money(v.serviceCharge.amount), c.width));
      }
    }
    lines.push(...twoColumns(PAPER.total, c.money(v.total), c.width));
    const paid = v.paid ?? 0;
    if (s.paid === true && paid > 0) {
      lines.push(...twoColumns(PAPER.paid, c.money(paid), c.width));
      lines.push(...twoColumns(PAPER.due, c.money(Math.max(0, v.total - paid)), c.width));
    }
    return lines;
  },
  meta: (c, s) => (s.date === false ? [] : twoColumns(PAPER.date, c.when(c.view.printedAt), c.width)),
  fiscal_note: (c) => centerText(PAPER.precheckFoot, c.width),
};

function context<V extends { currency: string }>(view: V, options: GuestOptions): GuestContext<V> {
  const currency = view.currency;
  return {
    view,
    width: options.width,
    reprint: options.reprint === true,
    money: (amount) => formatDocumentMoney(amount, currency),
    when: formatDocumentTime(options.timeZone),
  };
}

export function renderGuestReceipt(view: ReceiptView, options: GuestOptions): string[] {
  checkPaperWidth(options.width);
  const lines = renderWithTemplate('guest_receipt', RECEIPT_RENDERERS, context(view, options), options.width, options);
  return options.reprint === true ? [...centerText(PAPER.copyMark, options.width), ...lines] : lines;
}

export function renderPrecheck(view: PrecheckView, options: GuestOptions): string[] {
  checkPaperWidth(options.width);
  return renderWithTemplate('precheck', PRECHECK_RENDERERS, context(view, options), options.width, options);
}

/** The shift report's record; its block renderers are installed by the shift screens. */
export type ShiftReportView = { currency: string } & Record<string, unknown>;
export type ShiftReportRenderer = (view: ShiftReportView, options: GuestOptions) => string[];
let shiftReportRenderer: ShiftReportRenderer | null = null;

/** Installs the shift report renderer; until then a shift report cannot be rendered. */
export function setShiftReportRenderer(renderer: ShiftReportRenderer | null): void {
  shiftReportRenderer = renderer;
}

export type GuestDocumentRequest =
  | { kind: 'guest_receipt'; view: ReceiptView }
  | { kind: 'precheck'; view: PrecheckView }
  | { kind: 'shift_report'; view: ShiftReportView };

export function renderGuestDocument(request: GuestDocumentRequest, options: GuestOptions): string[] {
  switch (request.kind) {
    case 'guest_receipt':
      return renderGuestReceipt(request.view, options);
    case 'precheck':
      return renderPrecheck(request.view, options);
    case 'shift_report':
      if (!shiftReportRenderer) throw new Error('shift report printing is not available');
      return shiftReportRenderer(request.view, options);
    default:
      throw new Error(`unknown document kind: ${String((request as { kind?: unknown }).kind)}`);
  }
}

export interface GuestVariantOptions extends TemplateOptions {
  widths?: readonly number[];
  reprint?: boolean;
  timeZone?: string | null;
}

export function renderGuestVariants(
  request: GuestDocumentRequest,
  options: GuestVariantOptions = {},
): { variants: Variant[]; copyVariants: Variant[] } {
  const variants: Variant[] = [];
  const copyVariants: Variant[] = [];
  for (const width of options.widths ?? DEFAULT_WIDTHS) {
    variants.push({ width, station: false, lines: renderGuestDocument(request, { ...options, width }) });
    copyVariants.push({ width, station: false, lines: renderGuestDocument(request, { ...options, width, reprint: true }) });
  }
  return { variants, copyVariants };
}
