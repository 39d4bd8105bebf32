// Amounts typed on the shift screens' keypads: whole currency units, turned into minor units by
// the currency's factor, and shown grouped in the interface language's number format.
import { currencyDigits, formatNumber } from '../i18n/format';

export const MAX_DIGITS = 9;

export function currencyFactor(currency: string): number {
  return 10 ** currencyDigits(currency);
}

/** The typed digits as minor units; null for nothing typed. */
export function typedAmount(digits: string, currency: string): number | null {
  const only = digits.replace(/\D/g, '');
  if (only === '') return null;
  return Number(only) * currencyFactor(currency);
}

/** The digits as the keypad shows them ("12 346"). */
export function groupedDigits(digits: string): string {
  const only = digits.replace(/\D/g, '');
  return only === '' ? '' : formatNumber(Number(only));
}

/** Minor units as the whole currency units a keypad starts with, rounded up ("12 346" for
 * 12 345,67); empty for none. */
export function digitsOf(amount: number | null | undefined, currency: string): string {
  if (amount === null || amount === undefined || !Number.isFinite(amount) || amount < 0) return '';
  return String(Math.ceil(amount / currencyFactor(currency)));
}

/** How a keypad sits in the shift dialogs: beside its notes, shrinking its keys (never below the
 * touch minimum) so that the dialog's buttons stay in view on a 680 px high screen. */
export const DIALOG_KEYPAD = 'h-[min(25rem,calc(100dvh-19rem))] w-[17rem] shrink-0';
