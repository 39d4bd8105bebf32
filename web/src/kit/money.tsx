import { formatMoney } from '../i18n/format';
import { cn } from '../lib/cn';
import { useKitTexts } from './kit-texts';

const SIZES = { inherit: '', body: 'text-body', title: 'text-title font-semibold', figure: 'text-figure font-bold' } as const;

/** "−" before a negative amount, "+" before a positive one when signed, nothing for zero. */
export function moneyText(amount: number, currency: string, locale: string, signed = false): string {
  const sign = amount < 0 ? '−' : signed && amount > 0 ? '+' : '';
  return sign + formatMoney(Math.abs(amount), currency, locale);
}

/** An amount of minor units in the kit's locale, digits of equal width, never wrapped. */
export function Money({
  amount,
  currency = 'KZT',
  locale,
  signed = false,
  size = 'inherit',
  className,
}: {
  amount: number;
  currency?: string;
  locale?: string;
  signed?: boolean;
  size?: keyof typeof SIZES;
  className?: string;
}) {
  const texts = useKitTexts();
  return (
    <span data-slot="money" className={cn('whitespace-nowrap tabular-nums', SIZES[size], className)}>
      {moneyText(amount, currency, locale ?? texts.locale, signed)}
    </span>
  );
}
