import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { configurePageLog } from '../log';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import type { OutboxRow } from '../orders/outbox';
import { adjustShift, offlineShiftBackend, shiftBackend, type ShiftOps, type ShiftServer } from './backend';
import { OTHER_SHIFT, SHIFT_ID, row, sampleReport, sampleShift } from './fixtures';
import { ShiftConflict, ShiftsUnavailable } from './records';

afterEach(() => applyLanguage('ru'));

const BASE = 1_000;

describe('adjusting a shift by unsent operations', () => {
  const cashPay = (amount: number, over: Partial<OutboxRow> = {}) =>
    row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount }, over);
  it.each<[string, OutboxRow[], number, number]>([
    ['a pending cash payment', [cashPay(5000)], 5000, 5000],
    ['a pending card payment', [row('payment.record', { shiftId: SHIFT_ID, method: 'card', amount: 5000 })], 0, 5000],
    ['a payment of another shift', [row('payment.record', { shiftId: OTHER_SHIFT, method: 'cash', amount: 5000 })], 0, 0],
    [
      'a pending cash refund',
      [row('payment.refund', { shiftId: SHIFT_ID }, { shiftId: SHIFT_ID, display: { method: 'cash', amount: 5000 } })],
      -5000,
      -5000,
    ],
    ['a card refund', [row('payment.refund', {}, { shiftId: SHIFT_ID, display: { method: 'card', amount: 700 } })], 0, -700],
    ['a refund without an amount', [row('payment.refund', {}, { shiftId: SHIFT_ID, display: { method: 'cash' } })], 0, 0],
    ['a pending withdrawal', [row('shift.movement', { shiftId: SHIFT_ID, kind: 'withdrawal', amount: 3000 })], -3000, 0],
    ['a pending deposit', [row('shift.movement', { shiftId: SHIFT_ID, kind: 'deposit', amount: 2500 })], 2500, 0],
    [
      'an order with payments of two shifts',
      [
        row('order.create', {
          order: {},
          payments: [
            { method: 'cash', amount: 1200, shiftId: SHIFT_ID },
            { method: 'card', amount: 800, shiftId: SHIFT_ID },
            { method: 'cash', amount: 9999, shiftId: OTHER_SHIFT },
          ],
        }),
      ],
      1200,
      2000,
    ],
    ['an order without payments', [row('order.create', { order: {} })], 0, 0],
    ['another kind', [row('order.status', { orderId: 'x', status: 'cancelled', shiftId: SHIFT_ID, amount: 10 })], 0, 0],
    ['confirmed before the shift was read', [cashPay(5000, { state: 'done', doneAt: BASE - 1 })], 0, 0],
    ['confirmed exactly when read', [cashPay(5000, { state: 'done', doneAt: BASE })], 0, 0],
    ['confirmed after the shift was read', [cashPay(5000, { state: 'done', doneAt: BASE + 1 })], 5000, 5000],
    ['with issues after the read', [cashPay(5000, { state: 'issues', doneAt: BASE + 1 })], 5000, 5000],
    ['done without a time', [cashPay(5000, { state: 'done', doneAt: null })], 0, 0],
    ['held', [cashPay(5000, { state: 'held' })], 0, 0],
    ['dismissed, even with a late time', [cashPay(5000, { state: 'dismissed', doneAt: BASE + 1 })], 0, 0],
    ...(['sending', 'rejected', 'blocked'] as const).map(
      (state): [string, OutboxRow[], number, number] => [`${state}`, [cashPay(400, { state })], 400, 400],
    ),
    ['several rows sum', [cashPay(5000), row('shift.movement', { shiftId: SHIFT_ID, kind: 'withdrawal', amount: 3000 })], 2000, 5000],
  ])('%s', (_, rows, cash, revenue) => {
    const shift = sampleShift();
    const out = adjustShift(shift, rows, BASE);
    expect(out.expectedCash - shift.expectedCash).toBe(cash);
    expect(out.revenue - shift.revenue).toBe(revenue);
  });

  // An amount that is not a whole number of minor units (a fraction from a bad row, an integer
  // too big to add exactly) counts 0, so the money display never meets a fraction and the sums
  // stay exact; each such row is logged once.
  it.each<[string, OutboxRow, number, number, number]>([
    ['a fractional cash payment', cashPay(5000.5), 0, 0, 1],
    ['an unsafe integer', cashPay(2 ** 53), 0, 0, 1],
    ['a text amount', row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: '5000' }), 0, 0, 1],
    ['a fractional refund', row('payment.refund', {}, { shiftId: SHIFT_ID, display: { method: 'cash', amount: 0.1 } }), 0, 0, 1],
    ['a fractional withdrawal', row('shift.movement', { shiftId: SHIFT_ID, kind: 'withdrawal', amount: 1.5 }), 0, 0, 1],
    [
      'an order with one odd payment of two: the good one counts, one line',
      row('order.create', {
        order: {},
        payments: [
          { method: 'cash', amount: 1200, shiftId: SHIFT_ID },
          { method: 'cash', amount: 1.25, shiftId: SHIFT_ID },
        ],
      }),
      1200,
      1200,
      1,
    ],
    ['an absent amount: 0 without a line', row('payment.refund', {}, { shiftId: SHIFT_ID, display: { method: 'cash' } }), 0, 0, 0],
  ])('%s', (_, odd, cash, revenue, lines) => {
    const logged: string[] = [];
    configurePageLog({ sink: (level, source, message) => void logged.push(`${level} ${source} ${message}`) });
    const shift = sampleShift();
    const out = adjustShift(shift, [odd, cashPay(700)], BASE);
    expect([out.expectedCash - shift.expectedCash, out.revenue - shift.revenue]).toEqual([cash + 700, revenue + 700]);
    expect(Number.isSafeInteger(out.expectedCash) && Number.isSafeInteger(out.revenue)).toBe(true);
    expect(logged).toHaveLength(lines);
    for (const line of logged) expect(line).toMatch(new RegExp(`^warn shift outbox row ${odd.opId} \\(${odd.kind}\\)`));
    configurePageLog({ sink: () => {} });
  });

  it('answers the same shift when nothing counts', () => {
    const shift = sampleShift();
    expect(adjustShift(shift, [row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: 0 })], BASE)).toBe(shift);
  });
});

