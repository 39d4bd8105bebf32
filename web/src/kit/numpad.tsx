// The digit keypad for amounts and codes.
import { useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { useInDialogBody } from './dialog';
import { useKitTexts } from './kit-texts';

export type NumpadKey = '0' | '1' | '2' | '3' | '4' | '5' | '6' | '7' | '8' | '9' | ',' | 'erase' | 'clear';

export interface NumpadRules {
  mode: 'amount' | 'code';
  allowDecimal: boolean;
  maxLength: number;
}

/** The value after one key. */
export function numpadKey(value: string, key: NumpadKey, rules: NumpadRules): string {
  if (key === 'erase') return value.slice(0, -1);
  if (key === 'clear') return '';
  if (key === ',') {
    if (rules.mode === 'code' || !rules.allowDecimal || value.includes(',')) return value;
    return value === '' ? '0,' : `${value},`;
  }
  if (value.replace(',', '').length >= rules.maxLength) return value;
  if (rules.mode === 'amount' && value === '0') return key;
  return value + key;
}

export interface NumpadProps {
  value?: string;
  defaultValue?: string;
  onChange?: (value: string) => void;
  onSubmit?: (value: string) => void;
  allowDecimal?: boolean;
  maxLength?: number;
  format?: (value: string) => ReactNode;
  label?: string;
  submitLabel?: ReactNode;
  submitMinLength?: number;
  mode?: 'amount' | 'code';
  placeholder?: string;
  fit?: boolean;
  className?: string;
}

export function Numpad({
  value: controlled,
  defaultValue = '',
  onChange,
  onSubmit,
  allowDecimal = false,
  maxLength = 9,
  format,
  label,
  submitLabel,
  submitMinLength = 1,
  mode = 'amount',
  placeholder = '0',
  fit = false,
  className,
}: NumpadProps) {
  const texts = useKitTexts();
  // In a dialog the keypad keeps its full key height while the window has room and shrinks its
  // keys towards the touch minimum when it has not, so the dialog's buttons stay in view.
  const shrink = useInDialogBody() && !fit;
  const [own, setOwn] = useState(defaultValue);
  const value = controlled ?? own;
  const latest = useRef(value);
  latest.current = value;
  const rules: NumpadRules = { mode, allowDecimal, maxLength };
  const press = (key: NumpadKey) => {
    const next = numpadKey(latest.current, key, rules);
    if (next === latest.current) return;
    latest.current = next;
    if (controlled === undefined) setOwn(next);
    onChange?.(next);
  };
  const canSubmit = onSubmit !== undefined && value.length >= submitMinLength;
  const submit = () => {
    if (canSubmit) onSubmit?.(latest.current);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (/^[0-9]$/.test(e.key)) press(e.key as NumpadKey);
    else if ((e.key === ',' || e.key === '.') && allowDecimal) press(',');
    else if (e.key === 'Backspace') press('erase');
    else if (e.key === 'Escape') press('clear');
    else if (e.key === 'Enter') submit();
    else return;
    e.preventDefault();
  };
  const keyClass =
    'flex h-numpad-key items-center justify-center rounded-control border border-line bg-surface text-numpad font-semibold text-fg hover:bg-hover active:bg-pressed focus-visible:focus-ring disabled:disabled-look';
  // Fitting: every key (not only the digits) and the display shrink to the touch minimum, so
  // that the keypad takes the height it is given.
  const fitKey = (fit || shrink) && 'h-auto min-h-hit';
  const digit = (d: NumpadKey) => (
    <button key={d} type="button" data-key={d} className={cn(keyClass, fitKey)} onClick={() => press(d)}>
      {d}
    </button>
  );
  return (
    <div
      data-slot="numpad"
      data-mode={mode}
      tabIndex={0}
      role="group"
      aria-label={label ?? texts.numpad.amount}
      onKeyDown={onKeyDown}
      className={cn('flex flex-col gap-numpad-gap outline-none focus-visible:focus-ring', fit && 'h-full', (fit || shrink) && (onSubmit ? 'min-h-numpad-fit-submit' : 'min-h-numpad-fit'), className)}
    >
      <output
        data-slot="numpad-display"
        aria-live="polite"
        aria-label={texts.numpad.display}
        className={cn(
          'flex items-center justify-end rounded-control bg-surface-sunken px-control-x-md text-numpad-display font-semibold tabular-nums',
          fit ? 'min-h-hit shrink-0' : shrink ? 'h-numpad-key min-h-hit' : 'min-h-numpad-key shrink-0', value === '' ? 'text-fg-subtle' : 'text-fg')}
      >
        {value === '' ? placeholder : format ? format(value) : value}
      </output>
      <div className={cn('grid grid-cols-3 gap-numpad-gap', fit && 'flex-1 auto-rows-fr', shrink && 'min-h-0 flex-auto auto-rows-numpad-shrink')}>
        {(['1', '2', '3', '4', '5', '6', '7', '8', '9'] as const).map(digit)}
        {allowDecimal ? (
          <button type="button" data-key="," className={cn(keyClass, fitKey)} aria-label={texts.numpad.comma} onClick={() => press(',')}>
            ,
          </button>
        ) : (
          <button type="button" data-key="clear" className={cn(keyClass, fitKey, 'text-control')} onClick={() => press('clear')}>
            {texts.numpad.reset}
          </button>
        )}
        {digit('0')}
        <button type="button" data-key="erase" className={cn(keyClass, fitKey)} aria-label={texts.numpad.erase} onClick={() => press('erase')}>
          <svg viewBox="0 0 24 24" className="size-icon-lg" fill="none" aria-hidden="true">
            <path d="M9 5h11v14H9l-6-7 6-7z M12 9l5 6M17 9l-5 6" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
          </svg>
        </button>
        {onSubmit && (
          <button
            type="button"
            data-key="submit"
            disabled={!canSubmit}
            className={cn(keyClass, fitKey, 'col-span-3 border-accent bg-accent text-control-lg text-fg-on-accent hover:bg-accent-hover')}
            onClick={submit}
          >
            {submitLabel ?? texts.numpad.done}
          </button>
        )}
      </div>
    </div>
  );
}
