// The printed X report (mid-shift) and Z report (at the close) of a till's shift: the server's
// shift report with the organisation's name added, laid out with the template engine and the
// shift report's block renderers. Installed as the guest documents' shift report renderer at
// page start (installShiftReportRenderer), so that every print path and the test hook render it.

import { alignText, centerText, checkPaperWidth, normalizeText, ruleLine, twoColumns, wrapText } from './layout';
import { formatDocumentMoney, formatDocumentTime, type TimeInput } from './formatters';
import { PAPER, fixedLabel } from './paper-texts';
import { setShiftReportRenderer, type GuestOptions, type ShiftReportView } from './guest';
import { renderWithTemplate, type RendererTable } from './templates';

export interface ShiftReportRecord {
  venueName?: string;
  kind: 'x' | 'z' | string;
  generatedAt: TimeInput;
  currency: string;
  shift: {
    number: number;
    locationName?: string;
    deviceName?: string;
    openedAt: TimeInput;
    openedBy?: { name?: string | null } | null;
    closedAt?: TimeInput | null;
    closedBy?: { name?: string | null } | null;
  };
  byMethod: { method: string; sales: number; salesCount: number; refunds: number; refundsCount: number; net?: number }[];
  totals: { sales: number; salesCount: number; refunds: number; refundsCount: number; net: number; orders: number };
  serviceCharge?: { amount: number } | null;
  voids?: { count: number; amount: number } | null;
  cash: {
    opening: number;
    sales: number;
    refunds: number;
    deposits: number;
    withdrawals: number;
    expected: number;
    counted?: number | null;
    diff?: number | null;
  };
  movements?: { kind: string; amount: number; reason: string; staffName?: string | null; createdAt: TimeInput }[];
  openTableOrders?: { number: number; tableName: string; due: number }[];
}

interface ReportContext {
  view: ShiftReportRecord;
  width: number;
  reprint: boolean;
  money: (amount: number) => string;
  signed: (amount: number) => string;
  time: (t: TimeInput) => string;
}

const P = PAPER.shiftReport;

const pair = (c: ReportContext, left: string, right: string) => twoColumns(left, right, c.width);
const filled = (text: string | null | undefined) => normalizeText(text ?? '') !== '';

