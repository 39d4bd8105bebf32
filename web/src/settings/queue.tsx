// The send queue section: what the till did without the server's immediate answer, in four tabs
// (unsent, refused, accepted with issues, sent), the issues the server reported, and the actions
// retry, dismiss and send now. The selected tab loads again on the next turn after any change of
// the tab, the applied batches or the counts; a load overtaken by a newer one is dropped.
import { useEffect, useRef, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp, useConnection } from '../app/provider';
import { useClock } from '../app/clock';
import { EMPTY_COUNTS } from '../app/native-sync';
import { Alert, Badge, Button, Tabs, TabsContent, TabsList, TabsTrigger } from '../kit';
import type { OutboxFacade, OutboxRow, SyncIssue } from '../orders/outbox';
import { describeOp } from '../shell/describe-op';
import { cn } from '../lib/cn';
import { Panel } from './panel';
import { QUEUE_TABS, STATE_TONES, errorShown, issueText, rowMeta, rowsWithIssues, shownState, tabCount, type QueueTab } from './rules';

type QueueOutbox = Pick<OutboxFacade, 'list' | 'issues' | 'retry' | 'dismiss'>;

/** `asked` grows each time the main shell is asked to show the queue: the unsent tab comes up. */
export function SyncQueueSection({ asked = 0 }: { asked?: number }) {
  const t = useTexts();
  const q = t.settings.sync;
  const app = useApp();
  const connection = useConnection();
  const outbox = app.outbox as QueueOutbox | null;
  const counts = app.outboxCounts ?? EMPTY_COUNTS;
  const [tab, setTab] = useState<QueueTab>('unsent');
  const [rows, setRows] = useState<OutboxRow[]>([]);
  const [issues, setIssues] = useState<Record<string, SyncIssue[]>>({});
  const [reloads, setReloads] = useState(0);
  const root = useRef<HTMLDivElement>(null);

  const firstAsk = useRef(asked);
  useEffect(() => {
    if (asked === firstAsk.current) return;
    setTab('unsent');
    root.current?.scrollIntoView({ block: 'start' });
  }, [asked]);

  useEffect(() => {
    if (!outbox) return;
    let live = true;
    const id = setTimeout(() => {
      void (async () => {
        let list: OutboxRow[] = [];
        try {
          const answer = await outbox.list(tab);
          if (Array.isArray(answer)) list = answer;
        } catch {
          // an empty tab
        }
        let found: SyncIssue[] = [];
        try {
          const answer = await outbox.issues(rowsWithIssues(list));
          if (Array.isArray(answer)) found = answer;
        } catch {
          // rows without issue lines
        }
        if (!live) return;
        const byOp: Record<string, SyncIssue[]> = {};
        for (const i of found) (byOp[i.opId] ??= []).push(i);
        setRows(list);
        setIssues(byOp);
      })();
    }, 0);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [outbox, tab, app.syncVersion, counts.pending, counts.errors, counts.issues, reloads]);

  const reload = () => setReloads((n) => n + 1);
  const retry = async (row: OutboxRow) => {
    try {
      await outbox!.retry([row.seq]);
      await app.syncNow();
    } catch {
      // the reload shows what happened
    }
    reload();
  };
  const dismiss = async (row: OutboxRow) => {
    try {
      await outbox!.dismiss(row.seq);
    } catch {
      // the reload shows what happened
    }
    reload();
  };

  const sendDisabled = !outbox || counts.pending === 0 || connection.mode === 'offline';
  return (
    <div ref={root} className="scroll-mt-stack-lg">
      <Panel
        title={q.title}
        description={q.description}
       
        footer={
          <Button variant="secondary" disabled={sendDisabled} onClick={() => void app.syncNow().catch(() => {})}>
            {q.sendNow}
          </Button>
        }
      >
        {!outbox ? (
          <p className="text-body-sm text-fg-muted">{q.appOnly}</p>
        ) : (
          <>
            {app.syncError && counts.pending > 0 && <Alert tone="warning" title={q.notSent(app.syncError)} />}
            <Tabs value={tab} onValueChange={(v) => setTab(v as QueueTab)}>
              <TabsList aria-label={q.queue} className="flex-wrap">
                {QUEUE_TABS.map((k) => (
                  <TabsTrigger key={k} value={k} count={tabCount(k, counts)} className="shrink-0 px-control-x-sm">
                    {q.tabs[k]}
                  </TabsTrigger>
                ))}
              </TabsList>
              {QUEUE_TABS.map((k) => (
                <TabsContent key={k} value={k}>
                  {k === tab &&
                    (rows.length === 0 ? (
                      <p className="py-stack-sm text-body-sm text-fg-muted">{q.empty[k]}</p>
                    ) : (
                      <ul className="flex flex-col divide-y divide-line">
                        {rows.map((row) => (
                          <QueueRow
                            key={row.seq}
                            row={row}
                            issues={issues[row.opId] ?? []}
                            onRetry={() => void retry(row)}
                            onDismiss={() => void dismiss(row)}
                          />
                        ))}
                      </ul>
                    ))}
                </TabsContent>
              ))}
            </Tabs>
          </>
        )}
      </Panel>
    </div>
  );
}

function QueueRow({ row, issues, onRetry, onDismiss }: { row: OutboxRow; issues: SyncIssue[]; onRetry: () => void; onDismiss: () => void }) {
  const t = useTexts();
  const clock = useClock();
  const state = shownState(row, issues);
  const refused = row.state === 'rejected' || row.state === 'blocked';
  return (
    <li className="flex flex-col gap-stack-xs py-stack-sm">
      <div className="flex flex-wrap items-start justify-between gap-inline-sm">
        <span className="min-w-0 flex-1 text-body text-fg">{describeOp(t, row)}</span>
        <Badge tone={STATE_TONES[state]}>{t.settings.sync.state[state]}</Badge>
      </div>
      <span className="text-caption text-fg-muted">{rowMeta(t, row, clock)}</span>
      {errorShown(state, row.lastError) && (
        <span className={cn('text-body-sm', state === 'held' ? 'text-fg-warning' : 'text-fg-danger')}>{row.lastError}</span>
      )}
      {issues.map((i, n) => (
        <span key={n} className="text-body-sm text-fg-warning">
          {issueText(t, i)}
        </span>
      ))}
      {refused && (
        <div className="flex flex-wrap gap-inline-sm">
          <Button size="sm" variant="secondary" onClick={onRetry}>
            {t.common.retry}
          </Button>
          <Button size="sm" variant="ghost" onClick={onDismiss}>
            {t.settings.sync.dismiss}
          </Button>
        </div>
      )}
    </li>
  );
}
