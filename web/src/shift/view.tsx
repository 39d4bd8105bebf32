// The shift screen: the open shift of the till with its cash figures, cash in and out, the X
// report and the close; while no shift is open, the closed view that invites to open one. Its
// loads (the shift's report, its outbox rows and the work in progress of the till) follow the
// shift state's version, the synced operations and the outbox counts; a late answer is dropped.
import { useEffect, useMemo, useState } from 'react';
import { useTexts, type Dictionary } from '../i18n';
import { useApp } from '../app/provider';
import type { WorkInProgressEntry } from '../app/wip';
import { Alert, Badge, Button, EmptyState, Money, Spinner, showToast } from '../kit';
import { cn } from '../lib/cn';
import { NetworkError, OfflineError } from '../native/net-errors';
import type { OutboxRow } from '../orders';
import { WriteBlockNote } from '../shell/marks';
import { isOverdue, minutesOpen, shiftDuration } from './banner';
import { closeBlockReason } from './close-block';
import { CloseDialog } from './close-dialog';
import { useShift, useShiftBlockReason, useWriteBlockReason } from './context';
import { MovementDialog, MovementsList, movementEntries, type MovementKind } from './movements';
import type { ClosedSummary, Shift, ShiftReport } from './records';
import { XReportDialog } from './report';
import { shiftDateTime } from './times';
import { useClock } from '../app/clock';
import { useMinuteClock } from '../app/minute-clock';

export interface ShiftViewProps {
  /** Prints an X or Z report and answers what happened, as a text. */
  printReport: (report: ShiftReport) => Promise<string>;
  /** Opens the table screen of an order; only with a floor plan. */
  onOpenTable?: (orderId: string) => void;
  /** Orders and calls that wait while the till is locked. */
  waiting?: { orders: number; calls: number };
}

export function ShiftView(props: ShiftViewProps) {
  const t = useTexts();
  const { state } = useShift();
  if (state.status === 'loading') {
    return (
      <div className="flex h-full items-center justify-center" data-testid="shift-view" data-view="loading">
        <Spinner size="lg" />
      </div>
    );
  }
  if (state.status === 'unsupported') {
    return (
      <div className="flex h-full items-center justify-center p-page" data-testid="shift-view" data-view="unsupported">
        <EmptyState title={t.shift.unsupportedTitle} description={t.shift.unsupportedText} />
      </div>
    );
  }
  if (state.status === 'closed') return <ClosedView last={state.last} {...props} />;
  return <OpenView shift={state.shift} {...props} />;
}

/** "Ждут 1 заказ и 2 вызова — откройте смену", or null when nothing waits. */
export function waitingLine(t: Dictionary, waiting: { orders: number; calls: number } | undefined): string | null {
  if (!waiting || waiting.orders + waiting.calls <= 0) return null;
  return t.shift.lock.waiting(waiting.orders, waiting.calls);
}

