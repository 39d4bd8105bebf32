// The bar above the main shell's screens that tells staff, in instant mode, that the server
// refused an operation the till had already applied: what it was, why, and for money that the
// manager must come. It can retry the operation, open the send queue, or be hidden for the
// rest of the session.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { Alert, Button } from '../kit';
import type { OutboxFacade, OutboxRow } from '../orders/outbox';
import { describeOp, isMoneyOp } from './describe-op';

// The refusals read at once: the oldest ones, of which the newest not hidden is shown.
export const REFUSAL_LIMIT = 20;

export type RefusalOutbox = Pick<OutboxFacade, 'list' | 'retry'>;

export interface RefusalSource {
  instant: boolean;
  outbox: RefusalOutbox | null;
  errors: number;
  mode: string;
  syncNow: () => Promise<void>;
}

/** The row the bar shows: the last of the list whose operation was not hidden. */
export function refusalToShow(rows: readonly OutboxRow[], hidden: ReadonlySet<string>): OutboxRow | null {
  for (let i = rows.length - 1; i >= 0; i -= 1) if (!hidden.has(rows[i]!.opId)) return rows[i]!;
  return null;
}

// Without `onShow` (no send queue to open) the bar has no show button.
export function RefusalBarView({ source, onShow }: { source: RefusalSource; onShow?: () => void }) {
  const t = useTexts();
  const { instant, outbox, errors, mode, syncNow } = source;
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const [rows, setRows] = useState<readonly OutboxRow[]>([]);
  const wanted = instant && outbox !== null && errors > 0;

  useEffect(() => {
    if (!wanted || !outbox) {
      setRows([]);
      return;
    }
    let live = true;
    outbox.list('errors', REFUSAL_LIMIT).then(
      (list) => live && setRows(list),
      // A failed read leaves what the bar showed.
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted, outbox, errors, mode, hidden]);

  const row = wanted ? refusalToShow(rows, hidden) : null;
  if (!row) return null;
  const i = t.offline.instant;
  const retry = async () => {
    await outbox!.retry([row.seq]).catch(() => {});
    await syncNow().catch(() => {});
  };
  return (
    <Alert
      tone="danger"
      className="rounded-none border-x-0 border-t-0"
      actions={
        <>
          <Button size="sm" variant="secondary" data-testid="refusal-retry" onClick={() => void retry()}>
            {i.retry}
          </Button>
          {onShow && (
            <Button size="sm" variant="secondary" data-testid="refusal-show" onClick={onShow}>
              {i.show}
            </Button>
          )}
          <Button size="sm" variant="ghost" data-testid="refusal-hide" onClick={() => setHidden((h) => new Set(h).add(row.opId))}>
            {i.close}
          </Button>
        </>
      }
    >
      <span data-testid="refusal-bar">
        <strong className="text-fg">{i.refused(describeOp(t, row))}</strong>
        {row.lastError ? ` — ${row.lastError}` : ''}
        {isMoneyOp(row) ? ` ${i.callManager}` : ''}
      </span>
    </Alert>
  );
}

export function RefusalBar({ onShow }: { onShow?: () => void }) {
  const app = useApp();
  const source: RefusalSource = {
    instant: app.instant,
    // The provider holds the outbox facade (or null outside the till's shell).
    outbox: app.outbox as RefusalOutbox | null,
    errors: app.outboxCounts?.errors ?? 0,
    mode: app.connection.mode,
    syncNow: app.syncNow,
  };
  return <RefusalBarView source={source} onShow={onShow} />;
}
