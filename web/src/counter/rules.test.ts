import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import { buildOrderRequest, emptyDraft, guestSummary, orderProblems, problemsShort, type CounterOrderDraft } from './draft';
import { guestFor, lookupPhone, nameToFill, readLookup } from './lookup';
import { latestAfterPause } from './latest';
import { clockIn } from '../app/clock';
import { acceptErrorText, kitchenSummary, localTotalNote, quoteFailure, submitFailure } from './outcomes';
import { checkUnclear, SubmitKey } from './submit-key';

afterEach(() => {
  applyLanguage('ru');
  vi.useRealTimers();
});

const soup = { key: 'soup', itemId: 'soup', name: 'Лагман', qty: 2, modifiers: [] };
const latte = { key: 'latte+a+b', itemId: 'latte', name: 'Латте', qty: 1, modifiers: [{ modifierId: 'b', name: 'B' }, { modifierId: 'a', name: 'A' }] };
const draft = (over: Partial<CounterOrderDraft> = {}, delivery: Partial<CounterOrderDraft['delivery']> = {}): CounterOrderDraft => {
  const d = { ...emptyDraft(), lines: [soup], ...over };
  return { ...d, delivery: { ...d.delivery, ...delivery } };
};

describe('orderProblems', () => {
  it.each([
    ['nothing for a dine-in with lines', draft(), []],
    ['empty', draft({ lines: [] }), ['empty']],
    ['9 digits', draft({ phone: '+7 701 123 45' }), ['phoneCheck']],
    ['10 digits with spaces and a plus', draft({ phone: ' +7 701 123 456 ' }), []],
    ['a phone over 32 characters', draft({ phone: `+7 701 123 45 67${' '.repeat(10)}-${'-'.repeat(10)}` }), ['phoneCheck']],
    ['pickup without phone', draft({ type: 'pickup' }), ['phonePickup']],
    ['delivery with nothing', draft({ type: 'delivery', lines: [] }), ['empty', 'phoneDelivery', 'zone', 'address']],
    ['delivery with a 2-letter address', draft({ type: 'delivery', phone: '87011234567' }, { zoneId: 'z', text: ' ab ' }), ['address']],
    ['delivery complete', draft({ type: 'delivery', phone: '87011234567' }, { zoneId: 'z', text: 'Абая 1' }), []],
  ])('%s', (_case, d, keys) => {
    expect(orderProblems(d)).toEqual(keys);
  });

  it('gives distinct short forms without the empty one, in both languages', () => {
    const keys = orderProblems(draft({ type: 'delivery', lines: [], phone: '123' }));
    expect(problemsShort(keys)).toEqual(['полный телефон', 'зона', 'адрес']);
    expect(problemsShort(['phoneDelivery', 'phonePickup'])).toEqual(['телефон']);
    applyLanguage('kk');
    expect(problemsShort(keys)).toEqual(['толық телефон', 'аймақ', 'мекенжай']);
  });
});

describe('buildOrderRequest', () => {
  it('builds the exact body of a delivery with modifiers, guest and comment', () => {
    const d = draft(
      { type: 'delivery', lines: [soup, latte], phone: ' +7 701 123 45 67 ', name: ' Айгерим ', comment: '  без лука ' },
      { zoneId: 'z1', text: ' Абая 1 ', entrance: '2', floor: ' ', apartment: ' 15 ', comment: '' },
    );
    expect(buildOrderRequest(d, 'loc')).toEqual({
      locationId: 'loc',
      type: 'delivery',
      source: 'pos',
      items: [
        { menuItemId: 'soup', qty: 2 },
        { menuItemId: 'latte', qty: 1, modifiers: [{ modifierId: 'b', qty: 1 }, { modifierId: 'a', qty: 1 }] },
      ],
      manualDelivery: { zoneId: 'z1', text: 'Абая 1', entrance: '2', floor: null, apartment: '15', comment: null },
      customer: { phone: '+7 701 123 45 67', name: 'Айгерим' },
      comment: 'без лука',
    });
  });
  it('leaves out what is empty and keeps a chosen time', () => {
    expect(buildOrderRequest(draft({ phone: '87011234567', scheduledFor: '2026-12-14T13:15:00.000Z' }), 'loc')).toEqual({
      locationId: 'loc',
      type: 'dine_in',
      source: 'pos',
      items: [{ menuItemId: 'soup', qty: 2 }],
      customer: { phone: '87011234567' },
      scheduledFor: '2026-12-14T13:15:00.000Z',
    });
  });
  it('builds nothing for a draft with problems', () => {
    expect(buildOrderRequest(draft({ type: 'pickup' }), 'loc')).toBeNull();
  });
});

