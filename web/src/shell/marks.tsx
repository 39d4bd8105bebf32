// Two small inline marks the working screens share beside the status strip: the note that says
// why a write is not possible now, and the mark of something that still waits on the till to be
// sent. Both only draw what they are given; they own no state and no timers.
import { useTexts } from '../i18n';
import { cn } from '../lib/cn';

const CLOUD = 'M7 18h10a4 4 0 0 0 .7-7.9A6 6 0 0 0 6.3 9.1 4.5 4.5 0 0 0 7 18z';

// A cloud crossed out (no write now) or with an arrow up (waits to be sent).
function CloudIcon({ mark }: { mark: 'off' | 'up' }) {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm shrink-0" fill="none" aria-hidden="true">
      <path d={`${CLOUD}${mark === 'off' ? 'M4 4l16 16' : 'M12 16v-5M9.5 13.5 12 11l2.5 2.5'}`} stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** Why a write cannot be made now, as a muted line; nothing without a reason. */
export function WriteBlockNote({ reason, className }: { reason: string | null | undefined; className?: string }) {
  if (!reason) return null;
  return (
    <p data-testid="write-block-note" className={cn('flex items-start gap-inline-xs text-body-sm text-fg-muted', className)}>
      <CloudIcon mark="off" />
      <span className="min-w-0">{reason}</span>
    </p>
  );
}

/** A small warning-coloured mark on something that still waits on the till to be sent. */
export function PendingMark({ label, className }: { label?: string; className?: string }) {
  const t = useTexts();
  return (
    <span data-testid="pending-mark" className={cn('inline-flex items-center gap-inline-xs text-caption font-medium text-fg-warning', className)}>
      <CloudIcon mark="up" />
      <span>{label ?? t.app.banner.pending}</span>
    </span>
  );
}
