import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../i18n';
import { clockIn } from './clock';
import { can, pageSigner, passCheckText, readSealIssues, sealIssueText, signerHolder, unpairGuard } from './session';
import type { StaffSession } from '../native/server-api';

afterEach(() => applyLanguage('ru'));

describe('passCheckText', () => {
  // 09:05 in Almaty (UTC+5), whatever the computer's zone.
  const until = Date.UTC(2026, 2, 1, 4, 5);
  it.each([
    [{ status: 'wrong', attemptsLeft: 4 }, 'ru', 'Неверный PIN. Осталось попыток: 4.'],
    [{ status: 'wrong', attemptsLeft: 2 }, 'kk', 'PIN қате. Тағы 2 рет енгізуге болады.'],
    [{ status: 'wrong', attemptsLeft: 1 }, 'ru', 'Неверный PIN. Осталась одна попытка, затем вход без связи заблокируется на 15 минут.'],
    [{ status: 'wrong', attemptsLeft: 1 }, 'kk', 'PIN қате. Тағы бір рет қана болады, содан кейін байланыссыз кіру 15 минутқа жабылады.'],
    [{ status: 'locked', until, scope: 'person' }, 'ru', 'Слишком много неверных попыток — вход без связи заблокирован до 09:05.'],
    [{ status: 'locked', until, scope: 'device' }, 'kk', 'Бұл кассада PIN тым көп рет қате терілді — байланыссыз кіру жабық, ашылуы 09:05.'],
    [{ status: 'expired' }, 'ru', 'Пропуск для работы без связи истёк. Войдите, когда вернётся связь.'],
    [{ status: 'noPass' }, 'kk', 'Сіз бұл кассаға әлі байланыс бар кезде кірмегенсіз — байланыссыз кіру мүмкін емес.'],
    [{ status: 'stale', reason: 'device' }, 'ru', 'Пропуск для работы без связи на этой кассе устарел — войдите один раз, когда вернётся связь.'],
    [{ status: 'odd' }, 'kk', 'Кіру сәтсіз'],
  ] as const)('%o in %s', (answer, lang, text) => {
    applyLanguage(lang);
    expect(passCheckText(answer, clockIn('Asia/Almaty'))).toBe(text);
  });
});

describe('seal issues', () => {
  it.each([
    ['{"a":1}', 0],
    ['broken', 0],
    [null, 0],
    ['[{"membershipId":"m","reason":"r","name":"N","at":1},{"membershipId":5,"reason":"r"},{"membershipId":"x"}]', 1],
  ])('reads %j as %i entries', (text, n) => {
    expect(readSealIssues(text)).toHaveLength(n);
  });

  it('shows the reason trimmed, without its full stops, lower-cased first', () => {
    const issue = { membershipId: 'm', name: 'Айгуль', reason: ' Пропуск не сохранён.. ', at: 0 };
    expect(sealIssueText(issue)).toBe('Вход без связи для Айгуль не подготовлен: пропуск не сохранён. Войдите ещё раз со связью.');
    applyLanguage('kk');
    expect(sealIssueText(issue)).toBe('Айгуль үшін байланыссыз кіру дайын емес: пропуск не сохранён. Байланыс бар кезде қайта кіріңіз.');
  });
});

describe('can', () => {
  const s = (grants: StaffSession['grants']) => ({ grants }) as StaffSession;
  it.each([
    [s({ 'orders.pay': [] }), undefined, false],
    [s({ 'orders.pay': ['L2'] }), 'L1', false],
    [s({ 'orders.pay': ['L2'] }), undefined, true],
    [s({ 'orders.pay': 'all' }), 'L9', true],
    [s({}), undefined, false],
    [null, undefined, false],
  ])('orders.pay for %o at %s is %s', (session, location, expected) => {
    expect(can(session, 'orders.pay', location)).toBe(expected);
  });
});

describe('signers', () => {
  it('the page signer signs HMAC-SHA-256 in unpadded base64url with a key that cannot be read back', async () => {
    // 32 zero bytes as the pass secret (43 characters of base64url).
    const signer = await pageSigner('p', 'A'.repeat(43));
    const sig = await signer.sign('resume:2026-03-01T10:00:00.000Z');
    expect(sig).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const key = await crypto.subtle.importKey('raw', new Uint8Array(32), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    const expected = Buffer.from(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode('resume:2026-03-01T10:00:00.000Z')))
      .toString('base64url');
    expect(sig).toBe(expected);
    expect(JSON.stringify(signer)).not.toContain('AAAA');
  });

  it('the holder releases the signer it held before taking another', () => {
    const released: string[] = [];
    const make = (id: string) => ({ passId: id, sign: async () => '', release: () => released.push(id) });
    const h = signerHolder();
    const a = make('a');
    h.set(a);
    h.set(a);
    h.set(make('b'));
    h.set(null);
    expect(released).toEqual(['a', 'b']);
  });
});

describe('unpairGuard', () => {
  const entry = (amounts: number[] | null) => ({
    membershipId: 'm', name: 'A', savedAt: 0, cart: null,
    payment: amounts === null ? null : { pending: amounts.map((amount) => ({ amount })) },
  });
  it.each([
    [{ pending: 0, errors: 0 }, [], { allowed: true }],
    [{ pending: 0, errors: 2 }, [], { allowed: false, unsent: 2, takenOrders: 0, takenSum: 0 }],
    [{ pending: 0, errors: 0 }, [entry([2000, 3000]), entry([]), entry(null)], { allowed: false, unsent: 0, takenOrders: 1, takenSum: 5000 }],
  ])('%o with %j', (counts, entries, expected) => {
    expect(unpairGuard(counts, entries)).toEqual(expected);
  });
});