function server(over: Partial<ShiftServer> = {}): ShiftServer & { calls: unknown[][] } {
  const calls: unknown[][] = [];
  const note =
    (name: string, answer: () => unknown) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
      return answer();
    };
  return {
    calls,
    currentShift: note('current', () => ({ shift: sampleShift(), lastClosed: null })),
    openShift: note('open', () => sampleShift()),
    shiftReport: note('report', () => ({})),
    closeShift: note('close', () => ({})),
    ...over,
  };
}

const conflict = (body: unknown, message = 'Conflict') => new HttpError(message, 409, undefined, body);


describe('closing when the answer was lost', () => {
  const closedShift = sampleShift({ closedAt: '2026-12-14T22:00:00+05:00', countedCash: 4_950_000, cashDiff: -50_000 });
  const z = sampleReport({ shift: closedShift, kind: 'z', generatedAt: '2026-12-14T22:00:00+05:00' });
  const lastClosed = (over: Record<string, unknown> = {}) => ({
    id: SHIFT_ID,
    number: 7,
    closedAt: closedShift.closedAt,
    countedCash: 4_950_000,
    cashDiff: -50_000,
    ...over,
  });
  const shiftClosed = conflict({ statusCode: 409, code: 'shift_closed', message: 'closed' });

  // The close carries no key: a lost answer, or a retry refused as shift_closed, is checked
  // against the server's last closed shift; the close is this one when shift and count match.
  it.each<[string, unknown, unknown, unknown, 'closed' | string]>([
    ['a lost answer, closed by this count', new NetworkError('down'), lastClosed(), z, 'closed'],
    ['a retry refused as closed, closed by this count', shiftClosed, lastClosed(), z, 'closed'],
    ['closed with another count', shiftClosed, lastClosed({ countedCash: 1 }), z, 'Смена уже закрыта на этой кассе.'],
    ['another shift closed last', new NetworkError('down'), lastClosed({ id: OTHER_SHIFT }), z, 'down'],
    ['nothing closed yet', new NetworkError('down'), null, z, 'down'],
    ['the report is still an X', new NetworkError('down'), lastClosed(), { ...z, kind: 'x' }, 'down'],
    ['the report cannot be read', new NetworkError('down'), lastClosed(), new NetworkError('still down'), 'down'],
  ])('%s', async (_, failure, last, report, outcome) => {
    const s = server({
      closeShift: async () => Promise.reject(failure),
      currentShift: async () => ({ shift: null, lastClosed: last }),
      shiftReport: async () => (report instanceof Error ? Promise.reject(report) : report),
    });
    const got = await shiftBackend(s, { settleDelaysMs: [0, 0] })
      .close(SHIFT_ID, 4_950_000, false)
      .catch((e: unknown) => e);
    if (outcome === 'closed') {
      expect(got).toEqual({ shift: closedShift, report: z });
    } else {
      expect((got as Error).message).toBe(outcome);
    }
  });

  // The lost answer has marked the till offline, so the client's reads answer the till's copy:
  // the shift still open. The close is settled by the server's own answer, asked again while the
  // server cannot be reached, and its Z read from the server too.
  it('reads the server itself, not the copy, and asks again until it answers', async () => {
    const calls: string[] = [];
    const waits: number[] = [];
    let unreachable = 1;
    const s = server({
      closeShift: async () => Promise.reject(new NetworkError('down')),
      currentShift: async () => ({ shift: sampleShift(), lastClosed: null }),
      shiftReport: async () => sampleReport(),
      currentShiftNow: async () => {
        calls.push('current');
        if (unreachable-- > 0) throw new NetworkError('still down');
        return { shift: null, lastClosed: lastClosed() };
      },
      shiftReportNow: async (id: string) => {
        calls.push(`report ${id}`);
        return z;
      },
    });
    const sleep = async (ms: number) => void waits.push(ms);
    const got = await shiftBackend(s, { sleep }).close(SHIFT_ID, 4_950_000, false);
    expect(got).toEqual({ shift: closedShift, report: z });
    expect(calls).toEqual(['current', 'current', `report ${SHIFT_ID}`]);
    expect(waits).toEqual([1_000]);
  });

  it('gives up after the last look, with the close\'s own failure; a close refused on the till looks nowhere', async () => {
    const waits: number[] = [];
    const looks = vi.fn(async () => Promise.reject(new NetworkError('still down')));
    const s = server({ closeShift: async () => Promise.reject(new NetworkError('down')), currentShiftNow: looks });
    const sleep = async (ms: number) => void waits.push(ms);
    await expect(shiftBackend(s, { sleep }).close(SHIFT_ID, 4_950_000, false)).rejects.toThrow('down');
    expect([looks.mock.calls.length, waits]).toEqual([3, [1_000, 3_000]]);

    looks.mockClear();
    const refused = server({ closeShift: async () => Promise.reject(new OfflineError()), currentShiftNow: looks });
    await expect(shiftBackend(refused, { sleep }).close(SHIFT_ID, 4_950_000, false)).rejects.toBeInstanceOf(OfflineError);
    expect(looks).not.toHaveBeenCalled();
  });

  it('recovers from a refusal for open tables never, and sends the close once', async () => {
    const calls: string[] = [];
    const s = server({
      closeShift: async () => {
        calls.push('close');
        throw conflict({ statusCode: 409, code: 'open_orders', message: 'x' });
      },
      currentShift: async () => {
        calls.push('current');
        return { shift: null, lastClosed: lastClosed() };
      },
    });
    await expect(shiftBackend(s).close(SHIFT_ID, 4_950_000, false)).rejects.toThrow('Есть открытые столы — смену с ними не закрыть.');
    expect(calls).toEqual(['close']);
  });
});

