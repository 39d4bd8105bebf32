// Value controls: quantity stepper and search field.
import { useRef, useState, type KeyboardEvent } from 'react';
import { cn } from '../lib/cn';
import { CloseIcon } from './icons';
import { Input } from './controls';
import { useKitTexts } from './kit-texts';

export interface QuantityStepperProps {
  value?: number;
  defaultValue?: number;
  onChange?: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  label?: string;
  className?: string;
}

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

/** "−" and "+" buttons disabled at the limits; arrows, Home and End on the value; every result
 * clamped to min..max. */
export function QuantityStepper({ value: controlled, defaultValue = 1, onChange, min = 0, max = 99, step = 1, label, className }: QuantityStepperProps) {
  const texts = useKitTexts();
  const [own, setOwn] = useState(defaultValue);
  const value = clamp(controlled ?? own, min, max);
  const set = (next: number) => {
    const v = clamp(next, min, max);
    if (v === value) return;
    if (controlled === undefined) setOwn(v);
    onChange?.(v);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, number> = {
      ArrowUp: value + step,
      ArrowRight: value + step,
      ArrowDown: value - step,
      ArrowLeft: value - step,
      Home: min,
      End: max,
    };
    const next = moves[e.key];
    if (next === undefined) return;
    e.preventDefault();
    set(next);
  };
  const button =
    'flex size-stepper shrink-0 items-center justify-center rounded-control border border-line bg-surface text-control-lg font-semibold text-fg hover:bg-hover active:bg-pressed disabled:disabled-look focus-visible:focus-ring';
  return (
    <div data-slot="quantity-stepper" className={cn('inline-flex items-center gap-inline-xs', className)}>
      <button type="button" className={button} aria-label={texts.stepper.decrease} disabled={value <= min} onClick={() => set(value - step)}>
        −
      </button>
      <span
        role="spinbutton"
        tabIndex={0}
        aria-label={label ?? texts.stepper.label}
        aria-valuenow={value}
        aria-valuemin={min}
        aria-valuemax={max}
        onKeyDown={onKeyDown}
        className="w-stepper-value text-center text-control font-semibold tabular-nums outline-none focus-visible:focus-ring"
      >
        {value}
      </span>
      <button type="button" className={button} aria-label={texts.stepper.increase} disabled={value >= max} onClick={() => set(value + step)}>
        +
      </button>
    </div>
  );
}

export interface SearchInputProps {
  value?: string;
  defaultValue?: string;
  onChange?: (value: string) => void;
  label?: string;
  placeholder?: string;
  size?: 'sm' | 'md' | 'lg';
  /** The on-screen keyboard to offer ("numeric" for numbers). */
  inputMode?: 'text' | 'numeric' | 'search';
  autoComplete?: string;
  className?: string;
}

/** A search field with a clear button while it holds text; Escape clears a non-empty field. */
export function SearchInput({ value: controlled, defaultValue = '', onChange, label, placeholder, size = 'md', inputMode, autoComplete, className }: SearchInputProps) {
  const texts = useKitTexts();
  const [own, setOwn] = useState(defaultValue);
  const value = controlled ?? own;
  const ref = useRef<HTMLInputElement>(null);
  const set = (next: string) => {
    if (controlled === undefined) setOwn(next);
    onChange?.(next);
  };
  return (
    <div data-slot="search-input" className={cn('relative w-full', className)}>
      <svg viewBox="0 0 24 24" fill="none" className="pointer-events-none absolute left-control-x-sm top-1/2 size-icon-sm -translate-y-1/2 text-fg-subtle" aria-hidden="true">
        <circle cx="11" cy="11" r="6.5" stroke="currentColor" strokeWidth="2" />
        <path d="M16 16l4 4" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      </svg>
      <Input
        ref={ref}
        type="search"
        size={size}
        aria-label={label ?? texts.search.label}
        placeholder={placeholder}
        inputMode={inputMode}
        autoComplete={autoComplete}
        value={value}
        onChange={(e) => set(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && value !== '') {
            e.preventDefault();
            e.stopPropagation();
            set('');
          }
        }}
        className="pl-icon-start pr-control-lg [&::-webkit-search-cancel-button]:hidden"
      />
      {value !== '' && (
        <button
          type="button"
          aria-label={texts.search.clear}
          onClick={() => {
            set('');
            ref.current?.focus();
          }}
          className="absolute right-0 top-0 flex h-full w-control-md items-center justify-center rounded-control text-fg-muted hover:text-fg focus-visible:focus-ring"
        >
          <CloseIcon />
        </button>
      )}
    </div>
  );
}