describe('guestSummary', () => {
  it.each([
    ['nothing filled', draft({ type: 'pickup' }), null, null],
    ['pickup phone and name', draft({ type: 'pickup', phone: ' 8701 ', name: 'Ана' }), null, '8701 · Ана'],
    [
      'delivery with every part',
      draft({ type: 'delivery', phone: '8701' }, { text: 'Абая 1', entrance: '2', floor: '5', apartment: '15' }),
      'Центр',
      'Центр · Абая 1, под. 2, эт. 5, кв. 15 · 8701',
    ],
  ])('%s', (_case, d, zoneName, want) => {
    expect(guestSummary(d, zoneName)).toBe(want);
  });
});

describe('kitchenSummary', () => {
  const ok = (stationName: string | null = null) => ({ ok: true, error: null, stationName });
  const bad = (stationName: string | null = null, error: string | null = null) => ({ ok: false, error, stationName });
  it.each([
    ['no list', null, ''],
    ['no printers', [], 'Принтеров нет — передайте заказ на кухню устно.'],
    ['station B failed beside A', [ok('A'), bad('B')], 'Не напечатан чек: B — повторите печать из ленты или передайте устно.'],
    ['one station, one printer of two ok', [ok('A'), bad('A')], 'Чек на кухню напечатан.'],
    ['all failed with errors', [bad(null, 'нет бумаги'), bad(null, 'крышка')], 'Чек на кухню не напечатан (нет бумаги; крышка) — повторите печать из ленты или передайте устно.'],
    ['all failed without errors', [bad('A'), bad('B')], 'Чек на кухню не напечатан (ошибка печати) — повторите печать из ленты или передайте устно.'],
  ])('%s', (_case, results, want) => {
    expect(kitchenSummary(results)).toBe(want);
  });
  it('speaks Kazakh', () => {
    applyLanguage('kk');
    expect(kitchenSummary([])).toBe('Принтер жоқ — тапсырысты кухняға ауызша беріңіз.');
  });
});

describe('failure texts', () => {
  const refusal = (code: string, details: unknown = {}, message = 'Блюдо на стопе') =>
    new HttpError('x', 422, undefined, { statusCode: 422, code, message, details });
  it.each([
    ['401 ends the session', new HttpError('x', 401, undefined, null), { kind: 'unauthorized' }, { kind: 'unauthorized' }],
    ['a refusal keeps its message', refusal('item_stopped'), { kind: 'refused', message: 'Блюдо на стопе' }, { kind: 'kept', message: 'Блюдо на стопе', unclear: false }],
    ['a 422 that is no refusal', new HttpError('Плохой запрос', 422, undefined, { message: 'x' }), { kind: 'error', message: 'Плохой запрос' }, { kind: 'kept', message: 'Плохой запрос', unclear: false }],
    [
      'no connection',
      new OfflineError('x'),
      { kind: 'offline', message: 'Нет связи с сервером — итог неизвестен' },
      { kind: 'kept', message: 'Нет связи — неизвестно, дошёл ли заказ. Нажмите кнопку ещё раз, когда связь вернётся: второй заказ не появится.', unclear: true },
    ],
    ['403', new HttpError('Forbidden', 403, undefined, null), { kind: 'error', message: 'Forbidden' }, { kind: 'kept', message: 'Недостаточно прав, чтобы создавать заказы на этой точке.', unclear: false }],
  ])('%s', (_case, error, quote, submit) => {
    expect(quoteFailure(error)).toEqual(quote);
    expect(submitFailure(error)).toEqual(submit);
  });
  it('says the offline quote in Kazakh', () => {
    applyLanguage('kk');
    expect(quoteFailure(new NetworkError('x'))).toEqual({ kind: 'offline', message: 'Сервермен байланыс жоқ — сомасы белгісіз' });
  });
});

