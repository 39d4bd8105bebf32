import { useMemo } from 'react';
import { cn } from '../lib/cn';
import { encodeQr } from './qr';

/** The text as a QR code in the current text colour on the surface colour, with a quiet zone
 * of `margin` modules. Throws QrTooLongError for a text past 213 bytes. */
export function QrCode({ text, label, margin = 4, className }: { text: string; label: string; margin?: number; className?: string }) {
  const qr = useMemo(() => encodeQr(text), [text]);
  const span = qr.size + 2 * margin;
  let path = '';
  qr.modules.forEach((row, r) =>
    row.forEach((dark, c) => {
      if (dark) path += `M${c + margin} ${r + margin}h1v1h-1z`;
    }),
  );
  return (
    <svg data-slot="qr-code" role="img" aria-label={label} viewBox={`0 0 ${span} ${span}`} shapeRendering="crispEdges" className={cn('bg-surface text-fg', className)}>
      <rect width={span} height={span} fill="var(--surface)" />
      <path d={path} fill="currentColor" />
    </svg>
  );
}
