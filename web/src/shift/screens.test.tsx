// The shift screens over a context of their own: the report view, the movement checks and
// dialog, the open-shift dialog, the close dialog and both views of the shift screen.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import type { WorkInProgressEntry } from '../app/wip';
import { applyLanguage, dictionaries } from '../i18n';
import { Toaster } from '../kit';
import { HttpError, NetworkError } from '../native/net-errors';
import type { OutboxRow } from '../orders';
import { ShellNativeContext } from '../shell/native-context';
import { RequestKeys } from '../payments/request-keys';
import type { OfflineShiftService } from './backend';
import { CloseDialog, cashDiff, closeApproval } from './close-dialog';
import { OUTSIDE_SHIFT, ShiftProvider, type ShiftContextValue } from './context';
import { OTHER_SHIFT, SHIFT_ID, row, sampleReport, sampleShift } from './fixtures';
import { MovementDialog, movementEntries, movementProblem, movementReason } from './movements';
import { OPEN_FINGERPRINT, ShiftOpenDialog } from './open-dialog';
import { ShiftConflict, type ShiftAccess, type ShiftReport, type ShiftState } from './records';
import { reportView } from './report';
import { OPEN_ACCESS } from './rules';
import { shiftBannerOf } from './banner';
import { usePrintReport } from './print-report';
import { ShiftView, waitingLine } from './view';

afterEach(() => {
  cleanup();
  applyLanguage('ru');
  vi.useRealTimers();
});

const plain = (s: string | null | undefined) => (s ?? '').replace(/[\u00a0\u202f]/g, ' ');
const settle = () => act(() => new Promise((r) => setTimeout(r, 5)));

const report = sampleReport;

const TABLE = { orderId: '55555555-5555-4555-8555-555555555555', number: 12, tableName: '4', hallName: 'Зал', waiterName: null, total: 100, due: 100, prechecked: true };

describe('report view', () => {
  it('lays out a full X report section by section', () => {
    const r = report({
      byMethod: [
        { method: 'cash', sales: 500_000, salesCount: 3, refunds: 120_000, refundsCount: 1, net: 380_000 },
        { method: 'kaspi_qr', sales: 300_000, salesCount: 2, refunds: 0, refundsCount: 0, net: 300_000 },
        { method: 'card', sales: 0, salesCount: 0, refunds: 0, refundsCount: 0, net: 0 },
      ],
      totals: { sales: 800_000, salesCount: 5, refunds: 120_000, refundsCount: 1, net: 680_000, orders: 5 },
      serviceCharge: { amount: 30_000, orders: 1 },
      voids: { count: 1, amount: 90_000 },
      cash: { opening: 1_000_000, sales: 500_000, refunds: 120_000, deposits: 200_000, withdrawals: 300_000, expected: 1_280_000, counted: null, diff: null },
      openTableOrders: [TABLE],
    });
    expect(reportView(r)).toEqual([
      {
        title: 'Продажи',
        rows: [
          { label: 'Наличные · 3', value: 500_000, strong: false },
          { label: 'Kaspi QR · 2', value: 300_000, strong: false },
          { label: 'Всего', value: 800_000, strong: true },
          { label: 'Оплат · заказов', value: '5 · 5', strong: false },
          { label: 'В том числе обслуживание', value: 30_000, strong: false },
        ],
      },
      { title: 'Возвраты', rows: [{ label: 'Наличные · 1', value: 120_000, strong: false }, { label: 'Всего', value: 120_000, strong: true }] },
      { title: 'Выручка', rows: [{ label: 'Продажи − возвраты', value: 680_000, strong: true }] },
      {
        title: 'Наличные в ящике',
        rows: [
          { label: 'На начало смены', value: 1_000_000, strong: false },
          { label: 'Оплаты наличными', value: 500_000, strong: false },
          { label: 'Возвраты наличными', value: -120_000, strong: false },
          { label: 'Внесения', value: 200_000, strong: false },
          { label: 'Изъятия', value: -300_000, strong: false },
          { label: 'По расчёту', value: 1_280_000, strong: true },
        ],
      },
      { title: 'Отмены позиций', rows: [{ label: 'Отменено строк: 1', value: 90_000, strong: false }] },
      { title: 'Открытые столы', rows: [{ label: 'Стол 4 · № 12', value: 100, strong: false }] },
    ]);
  });

  it.each<[string, Partial<ShiftReport>, string[], string[], string[]]>([
    [
      'no refunds: no refunds section, no zero cash rows',
      {},
      ['Продажи', 'Выручка', 'Наличные в ящике'],
      [],
      ['Возвраты наличными', 'Внесения', 'Изъятия', 'Пересчитано', 'В том числе обслуживание'],
    ],
    [
      'a counted Z with carried tables and a shortage',
      { kind: 'z', openTableOrders: [TABLE], cash: { opening: 0, sales: 0, refunds: 0, deposits: 0, withdrawals: 0, expected: 5_000_000, counted: 4_950_000, diff: -50_000 } },
      ['Продажи', 'Выручка', 'Наличные в ящике', 'Перенесено на следующую смену'],
      ['Пересчитано', 'Недостача'],
      ['Излишек'],
    ],
    [
      'a diff of 0 has no difference row',
      { kind: 'z', cash: { opening: 0, sales: 0, refunds: 0, deposits: 0, withdrawals: 0, expected: 100, counted: 100, diff: 0 } },
      ['Продажи', 'Выручка', 'Наличные в ящике'],
      ['Пересчитано'],
      ['Недостача', 'Излишек'],
    ],
  ])('%s', (_, over, titles, present, absent) => {
    const view = reportView(report(over));
    expect(view.map((s) => s.title)).toEqual(titles);
    const labels = view.flatMap((s) => s.rows.map((r) => r.label));
    for (const label of present) expect(labels, label).toContain(label);
    for (const label of absent) expect(labels, label).not.toContain(label);
  });

  it('shows the Kazakh report names', () => {
    expect(reportView(report({ kind: 'z', openTableOrders: [TABLE] }), dictionaries.kk).at(-1)!.title).toBe('Келесі ауысымға көшірілді');
  });
});

