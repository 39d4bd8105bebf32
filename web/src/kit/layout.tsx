// Views and layouts: choice cards, state view, page, full-screen and auth layouts, connection
// indicator.
import * as RadioPrimitive from '@radix-ui/react-radio-group';
import type { ReactNode } from 'react';
import { useTexts } from '../i18n/texts';
import { cn } from '../lib/cn';
import { Button } from './button';
import { Card, EmptyState, Skeleton, ToneIcon } from './controls';
import { useKitTexts } from './kit-texts';
import { Spinner } from './spinner';

export interface ChoiceOption {
  value: string;
  title: ReactNode;
  description?: ReactNode;
  meta?: ReactNode;
  badge?: ReactNode;
  recommended?: boolean;
  disabled?: boolean;
  disabledReason?: ReactNode;
}

/** Cards acting as one radio group. */
export function ChoiceCards({
  label,
  options,
  value,
  onValueChange,
  columns = 2,
  className,
}: {
  label: string;
  options: ChoiceOption[];
  value?: string;
  onValueChange?: (value: string) => void;
  columns?: 2 | 3;
  className?: string;
}) {
  const texts = useKitTexts();
  return (
    <RadioPrimitive.Root
      data-slot="choice-cards"
      aria-label={label}
      value={value}
      onValueChange={onValueChange}
      className={cn('flex flex-col gap-stack-sm sm:flex-row sm:flex-wrap', className)}
    >
      {options.map((o) => (
        <RadioPrimitive.Item
          key={o.value}
          value={o.value}
          disabled={o.disabled}
          data-slot="choice-card"
          className={cn(
            'block min-h-hit min-w-0 shrink-0 grow-0 rounded-surface border border-line bg-surface p-0 text-left hover:bg-hover-subtle focus-visible:focus-ring data-[state=checked]:selected-ring data-[state=checked]:border-indicator data-[state=checked]:bg-selected data-disabled:disabled-look',
            columns === 3 ? 'sm:basis-[calc((100%-2*var(--gap-stack-sm))/3)]' : 'sm:basis-[calc((100%-var(--gap-stack-sm))/2)]',
          )}
        >
          {/* The column and its padding live inside the button: the web view sizes a button
              without its bottom padding under wrapped text, and centres its content. */}
          <span className="flex h-full flex-col items-start gap-stack-xs p-card">
            <span className="flex w-full items-center justify-between gap-inline-sm">
              <span className="text-label font-semibold text-fg">{o.title}</span>
              {(o.badge || o.recommended) && (
                <span className="rounded-pill bg-accent-soft px-badge-x text-caption font-semibold text-fg-accent">{o.badge ?? texts.recommended}</span>
              )}
            </span>
            {o.disabled && o.disabledReason ? (
              <span className="text-body-sm text-fg-muted">{o.disabledReason}</span>
            ) : (
              o.description && <span className="text-body-sm text-fg-muted">{o.description}</span>
            )}
            {o.meta && <span className="text-caption text-fg-subtle">{o.meta}</span>}
          </span>
        </RadioPrimitive.Item>
      ))}
    </RadioPrimitive.Root>
  );
}

export type ViewStatus = 'ready' | 'loading' | 'empty' | 'error';

export interface StateViewProps {
  status: ViewStatus;
  empty?: { icon?: ReactNode; title?: ReactNode; description?: ReactNode; action?: ReactNode };
  error?: { title?: ReactNode; message?: ReactNode; onRetry?: () => void };
  loading?: ReactNode;
  size?: 'page' | 'inline';
  children?: ReactNode;
}

export function StateView({ status, empty, error, loading, size = 'page', children }: StateViewProps) {
  const texts = useKitTexts();
  if (status === 'ready') return <>{children}</>;
  if (status === 'loading') {
    if (loading) return <>{loading}</>;
    return size === 'page' ? (
      <div data-slot="state-view" data-status="loading" aria-busy="true" className="grid gap-stack-md">
        {[0, 1, 2].map((i) => (
          <Card key={i}>
            <Skeleton />
          </Card>
        ))}
      </div>
    ) : (
      <div data-slot="state-view" data-status="loading" className="flex justify-center p-card">
        <Spinner />
      </div>
    );
  }
  if (status === 'empty') {
    return (
      <div data-slot="state-view" data-status="empty" className={cn(size === 'page' && 'rounded-surface border border-dashed border-line')}>
        <EmptyState icon={empty?.icon} title={empty?.title ?? texts.page.empty} description={empty?.description} action={empty?.action} />
      </div>
    );
  }
  return (
    <div data-slot="state-view" data-status="error">
      <EmptyState
        tone="danger"
        title={error?.title ?? texts.page.loadFailed}
        description={error?.message}
        action={error?.onRetry && <Button variant="secondary" onClick={error.onRetry}>{texts.page.retry}</Button>}
      />
    </div>
  );
}

/** A page header and a state-view body. */
export function Page({
  title,
  description,
  eyebrow,
  meta,
  actions,
  toolbar,
  status = 'ready',
  empty,
  error,
  loading,
  width = 'content',
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  eyebrow?: ReactNode;
  meta?: ReactNode;
  actions?: ReactNode;
  toolbar?: ReactNode;
  width?: 'content' | 'narrow';
} & Omit<StateViewProps, 'size'>) {
  return (
    <section data-slot="page" className={cn('mx-auto flex w-full flex-col gap-stack-lg p-page', width === 'narrow' ? 'max-w-narrow' : 'max-w-content')}>
      <header className="flex flex-wrap items-end justify-between gap-stack-md">
        <div className="flex min-w-0 flex-col gap-stack-xs">
          {eyebrow && <p className="text-caption font-semibold uppercase text-fg-subtle">{eyebrow}</p>}
          <h1 className="text-heading font-bold text-fg short:text-title">{title}</h1>
          {description && <p className="text-body text-fg-muted">{description}</p>}
          {meta && <div className="text-caption text-fg-subtle">{meta}</div>}
        </div>
        {actions && <div className="flex flex-wrap gap-inline-sm">{actions}</div>}
      </header>
      {toolbar && (
        <div data-slot="page-toolbar" className="flex flex-wrap items-center gap-inline-sm">
          {toolbar}
        </div>
      )}
      <StateView status={status} empty={empty} error={error} loading={loading}>
        {children}
      </StateView>
    </section>
  );
}

