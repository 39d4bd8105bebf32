import type { ComponentProps } from 'react';
import { cn } from '../lib/cn';
import { useKitTexts } from './kit-texts';

const SIZES = { sm: 'size-icon-sm', md: 'size-icon-md', lg: 'size-icon-lg' } as const;

/** A turning ring announced with its label (the kit's "loading" text by default). */
export function Spinner({
  size = 'md',
  label,
  className,
  ...props
}: ComponentProps<'span'> & { size?: keyof typeof SIZES; label?: string }) {
  const texts = useKitTexts();
  return (
    <span data-slot="spinner" role="status" aria-label={label ?? texts.loading} className={cn('inline-flex', className)} {...props}>
      <svg viewBox="0 0 24 24" fill="none" className={cn('animate-spin', SIZES[size])} aria-hidden="true">
        <circle cx="12" cy="12" r="9" stroke="currentColor" strokeOpacity="0.25" strokeWidth="3" />
        <path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
      </svg>
    </span>
  );
}