describe('movement checks', () => {
  // Expected cash of 10 000 tenge.
  const EXPECTED = 1_000_000;
  it.each<[string, 'deposit' | 'withdrawal', number | null, string | null, ReturnType<typeof movementProblem>]>([
    ['nothing typed', 'deposit', null, 'Размен', 'noAmount'],
    ['amount 0', 'deposit', 0, 'Размен', 'noAmount'],
    ['a withdrawal of all the expected cash', 'withdrawal', EXPECTED, 'Инкассация', null],
    ['a withdrawal above it', 'withdrawal', EXPECTED + 100, 'Инкассация', 'tooMuch'],
    ['a deposit above it is fine', 'deposit', EXPECTED * 3, 'Размен', null],
    ['no reason', 'deposit', 100, null, 'noReason'],
    ['the amount is checked first', 'withdrawal', 0, null, 'noAmount'],
  ])('%s', (_, kind, amount, reason, problem) => {
    expect(movementProblem(kind, amount, reason, EXPECTED)).toBe(problem);
  });

  it.each<[string, string | null, string, string | null]>([
    ['none chosen', null, '', null],
    ['a fixed reason travels in Russian', 'purchase', '', 'Закупка'],
    ['own text, trimmed', 'other', '  Ремонт кофемашины ', 'Ремонт кофемашины'],
    ['own text of two characters', 'other', 'аб', null],
    ['own text of spaces only', 'other', '     ', null],
    ['own text of 200 characters', 'other', 'я'.repeat(200), 'я'.repeat(200)],
    ['own text of 201 characters', 'other', 'я'.repeat(201), null],
    ['an unknown code', 'toString', '', null],
  ])('reason: %s', (_, code, own, sent) => {
    applyLanguage('kk');
    expect(movementReason(code, own)).toBe(sent);
  });
});

describe('movements list entries', () => {
  const fromServer = { id: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', shiftId: SHIFT_ID, kind: 'deposit' as const, amount: 100, reason: 'Размен', staffName: 'Айгерим', approvedBy: null, createdAt: '2026-12-14T10:00:00+05:00' };
  const unsentRow = (id: string, over: Partial<OutboxRow> = {}, shiftId = SHIFT_ID) =>
    row('shift.movement', { id, shiftId, kind: 'withdrawal', amount: 3000, reason: 'Инкассация' }, { clientTime: 5, display: { staffName: 'Дана' }, ...over });

  it('lists the report first, then the unsent rows it does not know, in outbox order', () => {
    const rows = [
      unsentRow(fromServer.id, { state: 'done', doneAt: 1 }),
      unsentRow('bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb'),
      unsentRow('cccccccc-cccc-4ccc-8ccc-cccccccccccc', { state: 'done', doneAt: 9 }),
      unsentRow('dddddddd-dddd-4ddd-8ddd-dddddddddddd', { state: 'dismissed' }),
      unsentRow('eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee', {}, OTHER_SHIFT),
      row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: 1 }),
    ];
    const entries = movementEntries(SHIFT_ID, report({ movements: [fromServer] }), rows);
    expect(entries.map((e) => [e.id.slice(0, 1), e.pending, e.staffName])).toEqual([
      ['a', false, 'Айгерим'],
      ['b', true, 'Дана'],
      ['c', false, 'Дана'],
    ]);
  });

  it('lists unsent rows while no report is loaded, or one of another shift', () => {
    const rows = [unsentRow('bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb')];
    expect(movementEntries(SHIFT_ID, null, rows)).toHaveLength(1);
    expect(movementEntries(SHIFT_ID, report({ shift: sampleShift({ id: OTHER_SHIFT }), movements: [fromServer] }), rows)).toHaveLength(1);
  });
});

