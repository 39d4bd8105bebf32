import * as TabsPrimitive from '@radix-ui/react-tabs';
import { useCallback, useLayoutEffect, useRef, useState, type ComponentProps, type Ref } from 'react';
import { cn } from '../lib/cn';

type Variant = 'underline' | 'segmented';

export function Tabs({ className, ...props }: ComponentProps<typeof TabsPrimitive.Root>) {
  return <TabsPrimitive.Root data-slot="tabs" className={cn('flex flex-col gap-stack-md', className)} {...props} />;
}

/** Where a row that scrolls sideways should stand so that its chosen tab is whole in view, with
 * `margin` px beside it where the row goes on (the fade's room): null when it already is. */
export function scrollToShow(row: { scrollLeft: number; clientWidth: number; scrollWidth: number }, tab: { left: number; width: number }, margin: number): number | null {
  const max = Math.max(0, row.scrollWidth - row.clientWidth);
  const room = Math.max(0, Math.min(margin, (row.clientWidth - tab.width) / 2));
  const start = tab.left - (tab.left > 0 ? room : 0);
  const end = tab.left + tab.width + (tab.left + tab.width < row.scrollWidth ? room : 0);
  let next = row.scrollLeft;
  if (start < next) next = start;
  else if (end > next + row.clientWidth) next = end - row.clientWidth;
  next = Math.min(max, Math.max(0, next));
  return Math.abs(next - row.scrollLeft) < 1 ? null : next;
}

const FADE_PX = 32;

/** A list of tabs. With `scrollable` it stays one line that scrolls sideways under a finger: its
 * edges fade where more tabs lie beyond them, and the chosen tab is scrolled whole into view. */
export function TabsList({
  variant = 'underline',
  scrollable = false,
  className,
  style,
  ref,
  ...props
}: ComponentProps<typeof TabsPrimitive.List> & { variant?: Variant; scrollable?: boolean }) {
  const own = useRef<HTMLDivElement | null>(null);
  const [more, setMore] = useState({ before: false, after: false });
  const setRef = useCallback(
    (el: HTMLDivElement | null) => {
      own.current = el;
      if (typeof ref === 'function') ref(el);
      else if (ref) (ref as { current: HTMLDivElement | null }).current = el;
    },
    [ref],
  );
  useLayoutEffect(() => {
    const row = own.current;
    if (!scrollable || !row) return;
    const edges = () => {
      const before = row.scrollLeft > 1;
      const after = row.scrollLeft + row.clientWidth < row.scrollWidth - 1;
      setMore((m) => (m.before === before && m.after === after ? m : { before, after }));
    };
    let shown: Element | null = null;
    const showChosen = () => {
      const tab = row.querySelector<HTMLElement>('[role=tab][data-state=active]');
      if (!tab || tab === shown) return;
      shown = tab;
      const next = scrollToShow(row, { left: tab.offsetLeft, width: tab.offsetWidth }, FADE_PX);
      if (next !== null) row.scrollLeft = next;
      edges();
    };
    showChosen();
    edges();
    row.addEventListener('scroll', edges, { passive: true });
    const changes = new MutationObserver(showChosen);
    changes.observe(row, { subtree: true, attributes: true, attributeFilter: ['data-state'], childList: true });
    let resized: ResizeObserver | undefined;
    if (typeof ResizeObserver !== 'undefined') {
      resized = new ResizeObserver(() => {
        shown = null;
        showChosen();
        edges();
      });
      resized.observe(row);
    }
    return () => {
      row.removeEventListener('scroll', edges);
      changes.disconnect();
      resized?.disconnect();
    };
  }, [scrollable]);
  const fade = `linear-gradient(to right, ${more.before ? 'transparent' : '#000'}, #000 ${FADE_PX}px, #000 calc(100% - ${FADE_PX}px), ${more.after ? 'transparent' : '#000'})`;
  return (
    <TabsPrimitive.List
      ref={setRef as Ref<HTMLDivElement>}
      data-slot="tabs-list"
      data-variant={variant}
      data-more-before={scrollable && more.before ? '' : undefined}
      data-more-after={scrollable && more.after ? '' : undefined}
      style={scrollable && (more.before || more.after) ? { ...style, maskImage: fade, WebkitMaskImage: fade } : style}
      className={cn(
        'group/tabs flex gap-inline-xs',
        variant === 'underline' ? 'border-b border-line' : 'w-fit rounded-control bg-surface-sunken p-1',
        // One line that scrolls sideways, without a scroll bar over the tabs.
        scrollable && 'relative overflow-x-auto overflow-y-hidden [scrollbar-width:none] *:shrink-0 *:whitespace-nowrap [&::-webkit-scrollbar]:hidden',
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
