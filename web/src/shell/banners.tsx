// The notices above the main shell's screens: the offline banner (or, online, the stale-data
// banner) and the notice that a member's offline pass was not prepared.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp, useConnection, useStamps } from '../app/provider';
import { useClock } from '../app/clock';
import { sealIssueText } from '../app/session';
import { Alert } from '../kit';
import { sourcesText, staleStamps } from './status-rules';

export interface BannerTimings {
  staleFirstMs: number;
  staleEveryMs: number;
}

export const BANNER_TIMINGS: BannerTimings = { staleFirstMs: 2000, staleEveryMs: 30_000 };

export function OfflineBanner({ timings = BANNER_TIMINGS }: { timings?: BannerTimings }) {
  const t = useTexts();
  const clock = useClock();
  const { localSession } = useApp();
  const connection = useConnection();
  const stamps = useStamps();
  if (connection.mode === 'online' && !localSession) return <StaleBanner timings={timings} />;
  const offline = connection.mode === 'offline';
  const b = t.app.banner;
  const sources = sourcesText(t, stamps, (at) => clock.time(at));
  const text = (offline ? b.offlineText : '') + (sources ? b.data(sources) : b.dataLocal);
  return (
    <Alert tone={offline ? 'warning' : 'info'} title={offline ? b.offline : b.syncing} className="rounded-none border-x-0 border-t-0">
      <span data-testid="offline-banner" title={text} className="line-clamp-2">
        {text}
      </span>
    </Alert>
  );
}

function StaleBanner({ timings }: { timings: BannerTimings }) {
  const t = useTexts();
  const clock = useClock();
  const stamps = useStamps();
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    const evaluate = () => {
      const stale = staleStamps(stamps, Date.now());
      const sources = sourcesText(t, stale, (at) => clock.time(at));
      setText(sources && Object.keys(stale).length > 0 ? sources : null);
    };
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      evaluate();
      every = setInterval(evaluate, timings.staleEveryMs);
    }, timings.staleFirstMs);
    return () => {
      clearTimeout(first);
      if (every) clearInterval(every);
    };
  }, [stamps, t, timings, clock]);
  if (text === null) return null;
  return (
    <Alert tone="info" title={t.app.banner.stale} className="rounded-none border-x-0 border-t-0">
      <span data-testid="stale-banner">{t.app.banner.data(text)}</span>
    </Alert>
  );
}

export function SealIssueNotice() {
  const { session, sealIssues } = useApp();
  useTexts();
  const issue = session ? sealIssues.find((s) => s.membershipId === session.membershipId) : undefined;
  if (!issue) return null;
  return (
    <Alert tone="warning" className="rounded-none border-x-0 border-t-0">
      {sealIssueText(issue)}
    </Alert>
  );
}