describe('small rules of the day screens', () => {
  it.each<[number, number, string | null]>([
    [1, 2, 'Ждёт 1 заказ и 2 вызова — откройте смену'],
    [0, 5, 'Ждут 5 вызовов — откройте смену'],
    [0, 0, null],
  ])('waiting line for %i orders and %i calls', (orders, calls, text) => {
    expect(waitingLine(dictionaries.ru, { orders, calls })).toBe(text);
  });

  it.each<[number, number, ReturnType<typeof cashDiff>]>([
    [4_950_000, 5_000_000, { kind: 'shortage', amount: 50_000 }],
    [5_000_000, 5_000_000, { kind: 'exact', amount: 0 }],
    [5_000_100, 5_000_000, { kind: 'surplus', amount: 100 }],
  ])('cash difference of %i counted against %i', (counted, expected, diff) => {
    expect(cashDiff(counted, expected)).toEqual(diff);
  });

  it.each<[string, boolean, Partial<ShiftAccess>, ReturnType<typeof closeApproval>]>([
    ['all rights', true, {}, null],
    ['carrying without orders.correct', true, { carry: 'needs_manager' }, 'orders.correct'],
    ['not carrying, without orders.correct', false, { carry: 'needs_manager' }, null],
    ['without shifts.open', false, { open: 'needs_manager' }, 'shifts.open'],
    ['carrying without both: carrying asks first', true, { carry: 'needs_manager', open: 'needs_manager' }, 'orders.correct'],
  ])('close approval: %s', (_, carry, access, grant) => {
    expect(closeApproval(carry, { ...OPEN_ACCESS, ...access })).toBe(grant);
  });
});

// ---- the screens over a context of their own ----

interface Harness {
  state?: ShiftState;
  access?: Partial<ShiftAccess>;
  backend?: Partial<OfflineShiftService>;
  queueing?: boolean;
  mode?: 'online' | 'offline';
  pending?: number;
  rows?: OutboxRow[];
  work?: WorkInProgressEntry[];
  lastReport?: ShiftReport | null;
  print?: (r: ShiftReport) => Promise<string>;
  approvers?: { membershipId: string; name: string }[];
}

function mountWith(h: Harness, ui: ReactNode) {
  const backend = {
    current: vi.fn(async () => ({ shift: sampleShift(), lastClosed: null })),
    open: vi.fn(async () => sampleShift({ number: 8, openingCash: 1_234_600 })),
    report: vi.fn(async () => report()),
    close: vi.fn(),
    movement: vi.fn(async () => sampleShift({ expectedCash: 1_700_000 })),
    ...h.backend,
  } as unknown as OfflineShiftService & Record<string, ReturnType<typeof vi.fn>>;
  const apply = vi.fn();
  const requestOpen = vi.fn();
  const keys = new RequestKeys(((n = 0) => () => `till:key-${++n}`)());
  const value: ShiftContextValue = {
    ...OUTSIDE_SHIFT,
    state: h.state ?? { status: 'open', shift: sampleShift() },
    backend,
    access: { ...OPEN_ACCESS, ...h.access },
    lastReport: h.lastReport ?? null,
    version: 1,
    apply,
    requestOpen,
    refresh: vi.fn(),
  };
  const connection = { mode: h.mode ?? 'online', pending: h.pending ?? 0 };
  const approve = vi.fn(async () => ({ approvalId: 'appr-1', approver: { membershipId: 'boss', name: 'Марат' } }));
  const app = {
    tillOps: {
      queueing: () => h.queueing ?? false,
      blockReason: () => null,
      context: () => ({ timeZone: 'Asia/Tashkent', serverOffsetMs: 0 }),
    },
    outbox: { ofShift: vi.fn(async () => h.rows ?? []) },
    wip: { all: vi.fn(async () => h.work ?? []) },
    outboxCounts: { pending: connection.pending, errors: 0 },
    syncVersion: 0,
    getConnection: () => connection,
    subscribeConnection: () => () => {},
    localSession: false,
    instant: false,
    api: {
      approvers: vi.fn(async () => h.approvers ?? [{ membershipId: 'boss', name: 'Марат' }]),
      approve,
    },
    session: { membershipId: 'me', locationId: 'loc' },
    cache: { getMeta: async () => null },
    printShiftReport: vi.fn(async () => ({ printerId: 'p', ok: true, error: null, at: 0 })),
    timeZone: 'Asia/Tashkent',
  } as unknown as AppContext;
  const native = { api: { passList: async () => [] }, insideApp: true, shown: { window: true } } as never;
  render(
    <AppContextProvider value={app}>
      <ShellNativeContext.Provider value={native}>
        <ShiftProvider value={value} keys={keys}>
          {ui}
          <Toaster />
        </ShiftProvider>
      </ShellNativeContext.Provider>
    </AppContextProvider>,
  );
  return { backend, apply, requestOpen, keys, app, approve };
}

