import { describe, expect, it, vi } from 'vitest';
import { dictionaries } from '../i18n';
import { clockIn } from '../app/clock';
import { HttpError, NetworkError } from '../native/net-errors';
import { INITIAL_CONNECTION } from '../native/connection';
import { initialServerField, loginFailureText, offlineTiles, pairingAnswerText, pairingCodeToSend, pairingFailureText } from './frame-rules';
import { effectiveScreen, footerNav, mainNav, shownScreen } from './nav';
import { longTimer, MAX_TIMER_MS } from '../lib/long-timer';
import type { ScreenId } from './screens';
import { clockBadgeText, indicatorState, printersBadge, sourcesText, staleStamps, waitingCounts } from './status-rules';
import type { PrinterConfig } from '../native/config';
import { stripForm } from './status';

const ru = dictionaries.ru;

describe('pairing code', () => {
  it.each([
    ['r2vd8htn', 'R2VD-8HTN'],
    ['r2vd-8htn', 'R2VD-8HTN'],
    ['ab-1c', 'AB1C'],
    [' a b c d e f g h i j ', 'ABCDEFGHIJ'],
    ['abc', null],
    ['a'.repeat(17), null],
    ['кодкод12', null],
  ])('%j is sent as %j', (typed, sent) => {
    expect(pairingCodeToSend(typed)).toBe(sent);
  });

  it.each([
    [null, 'https://app.velmor.kz'],
    ['HTTP://till.cafe', 'https://till.cafe'],
    ['https://till.cafe', 'https://till.cafe'],
  ])('the server field starts from %j as %j', (saved, field) => {
    expect(initialServerField(saved)).toBe(field);
  });
});

describe('pairing answers and failures', () => {
  const A = 'https://till.cafe';
  it.each([
    [410, '', ru.app.pairing.codeRejected],
    [422, '', ru.app.pairing.codeRejected],
    [429, '', ru.app.pairing.tooMany],
    [503, '', ru.app.pairing.serverDown(A)],
    [500, JSON.stringify({ message: ['первое', 'второе'] }), 'Не удалось подключить кассу: первое, второе'],
    [500, JSON.stringify({ message: 'сломано' }), 'Не удалось подключить кассу: сломано'],
    [500, '<html>', 'Не удалось подключить кассу: HTTP 500'],
  ])('status %i gives its text', (status, body, text) => {
    expect(pairingAnswerText(ru, status, body, A)).toBe(text);
  });

  it.each([
    [{ kind: 'refused', message: 'x' }, ru.app.pairing.insecure],
    [{ kind: 'store', message: 'нет места' }, 'Не удалось подключить кассу: нет места'],
    [{ kind: 'connect', message: 'x' }, ru.app.pairing.serverDown(A)],
    [new Error('сбой'), 'Не удалось подключить кассу: сбой'],
  ])('failure %j gives its text', (failure, text) => {
    expect(pairingFailureText(ru, failure, A)).toBe(text);
  });
});

describe('login failures', () => {
  it.each([
    [new NetworkError('x'), 'Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.'],
    [new HttpError('x', 401, undefined, null), 'Неверный PIN. Попробуйте ещё раз.'],
    [new HttpError('x', 429, 61, null), 'Слишком много неверных попыток — вход временно заблокирован. Повторите через 2 мин. Новый PIN выдаёт администратор в панели.'],
    [new HttpError('x', 423, undefined, null), 'Слишком много неверных попыток — вход временно заблокирован. Новый PIN выдаёт администратор в панели.'],
    [new HttpError('x', 403, undefined, { message: 'Только администратор' }), 'Только администратор'],
    [new HttpError('x', 403, undefined, { message: '' }), 'У вас нет доступа к кассе на этой точке.'],
    [new Error('Пропуск истёк'), 'Пропуск истёк'],
  ])('%s', (e, text) => {
    expect(loginFailureText(ru, e)).toBe(text);
  });
});

describe('offline tiles', () => {
  const now = Date.UTC(2026, 0, 10, 9, 0);
  it('merges the lists, marks each member and puts the selectable first, sorted by name', () => {
    const tiles = offlineTiles(
      ru,
      'ru',
      [
        { membershipId: 'a', name: 'Ярослав' },
        { membershipId: 'b', name: 'Старое имя' },
        { membershipId: 'c', name: 'Борис' },
      ],
      [
        { membershipId: 'b', name: 'Айгуль', expiresAt: now + 1000, lockedUntil: null },
        { membershipId: 'd', name: 'Дана', expiresAt: now, lockedUntil: null },
        { membershipId: 'e', name: 'Ербол', expiresAt: now + 1000, lockedUntil: now + 60_000 },
      ],
      now,
      clockIn('UTC'),
    );
    expect(tiles.map((t) => [t.name, t.ready, t.note ?? null])).toEqual([
      ['Айгуль', true, null],
      ['Ербол', true, 'Вход заблокирован до 09:01'],
      ['Борис', false, 'Войдите со связью хотя бы раз'],
      ['Дана', false, 'Пропуск истёк — войдите со связью'],
      ['Ярослав', false, 'Войдите со связью хотя бы раз'],
    ]);
  });
});

