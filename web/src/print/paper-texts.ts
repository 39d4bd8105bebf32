// Every text the till prints on paper. Paper is always Russian, whatever the screen language.

export const PAPER = {
  widthError: 'Paper width must be an integer of at least 24 characters',
  // Layout messages reported for a server layout.
  issueNotObject: 'блок не объект — пропущен',
  issueUnknownBlock: (type: string) => `неизвестный блок «${type}» — пропущен`,
  issueUnknownSettings: (type: string, names: string[]) =>
    `блок «${type}»: неизвестные настройки ${names.join(', ')} — пропущены`,
  issueBadValue: (type: string, setting: string) => `блок «${type}»: неверное значение «${setting}» — по умолчанию`,
  issueNotList: 'шаблон не список блоков — взят стандартный',
  issueDuplicate: (type: string) => `повтор блока «${type}» — пропущен`,
  issueEmpty: 'в шаблоне нет блоков — взят стандартный',
  issueHiddenMandatory: (type: string) => `обязательный блок «${type}» был скрыт — напечатан`,
  issueMissingMandatory: (type: string) => `обязательного блока «${type}» не было — добавлен`,
  issueTooWide: (kind: string) => `${kind}: строка шире бумаги — напечатан стандартный шаблон`,
  issueFailed: (kind: string, message: string) =>
    `${kind}: шаблон не сработал (${message}) — напечатан стандартный шаблон`,

  // Kitchen ticket.
  kitchenOrderType: { delivery: 'ДОСТАВКА', pickup: 'САМОВЫВОЗ', dine_in: 'В ЗАЛЕ' } as Record<string, string>,
  providers: { wolt: 'WOLT', glovo: 'GLOVO', yandex_eda: 'ЯНДЕКС ЕДА', mock: 'ТЕСТ-АГРЕГАТОР' } as Record<
    string,
    string
  >,
  voidBanner: '*** ОТМЕНА ***',
  reprintBanner: 'ПОВТОРНАЯ ПЕЧАТЬ',
  table: (name: string) => `СТОЛ ${name}`,
  round: (n: number) => ` · ДОЗАКАЗ ${n}`,
  orderNumber: (n: number) => `Заказ № ${n}`,
  counterNumber: (n: number) => `ЗАКАЗ № ${n}`,
  guests: (n: number) => `гостей ${n}`,
  voidedAt: 'Отменено',
  sentAt: 'Отправлено',
  takenAt: 'Принят',
  reason: (text: string) => `Причина: ${text}`,
  scheduled: 'КО ВРЕМЕНИ',
  readyBy: 'Готовить к',
  cook: 'Готовить',
  cookNow: 'СРАЗУ',
  customer: 'Гость',
  itemsCount: 'Позиций',
  voidItemsCount: 'НЕ ГОТОВИТЬ, позиций',
  comment: 'КОММЕНТАРИЙ:',

  // Receipt and precheck.
  receiptOrderType: { delivery: 'Доставка', pickup: 'Самовывоз', dine_in: 'В зале' } as Record<string, string>,
  guestTable: (name: string) => `Стол ${name}`,
  waiter: 'Официант',
  pieces: (qty: number) => `${qty} шт.`,
  subtotal: 'Сумма',
  deliveryFee: 'Доставка',
  serviceCharge: (percent: string) => `Обслуживание ${percent} %`,
  total: 'ИТОГО',
  received: 'Получено',
  change: 'Сдача',
  refund: (label: string) => `Возврат: ${label}`,
  date: 'Дата',
  cashier: 'Кассир',
  receiptFoot: 'НЕ ФИСКАЛЬНЫЙ ЧЕК',
  precheckFoot: 'НЕ ЯВЛЯЕТСЯ ЧЕКОМ',
  copyMark: 'КОПИЯ',
  precheckTitle: 'ПРЕЧЕК',
  precheckCopyTitle: 'ПРЕЧЕК (КОПИЯ)',
  guestCount: 'Гостей',
  paid: 'Оплачено',
  due: 'К ОПЛАТЕ',
  thanks: 'Спасибо!',
  sampleMark: '*** ОБРАЗЕЦ ***',

  methodLabels: {
    cash: 'Наличные',
    card: 'Карта',
    transfer: 'Перевод / QR',
    kaspi_qr: 'Kaspi QR',
    halyk_qr: 'Halyk QR',
    wolt: 'Wolt',
    aggregator_test: 'Тестовый агрегатор',
  } as Record<string, string>,
} as const;

/** A fixed label of a table, looked up without reaching inherited names such as "constructor". */
export function fixedLabel(table: Record<string, string>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}