const toastTexts = () => [...document.querySelectorAll('[data-slot=toast]')].map((e) => plain(e.textContent));
const press = (testid: string) => fireEvent.click(screen.getByTestId(testid));
const typeDigits = (digits: string) => {
  for (const d of digits) fireEvent.click(document.querySelector(`[data-slot=numpad] [data-key="${d}"]`)!);
};
const display = () => plain(document.querySelector('[data-slot=numpad-display]')?.textContent);

describe('open-shift dialog', () => {
  const closedAfter = (countedCash: number): ShiftState => ({
    status: 'closed',
    last: { id: OTHER_SHIFT, number: 6, closedAt: '2026-12-13T22:00:00+05:00', countedCash, cashDiff: 0, currency: 'KZT' },
  });

  it('starts with the last count rounded up and sends it in minor units', async () => {
    const h = mountWith({ state: closedAfter(1_234_567) }, <ShiftOpenDialog onClose={() => {}} />);
    expect(display()).toBe('12 346');
    expect(plain(screen.getByTestId('shift-open-notes').textContent)).toContain('При закрытии смены № 6 в ящике было 12 345,67 ₸ — сумма уже введена.');
    press('shift-open-confirm');
    await settle();
    expect(h.backend.open).toHaveBeenCalledWith(1_234_600, 'till:key-1', null);
    expect(h.apply).toHaveBeenCalledWith(sampleShift({ number: 8, openingCash: 1_234_600 }));
    expect(toastTexts().at(-1)).toContain('Смена № 8 открыта');
  });

  it('sends no opening cash when cleared, and a failed try keeps its key for the next', async () => {
    const open = vi.fn().mockRejectedValueOnce(new NetworkError('Нет связи с сервером')).mockResolvedValueOnce(sampleShift());
    const h = mountWith({ state: closedAfter(500) }, <ShiftOpenDialog onClose={() => {}} />);
    fireEvent.click(document.querySelector('[data-slot=numpad] [data-key=clear]')!);
    expect(screen.getByTestId('shift-open-notes').textContent).toContain('Пусто — возьмём сумму');
    h.backend.open = open;
    press('shift-open-confirm');
    await settle();
    expect(screen.getByTestId('shift-open-error').textContent).toBe('Нет связи с сервером');
    press('shift-open-confirm');
    await settle();
    expect(open.mock.calls).toEqual([
      [null, 'till:key-1', null],
      [null, 'till:key-1', null],
    ]);
    expect(h.keys.keyFor(OPEN_FINGERPRINT)).toBe('till:key-2');
  });

  it('asks a colleague first without the right, and opens with the approval', async () => {
    const h = mountWith({ state: { status: 'closed', last: null }, access: { open: 'needs_manager' } }, <ShiftOpenDialog onClose={() => {}} />);
    expect(screen.getByTestId('shift-open-notes').textContent).toContain('Открытие подтвердит управляющий своим PIN-кодом.');
    press('shift-open-confirm');
    await settle();
    expect(h.backend.open).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: /Нужно подтверждение/ })).toBeInTheDocument();
  });

  it('is refused while the till cannot open a shift: no request', () => {
    const h = mountWith({ state: { status: 'closed', last: null }, mode: 'offline' }, <ShiftOpenDialog onClose={() => {}} />);
    expect(screen.getByTestId('shift-open-confirm')).toBeDisabled();
    expect(screen.getByTestId('write-block-note').textContent).toBe('Открыть или закрыть смену без связи пока нельзя — дождитесь связи.');
    expect(h.backend.open).not.toHaveBeenCalled();
  });
});

