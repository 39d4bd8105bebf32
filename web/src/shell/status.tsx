// The status strip (connection, send queue, clock, printers) and the minimise button of the top
// bars.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import { useApp, useConnection } from '../app/provider';
import { connectionLabel } from '../native/connection';
import { EMPTY_COUNTS } from '../app/native-sync';
import { Badge, Button, ConnectionIndicator, Tooltip, type Tone } from '../kit';
import { useShellNative } from './native-context';
import { cn } from '../lib/cn';
import { clockBadgeText, indicatorState, printersBadge, waitingCounts, type PrinterResult } from './status-rules';

export interface StatusTimings {
  tickMs: number;
  liteTickMs: number;
}

export const STATUS_TIMINGS: StatusTimings = { tickMs: 15_000, liteTickMs: 30_000 };

const lite = () => typeof document !== 'undefined' && document.documentElement.hasAttribute('data-lite');

function useTick(timings: StatusTimings): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), lite() ? timings.liteTickMs : timings.tickMs);
    return () => clearInterval(id);
  }, [timings]);
  return now;
}

function QueueIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm" fill="none" aria-hidden="true">
      <path d="M4 12h12M12 6l6 6-6 6" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function ClockIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm" fill="none" aria-hidden="true">
      <circle cx="12" cy="12" r="9" stroke="currentColor" strokeWidth="2" />
      <path d="M12 7v5l3 2" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function ErrorIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm" fill="none" aria-hidden="true">
      <circle cx="12" cy="12" r="9" stroke="currentColor" strokeWidth="2" />
      <path d="M12 7v6M12 16.5v.5" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function Hidden({ when, children }: { when: boolean; children: ReactNode }) {
  return when ? <span className="sr-only">{children}</span> : <>{children}</>;
}

interface StripContent {
  compact: boolean;
  copy?: boolean;
}

/** How much of the strip the top bar has room for: all of it, its compact form (icons and counts),
 * or only the connection's pill (its dot and icon; the rest read aloud), which stays in view beside
 * a toast in the narrowest bar. */
export type StripForm = 'full' | 'compact' | 'tight';

/** The form that fits `room` px, given the widths of the full and the compact forms. */
export function stripForm(room: number, full: number, compact: number): StripForm {
  // Whole pixels, rounded against the strip: a form that needs 320.3 px never gets 320.1.
  const fits = (need: number) => Math.ceil(need) <= Math.floor(room);
  if (fits(full)) return 'full';
  return fits(compact) ? 'compact' : 'tight';
}

