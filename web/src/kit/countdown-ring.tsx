import { cn } from '../lib/cn';

/** A ring filled to `fill` (0 to 1) of its length, clockwise from the top: the share of a wait
 * still left. Decorative; the caller writes the time beside it. */
export function CountdownRing({ fill, className }: { fill: number; className?: string }) {
  const r = 10;
  const length = 2 * Math.PI * r;
  const share = Math.max(0, Math.min(1, fill));
  return (
    <svg data-slot="countdown-ring" viewBox="0 0 24 24" className={cn('size-icon-lg shrink-0 -rotate-90', className)} aria-hidden="true">
      <circle cx="12" cy="12" r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="3" />
      <circle cx="12" cy="12" r={r} fill="none" stroke="var(--accent)" strokeWidth="3" strokeLinecap="round" strokeDasharray={`${length * share} ${length}`} />
    </svg>
  );
}