describe('movement dialog', () => {
  const chooseReason = (code: string) => fireEvent.click(document.querySelector(`[data-testid=movement-reasons] [data-reason=${code}]`)!);
  const shift = sampleShift({ expectedCash: 1_000_000 });

  it('shows the problem only once an amount is typed, never the missing reason', () => {
    mountWith({}, <MovementDialog kind="withdrawal" shift={shift} onClose={() => {}} />);
    expect(screen.queryByTestId('movement-problem')).toBeNull();
    typeDigits('0');
    expect(screen.getByTestId('movement-problem').textContent).toBe('Введите сумму');
    typeDigits('10001');
    expect(plain(screen.getByTestId('movement-problem').textContent)).toBe('В ящике по расчёту 10 000 ₸ — больше изъять нельзя');
    fireEvent.click(document.querySelector('[data-slot=numpad] [data-key=erase]')!);
    expect(screen.queryByTestId('movement-problem')).toBeNull();
    expect(screen.getByTestId('movement-save')).toBeDisabled();
    chooseReason('collection');
    expect(screen.getByTestId('movement-save')).toBeEnabled();
  });

  it('sends the Russian reason from the Kazakh screen, and tells a queued one', async () => {
    applyLanguage('kk');
    const h = mountWith({ queueing: true }, <MovementDialog kind="withdrawal" shift={shift} onClose={() => {}} />);
    typeDigits('3000');
    chooseReason('purchase');
    expect(screen.getByText('Сатып алу')).toBeInTheDocument();
    press('movement-save');
    await settle();
    expect(h.backend.movement).toHaveBeenCalledWith(SHIFT_ID, { shiftId: SHIFT_ID, kind: 'withdrawal', amount: 300_000, reason: 'Закупка' }, 'till:key-1', null);
    expect(toastTexts().at(-1)).toBe('Алу: 3 000 ₸ · кассада сақталдыЕсеп бойынша жәшікте 17 000 ₸. Байланыс жоқ — кассада сақталды, өзі жіберіледі.');
  });

  it('reads "Изъятие: 3 000 ₸" online', async () => {
    mountWith({}, <MovementDialog kind="withdrawal" shift={shift} onClose={() => {}} />);
    typeDigits('3000');
    chooseReason('collection');
    press('movement-save');
    await settle();
    expect(toastTexts().at(-1)).toBe('Изъятие: 3 000 ₸В ящике по расчёту 17 000 ₸.');
  });

  it('asks approval before any request without shifts.cash_out', async () => {
    const h = mountWith({ access: { cashOut: 'needs_manager' } }, <MovementDialog kind="withdrawal" shift={shift} onClose={() => {}} />);
    typeDigits('500');
    chooseReason('collection');
    expect(screen.getByText('Подтвердит управляющий своим PIN-кодом')).toBeInTheDocument();
    press('movement-save');
    await settle();
    expect(h.backend.movement).not.toHaveBeenCalled();
    expect(plain(screen.getByRole('dialog', { name: /Нужно подтверждение/ }).textContent)).toContain('Изъятие 500 ₸ из кассы');
  });

  it('turns 403 cash_out_approval into the approval dialog, other failures keep the key', async () => {
    const movement = vi
      .fn()
      .mockRejectedValueOnce(new HttpError('Нужно подтверждение', 403, undefined, { code: 'cash_out_approval' }))
      .mockRejectedValueOnce(new HttpError('В ящике меньше', 409, undefined, { code: 'cash_short' }));
    const h = mountWith({ backend: { movement } }, <MovementDialog kind="withdrawal" shift={shift} onClose={() => {}} />);
    typeDigits('500');
    chooseReason('other');
    fireEvent.change(screen.getByTestId('movement-own-reason'), { target: { value: ' Ремонт ' } });
    press('movement-save');
    await settle();
    expect(screen.getByRole('dialog', { name: /Нужно подтверждение/ })).toBeInTheDocument();
    expect(screen.queryByTestId('movement-error')).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await settle();
    press('movement-save');
    await settle();
    expect(screen.getByTestId('movement-error').textContent).toBe('В ящике меньше');
    expect(movement.mock.calls.map((c) => [c[2], c[1].reason])).toEqual([
      ['till:key-1', 'Ремонт'],
      ['till:key-1', 'Ремонт'],
    ]);
    expect(h.keys.keyFor(JSON.stringify({ shiftId: SHIFT_ID, kind: 'withdrawal', amount: 50_000, reason: 'Ремонт' }))).toBe('till:key-1');
  });
});

