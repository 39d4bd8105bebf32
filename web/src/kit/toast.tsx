// Notifications: showToast adds one to a page-wide list (the newest five kept); a Toaster shows
// them. After its duration a toast closes, and 1000 ms later it is removed. A header toaster (in a
// top bar) tells the store it is there, so that the page's floating toaster can step back; a modal
// shade tells it too, and while a shade dims the bar the header toaster shows its newest toast
// above the shade instead.
import * as ToastPrimitive from '@radix-ui/react-toast';
import { useLayoutEffect, useState, useSyncExternalStore, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { cn } from '../lib/cn';
import { CloseIcon } from './icons';
import { ToneIcon } from './controls';
import { useKitTexts } from './kit-texts';

export type ToastTone = 'info' | 'success' | 'warning' | 'danger' | 'neutral' | 'accent';

export interface ToastInput {
  tone?: ToastTone;
  title: ReactNode;
  description?: ReactNode;
  action?: { label: ReactNode; onClick: () => void };
  /** ms; Infinity never closes */
  duration?: number;
}

export interface ToastItem extends Required<Pick<ToastInput, 'tone' | 'duration'>> {
  id: number;
  title: ReactNode;
  description?: ReactNode;
  action?: ToastInput['action'];
  open: boolean;
  /** Held open (its whole text is being read): its duration does not run. */
  held: boolean;
}

const KEEP = 5;
const REMOVE_AFTER_CLOSE_MS = 1000;

export interface ToastTimers {
  set: (run: () => void, ms: number) => unknown;
}

export function createToastStore(timers: ToastTimers = { set: (run, ms) => setTimeout(run, ms) }) {
  let items: ToastItem[] = [];
  let next = 1;
  // How many header toasters are mounted: while one is, the page's floating toaster steps back.
  let headers = 0;
  // How many modal shades are on the page: while one is, a header toaster's place is dimmed and
  // the toasts show above the shade instead.
  let shades = 0;
  // Each toast's current duration run: a run that was replaced (the toast held, then let go)
  // closes nothing when it ends.
  const runs = new Map<number, number>();
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const l of [...listeners]) l();
  };
  const counter = (change: (by: number) => void) => {
    change(1);
    emit();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      change(-1);
      emit();
    };
  };
  const startRun = (id: number, duration: number) => {
    const run = (runs.get(id) ?? 0) + 1;
    runs.set(id, run);
    if (Number.isFinite(duration)) timers.set(() => runs.get(id) === run && close(id), duration);
  };
  const close = (id: number) => {
    if (!items.some((t) => t.id === id && t.open)) return;
    items = items.map((t) => (t.id === id ? { ...t, open: false } : t));
    emit();
    runs.delete(id);
    timers.set(() => {
      items = items.filter((t) => t.id !== id);
      emit();
    }, REMOVE_AFTER_CLOSE_MS);
  };
  return {
    show(input: ToastInput): number {
      const id = next++;
      const duration = input.duration ?? 5000;
      items = [...items, { id, tone: input.tone ?? 'info', title: input.title, description: input.description, action: input.action, duration, open: true, held: false }].slice(-KEEP);
      for (const key of runs.keys()) if (!items.some((t) => t.id === key)) runs.delete(key);
      emit();
      startRun(id, duration);
      return id;
    },
    close,
    /** Holds an open toast while its whole text is read (its duration stops), or lets it go: from
     * then it closes after its whole duration again. */
    hold(id: number, held: boolean) {
      const toast = items.find((t) => t.id === id);
      if (!toast || !toast.open || toast.held === held) return;
      items = items.map((t) => (t.id === id ? { ...t, held } : t));
      if (held) runs.set(id, (runs.get(id) ?? 0) + 1);
      else startRun(id, toast.duration);
      emit();
    },
    list: () => items,
    /** Whether a header toaster shows the toasts now. */
    inHeader: () => headers > 0,
    /** Marks a header toaster mounted until the answered release is called. */
    hostHeader: (): (() => void) => counter((by) => (headers += by)),
    /** Whether a modal shade dims the page now. */
    shaded: () => shades > 0,
    /** Marks a modal shade on the page until the answered release is called. */
    hostShade: (): (() => void) => counter((by) => (shades += by)),
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export type ToastStore = ReturnType<typeof createToastStore>;

export const toasts = createToastStore();

export function showToast(input: ToastInput): number {
  return toasts.show(input);
}

type Position = 'bottom-right' | 'top-center' | 'header';

// The bottom-right and top-centre toasters float over the page; the header one stands in the
// flow of a top bar, so that its toast takes the bar's room and never covers the screen below.
const viewportClass: Record<Position, string> = {
  'bottom-right': 'fixed layer-toast bottom-0 right-0 max-h-dvh flex-col items-end gap-toast-gap p-page',
  'top-center': 'fixed layer-toast top-0 left-1/2 -translate-x-1/2 max-h-dvh flex-col items-center gap-toast-gap p-page',
  header: 'relative max-h-topbar min-w-0 items-center',
};

/** The newest toast of a header toaster while a modal shade dims the bar: at the top centre, above
 * the shade, drawn into the page's body (the bar is a container its fixed boxes cannot leave). It
 * is no layer of the dialog's kind: Escape and taps still reach the dialog, and a tap on it is
 * kept from the dialog, which would take it for a tap beside it. */
function OverShade({ toast, store }: { toast: ToastItem; store: ToastStore }) {
  const texts = useKitTexts();
  if (typeof document === 'undefined') return null;
  return createPortal(
    <div
      data-radix-aria-hidden-exclude=""
      className="pointer-events-none fixed left-1/2 top-0 layer-toast flex max-w-full -translate-x-1/2 justify-center p-page"
    >
      <div
        data-slot="toast"
        data-position="top-center"
        data-state="open"
        data-tone={toast.tone}
        role={toast.tone === 'danger' ? 'alert' : 'status'}
        aria-live={toast.tone === 'danger' ? 'assertive' : 'polite'}
        onPointerDown={(e) => e.stopPropagation()}
        className="pointer-events-auto flex w-toast max-w-[calc(100vw-2*var(--padding-page))] items-start gap-inline-sm rounded-surface border border-line bg-surface-overlay p-card text-fg shadow-floating"
      >
        <ToneIcon tone={toast.tone} />
        <div className="flex min-w-0 flex-1 flex-col gap-stack-xs">
          <div className="text-label font-semibold">{toast.title}</div>
          {toast.description && <div className="text-body-sm text-fg-muted">{toast.description}</div>}
        </div>
        {toast.action && (
          <button type="button" onClick={toast.action.onClick} className="h-control-sm shrink-0 rounded-control px-control-x-sm text-control-sm font-semibold text-fg-accent hover:bg-hover">
            {toast.action.label}
          </button>
        )}
        <button type="button" aria-label={texts.close} onClick={() => store.close(toast.id)} className="flex size-hit shrink-0 items-center justify-center rounded-control text-fg-muted hover:bg-hover">
          <CloseIcon />
        </button>
      </div>
    </div>,
    document.body,
  );
}

export function Toaster({ position = 'bottom-right', max = 5, store = toasts }: { position?: Position; max?: number; store?: ToastStore }) {
  const texts = useKitTexts();
  const items = useSyncExternalStore(store.subscribe, store.list, store.list);
  const header = position === 'header';
  // Under a modal shade the bar is dimmed: its newest toast shows above the shade until the
  // shade goes.
  const shaded = useSyncExternalStore(store.subscribe, store.shaded, store.shaded);
  const overShade = header && shaded;
  const shown = overShade ? [] : items.slice(-max);
  const newestOpen = items.filter((t) => t.open).at(-1);
  // The header toast whose whole text is shown below it (a tap on the toast toggles it).
  const [whole, setWhole] = useState<number | null>(null);
  const wholeOf = whole !== null && shown.some((t) => t.id === whole && t.open) ? whole : null;
  // Before the first paint, so that a toast never shows in two places at once.
  useLayoutEffect(() => (header ? store.hostHeader() : undefined), [header, store]);
  // A toast read in whole stays until it is tapped again or closed; one that left lets go.
  useLayoutEffect(() => {
    if (wholeOf === null) return;
    store.hold(wholeOf, true);
    return () => store.hold(wholeOf, false);
  }, [wholeOf, store]);
  const toggleWhole = (id: number) => (e: MouseEvent) => {
    if ((e.target as Element).closest('button')) return;
    setWhole(wholeOf === id ? null : id);
  };
  return (
    <ToastPrimitive.Provider swipeDirection={position === 'bottom-right' ? 'right' : 'up'} duration={Infinity} label={texts.notification}>
      {shown.map((t) => (
        <ToastPrimitive.Root
          key={t.id}
          data-slot="toast"
          data-position={position}
          data-tone={t.tone}
          data-whole={header && wholeOf === t.id ? '' : undefined}
          open={t.open}
          type={t.tone === 'danger' ? 'foreground' : 'background'}
          onOpenChange={(open) => !open && store.close(t.id)}
          onClick={header ? toggleWhole(t.id) : undefined}
          className={cn(
            // Tappable over a modal shade too (the shade leaves the rest of the page untouchable).
            'pointer-events-auto flex items-start gap-inline-sm rounded-surface border border-line bg-surface-overlay text-fg',
            header
              ? 'relative min-w-0 max-w-toast items-center py-stack-xs pl-control-x-sm pr-stack-xs'
              : 'w-toast max-w-[calc(100vw-2*var(--padding-page))] p-card shadow-floating',
          )}
        >
          <ToneIcon tone={t.tone} />
          {header ? (
            // Title · description as one run of text, two lines at most within the bar's height;
            // a tap shows the whole of it.
            <div className="line-clamp-2 min-w-0 flex-1 text-body-sm leading-tight">
              <ToastPrimitive.Title className="inline font-semibold">{t.title}</ToastPrimitive.Title>
              {t.description && (
                <ToastPrimitive.Description className="inline text-fg-muted">
                  <span aria-hidden="true"> · </span>
                  {t.description}
                </ToastPrimitive.Description>
              )}
            </div>
          ) : (
            <div className="flex min-w-0 flex-1 flex-col gap-stack-xs">
              <ToastPrimitive.Title className="text-label font-semibold">{t.title}</ToastPrimitive.Title>
              {t.description && <ToastPrimitive.Description className="text-body-sm text-fg-muted">{t.description}</ToastPrimitive.Description>}
            </div>
          )}
          {t.action && (
            <ToastPrimitive.Action altText={String(t.action.label)} asChild>
              <button type="button" onClick={t.action.onClick} className="h-control-sm shrink-0 rounded-control px-control-x-sm text-control-sm font-semibold text-fg-accent hover:bg-hover">
                {t.action.label}
              </button>
            </ToastPrimitive.Action>
          )}
          <ToastPrimitive.Close aria-label={texts.close} className="flex size-hit shrink-0 items-center justify-center rounded-control text-fg-muted hover:bg-hover">
            <CloseIcon />
          </ToastPrimitive.Close>
          {header && wholeOf === t.id && (
            // The same text as the toast's (which screen readers already read), unclipped, hanging
            // below the bar until the next tap.
            <div
              data-slot="toast-whole"
              aria-hidden="true"
              className="absolute right-0 top-full layer-toast mt-stack-xs flex w-toast max-w-[calc(100vw-2*var(--padding-page))] flex-col gap-stack-xs rounded-surface border border-line bg-surface-overlay p-card text-fg shadow-floating"
            >
              <span className="text-label font-semibold">{t.title}</span>
              {t.description && <span className="text-body-sm text-fg-muted">{t.description}</span>}
            </div>
          )}
        </ToastPrimitive.Root>
      ))}
      <ToastPrimitive.Viewport className={cn('m-0 flex list-none outline-none', viewportClass[position])} />
      {overShade && newestOpen && <OverShade key={newestOpen.id} toast={newestOpen} store={store} />}
    </ToastPrimitive.Provider>
  );
}
