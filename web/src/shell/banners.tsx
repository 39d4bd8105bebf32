// The notices above the main shell's screens: the offline banner (or, online, the stale-data
// banner) and the notice that a member's offline pass was not prepared.
//
// They stand between the top bar and the screen on a window as low as 680 px, so each takes only
// the height its words need: the bold title runs on in the same paragraph as the text, in the
// small body size, with the tone's icon beside it and short padding, so that the longest offline
// text (in Kazakh, with the data of every group) keeps to two lines on a 1024 px wide window with
// the side menu folded.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp, useConnection, useStamps } from '../app/provider';
import { useClock } from '../app/clock';
import { sealIssueText } from '../app/session';
import { Alert, type Tone } from '../kit';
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
  return <Strip testId="offline-banner" tone={offline ? 'warning' : 'info'} title={offline ? b.offline : b.syncing} text={text} />;
}

// The strip's frame: full width under the top bar, its bottom border only, short padding.
const STRIP = 'rounded-none border-x-0 border-t-0 gap-inline-sm px-cell-x py-stack-xs';

/** A banner of one paragraph: the bold title, a space and the text, all of it shown (a touch
 * screen has no hover to read a cut end by), wrapping to a third line only on a narrow screen
 * area; the title and text together are its tooltip. */
function Strip({ testId, tone, title, text }: { testId: string; tone: Tone; title: string; text: string }) {
  return (
    <Alert tone={tone} className={STRIP}>
      <p data-testid={testId} title={`${title} ${text}`} className="text-body-sm">
        <strong className="font-semibold text-fg">{title}</strong> {text}
      </p>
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
  return <Strip testId="stale-banner" tone="info" title={t.app.banner.stale} text={t.app.banner.data(text)} />;
}

export function SealIssueNotice() {
  const { session, sealIssues } = useApp();
  useTexts();
  const issue = session ? sealIssues.find((s) => s.membershipId === session.membershipId) : undefined;
  if (!issue) return null;
  return (
    <Alert tone="warning" className={STRIP}>
      {sealIssueText(issue)}
    </Alert>
  );
}
