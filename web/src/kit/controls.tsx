// Form controls and small pieces of the kit: text fields, label and field, checkbox, radio
// group, switch, select, badge, separator, skeleton, card, alert and empty state.
import * as CheckboxPrimitive from '@radix-ui/react-checkbox';
import * as RadioPrimitive from '@radix-ui/react-radio-group';
import * as SelectPrimitive from '@radix-ui/react-select';
import * as SwitchPrimitive from '@radix-ui/react-switch';
import { cva } from 'class-variance-authority';
import { cloneElement, isValidElement, useId, type ComponentProps, type ReactElement, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { useOverlayContainer } from './overlay';

export type Tone = 'neutral' | 'accent' | 'success' | 'warning' | 'danger' | 'info';
type Size = 'sm' | 'md' | 'lg';

const fieldSize: Record<Size, string> = {
  sm: 'h-control-sm px-control-x-sm text-control-sm',
  md: 'h-control-md px-control-x-md text-control',
  lg: 'h-control-lg px-control-x-lg text-control-lg',
};
const fieldLook =
  'w-full rounded-control border border-line bg-surface text-fg outline-none placeholder:text-fg-subtle focus-visible:focus-ring aria-invalid:border-danger disabled:disabled-look';
// Buttons count as read-only too: only text fields take the read-only look.
const textFieldLook = `${fieldLook} read-only:bg-surface-sunken`;

export function Input({ size = 'md', className, ...props }: Omit<ComponentProps<'input'>, 'size'> & { size?: Size }) {
  return <input data-slot="input" className={cn(textFieldLook, fieldSize[size], className)} {...props} />;
}

export function Textarea({ rows = 3, className, ...props }: ComponentProps<'textarea'>) {
  return (
    <textarea
      data-slot="textarea"
      rows={rows}
      className={cn(textFieldLook, 'h-auto px-control-x-md py-stack-sm text-control', className)}
      {...props}
    />
  );
}

export function Label({ required, className, children, ...props }: ComponentProps<'label'> & { required?: boolean }) {
  return (
    <label data-slot="label" className={cn('text-label font-medium text-fg', className)} {...props}>
      {children}
      {required && <span className="text-fg-danger"> *</span>}
    </label>
  );
}

/** Wraps one control: gives it an id, links hint and error to it, marks it invalid on an error
 * and announces the error. */
export function Field({
  label,
  hint,
  error,
  required,
  disabled,
  layout = 'stacked',
  children,
  className,
}: {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  required?: boolean;
  disabled?: boolean;
  layout?: 'stacked' | 'inline';
  children: ReactElement;
  className?: string;
}) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  const errorId = error ? `${id}-error` : undefined;
  // The control is disabled when the field or the control itself says so: a field without its
  // own `disabled` must not switch on a control that its screen disabled.
  const own = isValidElement(children) && (children.props as { disabled?: unknown }).disabled === true;
  const off = disabled === true || own;
  const control = isValidElement(children)
    ? cloneElement(children as ReactElement<Record<string, unknown>>, {
        id,
        disabled: off || undefined,
        'aria-invalid': error ? true : undefined,
        'aria-describedby': [hintId, errorId].filter(Boolean).join(' ') || undefined,
        'aria-required': required || undefined,
      })
    : children;
  return (
    <div
      data-slot="field"
      data-disabled={off || undefined}
      className={cn(layout === 'inline' ? 'flex items-center gap-inline-sm' : 'flex flex-col gap-stack-xs', className)}
    >
      {layout === 'inline' && control}
      <Label htmlFor={id} required={required}>
        {label}
      </Label>
      {layout === 'stacked' && control}
      {hint && (
        <p id={hintId} className="text-caption text-fg-muted">
          {hint}
        </p>
      )}
      {error && (
        <p id={errorId} role="alert" className="text-caption text-fg-danger">
          {error}
        </p>
      )}
    </div>
  );
}