function ClosedView({ last, printReport, waiting }: ShiftViewProps & { last: ClosedSummary | null }) {
  const t = useTexts();
  const { access, lastReport, requestOpen } = useShift();
  const block = useShiftBlockReason();
  const clock = useClock();
  const [printing, setPrinting] = useState(false);
  const line = waitingLine(t, waiting);

  const again = async () => {
    if (!lastReport) return;
    setPrinting(true);
    try {
      showToast({ tone: 'info', title: t.shift.zReport, description: await printReport(lastReport) });
    } finally {
      setPrinting(false);
    }
  };

  return (
    <div className="flex min-h-full items-center justify-center p-page" data-testid="shift-view" data-view="closed">
      <div className="flex w-full max-w-narrow flex-col items-center gap-stack-md rounded-surface border border-line bg-surface p-card text-center shadow-raised">
        <div className="flex size-empty-icon items-center justify-center rounded-pill bg-neutral-soft text-fg-neutral">
          <svg viewBox="0 0 24 24" className="size-icon-lg" fill="none" aria-hidden="true">
            <path d="M7 11V8a5 5 0 0 1 10 0v3M6 11h12v9H6z" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
          </svg>
        </div>
        <h1 className="text-title font-semibold">{t.shift.closed}</h1>
        <p className="text-body text-fg-muted">{t.shift.closedText}</p>
        {line && (
          <p className="flex items-center gap-inline-xs text-body font-semibold text-fg-warning" data-testid="shift-waiting">
            <svg viewBox="0 0 24 24" className="size-icon-md shrink-0" fill="none" aria-hidden="true">
              <path d="M12 4l9 16H3zM12 10v4M12 17v.5" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" strokeLinecap="round" />
            </svg>
            {line}
          </p>
        )}
        {last?.closedAt && (
          <dl className="grid w-full grid-cols-[1fr_auto] gap-x-inline-md gap-y-stack-xs text-left" data-testid="shift-last-closed">
            <dt>{t.shift.shiftNo(String(last.number))}</dt>
            <dd className="text-right">{t.shift.closedAt(shiftDateTime(last.closedAt, clock))}</dd>
            {last.countedCash !== null && (
              <>
                <dt>{t.shift.report.counted}</dt>
                <dd className="text-right">
                  <Money amount={last.countedCash} currency={last.currency} />
                </dd>
              </>
            )}
            {last.cashDiff !== null && (
              <>
                <dt>{last.cashDiff === 0 ? t.shift.diff.exact : last.cashDiff > 0 ? t.shift.diff.surplus : t.shift.diff.shortage}</dt>
                <dd className={cn('text-right', last.cashDiff < 0 && 'text-fg-danger')}>
                  {last.cashDiff === 0 ? '—' : <Money amount={Math.abs(last.cashDiff)} currency={last.currency} />}
                </dd>
              </>
            )}
          </dl>
        )}
        {block !== null ? (
          <div className="w-full text-left" data-testid="shift-block">
            <Alert tone="warning">{block}</Alert>
          </div>
        ) : (
          access.open === 'needs_manager' && <p className="text-body-sm text-fg-muted">{t.shift.lock.needsColleague}</p>
        )}
        <div className="flex w-full flex-wrap gap-inline-sm">
          {lastReport && (
            <Button variant="secondary" size="lg" loading={printing} onClick={() => void again()} data-testid="shift-z-again">
              {t.shift.zAgain}
            </Button>
          )}
          {block === null && (
            <Button size="lg" className="flex-1" onClick={requestOpen} data-testid="shift-open">
              {t.shift.openShift}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}

type ReportState = { shiftId: string; report: ShiftReport | null; error: string | null; later: boolean };

// A count that changes whenever the outbox's errors or pending operations change.
const countsKey = (c: { pending?: number; errors?: number } | null) => `${c?.pending ?? 0}/${c?.errors ?? 0}`;

function OpenView({ shift, printReport, onOpenTable }: ShiftViewProps & { shift: Shift }) {
  const t = useTexts();
  const app = useApp();
  const { backend, access, version } = useShift();
  const writeBlock = useWriteBlockReason();
  const shiftBlock = useShiftBlockReason();
  const clock = useClock();
  // The shift's duration and the overdue alert move with the clock while the screen stays open, as
  // the banner of the other screens does: the time is read again at each whole minute after the
  // opening.
  const now = useMinuteClock(shift.openedAt);
  const [report, setReport] = useState<ReportState | null>(null);
  const [rows, setRows] = useState<OutboxRow[]>([]);
  const [work, setWork] = useState<WorkInProgressEntry[]>([]);
  const [dialog, setDialog] = useState<MovementKind | 'report' | 'close' | null>(null);
  const outbox = app.outbox as { ofShift(id: string): Promise<OutboxRow[]> } | null;
  const wip = app.wip as { all(): Promise<WorkInProgressEntry[]> } | null;
  const counts = countsKey(app.outboxCounts);

  // The report of the shift, again after every change of the state's version.
  useEffect(() => {
    if (!backend) return;
    let live = true;
    backend.report(shift.id).then(
      (r) => live && setReport({ shiftId: shift.id, report: r, error: null, later: false }),
      (e: unknown) => {
        if (!live) return;
        const lost = e instanceof OfflineError || e instanceof NetworkError;
        setReport((old) => ({
          shiftId: shift.id,
          report: old?.shiftId === shift.id ? old.report : null,
          error: lost ? null : e instanceof Error ? e.message : String(e),
          later: lost,
        }));
      },
    );
    return () => {
      live = false;
    };
  }, [backend, shift.id, version]);

  // The shift's rows of the outbox and the till's work in progress: what the close must wait for.
  useEffect(() => {
    let live = true;
    outbox?.ofShift(shift.id).then(
      (r) => live && setRows(r),
      () => {},
    );
    wip?.all().then(
      (w) => live && setWork(w),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [outbox, wip, shift.id, version, app.syncVersion, counts]);

  const loaded = report?.shiftId === shift.id ? report : null;
  const entries = useMemo(() => movementEntries(shift.id, loaded?.report ?? null, rows), [shift.id, loaded, rows]);
  const closeBlock = closeBlockReason({ rows, work }, shift.currency);
  const minutes = minutesOpen(shift.openedAt, now);
  const overdue = isOverdue(shift, now);
  const cashBlocked = !access.cash || writeBlock !== null;
  const openTables = loaded?.report?.openTableOrders.length ?? 0;

  // The movement dialog is not shown while money cannot be written, and shows again after.
  const movementKind = dialog === 'deposit' || dialog === 'withdrawal' ? dialog : null;

  return (
    <div className="@container/shift" data-testid="shift-view" data-view="open">
    <div className="flex flex-col gap-stack-lg p-page @2xl/shift:flex-row">
      <section aria-label={t.shift.shiftNo(String(shift.number))} className="flex min-w-0 flex-1 flex-col gap-stack-md">
        <header className="flex flex-wrap items-center gap-inline-sm">
          <h1 className="text-heading font-bold short:text-title">
            {t.shift.shiftNo(String(shift.number))}
            <span className="font-normal text-fg-muted"> · {shift.deviceName}</span>
          </h1>
          <Badge tone="success">{t.shift.open}</Badge>
        </header>
        <p className="text-body text-fg-muted" data-testid="shift-opened-by">
          {t.shift.openedBy(shift.openedBy.name ?? '—', shiftDateTime(shift.openedAt, clock), shiftDuration(t, minutes))}
        </p>
        {overdue && (
          <div data-testid="shift-overdue">
            <Alert tone="warning" title={t.shift.overdueTitle}>
              {t.shift.overdue(shiftDuration(t, minutes))}
            </Alert>
          </div>
        )}
        <div className="flex flex-col gap-stack-sm rounded-surface border border-line bg-surface p-card" data-testid="shift-cash">
          <p className="text-label text-fg-muted">{t.shift.expectedCash}</p>
          {/* The close counts the drawer blind: while its dialog is open the figure is not shown
              behind it; the dialog shows it itself once the count is entered. */}
          {dialog === 'close' ? (
            <p className="text-figure font-bold text-fg-muted" data-testid="shift-expected-hidden">
              —
            </p>
          ) : (
            <Money amount={shift.expectedCash} currency={shift.currency} size="figure" />
          )}
          <dl className="grid grid-cols-[1fr_auto] gap-x-inline-md gap-y-stack-xs text-body">
            <dt className="text-fg-muted">{t.shift.report.opening}</dt>
            <dd className="text-right">
              <Money amount={shift.openingCash} currency={shift.currency} />
            </dd>
            <dt className="text-fg-muted">{t.shift.revenueShift}</dt>
            <dd className="text-right">
              <Money amount={shift.revenue} currency={shift.currency} />
            </dd>
          </dl>
        </div>
        {loaded?.error && (
          <div data-testid="shift-report-error">
            <Alert tone="danger">{t.shift.reportFailed(loaded.error)}</Alert>
          </div>
        )}
        <MovementsList
          entries={entries}
          currency={shift.currency}
          clock={clock}
          report={loaded?.report ? 'loaded' : loaded?.later ? 'later' : loaded?.error ? 'failed' : 'loading'}
        />
      </section>

      <aside aria-label={t.shift.operations} className="flex w-full shrink-0 flex-col gap-stack-md self-start @2xl/shift:sticky @2xl/shift:top-0 @2xl/shift:w-[20rem]">
        <div className="grid grid-cols-2 gap-stack-sm">
          {(['deposit', 'withdrawal'] as const).map((kind) => (
            <Button
              key={kind}
              variant="secondary"
              className="h-auto min-h-[4.5rem] flex-col whitespace-normal py-stack-sm text-control-lg"
              disabled={cashBlocked}
              onClick={() => setDialog(kind)}
              data-testid={`shift-${kind}`}
            >
              {t.shift.movement[kind]}
            </Button>
          ))}
        </div>
        {!access.cash && <p className="text-body-sm text-fg-muted">{t.shift.noCashRight}</p>}
        <WriteBlockNote reason={writeBlock ?? shiftBlock ?? closeBlock} />
        <Button variant="secondary" className="h-auto min-h-[4.5rem] whitespace-normal py-stack-sm text-control-lg" onClick={() => setDialog('report')} data-testid="shift-x-report">
          {t.shift.xReport}
          {dialog === 'report' && !loaded?.report && <Spinner size="sm" />}
        </Button>
        <div className="mt-auto flex flex-col gap-stack-sm">
          {openTables > 0 && <p className="text-body-sm text-fg-muted">{t.shift.openTablesNote(openTables)}</p>}
          <Button variant="danger" size="lg" block disabled={shiftBlock !== null || closeBlock !== null} onClick={() => setDialog('close')} data-testid="shift-close">
            {t.shift.closeShift}
          </Button>
        </div>
      </aside>

      {movementKind && writeBlock === null && access.cash && <MovementDialog kind={movementKind} shift={shift} onClose={() => setDialog(null)} />}
      {dialog === 'report' && loaded?.report && (
        <XReportDialog report={loaded.report} printReport={printReport} onClose={() => setDialog(null)} />
      )}
      {dialog === 'close' && <CloseDialog shift={shift} printReport={printReport} onOpenTable={onOpenTable} onClose={() => setDialog(null)} />}
    </div>
    </div>
  );
}
