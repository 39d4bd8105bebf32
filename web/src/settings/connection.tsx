// The connection and offline readiness sections: whether the till works now (server, connection,
// printing, version, embedded browser) and whether it could work without a connection (what is
// saved on the till and when, what waits, who can log in offline and whose pass failed). Both
// read their data when shown and drop it when the screen is left; a failed read shows as
// missing data, never as an error.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp, useConnection, useLiveConnection } from '../app/provider';
import { useClock } from '../app/clock';
import { useLiteMode } from '../app/lite-mode';
import { sealIssueText } from '../app/session';
import { Alert, Badge } from '../kit';
import { useShellNative } from '../shell/native-context';
import { FactList, Panel } from './panel';
import { connectionFacts, passStatusLabel, readPasses, readinessFacts, tickMs, webviewInfo, type PassRow, type Readiness, type WebviewInfo } from './rules';

export interface SectionTimings {
  connectionTickMs: number;
  readinessTickMs: number;
}

export const SECTION_TIMINGS: SectionTimings = { connectionTickMs: 5_000, readinessTickMs: 30_000 };

/** A "now" renewed every `everyMs` (at least every 30 s while lite mode is on). */
function useNow(everyMs: number): number {
  const lite = useLiteMode()?.on === true;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), tickMs(everyMs, lite));
    return () => clearInterval(id);
  }, [everyMs, lite]);
  return now;
}

export function ConnectionSection({ timings = SECTION_TIMINGS }: { timings?: SectionTimings }) {
  const t = useTexts();
  const clock = useClock();
  const c = t.settings.connection;
  const { config, printStatus } = useApp();
  // The tracker's current record, so that the last answer's time moves while the till stays online.
  const connection = useLiveConnection();
  const { api } = useShellNative();
  const now = useNow(timings.connectionTickMs);
  const [webview, setWebview] = useState<WebviewInfo | null>(null);
  useEffect(() => {
    let live = true;
    api.systemInfo().then(
      (info) => live && setWebview(webviewInfo(info)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [api]);
  const rows = connectionFacts(t, {
    serverUrl: config.serverUrl,
    connection,
    now,
    printedCount: printStatus?.printedCount ?? 0,
    lastPrintError: printStatus?.lastError ?? null,
    webview,
  }, clock);
  return (
    <Panel title={c.title}>
      <FactList rows={rows} />
      {webview?.old && webview.version && (
        <Alert tone="warning" title={c.webviewOldTitle}>
          {c.webviewOldText(webview.version)}
        </Alert>
      )}
    </Panel>
  );
}

export function OfflineReadinessSection({ timings = SECTION_TIMINGS }: { timings?: SectionTimings }) {
  const t = useTexts();
  const clock = useClock();
  const o = t.settings.offline;
  const { cache, session, sealIssues } = useApp();
  const connection = useConnection();
  const { api, insideApp } = useShellNative();
  const now = useNow(timings.readinessTickMs);
  const locationId = session?.locationId ?? null;
  const [readiness, setReadiness] = useState<Readiness | null>(null);
  const [passes, setPasses] = useState<PassRow[] | null>(null);

  useEffect(() => {
    let live = true;
    const ref = (kind: string) => cache.getRef(kind).catch(() => null) as Promise<{ fetchedAt: number } | null>;
    void Promise.all([
      api.passList().then(readPasses, () => [] as PassRow[]),
      ref('menu'),
      ref('availability'),
      ref('floor'),
      ref('roster'),
      locationId ? (cache.getOrders(locationId).catch(() => null) as Promise<{ fetchedAt: number } | null>) : Promise.resolve(null),
      cache.getMeta('last_sync_at').catch(() => null),
    ]).then(([list, menu, availability, floor, roster, orders, lastSyncAt]) => {
      if (!live) return;
      setPasses(list);
      setReadiness({ refs: { menu, availability, floor, roster, orders }, lastSyncAt });
    });
    return () => {
      live = false;
    };
  }, [api, cache, locationId, now, connection.mode]);

  return (
    <Panel title={o.title} description={o.description}>
      <FactList rows={readinessFacts(t, readiness, connection.pending, clock)} />
      <div className="flex flex-col gap-stack-sm">
        <h3 className="text-label font-semibold text-fg">{o.ready}</h3>
        {sealIssues.map((issue) => (
          <p key={`${issue.membershipId}-${issue.at}`} className="text-body-sm text-fg-danger">
            {sealIssueText(issue)} ({clock.dateTime(issue.at)})
          </p>
        ))}
        {passes !== null &&
          (passes.length === 0 ? (
            <p className="text-body-sm text-fg-muted">{insideApp ? o.noneYet : o.browserOnly}</p>
          ) : (
            <ul className="flex flex-col gap-stack-xs">
              {passes.map((p) => {
                const badge = passStatusLabel(t, p, now, clock);
                return (
                  <li key={p.membershipId} className="flex items-center justify-between gap-inline-sm">
                    <span className="min-w-0 truncate text-body-sm text-fg">{p.name}</span>
                    <Badge tone={badge.tone}>{badge.text}</Badge>
                  </li>
                );
              })}
            </ul>
          ))}
      </div>
    </Panel>
  );
}