describe('shift service', () => {
  it('sends the opening cash only when given, and carry only when carrying', async () => {
    const s = server();
    const svc = shiftBackend(s);
    await svc.open(null, 'k1');
    await svc.open(0, 'k2', 'ap');
    await svc.close(SHIFT_ID, 100, false).catch(() => null);
    await svc.close(SHIFT_ID, 100, true, 'ap2').catch(() => null);
    expect(s.calls).toEqual([
      ['open', {}, 'k1', undefined],
      ['open', { openingCash: 0 }, 'k2', 'ap'],
      ['close', SHIFT_ID, { countedCash: 100 }, undefined],
      ['close', SHIFT_ID, { countedCash: 100, carryOpenOrders: true }, 'ap2'],
    ]);
  });

  it('turns 404 on the current shift into "no shifts", and passes other failures', async () => {
    const missing = shiftBackend(server({ currentShift: async () => Promise.reject(new HttpError('nf', 404, undefined, null)) }));
    await expect(missing.current()).rejects.toBeInstanceOf(ShiftsUnavailable);
    await expect(missing.current()).rejects.toThrow('Кассовые смены на сервере ещё не включены.');
    const down = shiftBackend(server({ currentShift: async () => Promise.reject(new NetworkError('down')) }));
    await expect(down.current()).rejects.toBeInstanceOf(NetworkError);
  });

  it('answers lastClosed null when absent, and refuses a malformed answer', async () => {
    expect((await shiftBackend(server({ currentShift: async () => ({ shift: null }) })).current()).lastClosed).toBeNull();
    const bad = shiftBackend(server({ currentShift: async () => ({ shift: { ...sampleShift(), currency: 'TENGE' } }) }));
    await expect(bad.current()).rejects.toThrow('Сервер вернул неожиданный ответ');
  });

  const orders = [
    { orderId: '55555555-5555-4555-8555-555555555555', number: 12, tableName: '4', hallName: 'Зал', waiterName: null, total: 100, due: 100, prechecked: false },
  ];
  it.each<[string, unknown, string, string | null, number]>([
    ['shift_open', conflict({ statusCode: 409, code: 'shift_open', message: 'already' }), 'На этой кассе смена уже открыта.', 'shift_open', 0],
    [
      'open_orders with its orders',
      conflict({ statusCode: 409, code: 'open_orders', message: 'tables', orders }),
      'Есть открытые столы — смену с ними не закрыть.',
      'open_orders',
      1,
    ],
    ['cash_short', conflict({ statusCode: 409, code: 'cash_short', message: 'x', expectedCash: 5 }), 'В ящике по расчёту меньше, чем вы хотите изъять.', 'cash_short', 0],
    ['an unknown code', conflict({ statusCode: 409, code: 'weird', message: 'x' }, 'Конфликт'), 'Конфликт', null, 0],
    ['a malformed body', conflict('<html>', 'Конфликт'), 'Конфликт', null, 0],
  ])('maps a 409 %s', async (_, error, message, code, orderCount) => {
    const svc = shiftBackend(server({ closeShift: async () => Promise.reject(error) }));
    const e = (await svc.close(SHIFT_ID, 1, false).catch((x: unknown) => x)) as ShiftConflict;
    expect(e).toBeInstanceOf(ShiftConflict);
    expect([e.message, e.code, e.orders.length]).toEqual([message, code, orderCount]);
  });

  it('maps conflicts in Kazakh, and passes other refusals unchanged', async () => {
    applyLanguage('kk');
    const svc = shiftBackend(server({ openShift: async () => Promise.reject(conflict({ statusCode: 409, code: 'open_orders', message: 'x' })) }));
    await expect(svc.open(null, 'k')).rejects.toThrow('Ашық үстелдер бар — ауысымды жабуға болмайды.');
    const forbidden = new HttpError('Нет права', 403, undefined, null);
    const other = shiftBackend(server({ shiftReport: async () => Promise.reject(forbidden) }));
    await expect(other.report(SHIFT_ID)).rejects.toBe(forbidden);
  });
});

