// Notifications: showToast adds one to a page-wide list (the newest five kept); a Toaster shows
// them. After its duration a toast closes, and 1000 ms later it is removed.
import * as ToastPrimitive from '@radix-ui/react-toast';
import { useSyncExternalStore, type ReactNode } from 'react';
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

const positionClass: Record<Position, string> = {
  'bottom-right': 'bottom-0 right-0 flex-col items-end',
  'top-center': 'top-0 left-1/2 -translate-x-1/2 flex-col items-center',
  header: 'top-0 left-1/2 -translate-x-1/2 flex-col items-center',
};

export function Toaster({ position = 'bottom-right', max = 5, store = toasts }: { position?: Position; max?: number; store?: ToastStore }) {
  const texts = useKitTexts();
  const items = useSyncExternalStore(store.subscribe, store.list, store.list);
  const shown = items.slice(-max);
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
          className="flex w-toast items-start gap-inline-sm rounded-surface border border-line bg-surface-overlay p-card text-fg shadow-floating"
        >
          <ToneIcon tone={t.tone} />
          <div className={cn('min-w-0 flex-1', position === 'header' ? 'flex flex-wrap gap-x-1' : 'flex flex-col gap-stack-xs')}>
            <ToastPrimitive.Title className="text-label font-semibold">{t.title}</ToastPrimitive.Title>
            {t.description && (
              <ToastPrimitive.Description className="text-body-sm text-fg-muted">
                {position === 'header' && <span aria-hidden="true"> · </span>}
                {t.description}
              </ToastPrimitive.Description>
            )}
          </div>
          {t.action && (
            <ToastPrimitive.Action altText={String(t.action.label)} asChild>
              <button type="button" onClick={t.action.onClick} className="h-control-sm rounded-control px-control-x-sm text-control-sm font-semibold text-fg-accent hover:bg-hover">
                {t.action.label}
              </button>
            </ToastPrimitive.Action>
          )}
          <ToastPrimitive.Close aria-label={texts.close} className="flex size-hit items-center justify-center rounded-control text-fg-muted hover:bg-hover">
            <CloseIcon />
          </ToastPrimitive.Close>
        </ToastPrimitive.Root>
      ))}
      <ToastPrimitive.Viewport className={cn('fixed layer-toast m-0 flex max-h-dvh list-none gap-toast-gap p-page outline-none', positionClass[position])} />
    </ToastPrimitive.Provider>
  );
}