describe('status strip rules', () => {
  it.each([
    ['room for all of it', 400, 'full'],
    ['room for its icons and counts', 150, 'compact'],
    ['beside a toast in a narrow bar: the connection alone', 40, 'tight'],
    ['no room at all still keeps the connection', 0, 'tight'],
  ] as const)('the strip form with %s', (_, room, form) => {
    expect(stripForm(room, 320, 120)).toBe(form);
  });
  it.each([
    [null, null],
    ['', null],
    ['abc', null],
    ['60000', null],
    ['-60000', null],
    ['90000', 'Часы компьютера отстают на 2 мин'],
    ['-90000', 'Часы компьютера спешат на 2 мин'],
  ])('clock offset %j shows %j', (offset, text) => {
    expect(clockBadgeText(ru, offset)).toBe(text);
  });

  it.each([
    ['not in instant mode', false, 'online', 1, 0, true],
    ['instant, online, fresh', true, 'online', 1, 1999, false],
    ['instant, online, 2 s old', true, 'online', 1, 2000, true],
    ['instant, offline, fresh', true, 'offline', 1, 0, true],
    ['nothing pending', false, 'offline', 0, 5000, false],
  ] as const)('queue waiting: %s', (_n, instant, mode, pending, age, counts) => {
    const now = 1_000_000;
    expect(waitingCounts({ pending, oldestPendingAt: now - age, errors: 0, issues: 0 }, instant, mode, now)).toBe(counts);
  });

  it.each([
    ['no contact yet', {}, 'connecting'],
    // A failure before any contact, or a server that stopped answering while the sync's mode is
    // still online, is no green "online" pill.
    ['an error before contact', { lastError: 'down' }, 'offline'],
    ['contact lost, mode not yet offline', { lastContactAt: 5, online: false }, 'offline'],
    ['contact', { lastContactAt: 5, online: true }, 'online'],
    ['answering before a contact time is known', { online: true }, 'online'],
    ['offline', { mode: 'offline' as const }, 'offline'],
    ['syncing', { mode: 'syncing' as const, lastContactAt: 5 }, 'syncing'],
  ])('indicator: %s', (_n, fields, state) => {
    expect(indicatorState({ ...INITIAL_CONNECTION, ...fields })).toBe(state);
  });

  const printer = (id: string, name: string) => ({ id, name }) as PrinterConfig;
  it.each([
    ['none', [], null, null, { tone: 'neutral', text: 'Принтеров нет', tooltip: null }],
    ['one ready', [printer('p1', 'Кухня')], null, null, { tone: 'success', text: 'Принтер готов', tooltip: null }],
    ['three ready', [printer('a', 'A'), printer('b', 'B'), printer('c', 'C')], {}, {}, { tone: 'success', text: 'Принтеров: 3', tooltip: null }],
    [
      'one failing of three',
      [printer('a', 'A'), printer('b', 'Бар'), printer('c', 'C')],
      { a: { ok: true } },
      { b: { ok: false, error: null } },
      { tone: 'danger', text: 'Ошибка печати: Бар', tooltip: 'Принтер «Бар» не готов' },
    ],
    [
      'health before last print',
      [printer('a', 'A'), printer('b', 'B')],
      { a: { ok: false, error: 'нет бумаги' }, b: { ok: false } },
      { a: { ok: false, error: 'выключен' } },
      { tone: 'danger', text: 'Ошибка печати: A, B', tooltip: 'выключен; Принтер «B»: ошибка печати' },
    ],
    [
      // A check that could not be made says nothing about the printer.
      'a health check that failed',
      [printer('a', 'A'), printer('b', 'B')],
      { b: { ok: true } },
      { a: { ok: null, error: 'Состояние принтера не получено: сбой' } },
      { tone: 'success', text: 'Принтеров: 2', tooltip: null },
    ],
  ])('printers: %s', (_n, printers, last, health, badge) => {
    expect(printersBadge(ru, printers, last, health)).toEqual(badge);
  });
});