describe('close dialog', () => {
  const shift = sampleShift({ expectedCash: 5_000_000 });
  const closed = sampleShift({ expectedCash: 5_000_000, closedAt: '2026-12-14T23:00:00+05:00', countedCash: 4_950_000, cashDiff: -50_000 });
  const answer = (counted: number) => ({
    shift: closed,
    report: report({ kind: 'z', shift: closed, cash: { opening: 0, sales: 0, refunds: 0, deposits: 0, withdrawals: 0, expected: 5_000_000, counted, diff: counted - 5_000_000 } }),
  });
  const count = async (digits: string) => {
    await settle();
    typeDigits(digits);
    press('close-next');
  };

  it('counts blind, shows the shortage, closes without a key and prints the Z', async () => {
    const print = vi.fn(async () => 'Отчёт печатается.');
    const close = vi.fn(async () => answer(4_950_000));
    const h = mountWith({ backend: { close } }, <CloseDialog shift={shift} printReport={print} onClose={() => {}} />);
    await settle();
    expect(screen.getByTestId('close-dialog').dataset.step).toBe('count');
    expect(plain(screen.getByTestId('close-dialog').textContent)).not.toContain('50 000');
    await count('49500');
    const diff = screen.getByTestId('close-diff');
    expect([diff.dataset.kind, plain(diff.textContent)]).toEqual(['shortage', 'Недостача500 ₸']);
    expect(diff.querySelector('dd')!.className).toContain('text-fg-danger');
    expect(screen.getByTestId('close-recount-hint').textContent).toBe('В ящике меньше, чем по расчёту. Пересчитайте ещё раз, если не уверены: расхождение попадёт в Z-отчёт.');
    press('close-confirm');
    await settle();
    expect(close).toHaveBeenCalledWith(SHIFT_ID, 4_950_000, false, null);
    expect(h.apply).toHaveBeenCalledWith(null, answer(4_950_000));
    expect(print).toHaveBeenCalledWith(answer(4_950_000).report);
    expect(toastTexts().at(-1)).toBe('Смена № 7 закрытаНедостача 500 ₸. Отчёт печатается.');
    expect([...document.querySelectorAll('[data-slot=toast]')].at(-1)!.getAttribute('data-tone')).toBe('warning');
  });

  it('an exact count reads "Сходится" with 0 and no recount hint', async () => {
    mountWith({ backend: { close: vi.fn(async () => answer(5_000_000)) } }, <CloseDialog shift={shift} printReport={async () => 'Отчёт печатается.'} onClose={() => {}} />);
    await count('50000');
    expect(plain(screen.getByTestId('close-diff').textContent)).toBe('Сходится0');
    expect(screen.queryByTestId('close-recount-hint')).toBeNull();
    press('close-confirm');
    await settle();
    expect(toastTexts().at(-1)).toBe('Смена № 7 закрытаНаличные сходятся. Отчёт печатается.');
  });

  it('starts at the tables, carries them, and is sent back there by an open_orders refusal', async () => {
    const other = { ...TABLE, orderId: '66666666-6666-4666-8666-666666666666', number: 13, tableName: '7' };
    const close = vi.fn(async () => {
      throw new ShiftConflict('Есть открытые столы — смену с ними не закрыть.', 'open_orders', [other]);
    });
    mountWith({ backend: { close, report: vi.fn(async () => report({ openTableOrders: [TABLE] })) } }, <CloseDialog shift={shift} printReport={async () => ''} onClose={() => {}} />);
    await settle();
    expect(screen.getByTestId('close-dialog').dataset.step).toBe('tables');
    expect(plain(screen.getByTestId('close-tables').textContent)).toBe('Стол 4 · Зал · № 12 Пречекбез официанта · к оплате 1 ₸');
    press('close-carry');
    expect(screen.getByText('Открытые столы (1) перейдут на следующую смену.')).toBeInTheDocument();
    await count('50000');
    press('close-confirm');
    await settle();
    expect(close).toHaveBeenCalledWith(SHIFT_ID, 5_000_000, true, null);
    expect(screen.getByTestId('close-dialog').dataset.step).toBe('tables');
    expect(plain(screen.getByTestId('close-tables').textContent)).toContain('Стол 7');
  });

  it('without both rights tables cannot be carried; a failed report read goes to the count', async () => {
    mountWith(
      { access: { carry: 'needs_manager', open: 'needs_manager' }, backend: { report: vi.fn(async () => report({ openTableOrders: [TABLE] })) } },
      <CloseDialog shift={shift} printReport={async () => ''} onClose={() => {}} />,
    );
    await settle();
    expect(screen.getByText('Перенос столов и закрытие смены — у управляющего: войдите на кассе под ним.')).toBeInTheDocument();
    expect(screen.getByTestId('close-carry')).toBeDisabled();
    cleanup();
    mountWith({ backend: { report: vi.fn(async () => Promise.reject(new NetworkError('down'))) } }, <CloseDialog shift={shift} printReport={async () => ''} onClose={() => {}} />);
    await settle();
    expect(screen.getByTestId('close-dialog').dataset.step).toBe('count');
  });

  // What the server does not know yet must not be closed over: checked again at the last moment.
  it.each<[string, Harness, string]>([
    [
      'a refused payment of the shift',
      { rows: [row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: 500 }, { state: 'rejected' })] },
      'Смену не закрыть: не отправлено 1 операция этой смены — разберите их в настройках, раздел «Синхронизация».',
    ],
    [
      'a taken counter payment',
      { work: [{ membershipId: 'm', name: 'Дана', savedAt: 0, cart: null, payment: { pending: [{ method: 'cash', amount: 200_000 }] } }] },
      'Смену не закрыть: 1 незавершённый заказ с принятой оплатой (2 000 ₸)',
    ],
    ['an operation pending', { pending: 1 }, 'Открыть или закрыть смену без связи пока нельзя — дождитесь связи.'],
  ])('refuses the close for %s, with no request', async (_, h, text) => {
    const close = vi.fn();
    mountWith({ ...h, backend: { close } }, <CloseDialog shift={shift} printReport={async () => ''} onClose={() => {}} />);
    await count('50000');
    press('close-confirm');
    await settle();
    expect(plain(screen.getByTestId('close-error').textContent)).toBe(text);
    expect(close).not.toHaveBeenCalled();
  });
});

