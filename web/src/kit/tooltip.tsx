import * as TooltipPrimitive from '@radix-ui/react-tooltip';
import type { ReactNode } from 'react';
import { cn } from '../lib/cn';
import { useOverlayContainer } from './overlay';

/** Shown after the delay (300 ms), 6 px from its trigger. */
export function Tooltip({
  content,
  side = 'top',
  delay = 300,
  children,
  className,
}: {
  content: ReactNode;
  side?: 'top' | 'right' | 'bottom' | 'left';
  delay?: number;
  children: ReactNode;
  className?: string;
}) {
  const container = useOverlayContainer();
  return (
    <TooltipPrimitive.Provider delayDuration={delay}>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal container={container}>
          <TooltipPrimitive.Content
            data-slot="tooltip-content"
            side={side}
            sideOffset={6}
            className={cn(
              'layer-tooltip max-w-tooltip rounded-small bg-surface-inverse px-control-x-sm py-stack-xs text-caption text-fg-inverse shadow-floating',
              className,
            )}
          >
            {content}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
