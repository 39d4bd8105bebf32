// Every user-facing text of the page, in Russian and Kazakh. Screens read texts through t().
export type Lang = 'ru' | 'kk';

export const ru = {
  appName: 'Velmor Касса',
  bootLoading: 'Запуск кассы…',
  bootReady: 'Касса готова к работе',
  bootNoSnapshot: 'Данные для запуска не получены, касса читает их заново',
  quitTitle: 'Выйти из приложения?',
  quitConfirm: 'Выйти',
  cancel: 'Отмена',
} as const;

export type TextKey = keyof typeof ru;

export const kk: Record<TextKey, string> = {
  appName: 'Velmor Касса',
  bootLoading: 'Касса іске қосылуда…',
  bootReady: 'Касса жұмысқа дайын',
  bootNoSnapshot: 'Іске қосу деректері алынбады, касса оларды қайта оқиды',
  quitTitle: 'Қосымшадан шығу керек пе?',
  quitConfirm: 'Шығу',
  cancel: 'Болдырмау',
};

export const dictionaries: Record<Lang, Record<TextKey, string>> = { ru, kk };

// "kk" selects Kazakh; any other value Russian.
export function langOf(setting: unknown): Lang {
  return setting === 'kk' ? 'kk' : 'ru';
}