describe('shift screen', () => {
  const view = (h: Harness = {}) => mountWith(h, <ShiftView printReport={h.print ?? (async () => 'Отчёт печатается.')} waiting={{ orders: 1, calls: 2 }} />);

  it.each<[string, number, boolean, string, boolean]>([
    ['25 h 5 min: a day and an hour, overdue', 25 * 60 + 5, false, '1 д 1 ч', true],
    ['59 min', 59, false, '59 мин', false],
    ['2 h 7 min', 127, false, '2 ч 07 мин', false],
    ['flagged by the server', 3, true, '3 мин', true],
  ])('open view: %s', async (_, minutes, longOpen, duration, overdue) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse('2026-12-14T08:00:00+05:00') + minutes * 60_000);
    view({ state: { status: 'open', shift: sampleShift({ longOpen }) } });
    await settle();
    expect(screen.getByTestId('shift-opened-by').textContent).toBe(`Открыл(а) Айгерим · 14.12, 08:00 · ${duration}`);
    expect(!!screen.queryByTestId('shift-overdue')).toBe(overdue);
  });

  it('the duration and the overdue alert move with the clock while the screen stays open, as the banner counts them', async () => {
    const state = { status: 'open', shift: sampleShift() } as const;
    // Open 23 h 58 min 30 s when the screen is shown; the clock then runs on.
    vi.useFakeTimers({ now: Date.parse('2026-12-14T08:00:00+05:00') + (24 * 60 - 1.5) * 60_000, shouldAdvanceTime: true });
    view({ state });
    await settle();
    const shown = () => [screen.getByTestId('shift-opened-by').textContent?.split(' · ').at(-1), screen.queryByTestId('shift-overdue')?.textContent ?? null];
    // What the shell's banner shows at the same moment.
    const banner = () => shiftBannerOf(state, Date.now(), dictionaries.ru, 'ru');
    const minute = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    expect(shown()).toEqual(['23 ч 58 мин', null]);
    await minute(30_000);
    expect(shown()).toEqual(['23 ч 59 мин', null]);
    expect(banner()).toBeNull();
    await minute(59_000);
    expect(shown()).toEqual(['23 ч 59 мин', null]);
    await minute(1_000);
    const overdue = 'Смена открыта 1 д 0 ч. Закройте её и откройте новую, чтобы отчёт был за один день.';
    expect(shown()).toEqual(['1 д 0 ч', `Смена открыта больше суток${overdue}`]);
    expect(banner()).toEqual({ kind: 'overdue', text: overdue });
  });

  it('lists an unsent withdrawal with its mark, and the cash card carries the adjusted shift', async () => {
    const rows = [
      row('shift.movement', { id: 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb', shiftId: SHIFT_ID, kind: 'withdrawal', amount: 300_000, reason: 'Инкассация' }, { clientTime: Date.parse('2026-12-14T12:30:00+05:00') }),
    ];
    view({ rows, state: { status: 'open', shift: sampleShift({ expectedCash: 1_700_000 }) } });
    await settle();
    expect(plain(screen.getByTestId('shift-cash').textContent)).toContain('17 000 ₸');
    const entry = screen.getByTestId('shift-movement');
    expect(plain(entry.textContent)).toBe('Изъятие · Инкассация · 12:30не отправлено−3 000 ₸');
    expect(within(entry).getByTestId('pending-mark')).toBeInTheDocument();
  });

  it('counts blind: while the close dialog is open no expected cash shows, on the card behind it either', async () => {
    view({ state: { status: 'open', shift: sampleShift({ expectedCash: 1_234_500 }) } });
    await settle();
    const page = () => plain(document.body.textContent ?? '');
    expect(page()).toContain('12 345 ₸');
    press('shift-close');
    await settle();
    expect(screen.getByTestId('close-dialog').dataset.step).toBe('count');
    expect(page()).not.toContain('12 345');
    expect(screen.getByTestId('shift-expected-hidden')).toBeInTheDocument();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await settle();
    expect(screen.queryByTestId('close-dialog')).toBeNull();
    expect(plain(screen.getByTestId('shift-cash').textContent)).toContain('12 345 ₸');
  });

  it('blocks the close and says why while a refused row of the shift waits', async () => {
    view({ rows: [row('payment.record', { shiftId: SHIFT_ID, method: 'cash', amount: 500 }, { state: 'blocked' })] });
    await settle();
    expect(screen.getByTestId('shift-close')).toBeDisabled();
    expect(screen.getByTestId('write-block-note').textContent).toMatch(/^Смену не закрыть: не отправлено 1 операция/);
  });

  it.each<[string, Harness, boolean, string | null]>([
    ['without the cash right', { access: { cash: false } }, true, 'Внесение и изъятие — у кассира или управляющего: на этой кассе войдите под ними.'],
    ['offline, the close is refused and its reason shows', { mode: 'offline' }, false, null],
  ])('tiles %s', async (_, h, tilesOff, note) => {
    view(h);
    await settle();
    expect(screen.getByTestId('shift-deposit').hasAttribute('disabled')).toBe(tilesOff);
    if (note) expect(screen.getByText(note)).toBeInTheDocument();
    if (h.mode === 'offline') {
      expect(screen.getByTestId('shift-close')).toBeDisabled();
      expect(screen.getByTestId('write-block-note').textContent).toBe('Открыть или закрыть смену без связи пока нельзя — дождитесь связи.');
    }
  });

  it('opens the X report when its report is in, and prints it', async () => {
    const print = vi.fn(async () => 'Отчёт печатается.');
    view({ print, backend: { report: vi.fn(async () => report({ generatedAt: '2026-12-14T15:00:00+05:00' })) } });
    await settle();
    press('shift-x-report');
    expect(screen.getByTestId('x-report-dialog').textContent).toContain('X-отчёт · смена № 7');
    expect(screen.getByTestId('x-report-dialog').textContent).toContain('На 14.12, 15:00.');
    press('x-report-print');
    await settle();
    expect(print).toHaveBeenCalledTimes(1);
    expect(toastTexts().at(-1)).toBe('X-отчётОтчёт печатается.');
  });

  it('closed: the last shift, what waits, "Z-отчёт ещё раз" and "Открыть смену"', async () => {
    const print = vi.fn(async () => 'Отчёт печатается.');
    const z = report({ kind: 'z' });
    const h = view({
      print,
      lastReport: z,
      state: { status: 'closed', last: { id: SHIFT_ID, number: 7, closedAt: '2026-12-14T23:00:00+05:00', countedCash: 4_950_000, cashDiff: -50_000, currency: 'KZT' } },
    });
    expect(screen.getByTestId('shift-waiting').textContent).toBe('Ждёт 1 заказ и 2 вызова — откройте смену');
    expect(plain(screen.getByTestId('shift-last-closed').textContent)).toBe('Смена № 7закрыта 14.12, 23:00Пересчитано49 500 ₸Недостача500 ₸');
    press('shift-z-again');
    await settle();
    expect(print).toHaveBeenCalledWith(z);
    expect(toastTexts().at(-1)).toBe('Z-отчётОтчёт печатается.');
    press('shift-open');
    expect(h.requestOpen).toHaveBeenCalledTimes(1);
  });

  it('closed and offline: the reason instead of "Открыть смену"; without the right, the colleague note', () => {
    view({ mode: 'offline', state: { status: 'closed', last: null } });
    expect(screen.queryByTestId('shift-open')).toBeNull();
    expect(screen.getByTestId('shift-block').textContent).toBe('Открыть или закрыть смену без связи пока нельзя — дождитесь связи.');
    cleanup();
    view({ access: { open: 'needs_manager' }, state: { status: 'closed', last: null } });
    expect(screen.getByText('У вас нет права открыть смену: после нажатия коллега с этим правом подтвердит своим PIN-кодом.')).toBeInTheDocument();
  });

  it.each<[ShiftState, string]>([
    [{ status: 'unsupported' }, 'Кассовые смены пока не включены'],
    [{ status: 'loading' }, ''],
  ])('%o', (state, text) => {
    view({ state });
    expect(screen.getByTestId('shift-view').textContent).toContain(text);
  });
});

describe('printing a report', () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ['no receipt printer', async () => null, 'Принтер для чеков не настроен — отчёт не напечатан.'],
    ['printed', async () => ({ printerId: 'p', ok: true, error: null, at: 0 }), 'Отчёт печатается.'],
    ['refused by the printer', async () => ({ printerId: 'p', ok: false, error: 'нет бумаги', at: 0 }), 'Отчёт не напечатан: нет бумаги'],
    ['failed without a text', async () => ({ printerId: 'p', ok: false, error: null, at: 0 }), 'Отчёт не напечатан: '],
    ['the service throws', async () => Promise.reject(new Error('уже печатается')), 'Отчёт не напечатан: уже печатается'],
  ])('%s', async (_, print, text) => {
    let printReport: ((r: ShiftReport) => Promise<string>) | null = null;
    function Probe() {
      printReport = usePrintReport();
      return null;
    }
    render(
      <AppContextProvider value={{ printShiftReport: print } as unknown as AppContext}>
        <Probe />
      </AppContextProvider>,
    );
    expect(await printReport!(report())).toBe(text);
  });
});