export function Checkbox({ className, ...props }: ComponentProps<typeof CheckboxPrimitive.Root>) {
  return (
    <CheckboxPrimitive.Root
      data-slot="checkbox"
      className={cn(
        'inline-flex size-check shrink-0 items-center justify-center rounded-small border border-line-strong bg-surface text-fg-on-accent focus-visible:focus-ring data-[state=checked]:border-accent data-[state=checked]:bg-accent data-[state=indeterminate]:border-accent data-[state=indeterminate]:bg-accent disabled:disabled-look hit-area',
        className,
      )}
      {...props}
    >
      <CheckboxPrimitive.Indicator className="flex">
        {props.checked === 'indeterminate' ? (
          <svg viewBox="0 0 16 16" className="size-icon-sm" aria-hidden="true"><path d="M3 8h10" stroke="currentColor" strokeWidth="2" /></svg>
        ) : (
          <svg viewBox="0 0 16 16" className="size-icon-sm" fill="none" aria-hidden="true"><path d="M3 8.5l3 3 7-7" stroke="currentColor" strokeWidth="2" /></svg>
        )}
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
}

export function RadioGroup({ className, ...props }: ComponentProps<typeof RadioPrimitive.Root>) {
  return <RadioPrimitive.Root data-slot="radio-group" className={cn('flex flex-col gap-stack-sm', className)} {...props} />;
}

export function Radio({ className, ...props }: ComponentProps<typeof RadioPrimitive.Item>) {
  return (
    <RadioPrimitive.Item
      data-slot="radio"
      className={cn(
        'inline-flex size-check shrink-0 items-center justify-center rounded-pill border border-line-strong bg-surface focus-visible:focus-ring data-[state=checked]:border-accent disabled:disabled-look hit-area',
        className,
      )}
      {...props}
    >
      <RadioPrimitive.Indicator className="size-radio-dot rounded-pill bg-accent" />
    </RadioPrimitive.Item>
  );
}

export function Switch({ className, ...props }: ComponentProps<typeof SwitchPrimitive.Root>) {
  return (
    <SwitchPrimitive.Root
      data-slot="switch"
      className={cn(
        'inline-flex h-switch-h w-switch-w shrink-0 items-center rounded-pill bg-pressed p-0.5 transition-colors motion-fast focus-visible:focus-ring data-[state=checked]:bg-accent disabled:disabled-look hit-area',
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb className="size-switch-thumb rounded-pill bg-surface shadow-raised transition-transform motion-fast data-[state=checked]:translate-x-[calc(var(--switch-thumb-travel)-0.25rem)]" />
    </SwitchPrimitive.Root>
  );
}

export interface SelectItemData {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

type TriggerAttributes = Pick<ComponentProps<'button'>, 'id' | 'aria-invalid' | 'aria-describedby' | 'aria-required' | 'aria-label'>;

/** A drop-down list below its trigger (6 px away, 8 px from the screen edge), as wide as the
 * trigger; the chosen item is bold with a check mark. Inside a Field the trigger takes the
 * field's id, error and hint. */
export function Select({
  items,
  size = 'md',
  placeholder,
  className,
  id,
  'aria-invalid': invalid,
  'aria-describedby': describedBy,
  'aria-required': required,
  'aria-label': label,
  shown,
  ...props
}: ComponentProps<typeof SelectPrimitive.Root> &
  TriggerAttributes & {
    items: SelectItemData[];
    size?: Size;
    placeholder?: string;
    className?: string;
    /** What the closed select shows in place of the chosen item's text. */
    shown?: ReactNode;
  }) {
  const container = useOverlayContainer();
  return (
    <SelectPrimitive.Root {...props}>
      <SelectPrimitive.Trigger
        data-slot="select-trigger"
        id={id}
        aria-invalid={invalid}
        aria-describedby={describedBy}
        aria-required={required}
        aria-label={label}
        className={cn(fieldLook, fieldSize[size], 'inline-flex min-w-0 items-center justify-between gap-control-gap data-placeholder:text-fg-subtle [&>span:first-child]:truncate', className)}
      >
        <SelectPrimitive.Value placeholder={placeholder}>{shown}</SelectPrimitive.Value>
        <SelectPrimitive.Icon>
          <svg viewBox="0 0 16 16" className="size-icon-sm" fill="none" aria-hidden="true"><path d="M4 6l4 4 4-4" stroke="currentColor" strokeWidth="1.5" /></svg>
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal container={container}>
        <SelectPrimitive.Content
          data-slot="select-content"
          position="popper"
          sideOffset={6}
          collisionPadding={8}
          className="layer-dropdown max-h-[var(--radix-select-content-available-height)] w-[var(--radix-select-trigger-width)] overflow-hidden rounded-overlay border border-line bg-surface-overlay text-fg shadow-floating"
        >
          <SelectPrimitive.Viewport className="p-stack-xs">
            {items.map((item) => (
              <SelectPrimitive.Item
                key={item.value}
                value={item.value}
                disabled={item.disabled}
                data-slot="select-item"
                className="relative flex min-h-hit cursor-pointer select-none items-center rounded-small pl-control-x-md pr-icon-start text-control outline-none data-highlighted:bg-hover data-[state=checked]:font-semibold data-disabled:disabled-look"
              >
                <SelectPrimitive.ItemText>{item.label}</SelectPrimitive.ItemText>
                <SelectPrimitive.ItemIndicator className="absolute right-control-x-sm">
                  <svg viewBox="0 0 16 16" className="size-icon-sm" fill="none" aria-hidden="true"><path d="M3 8.5l3 3 7-7" stroke="currentColor" strokeWidth="2" /></svg>
                </SelectPrimitive.ItemIndicator>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}

export const toneSoft: Record<Tone, string> = {
  neutral: 'bg-neutral-soft text-fg-neutral',
  accent: 'bg-accent-soft text-fg-accent',
  success: 'bg-success-soft text-fg-success',
  warning: 'bg-warning-soft text-fg-warning',
  danger: 'bg-danger-soft text-fg-danger',
  info: 'bg-info-soft text-fg-info',
};

export function Badge({ tone = 'neutral', className, ...props }: ComponentProps<'span'> & { tone?: Tone }) {
  return (
    <span
      data-slot="badge"
      data-tone={tone}
      className={cn('inline-flex h-badge shrink-0 items-center gap-inline-xs whitespace-nowrap rounded-pill px-badge-x text-caption font-semibold', toneSoft[tone], className)}
      {...props}
    />
  );
}

export function Separator({ orientation = 'horizontal', className }: { orientation?: 'horizontal' | 'vertical'; className?: string }) {
  return (
    <div
      data-slot="separator"
      role="separator"
      aria-orientation={orientation}
      className={cn('shrink-0 bg-line', orientation === 'horizontal' ? 'h-separator w-full' : 'h-full w-separator', className)}
    />
  );
}

export function Skeleton({ lines = 3, className }: { lines?: number; className?: string }) {
  return (
    <div data-slot="skeleton" aria-hidden="true" className={cn('flex flex-col gap-stack-sm', className)}>
      {Array.from({ length: lines }, (_, i) => (
        <div
          key={i}
          className={cn('h-skeleton-line animate-pulse rounded-small bg-skeleton', lines > 1 && i === lines - 1 ? 'w-2/3' : 'w-full')}
        />
      ))}
    </div>
  );
}

export function Card({ interactive, selected, className, ...props }: ComponentProps<'div'> & { interactive?: boolean; selected?: boolean }) {
  return (
    <div
      data-slot="card"
      data-selected={selected || undefined}
      className={cn(
        'rounded-surface border border-line bg-surface-raised p-card text-fg shadow-raised',
        interactive && 'cursor-pointer hover:bg-hover-subtle active:bg-pressed',
        selected && 'selected-ring border-indicator',
        className,
      )}
      {...props}
    />
  );
}

const alertTone = cva('flex gap-inline-md rounded-surface border p-card', {
  variants: {
    tone: {
      neutral: 'border-line bg-neutral-soft text-fg',
      accent: 'border-line bg-accent-soft text-fg',
      success: 'border-line-success bg-success-soft text-fg',
      warning: 'border-line-warning bg-warning-soft text-fg',
      danger: 'border-line-danger bg-danger-soft text-fg',
      info: 'border-line-info bg-info-soft text-fg',
    },
  },
});

const toneText: Record<Tone, string> = {
  neutral: 'text-fg-neutral',
  accent: 'text-fg-accent',
  success: 'text-fg-success',
  warning: 'text-fg-warning',
  danger: 'text-fg-danger',
  info: 'text-fg-info',
};

export function ToneIcon({ tone, className }: { tone: Tone; className?: string }) {
  const path =
    tone === 'success'
      ? 'M5 12.5l4.5 4.5L19 7.5'
      : tone === 'danger' || tone === 'warning'
        ? 'M12 7v6M12 16.5v.5'
        : 'M12 11v6M12 7.5v.5';
  return (
    <svg viewBox="0 0 24 24" fill="none" className={cn('size-icon-md shrink-0', toneText[tone], className)} aria-hidden="true">
      <circle cx="12" cy="12" r="9.5" stroke="currentColor" strokeWidth="1.8" />
      <path d={path} stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

/** A framed message with the tone's icon; danger and warning are announced at once. */
export function Alert({
  tone = 'info',
  title,
  actions,
  children,
  className,
}: {
  tone?: Tone;
  title?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  const urgent = tone === 'danger' || tone === 'warning';
  return (
    <div data-slot="alert" data-tone={tone} role={urgent ? 'alert' : 'status'} aria-live={urgent ? 'assertive' : 'polite'} className={cn(alertTone({ tone }), className)}>
      <ToneIcon tone={tone} className="mt-0.5" />
      <div className="flex min-w-0 flex-1 flex-col gap-stack-xs">
        {title && <p className="text-label font-semibold">{title}</p>}
        {children && <div className="text-body text-fg-muted">{children}</div>}
        {actions && <div className="mt-stack-xs flex flex-wrap gap-inline-sm">{actions}</div>}
      </div>
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  description,
  action,
  tone = 'neutral',
  className,
}: {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  tone?: 'neutral' | 'danger';
  className?: string;
}) {
  return (
    <div data-slot="empty-state" data-tone={tone} className={cn('flex flex-col items-center justify-center gap-stack-sm p-card text-center', className)}>
      <div className={cn('flex size-empty-icon items-center justify-center rounded-pill', tone === 'danger' ? 'bg-danger-soft text-fg-danger' : 'bg-neutral-soft text-fg-neutral')}>
        {icon ?? <ToneIcon tone={tone === 'danger' ? 'danger' : 'neutral'} className="size-icon-lg" />}
      </div>
      <p className="text-title-sm font-semibold text-fg">{title}</p>
      {description && <p className="max-w-narrow text-body text-fg-muted">{description}</p>}
      {action && <div className="mt-stack-xs">{action}</div>}
    </div>
  );
}