export function FullscreenLayout({ title, actions, footer, children }: { title: ReactNode; actions?: ReactNode; footer?: ReactNode; children: ReactNode }) {
  return (
    <div data-slot="fullscreen-layout" className="flex h-full flex-col bg-bg">
      <header className="flex h-topbar shrink-0 items-center justify-between gap-inline-md border-b border-line bg-surface px-page">
        <h1 className="truncate text-title font-semibold">{title}</h1>
        {actions && <div className="flex gap-inline-sm">{actions}</div>}
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto">{children}</main>
      {footer && <footer className="shrink-0 border-t border-line bg-surface p-card pb-safe">{footer}</footer>}
    </div>
  );
}

export function AuthLayout({ brand, title, description, footer, children }: { brand?: ReactNode; title: ReactNode; description?: ReactNode; footer?: ReactNode; children: ReactNode }) {
  return (
    <div data-slot="auth-layout" className="flex min-h-full flex-col items-center justify-center gap-stack-lg bg-bg p-page-safe">
      {brand}
      <div className="flex w-full max-w-auth flex-col gap-stack-md rounded-overlay border border-line bg-surface p-dialog shadow-floating">
        <div className="flex flex-col gap-stack-xs">
          <h1 className="text-title font-semibold">{title}</h1>
          {description && <p className="text-body text-fg-muted">{description}</p>}
        </div>
        {children}
      </div>
      {footer && <div className="text-caption text-fg-muted">{footer}</div>}
    </div>
  );
}

export type ConnectionState = 'online' | 'connecting' | 'syncing' | 'offline';

const connectionLook: Record<ConnectionState, { tone: 'success' | 'neutral' | 'info' | 'warning'; cls: string }> = {
  online: { tone: 'success', cls: 'bg-success-soft text-fg-success' },
  connecting: { tone: 'neutral', cls: 'bg-neutral-soft text-fg-neutral' },
  syncing: { tone: 'info', cls: 'bg-info-soft text-fg-info' },
  offline: { tone: 'warning', cls: 'bg-warning-soft text-fg-warning' },
};

/** A pill in the state's colour with its icon and label, and a pulsing dot unless offline. Its label
 * stays on one line: a pill too narrow for it is laid out by its host in a shorter form, never
 * wrapped out of its rounded box. */
export function ConnectionIndicator({ state, labels, className }: { state: ConnectionState; labels?: Partial<Record<ConnectionState, string>>; className?: string }) {
  const texts = useKitTexts();
  const look = connectionLook[state];
  return (
    <span
      data-slot="connection-indicator"
      data-state={state}
      role="status"
      aria-live="polite"
      className={cn('inline-flex h-badge shrink-0 items-center gap-inline-xs whitespace-nowrap rounded-pill px-badge-x text-caption font-semibold', look.cls, className)}
    >
      {state !== 'offline' && <span className="size-2 animate-pulse rounded-pill bg-current" aria-hidden="true" />}
      <ToneIcon tone={look.tone} className="size-icon-sm" />
      {labels?.[state] ?? texts.connection[state]}
    </span>
  );
}

/** The brand: the logo drawing and the word "Касса", with the tagline below when asked. */
export function BrandMark({ compact = false, tagline = false }: { compact?: boolean; tagline?: boolean }) {
  const t = useTexts();
  const mark = (
    <svg data-slot="logo-mark" viewBox="0 0 32 32" className="size-avatar-md shrink-0" aria-hidden={compact ? undefined : true} role={compact ? 'img' : undefined}>
      {compact && <title>Касса</title>}
      <rect width="32" height="32" rx="8" fill="var(--accent)" />
      <path d="M9 10h14v3H9zM9 15.5h9v3H9zM9 21h14v3H9z" fill="var(--fg-on-accent)" />
    </svg>
  );
  if (compact) return <span data-slot="logo">{mark}</span>;
  return (
    <span data-slot="logo" className="inline-flex items-center gap-inline-sm">
      {mark}
      <span className="flex flex-col">
        <span className="text-title font-bold text-fg">Касса</span>
        {tagline && <span className="text-caption text-fg-muted">{t.app.tagline}</span>}
      </span>
    </span>
  );
}

/** Flags of the language switch. */
export function Flag({ country, className }: { country: 'ru' | 'kz'; className?: string }) {
  return (
    <svg data-slot="flag" viewBox="0 0 24 16" className={cn('h-4 w-6 shrink-0 overflow-hidden rounded-flag', className)} aria-hidden="true">
      {country === 'ru' ? (
        <>
          <rect width="24" height="16" fill="#fff" />
          <rect y="5.33" width="24" height="5.34" fill="#0039a6" />
          <rect y="10.67" width="24" height="5.33" fill="#d52b1e" />
        </>
      ) : (
        <>
          <rect width="24" height="16" fill="#00afca" />
          <circle cx="12" cy="7" r="3" fill="#fec50c" />
          <path d="M7 12c2 1.2 8 1.2 10 0" stroke="#fec50c" strokeWidth="1" fill="none" />
        </>
      )}
    </svg>
  );
}