function ops(over: Partial<ShiftOps> & { queueing?: () => boolean } = {}) {
  return {
    queueing: () => false,
    shiftMovement: vi.fn(async () => ({ shift: null as unknown, queued: true })),
    ...over,
  } satisfies ShiftOps;
}

describe('offline wrapper', () => {
  it('refuses opening and closing while queueing, without a request', async () => {
    const s = server();
    const w = offlineShiftBackend(shiftBackend(s), { tillOps: ops({ queueing: () => true }), baseAt: () => 0 });
    for (const call of [() => w.open(100, 'k'), () => w.close(SHIFT_ID, 1, false)]) {
      const e = (await call().catch((x: unknown) => x)) as ShiftConflict;
      expect([e.name, e.message, e.code]).toEqual(['ShiftConflict', 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.', 'offline']);
    }
    expect(s.calls).toEqual([]);
  });

  it('adjusts the current shift, and a failing outbox only drops the adjustment', async () => {
    const rows = [row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: 5000 }, { doneAt: null })];
    const w = offlineShiftBackend(shiftBackend(server()), { tillOps: ops(), outbox: { ofShift: async () => rows }, baseAt: () => 0 });
    expect((await w.current()).shift?.expectedCash).toBe(2_005_000);
    const broken = offlineShiftBackend(shiftBackend(server()), {
      tillOps: ops(),
      outbox: { ofShift: async () => Promise.reject(new Error('db')) },
      baseAt: () => 0,
    });
    expect((await broken.current()).shift?.expectedCash).toBe(2_000_000);
  });

  it('queues a movement while offline and answers the shift with it counted', async () => {
    const rows: OutboxRow[] = [];
    const tillOps = ops({
      queueing: () => true,
      shiftMovement: vi.fn(async (shift: { id: string }, m: { kind: string; amount: number }) => {
        rows.push(row('shift.movement', { shiftId: shift.id, kind: m.kind, amount: m.amount }));
        return { shift: null, queued: true };
      }),
    });
    const w = offlineShiftBackend(shiftBackend(server()), { tillOps, outbox: { ofShift: async () => rows }, baseAt: () => 0 });
    await w.current();
    const shift = await w.movement(SHIFT_ID, { shiftId: SHIFT_ID, kind: 'withdrawal', amount: 3000, reason: 'Инкассация' }, 'mk', {
      approvalId: 'ap',
      approvedBy: 'Бахыт',
    });
    expect(shift.expectedCash).toBe(1_997_000);
    expect(tillOps.shiftMovement).toHaveBeenCalledWith(
      { id: SHIFT_ID, number: 7 },
      { kind: 'withdrawal', amount: 3000, reason: 'Инкассация' },
      'mk',
      { approvalId: 'ap' },
    );
  });

  it('answers a queued movement with the last shift adjusted when the shift cannot be read again', async () => {
    const rows: OutboxRow[] = [];
    let reachable = true;
    const s = server({
      currentShift: async () => {
        if (!reachable) throw new NetworkError('down');
        return { shift: sampleShift(), lastClosed: null };
      },
    });
    const tillOps = ops({
      queueing: () => true,
      shiftMovement: vi.fn(async (shift: { id: string }, m: { kind: string; amount: number }) => {
        rows.push(row('shift.movement', { shiftId: shift.id, kind: m.kind, amount: m.amount }));
        return { shift: null, queued: true };
      }),
    });
    const w = offlineShiftBackend(shiftBackend(s), { tillOps, outbox: { ofShift: async () => rows }, baseAt: () => 0 });
    await w.current();
    reachable = false;
    const body = { shiftId: SHIFT_ID, kind: 'deposit' as const, amount: 700, reason: 'Размен' };
    expect((await w.movement(SHIFT_ID, body, 'k1')).expectedCash).toBe(2_000_700);
    // Another shift than the one last read: the failure stands.
    await expect(w.movement(OTHER_SHIFT, { ...body, shiftId: OTHER_SHIFT }, 'k2')).rejects.toBeInstanceOf(NetworkError);
  });

  it('numbers an unknown shift 0, answers the server shift, and refuses a movement when no shift is open', async () => {
    const answered = sampleShift({ expectedCash: 1 });
    const shiftMovement = vi.fn(async (_shift: { id: string; number?: number }) => ({ shift: answered as unknown, queued: false }));
    const w = offlineShiftBackend(shiftBackend(server()), { tillOps: ops({ shiftMovement }), baseAt: () => 0 });
    expect(await w.movement(OTHER_SHIFT, { shiftId: OTHER_SHIFT, kind: 'deposit', amount: 1, reason: 'Размен' }, 'k')).toEqual(answered);
    expect(shiftMovement.mock.calls[0]![0]).toEqual({ id: OTHER_SHIFT, number: 0 });

    const closed = offlineShiftBackend(shiftBackend(server({ currentShift: async () => ({ shift: null, lastClosed: null }) })), {
      tillOps: ops(),
      baseAt: () => 0,
    });
    const e = (await closed.movement(SHIFT_ID, { shiftId: SHIFT_ID, kind: 'deposit', amount: 1, reason: 'Размен' }, 'k').catch((x: unknown) => x)) as ShiftConflict;
    expect([e.message, e.code]).toEqual(['Смена уже закрыта на этой кассе.', 'shift_closed']);
  });
});
