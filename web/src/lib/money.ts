// Money lives in integer minor units everywhere; only formatting turns it into text.
export function formatMoney(minor: number, lang: 'ru' | 'kk' = 'ru'): string {
  if (!Number.isInteger(minor)) throw new Error(`money must be whole minor units: ${minor}`);
  const sign = minor < 0 ? '-' : '';
  const abs = Math.abs(minor);
  const major = Math.trunc(abs / 100);
  const cents = abs % 100;
  const grouped = major.toLocaleString(lang === 'kk' ? 'kk-KZ' : 'ru-RU');
  return cents === 0 ? `${sign}${grouped} ₸` : `${sign}${grouped},${String(cents).padStart(2, '0')} ₸`;
}
