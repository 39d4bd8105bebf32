import { describe, expect, it } from 'vitest';
import { dictionaries } from '../i18n';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import { RequestKeys } from './request-keys';
import { CANCEL_REASONS, cancelReasonText, rejectAnswer, rejectReasons, refundReasonText } from './reasons';
import {
  EMPTY_ENTRY,
  amountRule,
  currencyFactor,
  entryAmount,
  entryFromText,
  entryKey,
  newOrderFigures,
  payFailure,
  paymentBody,
  paymentFingerprint,
  quickEntry,
  quickSums,
  receiptText,
  refundFailure,
  type Entry,
} from './rules';

const F = 100;
const typed = (keys: string): Entry => [...keys].reduce((e, k) => entryKey(e, k as never), EMPTY_ENTRY);

describe('entry', () => {
  it.each([
    ['digits as whole units', '2000', '2000', 200_000],
    ['a lone "0" is replaced by the next digit', '05', '5', 500],
    ['a 10th digit is ignored', '1234567890', '123456789', 12_345_678_900],
    ['the comma does nothing', '1,5', '15', 1500],
    ['nothing typed', '', '', null],
  ])('%s', (_name, keys, digits, amount) => {
    const e = typed(keys);
    expect(e.digits).toBe(digits);
    expect(entryAmount(e, F)).toBe(amount);
  });

  it('typed text keeps its digits only; letters give no amount', () => {
    expect(entryFromText('1 5a0b0')).toEqual({ digits: '1500', exact: null });
    expect(entryAmount(entryFromText('abc'), F)).toBeNull();
    expect(entryFromText('00012')).toEqual({ digits: '12', exact: null });
  });

  it('the tenge has 100 minor units', () => {
    expect(currencyFactor('KZT')).toBe(100);
  });
});

describe('amount rule', () => {
  it.each([
    ['cash below the due is a part', 'cash', 345_000, 200_000, { amount: 200_000, received: 200_000, change: 0, left: 145_000, problem: null }],
    ['cash above the due gives change', 'cash', 345_000, 500_000, { amount: 345_000, received: 500_000, change: 155_000, left: 0, problem: null }],
    ['cash without a sum', 'cash', 345_000, null, { amount: 0, received: 0, change: 0, left: 345_000, problem: 'cashEmpty' }],
    ['cash of zero', 'cash', 345_000, 0, { amount: 0, received: 0, change: 0, left: 345_000, problem: 'cashEmpty' }],
    ['card of the whole due', 'card', 345_000, 345_000, { amount: 345_000, received: null, change: 0, left: 0, problem: null }],
    ['card above the due', 'card', 345_000, 400_000, { amount: 400_000, received: null, change: 0, left: 0, problem: 'tooMuch' }],
    ['card part', 'kaspi_qr', 345_000, 100_000, { amount: 100_000, received: null, change: 0, left: 245_000, problem: null }],
    ['card of zero', 'transfer', 345_000, 0, { amount: 0, received: null, change: 0, left: 345_000, problem: 'empty' }],
  ])('%s', (_name, method, due, value, result) => {
    expect(amountRule(method, due, value)).toEqual(result);
  });

  it('a new order counts pending amounts as paid; the due never goes below 0', () => {
    expect(newOrderFigures(345_000, [{ amount: 100_000 }])).toEqual({ paid: 100_000, due: 245_000, total: 345_000 });
    expect(newOrderFigures(345_000, [{ amount: 345_000 }, { amount: 1 }]).due).toBe(0);
  });

  it('cash change of a new order: received 3 000 against the 2 450 left', () => {
    const left = newOrderFigures(345_000, [{ amount: 100_000 }]).due;
    const rule = amountRule('cash', left, 300_000);
    expect([rule.amount, rule.received, rule.change]).toEqual([245_000, 300_000, 55_000]);
  });
});

