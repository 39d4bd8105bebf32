import * as TooltipPrimitive from '@radix-ui/react-tooltip';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { useOverlayContainer } from './overlay';

// The kind of the page's latest pointer. A finger has no hover: after a touch a tooltip does not
// open (not even from the focus a tap gives its trigger) until a mouse or pen moves again.
let lastPointer: string = 'mouse';
if (typeof document !== 'undefined') {
  const note = (e: PointerEvent) => {
    lastPointer = e.pointerType || 'mouse';
  };
  document.addEventListener('pointerdown', note, { capture: true, passive: true });
  document.addEventListener('pointermove', note, { capture: true, passive: true });
}

/** Shown after the delay (300 ms), 6 px from its trigger. It closes on any tap anywhere (its
 * trigger's included, whatever the trigger does with the tap), when its trigger leaves the screen
 * (unmounted, hidden or scrolled away), and never opens after a touch. */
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
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    document.addEventListener('pointerdown', close, { capture: true, passive: true });
    // A trigger that leaves the screen takes its tooltip with it.
    const el = trigger.current;
    let observer: IntersectionObserver | undefined;
    if (el && typeof IntersectionObserver !== 'undefined') {
      observer = new IntersectionObserver((entries) => {
        if (entries.some((e) => !e.isIntersecting)) close();
      });
      observer.observe(el);
    }
    return () => {
      document.removeEventListener('pointerdown', close, { capture: true });
      observer?.disconnect();
    };
  }, [open]);

  return (
    <TooltipPrimitive.Provider delayDuration={delay}>
      <TooltipPrimitive.Root open={open} onOpenChange={(next) => setOpen(next && lastPointer !== 'touch' && !!trigger.current?.isConnected)}>
        <TooltipPrimitive.Trigger ref={trigger as never} asChild>
          {children}
        </TooltipPrimitive.Trigger>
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
