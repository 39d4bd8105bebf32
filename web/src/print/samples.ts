// Sample documents: what a layout looks like before the till has real orders, and the test page
// of a printer.

import { renderKitchenTicket, type TicketData } from './kitchen';
import { renderGuestDocument, type PrecheckView, type ReceiptView } from './guest';
import { renderShiftReport, type ShiftReportRecord } from './shift-report';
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

const SAMPLE_SHIFT_ID = '00000000-0000-4000-8000-000000000007';

/** The sample X report: a shift of one day with cash and QR payments, a refund, a collection and
 * a table still open. */
export const SAMPLE_SHIFT_REPORT: ShiftReportRecord & Record<string, unknown> = {
  venueName: 'Кафе «Пример»',
  kind: 'x',
  generatedAt: '2026-12-04T15:00:00.000Z',
  currency: 'KZT',
  shift: {
    id: SAMPLE_SHIFT_ID,
    locationId: '00000000-0000-4000-8000-00000000a001',
    locationName: 'Центр',
    deviceId: '00000000-0000-4000-8000-00000000d001',
    deviceName: 'Касса 1',
    number: 7,
    currency: 'KZT',
    openedAt: '2026-12-04T03:00:00.000Z',
    openedBy: { membershipId: null, name: 'Айгерим' },
    openingCash: 1_000_000,
    closedAt: null,
    closedBy: null,
    expectedCash: 1_280_000,
    countedCash: null,
    cashDiff: null,
    revenue: 680_000,
    longOpen: false,
  } as ShiftReportRecord['shift'],
  byMethod: [
    { method: 'cash', sales: 500_000, salesCount: 3, refunds: 120_000, refundsCount: 1, net: 380_000 },
    { method: 'kaspi_qr', sales: 300_000, salesCount: 2, refunds: 0, refundsCount: 0, net: 300_000 },
  ],
  totals: { sales: 800_000, salesCount: 5, refunds: 120_000, refundsCount: 1, net: 680_000, orders: 5 },
  serviceCharge: { amount: 30_000, orders: 1 } as { amount: number },
  voids: { count: 1, amount: 90_000 },
  cash: { opening: 1_000_000, sales: 500_000, refunds: 120_000, deposits: 200_000, withdrawals: 300_000, expected: 1_280_000, counted: null, diff: null },
  movements: [
    {
      id: '00000000-0000-4000-8000-0000000000c1',
      shiftId: SAMPLE_SHIFT_ID,
      kind: 'withdrawal',
      amount: 300_000,
      reason: 'Инкассация',
      staffName: 'Данияр',
      approvedBy: null,
      createdAt: '2026-12-04T10:00:00.000Z',
    } as NonNullable<ShiftReportRecord['movements']>[number],
  ],
  openTableOrders: [
    {
      orderId: '00000000-0000-4000-8000-000000000012',
      number: 12,
      tableName: '4',
      hallName: 'Основной зал',
      waiterName: 'Айгерим',
      total: 210_000,
      due: 210_000,
      prechecked: false,
    } as NonNullable<ShiftReportRecord['openTableOrders']>[number],
  ],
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
      return renderShiftReport(SAMPLE_SHIFT_REPORT, options);
  }
}
