import * as TabsPrimitive from '@radix-ui/react-tabs';
import type { ComponentProps } from 'react';
import { cn } from '../lib/cn';

type Variant = 'underline' | 'segmented';

export function Tabs({ className, ...props }: ComponentProps<typeof TabsPrimitive.Root>) {
  return <TabsPrimitive.Root data-slot="tabs" className={cn('flex flex-col gap-stack-md', className)} {...props} />;
}

export function TabsList({ variant = 'underline', className, ...props }: ComponentProps<typeof TabsPrimitive.List> & { variant?: Variant }) {
  return (
    <TabsPrimitive.List
      data-slot="tabs-list"
      data-variant={variant}
      className={cn(
        'group/tabs flex gap-inline-xs',
        variant === 'underline' ? 'border-b border-line' : 'w-fit rounded-control bg-surface-sunken p-1',
        className,
      )}
      {...props}
    />
  );
}

/** A tab; a count other than 0 shows as a pill, read out as ", " and the count label. */
export function TabsTrigger({
  count,
  countLabel,
  className,
  children,
  ...props
}: ComponentProps<typeof TabsPrimitive.Trigger> & { count?: number; countLabel?: string }) {
  return (
    <TabsPrimitive.Trigger
      data-slot="tabs-trigger"
      className={cn(
        'inline-flex h-control-md items-center gap-inline-xs px-control-x-md text-control font-medium text-fg-muted hover:text-fg focus-visible:focus-ring-inset disabled:disabled-look',
        'group-data-[variant=underline]/tabs:-mb-px group-data-[variant=underline]/tabs:border-b-strong group-data-[variant=underline]/tabs:border-transparent group-data-[variant=underline]/tabs:data-[state=active]:border-b-indicator group-data-[variant=underline]/tabs:data-[state=active]:text-fg',
        'group-data-[variant=segmented]/tabs:rounded-small group-data-[variant=segmented]/tabs:data-[state=active]:bg-surface group-data-[variant=segmented]/tabs:data-[state=active]:text-fg group-data-[variant=segmented]/tabs:data-[state=active]:shadow-raised',
        className,
      )}
      {...props}
    >
      {children}
      {count !== undefined && count !== 0 && (
        <span data-slot="tabs-count" className="inline-flex min-w-[1.5em] items-center justify-center rounded-pill bg-accent-soft px-1.5 text-caption font-semibold text-fg-accent">
          <span className="sr-only">, </span>
          {count}
          {countLabel && <span className="sr-only"> {countLabel}</span>}
        </span>
      )}
    </TabsPrimitive.Trigger>
  );
}

export function TabsContent({ className, ...props }: ComponentProps<typeof TabsPrimitive.Content>) {
  return <TabsPrimitive.Content data-slot="tabs-content" className={cn('outline-none', className)} {...props} />;
}
