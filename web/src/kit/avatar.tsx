import * as AvatarPrimitive from '@radix-ui/react-avatar';
import { cn } from '../lib/cn';

/** The upper-cased first letters of the first two words of a name that begin with a letter. */
export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((word) => /^\p{L}/u.test(word))
    .slice(0, 2)
    .map((word) => word[0]?.toLocaleUpperCase('ru-RU') ?? '')
    .join('');
}

const SIZES = { sm: 'size-avatar-sm text-caption', md: 'size-avatar-md text-body-sm', lg: 'size-avatar-lg text-title-sm' } as const;

/** The photo, else the initials; while a photo loads the initials appear after `delayMs` (300 ms). */
export function Avatar({
  name,
  photo,
  size = 'md',
  delayMs = 300,
  className,
}: {
  name: string;
  photo?: string | null;
  size?: keyof typeof SIZES;
  delayMs?: number;
  className?: string;
}) {
  return (
    <AvatarPrimitive.Root
      data-slot="avatar"
      className={cn('relative inline-flex shrink-0 select-none items-center justify-center overflow-hidden rounded-pill bg-accent-soft font-semibold text-fg-accent', SIZES[size], className)}
    >
      {photo && <AvatarPrimitive.Image src={photo} alt={name} className="size-full object-cover" />}
      {/* Keyed by whether a photo is due: a photo gone while the delay runs shows the initials at once. */}
      <AvatarPrimitive.Fallback key={photo ? 'photo' : 'none'} delayMs={photo ? delayMs : undefined} aria-label={name}>
        {initials(name)}
      </AvatarPrimitive.Fallback>
    </AvatarPrimitive.Root>
  );
}
