import { Slot } from '@radix-ui/react-slot';
import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentProps, ReactNode } from 'react';
import { cn } from '../lib/cn';
import { Spinner } from './spinner';
import { Tooltip } from './tooltip';

export const buttonVariants = cva(
  'relative inline-flex shrink-0 select-none items-center justify-center gap-control-gap whitespace-nowrap rounded-control font-semibold transition-colors motion-fast disabled:disabled-look aria-disabled:disabled-look focus-visible:focus-ring',
  {
    variants: {
      variant: {
        primary: 'bg-accent text-fg-on-accent hover:bg-accent-hover active:bg-accent-active',
        secondary: 'border border-line bg-surface text-fg hover:bg-hover active:bg-pressed',
        soft: 'bg-accent-soft text-fg-accent hover:bg-accent-soft-hover active:bg-pressed',
        ghost: 'text-fg hover:bg-hover active:bg-pressed',
        danger: 'bg-danger text-fg-on-danger hover:bg-danger-hover active:bg-danger-active',
        link: 'h-auto px-0 text-fg-accent underline-offset-4 hover:underline',
      },
      size: {
        sm: 'h-control-sm min-w-control-sm px-control-x-sm text-control-sm',
        md: 'h-control-md min-w-control-md px-control-x-md text-control',
        lg: 'h-control-lg min-w-control-lg px-control-x-lg text-control-lg',
      },
      block: { true: 'w-full', false: '' },
    },
    defaultVariants: { variant: 'primary', size: 'md', block: false },
  },
);

export type ButtonProps = ComponentProps<'button'> &
  VariantProps<typeof buttonVariants> & { asChild?: boolean; loading?: boolean };

/** A button; while loading it is disabled, shows a spinner over its hidden content and reports
 * itself busy. */
export function Button({ className, variant, size, block, asChild = false, loading = false, disabled, children, ...props }: ButtonProps) {
  const Comp = asChild ? Slot : 'button';
  return (
    <Comp
      data-slot="button"
      data-variant={variant ?? 'primary'}
      className={cn(buttonVariants({ variant, size, block }), className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      {...props}
    >
      {loading ? (
        <>
          <span className="invisible inline-flex items-center gap-control-gap">{children}</span>
          <Spinner className="absolute inset-0 m-auto size-fit" size="sm" />
        </>
      ) : (
        children
      )}
    </Comp>
  );
}

/** A button whose label is its accessible name and tooltip; the label text shows only in the
 * touch density. */
export function IconButton({
  icon,
  label,
  size = 'md',
  variant = 'ghost',
  className,
  ...props
}: Omit<ButtonProps, 'children'> & { icon: ReactNode; label: string }) {
  return (
    <Tooltip content={label}>
      <Button aria-label={label} size={size} variant={variant} className={cn('px-control-x-sm', className)} {...props}>
        {icon}
        <span className="hidden touch:inline" aria-hidden="true">
          {label}
        </span>
      </Button>
    </Tooltip>
  );
}
