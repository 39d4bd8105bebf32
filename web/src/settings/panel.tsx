// One titled panel of the settings screen: title, optional description, body, and a footer whose
// actions stand right-aligned under a rule. The panel is a labelled region, so a person (and a
// test) finds a section by its title.
import { useId, type ReactNode } from 'react';
import { cn } from '../lib/cn';

export function Panel({
  title,
  description,
  footer,
  children,
  className,
}: {
  title: ReactNode;
  description?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <section
      aria-labelledby={id}
      className={cn('flex min-w-0 scroll-mt-stack-lg flex-col gap-stack-md rounded-surface border border-line bg-surface-raised p-card shadow-raised', className)}
    >
      <header className="flex flex-col gap-stack-xs">
        <h2 id={id} className="text-title-sm font-semibold text-fg">
          {title}
        </h2>
        {description && <p className="text-body-sm text-fg-muted">{description}</p>}
      </header>
      {children}
      {footer && <footer className="flex flex-wrap justify-end gap-inline-sm border-t border-line pt-stack-md">{footer}</footer>}
    </section>
  );
}

/** A row of a panel: its title and hint on the left, its control on the right. */
export function SettingRow({ title, hint, control, className }: { title?: ReactNode; hint?: ReactNode; control: ReactNode; className?: string }) {
  return (
    <div className={cn('flex items-center justify-between gap-inline-md', className)}>
      <div className="flex min-w-0 flex-col gap-stack-xs">
        {title && <span className="text-label font-medium text-fg">{title}</span>}
        {hint && <span className="text-body-sm text-fg-muted">{hint}</span>}
      </div>
      <div className="shrink-0">{control}</div>
    </div>
  );
}

/** A two-column list of labels and values. */
export function FactList({ rows }: { rows: Array<{ label: ReactNode; value: ReactNode; tone?: 'danger' }> }) {
  return (
    <dl className="grid grid-cols-[minmax(0,auto)_minmax(0,1fr)] gap-x-inline-lg gap-y-stack-xs text-body-sm">
      {rows.map((r, i) => (
        <div key={i} className="contents">
          <dt className="text-fg-muted">{r.label}</dt>
          <dd className={cn('min-w-0 break-words text-fg', r.tone === 'danger' && 'text-fg-danger')}>{r.value}</dd>
        </div>
      ))}
    </dl>
  );
}
