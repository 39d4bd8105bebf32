import * as DialogPrimitive from '@radix-ui/react-dialog';
import { Children, createContext, isValidElement, useContext, useLayoutEffect, useRef, useState, type ComponentProps, type ReactNode } from 'react';
import { builtInKitTexts, type KitTexts } from '../i18n/kit-texts';
import { cn } from '../lib/cn';
import { CloseIcon } from './icons';
import { Button } from './button';
import { useKitTexts } from './kit-texts';
import { useOverlayContainer } from './overlay';
import { toasts } from './toast';

// True inside a dialog's body: a keypad there gives up key height before the body scrolls.
const DialogBodyContext = createContext(false);

/** Whether the caller sits inside a dialog's body. */
export const useInDialogBody = () => useContext(DialogBodyContext);

/** The dimmed layer under a modal dialog or sheet. While it is on the page the toasts leave the
 * top bar it dims and show above it. */
export function ModalShade({ className, ...props }: ComponentProps<typeof DialogPrimitive.Overlay>) {
  useLayoutEffect(() => toasts.hostShade(), []);
  return <DialogPrimitive.Overlay data-slot="dialog-overlay" className={cn('fixed inset-0 layer-modal bg-scrim', className)} {...props} />;
}

export function Dialog(props: ComponentProps<typeof DialogPrimitive.Root>) {
  return <DialogPrimitive.Root data-slot="dialog" {...props} />;
}

export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

/** A modal dialog over a dimmed page, with a close button unless hidden. It never grows past the
 * window: its `DialogHeader` and `DialogFooter` (direct children) stay in view and everything
 * between them is the body, which alone scrolls when the form is taller than the window. */
export function DialogContent({
  className,
  children,
  hideClose = false,
  wide = false,
  ...props
}: ComponentProps<typeof DialogPrimitive.Content> & { hideClose?: boolean; wide?: boolean }) {
  const container = useOverlayContainer();
  const texts = useKitTexts();
  const header: ReactNode[] = [];
  const body: ReactNode[] = [];
  const footer: ReactNode[] = [];
  for (const child of Children.toArray(children)) {
    if (isValidElement(child) && child.type === DialogHeader) header.push(child);
    else if (isValidElement(child) && child.type === DialogFooter) footer.push(child);
    else body.push(child);
  }
  return (
    <DialogPrimitive.Portal container={container}>
      <ModalShade />
      <DialogPrimitive.Content
        data-slot="dialog-content"
        className={cn(
          'fixed left-1/2 top-1/2 layer-modal flex max-h-[calc(100dvh-2*var(--layout-dialog-margin))] w-[calc(100vw-2*var(--padding-page))] -translate-x-1/2 -translate-y-1/2 flex-col gap-stack-md overflow-hidden rounded-overlay bg-surface-overlay p-dialog text-fg shadow-modal',
          wide ? 'max-w-modal-wide' : 'max-w-modal',
          className,
        )}
        {...props}
      >
        {header}
        {body.length > 0 && (
          // Spans the dialog's side padding (and a little above and below) so that focus rings
          // and the scroll bar are not clipped by the scrolling box.
          <div
            data-slot="dialog-body"
            className="-mx-dialog -my-stack-xs flex min-h-0 flex-auto flex-col gap-stack-md overflow-y-auto px-dialog py-stack-xs"
          >
            <DialogBodyContext.Provider value={true}>{body}</DialogBodyContext.Provider>
          </div>
        )}
        {footer}
        {!hideClose && (
          <DialogPrimitive.Close
            data-slot="dialog-close"
            aria-label={texts.close}
            className="absolute right-stack-sm top-stack-sm inline-flex size-hit items-center justify-center rounded-control text-fg-muted hover:bg-hover focus-visible:focus-ring"
          >
            <CloseIcon className="size-icon-md" />
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="dialog-header" className={cn('flex shrink-0 flex-col gap-stack-xs pr-control-x-lg', className)} {...props} />;
}

export function DialogFooter({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="dialog-footer" className={cn('mt-stack-sm flex shrink-0 flex-wrap justify-end gap-inline-sm', className)} {...props} />;
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return <DialogPrimitive.Title data-slot="dialog-title" className={cn('text-title font-semibold text-fg', className)} {...props} />;
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) {
  return <DialogPrimitive.Description data-slot="dialog-description" className={cn('text-body text-fg-muted', className)} {...props} />;
}

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  tone?: 'default' | 'danger';
  onConfirm: () => unknown;
}

/** An alert dialog whose focus starts on cancel. Confirm awaits the action with its button
 * loading and the dialog unclosable; it closes on success and stays open, buttons enabled again,
 * on failure. */
export function ConfirmDialog({ open, onOpenChange, title, description, confirmLabel, cancelLabel, tone = 'default', onConfirm }: ConfirmDialogProps) {
  // A text set without the confirm group falls back to the built-in one for that group.
  const confirmTexts = (useKitTexts() as Partial<KitTexts>).confirm ?? builtInKitTexts.confirm;
  const [busy, setBusy] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const run = async () => {
    setBusy(true);
    try {
      await onConfirm();
      setBusy(false);
      onOpenChange(false);
    } catch {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !busy && onOpenChange(next)}>
      <DialogContent
        role="alertdialog"
        data-slot="confirm-dialog"
        hideClose
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          cancelRef.current?.focus();
        }}
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
        onPointerDownOutside={(e) => busy && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          {description && <DialogDescription>{description}</DialogDescription>}
        </DialogHeader>
        <DialogFooter>
          <Button ref={cancelRef} variant="secondary" disabled={busy} onClick={() => onOpenChange(false)}>
            {cancelLabel ?? confirmTexts.cancel}
          </Button>
          <Button variant={tone === 'danger' ? 'danger' : 'primary'} loading={busy} onClick={() => void run()}>
            {confirmLabel ?? confirmTexts.confirm}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
