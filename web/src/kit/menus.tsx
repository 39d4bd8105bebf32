// Sheets and drop-down menus.
import * as DialogPrimitive from '@radix-ui/react-dialog';
import * as MenuPrimitive from '@radix-ui/react-dropdown-menu';
import type { ComponentProps } from 'react';
import { cn } from '../lib/cn';
import { CloseIcon } from './icons';
import { ModalShade } from './dialog';
import { useKitTexts } from './kit-texts';
import { useOverlayContainer } from './overlay';

export const Sheet = DialogPrimitive.Root;
export const SheetTrigger = DialogPrimitive.Trigger;
export const SheetTitle = DialogPrimitive.Title;

const sideClass = {
  right: 'inset-y-0 right-0 h-full w-sheet max-w-[90vw] border-l',
  left: 'inset-y-0 left-0 h-full w-sheet max-w-[90vw] border-r',
  bottom: 'inset-x-0 bottom-0 max-h-sheet-max-h rounded-t-overlay border-t',
} as const;

/** A panel sliding in from a side, with a close button. */
export function SheetContent({ side = 'right', className, children, ...props }: ComponentProps<typeof DialogPrimitive.Content> & { side?: keyof typeof sideClass }) {
  const container = useOverlayContainer();
  const texts = useKitTexts();
  return (
    <DialogPrimitive.Portal container={container}>
      <ModalShade />
      <DialogPrimitive.Content
        data-slot="sheet-content"
        data-side={side}
        aria-describedby={undefined}
        className={cn('fixed layer-modal flex flex-col gap-stack-md overflow-y-auto border-line bg-surface-overlay p-dialog-safe text-fg shadow-modal', sideClass[side], className)}
        {...props}
      >
        {children}
        <DialogPrimitive.Close
          aria-label={texts.close}
          className="absolute right-stack-sm top-stack-sm inline-flex size-hit items-center justify-center rounded-control text-fg-muted hover:bg-hover focus-visible:focus-ring"
        >
          <CloseIcon className="size-icon-md" />
        </DialogPrimitive.Close>
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

export const DropdownMenu = MenuPrimitive.Root;
export const DropdownMenuTrigger = MenuPrimitive.Trigger;

/** A menu 6 px below its trigger. */
export function DropdownMenuContent({ align = 'start', className, ...props }: ComponentProps<typeof MenuPrimitive.Content>) {
  const container = useOverlayContainer();
  return (
    <MenuPrimitive.Portal container={container}>
      <MenuPrimitive.Content
        data-slot="dropdown-menu-content"
        align={align}
        sideOffset={6}
        collisionPadding={8}
        className={cn('layer-dropdown min-w-menu-min overflow-hidden rounded-overlay border border-line bg-surface-overlay p-stack-xs text-fg shadow-floating', className)}
        {...props}
      />
    </MenuPrimitive.Portal>
  );
}

export function DropdownMenuItem({ tone = 'default', className, ...props }: ComponentProps<typeof MenuPrimitive.Item> & { tone?: 'default' | 'danger' }) {
  return (
    <MenuPrimitive.Item
      data-slot="dropdown-menu-item"
      data-tone={tone}
      className={cn(
        'flex min-h-hit cursor-pointer select-none items-center gap-inline-sm rounded-small px-control-x-sm text-control outline-none data-highlighted:bg-hover data-disabled:disabled-look',
        tone === 'danger' && 'text-fg-danger',
        className,
      )}
      {...props}
    />
  );
}
