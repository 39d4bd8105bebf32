import { describe, expect, it } from 'vitest';
import { builtInLayout, renderBlocks, renderWithTemplate, validateTemplate, type TemplateBlock } from './templates';
import { renderKitchenTicket, renderKitchenVariants, pickTemplateBlocks, type TicketData } from './kitchen';
import { renderGuestReceipt, renderPrecheck, renderGuestVariants } from './guest';
import { SAMPLE_PRECHECK, SAMPLE_RECEIPT, SAMPLE_TICKET, renderSample } from './samples';
import { buildPrecheckView, buildReceiptView } from './views';

const types = (blocks: TemplateBlock[]) => blocks.map((b) => b.type);
const text = (t: string, extra: object = {}) => ({ type: 'text', settings: { text: t, ...extra } });

describe('layout validation', () => {
  it.each([
    ['absent', null, [], false],
    ['an object', { a: 1 }, ['шаблон не список блоков — взят стандартный'], false],
    ['empty', [], ['в шаблоне нет блоков — взят стандартный'], false],
    ['a non-object entry', [1, ['x']], ['блок не объект — пропущен', 'блок не объект — пропущен', 'в шаблоне нет блоков — взят стандартный'], false],
    ['unknown blocks', [{ type: 'toString' }, { type: '__proto__' }, { type: 5 }], [
      'неизвестный блок «toString» — пропущен',
      'неизвестный блок «__proto__» — пропущен',
      'неизвестный блок «?» — пропущен',
      'в шаблоне нет блоков — взят стандартный',
    ], false],
  ])('%s', (_name, layout, issues, custom) => {
    const v = validateTemplate('kitchen_ticket', layout);
    expect(v.issues).toEqual(issues);
    expect(v.custom).toBe(custom);
    if (!custom) expect(v.blocks).toEqual(builtInLayout('kitchen_ticket'));
  });

  it('reports unknown settings and bad values, keeping the defaults, and pollutes nothing', () => {
    const settings = JSON.parse('{"cookTime":"yes","__proto__":{"polluted":true},"constructor":1,"toString":2}');
    const v = validateTemplate('kitchen_ticket', [{ type: 'times', settings }, { type: 'ticket_head' }, { type: 'items' }]);
    expect(v.issues).toEqual([
      'блок «times»: неизвестные настройки __proto__, constructor, toString — пропущены',
      'блок «times»: неверное значение «cookTime» — по умолчанию',
    ]);
    expect(v.blocks[0]!.settings).toEqual({ orderedAt: true, cookTime: true });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('skips a repeated block and shows a hidden mandatory one', () => {
    const v = validateTemplate('kitchen_ticket', [{ type: 'ticket_head', visible: false }, { type: 'ticket_head' }, { type: 'items' }]);
    expect(v.issues).toEqual([
      'повтор блока «ticket_head» — пропущен',
      'обязательный блок «ticket_head» был скрыт — напечатан',
    ]);
    expect(types(v.blocks)).toEqual(['ticket_head', 'items']);
    expect(v.blocks[0]!.visible).toBe(true);
  });

  it('inserts a missing mandatory block at its built-in place, or at the end of a short list', () => {
    const long = validateTemplate('kitchen_ticket', [
      { type: 'ticket_head' }, { type: 'separator' }, { type: 'times' }, { type: 'customer' }, { type: 'table_info' },
      { type: 'separator' }, { type: 'items_count' }, { type: 'order_comment' }, { type: 'separator' },
    ]);
    expect(long.blocks.findIndex((b) => b.type === 'items')).toBe(7);
    expect(long.issues).toEqual(['обязательного блока «items» не было — добавлен']);
    const short = validateTemplate('kitchen_ticket', [{ type: 'ticket_head' }]);
    expect(types(short.blocks)).toEqual(['ticket_head', 'items']);
  });

  it('reads 80 entries and takes 10 text blocks', () => {
    const v = validateTemplate('guest_receipt', Array.from({ length: 81 }, (_, i) => text(`t${i}`)));
    expect(types(v.blocks)).toEqual([...Array(10).fill('text'), 'fiscal_note']);
    expect(v.issues).toEqual(['обязательного блока «fiscal_note» не было — добавлен']);
  });

  it('takes the default for a text of nine lines', () => {
    const v = validateTemplate('guest_receipt', [text('1\n2\n3\n4\n5\n6\n7\n8\n9'), { type: 'fiscal_note' }]);
    expect(v.issues).toEqual(['блок «text»: неверное значение «text» — по умолчанию']);
    expect(renderBlocks(v.blocks, {}, {}, 32)).toEqual([]);
  });
});

describe('block rendering', () => {
  it('collapses separators in a row, hidden blocks between them included', () => {
    const v = validateTemplate('guest_receipt', [
      { type: 'separator', settings: { style: 'double' } },
      { type: 'venue', visible: false },
      { type: 'separator' },
      { type: 'separator', settings: { style: 'blank' } },
      text(' привет ', { upper: true, align: 'left' }),
      { type: 'separator', settings: { style: 'blank' } },
    ]);
    expect(renderBlocks(v.blocks, { venue: () => ['V'], fiscal_note: () => ['F'] }, {}, 24)).toEqual([
      '='.repeat(24),
      'ПРИВЕТ',
      '',
      'F',
    ]);
  });

  it('falls back to the built-in layout when a line is too wide or a renderer throws', () => {
    const issues: string[] = [];
    const wide = renderWithTemplate('guest_receipt', { fiscal_note: () => ['x'.repeat(30)] }, {}, 24, {
      template: [{ type: 'fiscal_note' }],
      onTemplateIssue: (m) => issues.push(m),
    });
    expect(wide).toContain('x'.repeat(30));
    expect(issues).toEqual(['guest_receipt: строка шире бумаги — напечатан стандартный шаблон']);
    issues.length = 0;
    let calls = 0;
    renderWithTemplate('guest_receipt', { fiscal_note: () => (calls++ === 0 ? (() => { throw new Error('boom'); })() : []) }, {}, 24, {
      template: [{ type: 'fiscal_note' }],
      onTemplateIssue: (m) => {
        issues.push(m);
        throw new Error('listener failure is ignored');
      },
    });
    expect(issues).toEqual(['guest_receipt: шаблон не сработал (boom) — напечатан стандартный шаблон']);
  });
});

const ticket = (over: Partial<TicketData>): TicketData => ({ ...SAMPLE_TICKET, station: null, external: null, customerName: null, comment: null, ...over });
const head = (t: TicketData, s: object = {}) => {
  const lines = renderKitchenTicket(t, { width: 32, template: [{ type: 'ticket_head', settings: s }, { type: 'items' }] });
  return lines.slice(0, lines.findIndex((l) => /^\d+ x /.test(l))).map((l) => l.trim());
};

describe('kitchen ticket', () => {
  it.each([
    ['pickup counter order', ticket({ orderType: 'pickup' }), {}, ['ЗАКАЗ № 105', 'САМОВЫВОЗ']],
    ['without the order type', ticket({ orderType: 'pickup' }), { orderType: false }, ['ЗАКАЗ № 105']],
    ['round 3', ticket({ tableName: ' 7 ', roundNo: 3 }), {}, ['СТОЛ 7 · ДОЗАКАЗ 3', 'Заказ № 105']],
    ['round 1', ticket({ tableName: '7', roundNo: 1 }), {}, ['СТОЛ 7', 'Заказ № 105']],
    ['provider without number', ticket({ external: { provider: 'glovo', number: ' ', readyBy: null } }), {}, ['GLOVO', 'ЗАКАЗ № 105', 'ДОСТАВКА']],
    ['unknown provider', ticket({ external: { provider: 'ёда', number: '7', readyBy: null } }), {}, ['ЁДА №7', 'ЗАКАЗ № 105', 'ДОСТАВКА']],
    ['provider named like an inherited property', ticket({ external: { provider: 'constructor', number: null, readyBy: null } }), {}, ['CONSTRUCTOR', 'ЗАКАЗ № 105', 'ДОСТАВКА']],
  ])('head of a %s', (_name, t, settings, lines) => {
    expect(head(t, settings)).toEqual(lines);
  });

  it.each([
    ['same day', '2026-12-04T09:30:00Z', ['КО ВРЕМЕНИ                 14:30']],
    ['next day', '2026-12-05T09:30:00Z', ['КО ВРЕМЕНИ           05.12 14:30']],
  ])('scheduled for the %s', (_n, scheduledFor, lines) => {
    const out = renderKitchenTicket(ticket({ scheduledFor }), {
      width: 32,
      timeZone: 'Asia/Tashkent',
      template: [{ type: 'ticket_head' }, { type: 'times', settings: { orderedAt: false } }, { type: 'items' }],
    });
    expect(out.filter((l) => l.startsWith('КО'))).toEqual(lines);
  });

  it('prints modifiers inline', () => {
    const out = renderKitchenTicket(ticket({}), { width: 32, template: [{ type: 'ticket_head' }, { type: 'items', settings: { modifiers: 'inline', comments: false } }] });
    expect(out.slice(2, 5)).toEqual(['2 x Филадельфия (Соус унаги,', '    Палочки x2)', '1 x Запечённый ролл с угрём,']);
  });

  it('uses the station layout for both station variants, else the general one', () => {
    const templates = [
      { kind: 'kitchen_ticket', stationId: null, blocks: [{ type: 'ticket_head' }, { type: 'items' }] },
      { kind: 'kitchen_ticket', stationId: 's1', blocks: [{ type: 'ticket_head', settings: { align: 'left' } }, { type: 'items' }] },
    ];
    expect(pickTemplateBlocks(templates, 'kitchen_ticket', 's2')).toBe(templates[0]!.blocks);
    expect(pickTemplateBlocks([], 'kitchen_ticket', 's2')).toBeNull();
    const variants = renderKitchenVariants(ticket({ station: { id: 's1', name: 'Бар' } }), { templates, widths: [32] });
    expect(variants.map((v) => [v.station, v.lines[0]])).toEqual([
      [false, 'ЗАКАЗ № 105'],
      [true, '[ БАР ]'],
    ]);
    expect(renderKitchenVariants(ticket({}))).toHaveLength(2);
  });
});

describe('receipt and precheck', () => {
  const pay = (id: string, kind: string, method: string, amount: number, createdAt: string, extra: object = {}) => ({
    id, kind, method, amount, createdAt, received: null, change: null, refundOf: null, staffName: null, ...extra,
  });
  const order = {
    number: 7, type: 'dine_in' as const, locationName: 'Центр', currency: 'KZT', subtotal: 1000, deliveryFee: 0, total: 1000,
    serviceCharge: null, createdAt: '2026-12-04T08:00:00Z',
    items: [
      { name: 'Чай', qty: 3, total: 1000, modifiers: [] },
      { name: 'Снято', qty: 1, total: 500, modifiers: [], voided: { reason: 'x' } },
    ],
    payments: [
      pay('p1', 'payment', 'card', 1000, '2026-12-04T08:01:00Z', { staffName: 'Ерлан' }),
      pay('r1', 'refund', 'card', 1000, '2026-12-04T08:05:00Z', { refundOf: 'p1', staffName: 'Данияр' }),
      pay('p2', 'payment', 'cash', 1000, '2026-12-04T08:06:00Z', { received: 2000, change: 1000 }),
    ],
  };

  it('builds a receipt from an order and prints refunds, units and cash details', () => {
    const view = buildReceiptView(order, 'Кафе', 'Айгерим');
    expect(view.paidAt).toBe('2026-12-04T08:06:00Z');
    expect(view.cashierName).toBe('Айгерим');
    expect(view.items.map((i) => i.name)).toEqual(['Чай']);
    expect(view.payments.map((p) => p.methodLabel)).toEqual(['Наличные']);
    const lines = renderGuestReceipt(view, { width: 32, timeZone: 'Asia/Tashkent' });
    expect(lines).toContain('       Заказ № 7 · В зале');
    expect(lines).toContain('3 x 3,33 ₸                10 ₸');
    expect(lines).not.toContain('Сумма');
    expect(lines.filter((l) => /^(Получено|Сдача|Возврат)/.test(l))).toEqual([
      'Получено                   20 ₸',
      'Сдача                      10 ₸',
      'Возврат: Карта            -10 ₸',
    ]);
  });

  it('prints the totals of an order view the native reducer built, unchanged', () => {
    // The reducer's worked numbers: 1005 at 12.5 % gives 126, total 1131.
    const view = buildReceiptView(
      { ...order, subtotal: 1005, total: 1131, serviceCharge: { percent: 12.5, amount: 126 }, items: [{ name: 'Чай', qty: 1, total: 1005, modifiers: [] }] },
      'Кафе',
      null,
    );
    const lines = renderGuestReceipt(view, { width: 32 });
    expect(lines.filter((l) => /^(Сумма|Обслуживание|ИТОГО)/.test(l))).toEqual([
      'Сумма                   10,05 ₸',
      'Обслуживание 12,5 %      1,26 ₸',
      'ИТОГО                   11,31 ₸',
    ]);
  });

  it('hides the place and modifiers, and prints pieces without a unit price', () => {
    const lines = renderGuestReceipt(SAMPLE_RECEIPT, {
      width: 32,
      template: [{ type: 'order_info', settings: { place: false, waiter: false } }, { type: 'items', settings: { modifiers: 'hidden', unitPrice: false } }],
    });
    expect(lines.slice(0, 3)).toEqual(['           Заказ № 41', 'Латте', '2 шт.                   2 400 ₸']);
  });

  it('builds a precheck from the rounds when the full order is missing', () => {
    const view = buildPrecheckView(
      {
        number: 3, tableName: '2', hallName: '', guestCount: 0, waiterName: null, currency: 'KZT', subtotal: 1000, total: 1000,
        serviceCharge: null, paid: 2000,
        rounds: [{ items: [{ name: 'Суп', qty: 1, total: 1000, modifiers: ['Хлеб ×2'] }, { name: 'Нет', qty: 1, total: 1, modifiers: [], voided: { reason: 'x' } }] }],
      },
      'Кафе',
      Date.parse('2026-12-04T08:00:00Z'),
    );
    expect(view.items).toEqual([{ name: 'Суп', qty: 1, total: 1000, modifiers: [{ name: 'Хлеб ×2', qty: 1 }] }]);
    expect(view.printNo).toBe(1);
    const lines = renderPrecheck(view, { width: 32 });
    expect(lines).toContain('             Стол 2');
    expect(lines).toContain('К ОПЛАТЕ                    0 ₸');
    expect(lines.some((l) => l.startsWith('Гостей'))).toBe(false);
  });

  it('marks copies and gives two variants of each', () => {
    const r = renderGuestVariants({ kind: 'precheck', view: SAMPLE_PRECHECK });
    expect(r.variants.map((v) => [v.width, v.station])).toEqual([[32, false], [48, false]]);
    expect(r.copyVariants[0]!.lines[4]!.trim()).toBe('ПРЕЧЕК (КОПИЯ)');
  });

  it('fails a record without a field it prints', () => {
    const broken = { ...SAMPLE_RECEIPT, payments: undefined } as unknown as typeof SAMPLE_RECEIPT;
    expect(() => renderGuestReceipt(broken, { width: 32 })).toThrow();
  });
});

describe('samples', () => {
  it('prints the sample precheck in the sample zone', () => {
    expect(renderSample('precheck', 48, null)).toContain('Дата                            04.12.2026 13:00');
  });
});