describe('quick sums', () => {
  it.each([
    [345_000, [345_000, 350_000, 400_000, 500_000]],
    [153_750, [153_750, 200_000, 500_000, 1_000_000]],
    [100_000, [100_000, 200_000, 500_000, 1_000_000]],
    [50_000, [50_000, 100_000, 200_000, 500_000]],
  ])('due %i', (due, sums) => {
    expect(quickSums(due, F)).toEqual(sums);
  });

  it.each([
    ['"Без сдачи" of a due with tiyn enters the due exactly', 153_750, true, 153_750, 0],
    ['"Без сдачи" of a whole due enters its digits', 345_000, true, 345_000, 0],
    ['a round sum enters whole units', 500_000, false, 500_000, 155_000],
  ])('%s', (_name, sum, exact, amount, changeAgainst3450) => {
    const e = quickEntry(sum, F, exact);
    expect(entryAmount(e, F)).toBe(amount);
    if (sum !== 153_750) expect(amountRule('cash', 345_000, entryAmount(e, F)).change).toBe(changeAgainst3450);
    else expect(amountRule('cash', 153_750, entryAmount(e, F)).change).toBe(0);
  });

  it('a key pressed over an exact sum starts a new typed sum', () => {
    expect(entryKey(quickEntry(153_750, F, true), '2')).toEqual({ digits: '2', exact: null });
  });
});

describe('request body and fingerprint', () => {
  it.each([
    ['cash carries received', 'cash', 500_000, { method: 'cash', amount: 345_000, received: 500_000 }, { orderId: 'o', method: 'cash', amount: 345_000, received: 500_000 }],
    ['card carries none', 'card', 345_000, { method: 'card', amount: 345_000 }, { orderId: 'o', method: 'card', amount: 345_000 }],
  ])('%s', (_name, method, value, body, fingerprint) => {
    const b = paymentBody(method, amountRule(method, 345_000, value));
    expect(b).toEqual(body);
    expect(JSON.parse(paymentFingerprint('o', b))).toEqual(fingerprint);
  });
});