describe('acceptErrorText', () => {
  const request = { items: [{ menuItemId: 'a', name: 'Плов' }, { menuItemId: 'b', name: 'Чай' }, { menuItemId: 'a', name: 'Плов' }] };
  const r422 = (code: string, details: unknown) => ({ status: 422, body: { statusCode: 422, code, message: 'server text', details } });
  class RequestClosed extends Error {
    override name = 'RequestClosed';
  }
  it.each([
    ['its own text', new RequestClosed('Заказ уже принят'), 'Заказ уже принят'],
    ['no connection', { network: true }, 'Нет связи с сервером — действие не выполнено, попробуйте ещё раз'],
    ['a NetworkError', new NetworkError('down'), 'Нет связи с сервером — действие не выполнено, попробуйте ещё раз'],
    ['403', { status: 403 }, 'Недостаточно прав'],
    ['404', { status: 404 }, 'Заказ гостя не найден — возможно, гость его отменил'],
    ['stopped names', r422('item_stopped', { items: [{ name: 'Плов' }, { id: 'x' }, { name: 'Чай' }] }), 'На стопе: Плов, Чай. Отклоните заказ с причиной «Нет блюда».'],
    ['stopped without names', r422('item_stopped', { items: [{ id: 'x' }] }), 'server text'],
    ['unavailable lines named once', r422('item_unavailable', { menuItemIds: ['a', 'z'] }), 'Не продаётся в этой точке: Плов. Отклоните заказ с причиной «Нет блюда».'],
    ['unavailable not in the request', r422('item_unavailable', { menuItemIds: ['z'] }), 'server text'],
    ['closed', r422('location_closed', {}), 'Точка сейчас закрыта — заказ гостя принять нельзя'],
    ['anything else', { status: 500, body: { message: 'Внутренняя ошибка' } }, 'Внутренняя ошибка'],
    ['a body that is no refusal', { status: 422, body: 'junk' }, 'HTTP 422'],
  ])('%s', (_case, error, want) => {
    expect(acceptErrorText(error, request)).toBe(want);
  });
});

describe('localTotalNote', () => {
  const at = Date.parse('2026-12-14T09:05:00Z');
  it.each([
    [{}, 'Итог посчитан на кассе'],
    [{ menu: { fetchedAt: at } }, 'Итог посчитан на кассе · цены на 14:05'],
    [{ menu: { fetchedAt: at }, availability: { fetchedAt: at + 600_000 } }, 'Итог посчитан на кассе · цены на 14:05, стоп-лист на 14:15'],
  ])('%j', (stamps, want) => {
    expect(localTotalNote(stamps, clockIn('Asia/Almaty'))).toBe(want);
  });
});

