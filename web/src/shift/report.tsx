// The X or Z report on screen: the report read as titled groups of label and value rows, the
// body that draws them, and the X report dialog of the open shift with its print button.
import { useState } from 'react';
import { texts, useTexts, type Dictionary } from '../i18n';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Money, showToast } from '../kit';
import { cn } from '../lib/cn';
import type { ShiftReport } from './records';
import { shiftDateTime } from './times';
import { useClock } from '../app/clock';

export interface ReportRow {
  label: string;
  /** Money in minor units of the report's currency, or a text. */
  value: number | string;
  strong: boolean;
}

export interface ReportSection {
  title: string;
  rows: ReportRow[];
}

const row = (label: string, value: number | string, strong = false): ReportRow => ({ label, value, strong });

/** The report as the screen shows it, section by section. */
export function reportView(report: ShiftReport, t: Dictionary = texts()): ReportSection[] {
  const r = t.shift.report;
  const method = (code: string) => (t.payment.method as Record<string, string>)[code] ?? code;
  const sections: ReportSection[] = [];

  const sales = report.byMethod.filter((m) => m.sales > 0).map((m) => row(`${method(m.method)} · ${m.salesCount}`, m.sales));
  sales.push(row(r.total, report.totals.sales, true));
  sales.push(row(r.paymentsOrders, `${report.totals.salesCount} · ${report.totals.orders}`));
  if (report.serviceCharge.amount > 0) sales.push(row(r.serviceIncluded, report.serviceCharge.amount));
  sections.push({ title: r.sales, rows: sales });

  if (report.totals.refunds > 0) {
    const refunds = report.byMethod.filter((m) => m.refunds > 0).map((m) => row(`${method(m.method)} · ${m.refundsCount}`, m.refunds));
    refunds.push(row(r.total, report.totals.refunds, true));
    sections.push({ title: r.refunds, rows: refunds });
  }

  sections.push({ title: r.revenue, rows: [row(r.net, report.totals.net, true)] });

  const c = report.cash;
  const cash = [row(r.opening, c.opening), row(r.cashSales, c.sales)];
  if (c.refunds > 0) cash.push(row(r.cashRefunds, -c.refunds));
  if (c.deposits > 0) cash.push(row(r.deposits, c.deposits));
  if (c.withdrawals > 0) cash.push(row(r.withdrawals, -c.withdrawals));
  cash.push(row(r.expected, c.expected, true));
  if (c.counted !== null) cash.push(row(r.counted, c.counted, true));
  if (c.diff !== null && c.diff !== 0) cash.push(row(c.diff > 0 ? t.shift.diff.surplus : t.shift.diff.shortage, Math.abs(c.diff), true));
  sections.push({ title: r.cash, rows: cash });

  if (report.voids.count > 0) sections.push({ title: r.voids, rows: [row(r.voidLines(report.voids.count), report.voids.amount)] });

  if (report.openTableOrders.length > 0) {
    sections.push({
      title: report.kind === 'z' ? r.carried : r.openTables,
      rows: report.openTableOrders.map((o) => row(r.tableLine(o.tableName, String(o.number)), o.due)),
    });
  }
  return sections;
}

/** The report as titled groups of rows, the label at the left and the value at the right. */
export function ReportBody({ report, className }: { report: ShiftReport; className?: string }) {
  const t = useTexts();
  return (
    <div data-testid="report-body" className={cn('flex flex-col gap-stack-md', className)}>
      {reportView(report, t).map((s) => (
        <section key={s.title} role="group" aria-label={s.title} className="flex flex-col gap-stack-xs">
          <h3 className="text-label font-semibold text-fg-muted">{s.title}</h3>
          <dl className="flex flex-col divide-y divide-line">
            {s.rows.map((r, i) => (
              <div key={`${r.label}-${i}`} className={cn('flex items-baseline justify-between gap-inline-md py-stack-xs', r.strong && 'font-semibold')}>
                <dt className="min-w-0">{r.label}</dt>
                <dd className="shrink-0 tabular-nums">{typeof r.value === 'number' ? <Money amount={r.value} currency={report.currency} /> : r.value}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </div>
  );
}

export interface XReportDialogProps {
  report: ShiftReport;
  printReport: (report: ShiftReport) => Promise<string>;
  onClose: () => void;
}

/** The X report of the open shift: it changes nothing and may be looked at any number of times. */
export function XReportDialog({ report, printReport, onClose }: XReportDialogProps) {
  const clock = useClock();
  const t = useTexts();
  const [printing, setPrinting] = useState(false);
  const print = async () => {
    setPrinting(true);
    try {
      showToast({ tone: 'info', title: t.shift.xReport, description: await printReport(report) });
    } finally {
      setPrinting(false);
    }
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="x-report-dialog">
        <DialogHeader>
          <DialogTitle>{t.shift.xTitle(String(report.shift.number))}</DialogTitle>
          <DialogDescription>{t.shift.xText(shiftDateTime(report.generatedAt, clock))}</DialogDescription>
        </DialogHeader>
        <ReportBody report={report} className="min-h-0 overflow-y-auto pr-stack-sm" />
        <DialogFooter>
          <Button variant="secondary" onClick={onClose} data-testid="x-report-close">
            {t.common.close}
          </Button>
          <Button loading={printing} onClick={() => void print()} data-testid="x-report-print">
            {t.shift.print}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
