// The gallery's guest panel (kit.html#guest-panel): the real panel of a table with two calls and a
// guest's order from the QR menu, as the table screen shows it; its actions answer from memory.
import { useMemo, useState } from 'react';
import { GuestPanel, mergeChange, type AlertChange, type TableAlerts, type TableCall, type TableRequest } from '../requests';

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();
const place = { locationId: uuid(1), tableId: uuid(5), tableName: '5', hallName: 'Основной зал' };
const line = (n: number, name: string, qty: number, price: number, extra: Partial<TableRequest['lines'][number]> = {}) => ({
  menuItemId: uuid(100 + n),
  name,
  qty,
  unitPrice: price,
  total: price * qty,
  modifiers: [],
  comment: null,
  ...extra,
});

function sample(): TableAlerts {
  const call = (n: number, kind: 'bill' | 'waiter', ago: number): TableCall => ({ id: uuid(300 + n), ...place, kind, status: 'open', createdAt: minutesAgo(ago), handledAt: null, handledByName: null });
  const request: TableRequest = {
    id: uuid(200),
    ...place,
    status: 'pending',
    createdAt: minutesAgo(2),
    guestCount: 3,
    comment: 'Принесите, пожалуйста, детский стульчик',
    lines: [
      line(1, 'Лагман', 2, 250_000, { modifiers: [{ modifierId: uuid(401), name: 'Острый', qty: 1, priceDelta: 0 }, { modifierId: uuid(402), name: 'Сыр', qty: 2, priceDelta: 30_000 }] }),
      line(2, 'Чай чёрный', 1, 60_000, { comment: 'без сахара' }),
    ],
    total: 590_000,
    orderId: null,
    orderNumber: null,
    roundNo: null,
    decidedAt: null,
    decidedByName: null,
    reason: null,
  };
  return { requests: [request], calls: [call(1, 'bill', 0), call(2, 'waiter', 4)] };
}

export function GuestPanelDemo() {
  const [alerts, setAlerts] = useState<TableAlerts>(sample);
  const service = useMemo(
    () => ({
      acceptRequest: async (id: string) => ({ request: { ...alerts.requests.find((r) => r.id === id)!, status: 'accepted' as const }, order: null, changed: true }),
      rejectRequest: async (id: string) => ({ request: { ...alerts.requests.find((r) => r.id === id)!, status: 'rejected' as const }, order: null, changed: true }),
      handleCall: async (id: string) => ({ call: { ...alerts.calls.find((c) => c.id === id)!, status: 'handled' as const }, changed: true }),
    }),
    [alerts],
  );
  const apply = (change: AlertChange | null) => setAlerts((a) => (change ? mergeChange(a, change) : sample()));
  return (
    <div data-slot="guest-demo" className="mx-auto flex h-full w-full max-w-xl flex-col gap-stack-md overflow-y-auto p-page">
      <h1 className="text-title font-semibold">Стол 5</h1>
      <GuestPanel tableName="5" currency="KZT" alerts={alerts} service={service} can={() => true} blocked={null} now={Date.now()} onChange={apply} onPrecheck={() => {}} />
    </div>
  );
}