describe('RequestKeys', () => {
  it('the same fingerprint keeps its key until done; then a new one', () => {
    let n = 0;
    const keys = new RequestKeys(() => `till:${++n}`);
    const a = keys.keyFor('{"orderId":"o","method":"cash","amount":1}');
    expect(keys.keyFor('{"orderId":"o","method":"cash","amount":1}')).toBe(a);
    expect(keys.keyFor('{"orderId":"o","method":"card","amount":1}')).not.toBe(a);
    keys.done('{"orderId":"o","method":"cash","amount":1}');
    expect(keys.keyFor('{"orderId":"o","method":"cash","amount":1}')).toBe('till:3');
  });

  it('keys are "till:" and a random UUID', () => {
    expect(new RequestKeys().keyFor('x')).toMatch(/^till:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('holds one unanswered attempt per order until released', () => {
    const keys = new RequestKeys();
    const attempt = { method: 'card', entry: EMPTY_ENTRY, other: false, fingerprint: 'f', key: 'till:k' };
    keys.hold('o1', attempt);
    expect([keys.held('o1'), keys.held('o2')]).toEqual([attempt, null]);
    keys.release('o1');
    expect(keys.held('o1')).toBeNull();
  });
});

describe('failure mapping', () => {
  const closed = (e: unknown) => e instanceof HttpError && e.status === 409 && (e.body as { code?: string })?.code === 'shift_closed';
  const ru = dictionaries.ru;
  const http = (status: number, body: unknown = {}, message = 'Сумма больше остатка') => new HttpError(message, status, undefined, body);

  it.each([
    ['401 ends the session', http(401), 'order', { kind: 'session' }],
    ['409 shift_closed', http(409, { code: 'shift_closed' }), 'draft', { kind: 'shiftClosed' }],
    ['no connection, existing order', new NetworkError('Сервер не ответил вовремя'), 'order', { kind: 'message', text: ru.payment.noConnection, reload: false }],
    ['the engine offline refusal, new order', new OfflineError('x'), 'draft', { kind: 'message', text: ru.payment.draftNoConnection, reload: false }],
    ['403', http(403), 'order', { kind: 'message', text: ru.payment.noRight, reload: false }],
    ['422 shows the refusal message', http(422, { code: 'payment_total_mismatch' }), 'draft', { kind: 'message', text: 'Сумма больше остатка', reload: false }],
    ['another 409 reloads the list', http(409, { code: 'order_closed' }, 'Заказ закрыт'), 'order', { kind: 'message', text: 'Заказ закрыт', reload: true }],
    ['an answer without an order', new Error('Сервер вернул неожиданный ответ'), 'order', { kind: 'message', text: 'Сервер вернул неожиданный ответ', reload: false }],
  ] as const)('%s', (_name, error, form, result) => {
    expect(payFailure(error, form, closed, ru)).toEqual(result);
  });

  it.each([
    ['no connection joins the no-double text', new NetworkError('x'), 'Нет связи с сервером — действие не выполнено, попробуйте ещё раз Повтор не вернёт деньги дважды.'],
    ['403', http(403), 'Недостаточно прав'],
    ['422', http(422, {}, 'Нечего возвращать'), 'Нечего возвращать'],
  ])('refund: %s', (_name, error, text) => {
    expect(refundFailure(error, closed, ru)).toEqual({ kind: 'message', text, reload: false });
  });

  it.each([
    [null, 'Принтер для чеков не настроен.'],
    [{ ok: true }, 'Чек печатается.'],
    [{ ok: false, error: 'Нет бумаги' }, 'Чек не напечатан: Нет бумаги'],
  ])('receipt %j', (result, text) => {
    expect(receiptText(result, ru)).toBe(text);
  });
});

describe('reasons', () => {
  it.each([
    ['a listed reason travels in Russian', 'guest', '', 'Гость отказался'],
    ['other: two characters are not enough', 'other', '  ab ', null],
    ['other: three after trimming', 'other', '  abc ', 'abc'],
    ['other: capped at 500', 'other', 'я'.repeat(600), 'я'.repeat(500)],
    ['no reason chosen', null, '', null],
  ] as const)('refund: %s', (_name, code, text, sent) => {
    expect(refundReasonText(code, text)).toBe(sent);
  });

  it.each([
    ['a listed reason', 'duplicate', '', 'Дубль заказа'],
    ['other is trimmed', 'other', '  ушёл  ', 'ушёл'],
    ['other blank is no reason', 'other', '   ', null],
    ['other capped at 200', 'other', 'x'.repeat(250), 'x'.repeat(200)],
  ] as const)('cancel: %s', (_name, code, text, sent) => {
    expect(cancelReasonText(code, text)).toBe(sent);
  });

  it('the Kazakh labels differ while the texts sent stay Russian', () => {
    expect(CANCEL_REASONS.map((c) => dictionaries.kk.orders.cancelReason[c])).not.toContain('Гость отказался');
    expect(cancelReasonText('guest', '')).toBe('Гость отказался');
  });

  it.each([
    [false, ['no_item', 'too_busy', 'no_delivery', 'other']],
    [true, ['no_item', 'too_busy', 'closed', 'other']],
  ])('reject reasons, aggregator %s', (aggregator, list) => {
    expect(rejectReasons(aggregator)).toEqual(list);
  });

  it.each([
    ['other with an empty message', 'other', '   ', { reason: 'other' }],
    ['other with a message', 'other', ' Кухня закрыта ', { reason: 'other', comment: 'Кухня закрыта' }],
    ['a code ignores typed text', 'too_busy', 'x', { reason: 'too_busy' }],
    ['message capped at 300', 'other', 'ж'.repeat(320), { reason: 'other', comment: 'ж'.repeat(300) }],
  ] as const)('reject answer: %s', (_name, code, text, answer) => {
    expect(rejectAnswer(code, text)).toEqual(answer);
  });
});

describe('texts in both languages', () => {
  it.each([
    ['ru', 'Оплата прошла', 'Наличные: 2 000 ₸ принято. Остаток оплатите другим способом или тем же.'],
    ['kk', 'Төлем өтті', 'Қолма-қол: 2 000 ₸ қабылданды. Қалғанын басқа тәсілмен немесе сол тәсілмен төлеңіз.'],
  ] as const)('%s', (lang, confirmed, part) => {
    const p = dictionaries[lang].payment;
    expect(p.confirmed).toBe(confirmed);
    expect(p.partAccepted(p.method.cash, '2 000 ₸', false)).toBe(part);
  });
});