export function StatusStrip({ fit = false, onOpenQueue, timings = STATUS_TIMINGS }: { fit?: boolean; onOpenQueue?: () => void; timings?: StatusTimings }) {
  const t = useTexts();
  const app = useApp();
  const connection = useConnection();
  const now = useTick(timings);
  const counts = app.outboxCounts ?? EMPTY_COUNTS;

  // The clock offset is read again on every tick.
  const [offset, setOffset] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    app.cache.getMeta('server_offset_ms').then(
      (v) => live && setOffset(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [app.cache, now]);

  // In instant mode a fresh operation waits 2 s before it counts: re-check at that moment.
  const [, setWake] = useState(0);
  const nowExact = Date.now();
  const waiting = waitingCounts(counts, app.instant, connection.mode, nowExact);
  useEffect(() => {
    if (waiting || counts.pending <= 0 || counts.oldestPendingAt === null || !app.instant) return;
    const id = setTimeout(() => setWake((n) => n + 1), Math.max(0, counts.oldestPendingAt + 2000 - Date.now()));
    return () => clearTimeout(id);
  }, [waiting, counts.pending, counts.oldestPendingAt, app.instant]);

  const state = indicatorState(connection);
  const label = state === 'connecting' ? t.app.status.connecting : connectionLabel(connection, now);
  const clock = clockBadgeText(t, offset);
  const printers = printersBadge(
    t,
    app.config.printers,
    ((app.printStatus as { printers?: Record<string, PrinterResult> } | null)?.printers ?? null),
    (app.printerHealth as Record<string, PrinterResult> | null) ?? null,
  );
  const errors = counts.errors;
  const showCounter = waiting || errors > 0;

  const Counter = onOpenQueue ? 'button' : 'span';
  const tightContent = () => (
    <>
      <ConnectionIndicator state={state} labels={{ [state]: '' }} />
      <span className="sr-only">{label}</span>
    </>
  );
  const content = ({ compact, copy }: StripContent) => (
    <>
      <ConnectionIndicator state={state} labels={{ [state]: compact && showCounter ? '' : label }} />
      {compact && showCounter && <span className="sr-only">{label}</span>}
      {showCounter && (
        // A button only when there is a queue to open; else the same badge, not pressable.
        <Counter
          {...(onOpenQueue ? { type: 'button' as const, 'aria-label': t.app.status.openQueue, onClick: copy ? undefined : onOpenQueue } : {})}
          tabIndex={copy ? -1 : undefined}
          data-testid={copy ? undefined : 'queue-counter'}
          className={cn(
            'inline-flex h-badge shrink-0 items-center gap-inline-xs whitespace-nowrap rounded-pill px-badge-x text-caption font-semibold focus-visible:focus-ring',
            errors > 0 ? 'bg-danger-soft text-fg-danger' : 'bg-warning-soft text-fg-warning',
          )}
        >
          <QueueIcon />
          {waiting && (
            <span>
              {compact ? (
                <>
                  <span className="sr-only">{t.app.status.waiting}</span>
                  {t.app.status.waitingShort} {counts.pending}
                </>
              ) : (
                `${t.app.status.waiting}: ${counts.pending}`
              )}
            </span>
          )}
          {waiting && errors > 0 && <span aria-hidden="true">·</span>}
          {errors > 0 && (
            // In a row: the compact form's icon would otherwise stand above the count.
            <span className="inline-flex items-center gap-inline-xs">
              {compact ? (
                <>
                  <ErrorIcon />
                  <span className="sr-only">{t.app.status.errors}: </span>
                  {errors}
                </>
              ) : (
                `${t.app.status.errors}: ${errors}`
              )}
            </span>
          )}
        </Counter>
      )}
      {clock && (
        <Tooltip content={t.app.status.clockHint}>
          <Badge tone="warning" data-testid={copy ? undefined : 'clock-badge'}>
            {/* Compact, the badge keeps an icon, so that it never reads as an empty pill. */}
            {compact && <ClockIcon />}
            <Hidden when={compact}>{clock}</Hidden>
          </Badge>
        </Tooltip>
      )}
      <PrintersBadge tone={printers.tone} tooltip={printers.tooltip} compact={compact} copy={copy}>
        {printers.text}
      </PrintersBadge>
    </>
  );

  const root = useRef<HTMLDivElement>(null);
  const fullRef = useRef<HTMLDivElement>(null);
  const compactRef = useRef<HTMLDivElement>(null);
  const [form, setForm] = useState<StripForm>('full');
  useLayoutEffect(() => {
    if (!fit) return;
    const own = root.current;
    const full = fullRef.current;
    const small = compactRef.current;
    const slot = own?.closest<HTMLElement>('[data-status-slot]');
    if (!own || !full || !small || !slot) return;
    const check = () => {
      const style = getComputedStyle(slot);
      const gap = parseFloat(style.columnGap) || 0;
      // Widths as laid out, fractions included: whole pixels read from a box of 320.4 px, for a
      // strip of 320.6 px, would call it room enough and the connection's pill would wrap.
      let room = slot.getBoundingClientRect().width - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      // The organisation's name, while it shows (whole), comes first.
      const org = slot.querySelector<HTMLElement>('[data-org-name]');
      if (org && org.getClientRects().length > 0 && getComputedStyle(org).position !== 'absolute') room -= org.getBoundingClientRect().width + gap;
      setForm(stripForm(room, full.getBoundingClientRect().width, small.getBoundingClientRect().width));
    };
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(check);
    observer.observe(slot);
    observer.observe(full);
    observer.observe(small);
    return () => observer.disconnect();
  }, [fit]);

  const shownForm = fit ? form : 'full';
  return (
    <div ref={root} data-slot="status-strip" data-compact={shownForm !== 'full' || undefined} data-form={shownForm} className="relative flex min-w-0 items-center gap-inline-sm">
      {shownForm === 'tight' ? tightContent() : content({ compact: shownForm === 'compact' })}
      {fit && (
        // The measuring copies are clipped to the strip, so that their full width never widens the page.
        <div aria-hidden="true" inert className="pointer-events-none invisible absolute inset-0 overflow-hidden">
          <div ref={fullRef} className="absolute left-0 top-0 flex w-max items-center gap-inline-sm">
            {content({ compact: false, copy: true })}
          </div>
          <div ref={compactRef} data-strip-copy="compact" className="absolute left-0 top-0 flex w-max items-center gap-inline-sm">
            {content({ compact: true, copy: true })}
          </div>
        </div>
      )}
    </div>
  );
}

function PrintersBadge({ tone, tooltip, compact, copy, children }: { tone: Tone; tooltip: string | null; compact: boolean; copy?: boolean; children: string }) {
  const badge = (
    <Badge tone={tone} data-testid={copy ? undefined : 'printers-badge'}>
      <PrinterIcon />
      <Hidden when={compact}>{children}</Hidden>
    </Badge>
  );
  return tooltip && !copy ? <Tooltip content={tooltip}>{badge}</Tooltip> : badge;
}

function PrinterIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm" fill="none" aria-hidden="true">
      <path d="M7 9V4h10v5M7 17H5v-7h14v7h-2M7 14h10v6H7z" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}

export function MinimizeButton() {
  const t = useTexts();
  const { api, insideApp } = useShellNative();
  return (
    <Tooltip content={t.app.window.minimizeHint}>
      <Button
        variant="ghost"
        aria-label={t.app.window.minimize}
        disabled={!insideApp}
        className="px-control-x-sm"
        onClick={() => {
          api.windowMinimize().catch((e: unknown) => console.error('minimize:', e instanceof Error ? e.message : String(e)));
        }}
      >
        <svg viewBox="0 0 24 24" className="size-icon-md" fill="none" aria-hidden="true">
          <path d="M6 18h12" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
        </svg>
      </Button>
    </Tooltip>
  );
}