const RENDERERS: RendererTable<ReportContext> = {
  venue(c, s) {
    const align = s.align === 'left' ? 'left' : 'center';
    const lines: string[] = [];
    if (s.venueName === true) lines.push(...alignText(c.view.venueName ?? '', c.width, align));
    if (s.locationName === true) lines.push(...alignText(c.view.shift.locationName ?? '', c.width, align));
    return lines;
  },
  report_head: (c) => [
    ...centerText(c.view.kind === 'z' ? P.z : P.x, c.width),
    ...centerText(P.shiftNo(c.view.shift.number) + (c.reprint ? P.copy : ''), c.width),
  ],
  shift_info(c, s) {
    const sh = c.view.shift;
    const lines: string[] = [];
    if (s.device === true) lines.push(...pair(c, P.device, sh.deviceName ?? ''));
    lines.push(...pair(c, P.openedAt, c.time(sh.openedAt)));
    if (s.openedBy === true && filled(sh.openedBy?.name)) lines.push(...pair(c, P.openedBy, sh.openedBy!.name!));
    if (sh.closedAt !== null && sh.closedAt !== undefined) {
      lines.push(...pair(c, P.closedAt, c.time(sh.closedAt)));
      if (s.closedBy === true && filled(sh.closedBy?.name)) lines.push(...pair(c, P.closedBy, sh.closedBy!.name!));
    }
    return lines;
  },
  sales_by_method(c) {
    const lines: string[] = [P.sales];
    if (c.view.byMethod.length === 0) return [...lines, ...wrapText(P.noSales, c.width, 2)];
    for (const m of c.view.byMethod) {
      lines.push(...wrapText(fixedLabel(P.methodLabels, m.method) ?? m.method, c.width));
      lines.push(...pair(c, P.salesCount(m.salesCount), c.money(m.sales)));
      if (m.refundsCount > 0) lines.push(...pair(c, P.refundsCount(m.refundsCount), '-' + c.money(m.refunds)));
    }
    return lines;
  },
  shift_totals(c, s) {
    const t = c.view.totals;
    const lines = [
      ...pair(c, P.salesTotal(t.salesCount), c.money(t.sales)),
      // Refunds and sales below are always printed: a sum of 0 reads as 0, not as -0 or +0.
      ...pair(c, P.refundsTotal(t.refundsCount), c.signed(-t.refunds)),
      ...pair(c, P.net, c.money(t.net)),
      ...pair(c, P.orders, String(t.orders)),
    ];
    const service = c.view.serviceCharge?.amount ?? 0;
    if (s.serviceCharge === true && service > 0) lines.push(...pair(c, P.serviceCharge, c.money(service)));
    const voids = c.view.voids;
    if (s.voids === true && voids && voids.count > 0) lines.push(...pair(c, P.voids(voids.count), c.money(voids.amount)));
    return lines;
  },
  cash(c) {
    const k = c.view.cash;
    const lines = [P.cash, ...pair(c, P.opening, c.money(k.opening)), ...pair(c, P.cashSales, c.signed(k.sales))];
    if (k.refunds > 0) lines.push(...pair(c, P.cashRefunds, '-' + c.money(k.refunds)));
    if (k.deposits > 0) lines.push(...pair(c, P.deposits, '+' + c.money(k.deposits)));
    if (k.withdrawals > 0) lines.push(...pair(c, P.withdrawals, '-' + c.money(k.withdrawals)));
    lines.push(...pair(c, P.expected, c.money(k.expected)));
    if (k.counted !== null && k.counted !== undefined) {
      lines.push(...pair(c, P.counted, c.money(k.counted)));
      const d = k.diff ?? k.counted - k.expected;
      lines.push(...pair(c, d > 0 ? P.surplus : d < 0 ? P.shortage : P.even, c.signed(d)));
    }
    return lines;
  },
  movements(c) {
    const list = c.view.movements ?? [];
    if (list.length === 0) return [];
    const lines = [ruleLine(c.width), P.movements];
    for (const m of list) {
      const deposit = m.kind === 'deposit';
      lines.push(...pair(c, `${deposit ? P.deposit : P.withdrawal} ${c.time(m.createdAt).slice(-5)}`, (deposit ? '+' : '-') + c.money(m.amount)));
      const staff = normalizeText(m.staffName ?? '');
      lines.push(...wrapText(m.reason + (staff !== '' ? ` · ${staff}` : ''), c.width, 2));
    }
    return lines;
  },
  open_tables(c) {
    const list = c.view.openTableOrders ?? [];
    if (list.length === 0) return [];
    const lines = [ruleLine(c.width), c.view.kind === 'z' ? P.carriedTables : P.openTables];
    for (const o of list) lines.push(...pair(c, P.table(o.tableName, o.number), c.money(o.due)));
    return lines;
  },
  generated: (c) => pair(c, P.generated, c.time(c.view.generatedAt)),
  fiscal_note: (c) => centerText(P.foot, c.width),
};

export function renderShiftReport(view: ShiftReportRecord, options: GuestOptions): string[] {
  checkPaperWidth(options.width);
  const money = (amount: number) => formatDocumentMoney(amount, view.currency);
  const context: ReportContext = {
    view,
    width: options.width,
    reprint: options.reprint === true,
    // A negative amount prints with a plain "-", as every code page has it.
    money: (amount) => (amount < 0 ? '-' + money(-amount) : money(amount)),
    signed: (amount) => (amount > 0 ? '+' + money(amount) : amount < 0 ? '-' + money(-amount) : money(0)),
    time: formatDocumentTime(options.timeZone),
  };
  return renderWithTemplate('shift_report', RENDERERS, context, options.width, options);
}

/** Makes shift reports printable: the guest documents' slot takes this renderer. */
export function installShiftReportRenderer(): void {
  setShiftReportRenderer((view: ShiftReportView, options) => renderShiftReport(view as unknown as ShiftReportRecord, options));
}
