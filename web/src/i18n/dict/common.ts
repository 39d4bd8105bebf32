// Shared words of every screen.
import { countWithWord } from '../format';

/** Kazakh table name: digits take the suffix ("12-үстел"), other names the word before them. */
export function kazakhTableNo(name: string): string {
  return /^\d+$/.test(name) ? `${name}-үстел` : `Үстел ${name}`;
}

export const commonRu = {
  cancel: 'Отмена',
  save: 'Сохранить',
  close: 'Закрыть',
  back: 'Назад',
  done: 'Готово',
  retry: 'Повторить',
  delete: 'Удалить',
  add: 'Добавить',
  edit: 'Изменить',
  confirm: 'Подтвердить',
  continue: 'Продолжить',
  yes: 'Да',
  no: 'Нет',
  search: 'Поиск',
  loading: 'Загрузка…',
  optional: 'необязательно',
  orderNo: (number: string | number) => `Заказ № ${number}`,
  tableNo: (name: string) => `Стол ${name}`,
  orderType: { delivery: 'Доставка', pickup: 'Самовывоз', dine_in: 'В зале' },
  payMethod: { cash: 'Наличные', card: 'Карта', transfer: 'Перевод' },
  guests: (n: number) => countWithWord(n, ['гость', 'гостя', 'гостей']),
  items: (n: number) => countWithWord(n, ['позиция', 'позиции', 'позиций']),
  minutes: (n: number) => `${n} мин`,
  noConnection: 'Нет связи',
  station: {
    ready: (station: string) => `${station}: готово`,
    cooking: (station: string) => `${station}: готовится`,
    failed: (station: string) => `${station}: чек не дошёл`,
    waiting: (station: string) => `${station}: отправляется`,
  },
};

export const commonKk: typeof commonRu = {
  cancel: 'Бас тарту',
  save: 'Сақтау',
  close: 'Жабу',
  back: 'Артқа',
  done: 'Дайын',
  retry: 'Қайталау',
  delete: 'Жою',
  add: 'Қосу',
  edit: 'Өзгерту',
  confirm: 'Растау',
  continue: 'Жалғастыру',
  yes: 'Иә',
  no: 'Жоқ',
  search: 'Іздеу',
  loading: 'Жүктелуде…',
  optional: 'міндетті емес',
  orderNo: (number) => `№ ${number} тапсырыс`,
  tableNo: kazakhTableNo,
  orderType: { delivery: 'Жеткізу', pickup: 'Алып кету', dine_in: 'Залда' },
  payMethod: { cash: 'Қолма-қол', card: 'Карта', transfer: 'Аударым' },
  guests: (n) => countWithWord(n, 'қонақ'),
  items: (n) => countWithWord(n, 'позиция'),
  minutes: (n) => `${n} мин`,
  noConnection: 'Байланыс жоқ',
  station: {
    ready: (station) => `${station}: дайын`,
    cooking: (station) => `${station}: дайындалуда`,
    failed: (station) => `${station}: чек жетпеді`,
    waiting: (station) => `${station}: жіберілуде`,
  },
};