describe('SubmitKey', () => {
  const keys = () => {
    let n = 0;
    return new SubmitKey(() => `till:${++n}`);
  };
  it('keeps the key while the request text stays, and forgets it when done', () => {
    const k = keys();
    const a = { items: [1] };
    expect(k.keyFor(a)).toBe('till:1');
    expect(k.keyFor({ items: [1] })).toBe('till:1');
    expect(k.keyFor({ items: [2] })).toBe('till:2');
    k.done();
    expect(k.keyFor({ items: [2] })).toBe('till:3');
  });
  it('takes over the key of an unclear attempt for the same request only', () => {
    const k = keys();
    const request = { items: [1] };
    k.adopt({ key: 'till:old', orderId: 'o', fingerprint: JSON.stringify({ items: [9] }) }, request);
    expect(k.keyFor(request)).toBe('till:1');
    k.adopt({ key: 'till:old', orderId: 'o', fingerprint: JSON.stringify(request) }, request);
    expect(k.keyFor(request)).toBe('till:old');
  });
  it.each([
    ['found', async () => ({ id: 'o' }), 'created'],
    ['404', async () => Promise.reject(new HttpError('x', 404, undefined, null)), 'absent'],
    ['no answer', async () => Promise.reject(new OfflineError('x')), 'unknown'],
    ['a server error', async () => Promise.reject(new HttpError('x', 500, undefined, null)), 'unknown'],
  ])('checks an unclear attempt: %s', async (_case, read, kind) => {
    const seen: string[] = [];
    const r = await checkUnclear(async (id) => {
      seen.push(id);
      return read();
    }, { key: 'till:k', orderId: 'order-1', fingerprint: '{}' });
    expect(r.kind).toBe(kind);
    expect(seen).toEqual(['order-1']);
  });
});

describe('latestAfterPause', () => {
  it('asks once after the last change and drops answers of older inputs', async () => {
    vi.useFakeTimers();
    const resolvers: Array<(v: string) => void> = [];
    const asked: string[] = [];
    const answers: string[] = [];
    const l = latestAfterPause(
      350,
      (input: string) => {
        asked.push(input);
        return new Promise<string>((r) => resolvers.push(r));
      },
      (input, result) => answers.push(`${input}=${result.ok ? result.value : 'fail'}`),
    );
    l.schedule('a');
    await vi.advanceTimersByTimeAsync(349);
    l.schedule('ab');
    await vi.advanceTimersByTimeAsync(349);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual(['ab']);
    l.schedule('abc');
    await vi.advanceTimersByTimeAsync(350);
    resolvers[0]!('late');
    resolvers[1]!('fresh');
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toEqual(['abc=fresh']);
    l.schedule('x');
    l.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toEqual(['ab', 'abc']);
  });
  it('reports a thrown ask as a failure', async () => {
    vi.useFakeTimers();
    const answers: unknown[] = [];
    const l = latestAfterPause(10, () => {
      throw new Error('boom');
    }, (_i, r) => answers.push(r.ok));
    l.schedule(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(answers).toEqual([false]);
  });
});

describe('guest lookup rules', () => {
  it.each([
    ['9 digits send nothing', '+7 701 123 45', true, null],
    ['10 digits trimmed', ' 8701 123 4567 ', true, '8701 123 4567'],
    ['not allowed', '87011234567', false, null],
    ['over 32 characters', `8701123456${'-'.repeat(30)}`, true, null],
  ])('%s', (_case, phone, allowed, want) => {
    expect(lookupPhone(phone, allowed)).toBe(want);
  });
  it('reads a guest, ignores junk and no guest', () => {
    expect(readLookup('8701', { normalizedPhone: '+7701', guest: { id: 'g', name: 'Ана', ordersCount: 7 } })).toEqual({ phone: '8701', name: 'Ана', ordersCount: 7 });
    expect(readLookup('8701', { normalizedPhone: null, guest: null })).toBeNull();
    expect(readLookup('8701', { guest: { name: 5 } })).toBeNull();
    expect(readLookup('8701', '<html>')).toBeNull();
  });
  it('fills a blank name only, and applies while the phone is the same text', () => {
    const g = { phone: '8701 1234567', name: ' Ана ', ordersCount: 7 };
    expect(nameToFill('  ', g)).toBe('Ана');
    expect(nameToFill('Болат', g)).toBeNull();
    expect(nameToFill('', { ...g, name: null })).toBeNull();
    expect(guestFor(g, '8701 1234567')).toBe(g);
    expect(guestFor(g, '87011234567')).toBeNull();
  });
});
