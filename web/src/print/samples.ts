// Sample documents: what a layout looks like before the till has real orders, and the test page
// of a printer.

import { renderKitchenTicket, type TicketData } from './kitchen';
import { renderGuestDocument, type PrecheckView, type ReceiptView } from './guest';
import type { DocumentKind } from './templates';

export const SAMPLE_ZONE = 'Asia/Almaty';
const LONG_ROLL = 'Запечённый ролл с угрём, сливочным сыром, тобико и кунжутом';

export const SAMPLE_TICKET: TicketData = {
  ticketId: '00000000-0000-4000-8000-000000000105',
  orderId: '00000000-0000-4000-8000-000000000001',
  number: 105,
  orderType: 'delivery',
  orderedAt: '2026-12-04T07:20:00.000Z',
  scheduledFor: null,
  comment: 'Положить побольше салфеток',
  customerName: 'Алия',
  station: { id: '00000000-0000-4000-8000-0000000000a1', name: 'Кухня' },
  external: { provider: 'wolt', number: '10', readyBy: '2026-12-04T07:45:00.000Z' },
  tableName: null,
  items: [
    {
      name: 'Филадельфия',
      qty: 2,
      comment: 'без огурца',
      modifiers: [
        { name: 'Соус унаги', qty: 1 },
        { name: 'Палочки', qty: 2 },
      ],
    },
    { name: LONG_ROLL, qty: 1, comment: null, modifiers: [] },
    { name: 'Айран', qty: 1, comment: null, modifiers: [] },
  ],
};

const SAMPLE_ITEMS = [
  { name: 'Латте', qty: 2, total: 240_000, modifiers: [{ name: 'Овсяное молоко', qty: 1 }] },
  { name: LONG_ROLL, qty: 1, total: 310_000, modifiers: [] },
];

export const SAMPLE_RECEIPT: ReceiptView = {
  venueName: 'Кафе «Пример»',
  locationName: 'Центр',
  locationAddress: 'ул. Примерная, 1',
  number: 41,
  orderType: 'dine_in',
  tableName: '4',
  waiterName: 'Айгерим',
  currency: 'KZT',
  paidAt: '2026-12-04T08:10:00.000Z',
  cashierName: 'Данияр',
  items: SAMPLE_ITEMS,
  subtotal: 550_000,
  deliveryFee: 0,
  serviceCharge: { percent: 10, amount: 55_000 },
  total: 605_000,
  payments: [
    { methodLabel: 'Карта', amount: 105_000, received: null, change: null },
    { methodLabel: 'Наличные', amount: 500_000, received: 1_000_000, change: 500_000 },
  ],
  refunds: [],
};

export const SAMPLE_PRECHECK: PrecheckView = {
  venueName: 'Кафе «Пример»',
  locationName: 'Центр',
  locationAddress: 'ул. Примерная, 1',
  number: 41,
  tableName: '4',
  hallName: 'Основной зал',
  guestCount: 3,
  waiterName: 'Айгерим',
  currency: 'KZT',
  printedAt: '2026-12-04T08:00:00.000Z',
  items: SAMPLE_ITEMS,
  subtotal: 550_000,
  serviceCharge: { percent: 10, amount: 55_000 },
  total: 605_000,
  paid: 105_000,
  printNo: 1,
};

/** The sample document of a kind laid out with a layout (null for the built-in one). */
export function renderSample(
  kind: DocumentKind,
  width: number,
  layout: unknown,
  onTemplateIssue?: (message: string) => void,
): string[] {
  const options = { width, timeZone: SAMPLE_ZONE, template: layout, onTemplateIssue };
  switch (kind) {
    case 'kitchen_ticket':
      return renderKitchenTicket({ ...SAMPLE_TICKET, stationName: SAMPLE_TICKET.station?.name ?? null }, options);
    case 'guest_receipt':
      return renderGuestDocument({ kind, view: SAMPLE_RECEIPT }, options);
    case 'precheck':
      return renderGuestDocument({ kind, view: SAMPLE_PRECHECK }, options);
    case 'shift_report':
      throw new Error('shift report printing is not available');
  }
}
