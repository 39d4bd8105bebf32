// Notifications: showToast adds one to a page-wide list (the newest five kept); a Toaster shows
// them. After its duration a toast closes, and 1000 ms later it is removed. A header toaster (in a
// top bar) tells the store it is there, so that the page's floating toaster can step back.
import * as ToastPrimitive from '@radix-ui/react-toast';
import { useLayoutEffect, useSyncExternalStore, type ReactNode } from 'react';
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
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const l of [...listeners]) l();
  };
  const close = (id: number) => {
    if (!items.some((t) => t.id === id && t.open)) return;
    items = items.map((t) => (t.id === id ? { ...t, open: false } : t));
    emit();
    timers.set(() => {
      items = items.filter((t) => t.id !== id);
      emit();
    }, REMOVE_AFTER_CLOSE_MS);
  };
  return {
    show(input: ToastInput): number {
      const id = next++;
      const duration = input.duration ?? 5000;
      items = [...items, { id, tone: input.tone ?? 'info', title: input.title, description: input.description, action: input.action, duration, open: true }].slice(-KEEP);
      emit();
      if (Number.isFinite(duration)) timers.set(() => close(id), duration);
      return id;
    },
    close,
    list: () => items,
    /** Whether a header toaster shows the toasts now. */
    inHeader: () => headers > 0,
    /** Marks a header toaster mounted until the answered release is called. */
    hostHeader(): () => void {
      headers += 1;
      emit();
      let released = false;
      return () => {
        if (released) return;
        released = true;
        headers -= 1;
        emit();
      };
    },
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

export function Toaster({ position = 'bottom-right', max = 5, store = toasts }: { position?: Position; max?: number; store?: ToastStore }) {
  const texts = useKitTexts();
  const items = useSyncExternalStore(store.subscribe, store.list, store.list);
  const shown = items.slice(-max);
  const header = position === 'header';
  // Before the first paint, so that a toast never shows in two places at once.
  useLayoutEffect(() => (header ? store.hostHeader() : undefined), [header, store]);
  return (
    <ToastPrimitive.Provider swipeDirection={position === 'bottom-right' ? 'right' : 'up'} duration={Infinity} label={texts.notification}>
      {shown.map((t) => (
        <ToastPrimitive.Root
          key={t.id}
          data-slot="toast"
          data-position={position}
          data-tone={t.tone}
          open={t.open}
          type={t.tone === 'danger' ? 'foreground' : 'background'}
          onOpenChange={(open) => !open && store.close(t.id)}
          className={cn(
            'flex items-start gap-inline-sm rounded-surface border border-line bg-surface-overlay text-fg',
            header ? 'min-w-0 max-w-toast items-center py-stack-xs pl-control-x-sm pr-stack-xs' : 'w-toast p-card shadow-floating',
          )}
        >
          <ToneIcon tone={t.tone} />
          {header ? (
            // One line of title · description, two at most within the bar's height.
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
        </ToastPrimitive.Root>
      ))}
      <ToastPrimitive.Viewport className={cn('m-0 flex list-none outline-none', viewportClass[position])} />
    </ToastPrimitive.Provider>
  );
}