describe('navigation', () => {
  const all = () => true;
  const base = { shift: 'open' as const, hasTables: false, canCreate: false, canViewHistory: false, localSession: false, built: all };
  it.each([
    ['no rights, no tables', {}, ['orders', 'shift', 'phones']],
    ['create and history', { canCreate: true, canViewHistory: true }, ['orders', 'new-order', 'history', 'shift', 'phones']],
    ['tables and create', { hasTables: true, canCreate: true }, ['floor', 'orders', 'new-order', 'shift', 'phones']],
    ['tables without create', { hasTables: true }, ['floor', 'orders', 'shift', 'phones']],
    ['shift unsupported, local session', { shift: 'unsupported' as const, localSession: true }, ['orders']],
    ['shift closed', { shift: 'closed' as const, canCreate: true }, ['shift']],
  ])('%s', (_n, fields, ids) => {
    expect(mainNav({ ...base, ...fields }).map((e) => e.id)).toEqual(ids);
  });

  // Screens not built have no entry, whatever the rights; the rest keep their order.
  const only =
    (...ids: ScreenId[]) =>
    (id: ScreenId) =>
      ids.includes(id);
  it.each([
    ['nothing built', { built: only(), canCreate: true, canViewHistory: true }, [], []],
    ['history and settings built', { built: only('history', 'settings'), canCreate: true, canViewHistory: true }, ['history'], ['settings']],
    ['history built, no right to it', { built: only('history') }, [], []],
    ['orders and phones built, local session', { built: only('orders', 'phones'), localSession: true }, ['orders'], []],
    ['shift built, shift closed', { built: only('shift', 'orders'), shift: 'closed' as const }, ['shift'], []],
    ['shift not built, shift closed', { built: only('orders', 'settings'), shift: 'closed' as const }, [], ['settings']],
  ])('built screens: %s', (_n, fields, ids, footer) => {
    const input = { ...base, ...fields };
    expect(mainNav(input).map((e) => e.id)).toEqual(ids);
    expect(footerNav(input.built).map((e) => e.id)).toEqual(footer);
  });

  it.each([
    ['orders', 'closed', 'shift'],
    ['settings', 'closed', 'settings'],
    ['orders', 'open', 'orders'],
    ['orders', 'unsupported', 'orders'],
  ] as const)('chosen %s with the shift %s shows %s', (chosen, shift, shown) => {
    expect(effectiveScreen(chosen, shift)).toBe(shown);
  });

  // Where the shell lands, and what a choice of a screen that is not there shows instead: the
  // first screen the member reaches, floor, orders and new order first; null when there is none.
  const counterOnly = only('new-order');
  it.each([
    ['this build, after login, a sent order or a closed payment', 'orders', { built: counterOnly, canCreate: true }, 'new-order'],
    ['this build, the shift opened on the shift screen', 'shift', { built: counterOnly, canCreate: true }, 'new-order'],
    ['this build, no right to create', 'orders', { built: counterOnly }, null],
    ['this build, shift closed', 'new-order', { built: counterOnly, canCreate: true, shift: 'closed' as const }, null],
    ['this build, shift still loading', 'orders', { built: counterOnly, canCreate: true, shift: 'loading' as const }, 'new-order'],
    ['everything built, with tables', 'orders', { hasTables: true, canCreate: true }, 'orders'],
    ['everything built, the floor chosen without tables', 'floor', { canCreate: true }, 'orders'],
    ['no order screen: the first entry there is', 'orders', { built: only('history', 'settings'), canViewHistory: true }, 'history'],
    ['no entry but the footer', 'orders', { built: only('new-order', 'settings') }, 'settings'],
    ['shift closed, its screen built', 'new-order', { built: only('new-order', 'shift'), canCreate: true, shift: 'closed' as const }, 'shift'],
    ['shift closed, settings chosen', 'settings', { built: only('new-order', 'settings'), canCreate: true, shift: 'closed' as const }, 'settings'],
    ['shift closed, no shift screen: the footer', 'new-order', { built: only('new-order', 'settings'), canCreate: true, shift: 'closed' as const }, 'settings'],
    ['the payment screen, always there', 'payment', { built: counterOnly, canCreate: true }, 'payment'],
    ['a table with no table screen', 'table', { built: counterOnly, canCreate: true }, 'new-order'],
  ] as const)('%s: chosen %s shows %s', (_n, chosen, fields, shown) => {
    const input = { ...base, ...fields };
    const reach = {
      main: mainNav(input),
      footer: footerNav(input.built),
      built: (id: ScreenId) => id === 'payment' || input.built(id),
    };
    expect(shownScreen(chosen, input.shift, reach)).toBe(shown);
  });

  it('a pause longer than a browser timer holds is armed in steps and fires only at its end', () => {
    vi.useFakeTimers();
    try {
      const run = vi.fn();
      longTimer(4_294_967_295_000, run);
      vi.advanceTimersByTime(MAX_TIMER_MS);
      expect(run).not.toHaveBeenCalled();
      vi.advanceTimersByTime(4_294_967_295_000 - MAX_TIMER_MS);
      expect(run).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('data sources', () => {
  const hhmm = (at: number) => `${String(Math.floor(at / 60)).padStart(2, '0')}:${String(at % 60).padStart(2, '0')}`;
  const st = (fetchedAt: number, fromCache = false) => ({ fetchedAt, fromCache });
  it.each([
    ['no stamps', {}, ''],
    ['floor and orders at the older time', { orders: st(750), floor: st(720) }, 'зал и заказы на 12:00'],
    ['three groups in order', { availability: st(800), menu: st(600), orders: st(750) }, 'заказы на 12:30 · меню на 10:00 · стоп-лист на 13:20'],
    ['other kinds ignored', { staff: st(1), zones: st(2) }, ''],
  ])('%s', (_n, stamps, text) => {
    expect(sourcesText(ru, stamps, hhmm)).toBe(text);
  });

  it('the stale banner takes only stamps from the till copy at least two minutes old', () => {
    const now = 1_000_000;
    expect(
      Object.keys(staleStamps({ menu: st(now - 120_000, true), floor: st(now - 119_999, true), orders: st(now - 500_000, false) }, now)),
    ).toEqual(['menu']);
  });
});
