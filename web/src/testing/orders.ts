// A small order that reads as a full order record, for tests of the order data layer.
export const ID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const kitchen = { status: 'pending', reason: null, message: null, printedBy: null, updatedAt: null };

export function sampleOrder(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: ID(1),
    number: 17,
    locationId: ID(2),
    locationName: 'Центр',
    type: 'pickup',
    status: 'new',
    source: 'pos',
    currency: 'KZT',
    subtotal: 3000,
    deliveryFee: 0,
    total: 3000,
    comment: null,
    createdAt: '2026-12-14T15:00:00+05:00',
    scheduledFor: null,
    address: null,
    zoneId: null,
    guest: null,
    kitchen,
    items: [
      {
        id: ID(3),
        menuItemId: ID(4),
        name: 'Лагман',
        unitPrice: 1500,
        qty: 2,
        total: 3000,
        comment: null,
        modifiers: [],
      },
    ],
    payment: { status: 'unpaid', paid: 0, due: 3000, method: null },
    payments: [],
    ...over,
  };
}

