import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  changeReporter,
  configurePageLog,
  formatLogMessage,
  installGlobalErrorLog,
  isSensitiveKey,
  logError,
  logInfo,
  maskLogText,
  maskLogValue,
} from '.';

describe('sensitive keys', () => {
  it.each([
    ['pin', true], ['pinVersion', true], ['tillCode', true], ['idempotencyKey', true], ['membershipId', false],
    ['PASSWORD_hash', true], ['card_number', true], ['phone', true], ['x-staff-session', true],
    ['handle', true], ['proof', true], ['sessionToken', true], ['name', false], ['amount', false],
  ])('%s → %s', (key, want) => {
    expect(isSensitiveKey(key)).toBe(want);
  });
});

describe('maskLogValue', () => {
  it('masks sensitive keys and keeps the rest in order', () => {
    expect(maskLogValue({ pin: '1234', item: 'tea', nested: { token: 'x', n: 1 } })).toEqual({
      pin: '***', item: 'tea', nested: { token: '***', n: 1 },
    });
    expect(JSON.stringify(maskLogValue({ pinVersion: 3 }))).toBe('{"pinVersion":"***"}');
  });
  it('masks the value of a header pair whose name is sensitive', () => {
    const headers = [['accept', 'application/json'], ['x-staff-session', 'stf_secret'], ['authorization', 'Bearer abc']];
    expect(maskLogValue({ headers })).toEqual({
      headers: [['accept', 'application/json'], ['x-staff-session', '***'], ['authorization', '***']],
    });
  });
  it('cuts at level 7', () => {
    const deep = { a: { b: { c: { d: { e: { f: { g: 'seven', h: [1] } } } } } } };
    expect(JSON.stringify(maskLogValue(deep))).toBe('{"a":{"b":{"c":{"d":{"e":{"f":{"g":"…","h":"…"}}}}}}}');
  });
});

describe('maskLogText', () => {
  it.each([
    ['pin=1234', 'pin=***'],
    ['{"token":"abc","n":1}', '{"token":"***","n":1}'],
    ["'secret': 'x y'", "'secret': '***'"],
    ['"password":"a, b} & c" rest', '"password":"***" rest'],
    ['"token":"ab\\"cd" rest', '"token":"***" rest'],
    ['otp: 998877 done', 'otp: *** done'],
    ['x-staff-session: stf_abc def', 'x-staff-session: *** def'],
    ['handle=h-123&next=1', 'handle=***&next=1'],
    ['proof: AbC_dEf', 'proof: ***'],
    ['Authorization: Bearer eyJabc.def', 'Authorization: ***'],
    ['sent with Bearer eyJabc.def ok', 'sent with Bearer *** ok'],
    ['код 123456', 'код ***'],
    ['PIN 4321 typed', 'PIN *** typed'],
    ['код 123456789', 'код 123456789'],
    ['device dvk_AbC-123_x ok', 'device dvk_*** ok'],
    ['card 4111 1111 1111 1111', 'card **************11'],
    ['call +7 (701) 123-45-67', 'call *********67'],
    ['order 12345 of 2', 'order 12345 of 2'],
    ['GET /core/guests/lookup?phone=%2B7%20701%20123%2045%2067 404', 'GET /core/guests/lookup?phone=*** 404'],
    ['phone: +7.701.123.45.67 typed', 'phone: *** typed'],
    ['{"customerPhone":"+7.701.123.45.67"}', '{"customerPhone":"***"}'],
    ['phones: 3', 'phones: 3'],
  ])('%s → %s', (text, want) => {
    expect(maskLogText(text)).toBe(want);
  });
});

describe('formatLogMessage', () => {
  it('joins the message and the masked JSON of a detail', () => {
    expect(formatLogMessage('x', { pin: '1234', item: 'tea' })).toBe('x {"pin":"***","item":"tea"}');
    expect(formatLogMessage('x')).toBe('x');
    expect(formatLogMessage('x', null)).toBe('x null');
    expect(formatLogMessage('x', [1, undefined, 'a'])).toBe('x [1,null,"a"]');
  });
  it('writes a text detail as itself, masked', () => {
    expect(formatLogMessage('load failed', 'timeout after 8 s')).toBe('load failed timeout after 8 s');
    expect(formatLogMessage('load failed', 'token=abc')).toBe('load failed token=***');
  });
  it('describes an error with up to five stack lines', () => {
    const e = new TypeError('bad');
    e.stack = 'TypeError: bad\n  at a (f.js:1:2)\n  at b\n  at c\n  at d\n  at e\n  at f';
    expect(formatLogMessage('failed', e)).toBe('failed TypeError: bad | at a (f.js:1:2) | at b | at c | at d | at e');
  });
  it('falls back to the plain text form for a detail JSON cannot hold', () => {
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    expect(formatLogMessage('x', cyclic)).toBe('x [object Object]');
    expect(formatLogMessage('x', { n: 10n })).toBe('x [object Object]');
  });
  it('cuts a long message to 4000 characters and "…"', () => {
    const out = formatLogMessage('a'.repeat(5000));
    expect(out).toBe(`${'a'.repeat(4000)}…`);
  });
  it('bounds the work on a large detail and matches the full serialisation where it writes', () => {
    const menu = { items: Array.from({ length: 50_000 }, (_, i) => ({ id: i, name: `dish ${i}`, price: 1000 + i })) };
    const out = formatLogMessage('menu', menu);
    expect(out).toHaveLength(4001);
    expect(out.endsWith('…')).toBe(true);
    expect(JSON.stringify(menu).startsWith(out.slice('menu '.length, 4000))).toBe(true);
  });
  it('leaves no cut secret readable at the end of a long line', () => {
    // Masking a long token first shortens the line, pulling later text in front of the cut; a
    // card number or spoken code that the bound cut short must not come out readable there.
    const lead = `token=${'q'.repeat(900)} `;
    for (let pad = 3400; pad <= 3700; pad += 3) {
      const card = formatLogMessage(`${lead}${'x'.repeat(pad)} 4111 1111 1111 1111 tail`);
      expect(card, `card after ${pad}`).not.toMatch(/\d{3}|q{3}/);
      const spoken = formatLogMessage(`${lead}${'z'.repeat(pad)} code 12345678`);
      expect(spoken, `code after ${pad}`).not.toMatch(/\d{3}/);
      const quoted = formatLogMessage(`${'y'.repeat(pad + 900)}`, { token2: 'q'.repeat(900) });
      expect(quoted, `quoted after ${pad}`).not.toMatch(/q{3}/);
    }
  });
});

describe('writing', () => {
  let lines: [string, string, string][];
  let clock = 0;
  let timers: { at: number; run: () => void }[];
  const advance = (ms: number) => {
    clock += ms;
    for (const t of timers.filter((t) => t.at <= clock)) {
      timers = timers.filter((x) => x !== t);
      t.run();
    }
  };

  beforeEach(() => {
    lines = [];
    clock = 0;
    timers = [];
    configurePageLog({
      sink: (level, source, message) => {
        lines.push([level, source, message]);
      },
      limits: { linesPerWindow: 3, windowMs: 60_000, now: () => clock, schedule: (run, ms) => timers.push({ at: clock + ms, run }) },
    });
  });
  afterEach(() => configurePageLog({ limits: {} }));

  it('never fails when the sink throws or rejects', () => {
    configurePageLog({ sink: () => { throw new Error('no bridge'); } });
    expect(() => logInfo('sync', 'x')).not.toThrow();
    configurePageLog({ sink: () => Promise.reject(new Error('closed')) });
    expect(() => logError('sync', 'x')).not.toThrow();
  });

  it('collapses repeats and caps lines per source, with one line counting them', () => {
    for (let i = 0; i < 100; i++) logError('window', 'same failure');
    logError('print', 'other source still writes');
    for (let i = 0; i < 5; i++) logInfo('sync', `line ${i}`);
    expect(lines.map((l) => l[2])).toEqual(['same failure', 'other source still writes', 'line 0', 'line 1', 'line 2']);
    advance(60_000);
    expect(lines.slice(5)).toEqual([
      ['warn', 'window', '99 lines not written in 60 s (99 repeats, 0 over the limit)'],
      ['warn', 'sync', '2 lines not written in 60 s (0 repeats, 2 over the limit)'],
    ]);
    logError('window', 'same failure');
    expect(lines.at(-1)).toEqual(['error', 'window', 'same failure']);
  });

  it('the change reporter logs a problem once and its end once', () => {
    const report = changeReporter('print', 'printing again');
    report('Кухня', 'paper out');
    report('Кухня', 'paper out');
    report('Кухня', null);
    report('Кухня', null);
    report('Бар', null);
    expect(lines).toEqual([
      ['error', 'print', 'Кухня: paper out'],
      ['info', 'print', 'Кухня: printing again'],
    ]);
  });

  it('logs a thrown handler error with file, line and column, and unhandled rejections', () => {
    const remove = installGlobalErrorLog(window);
    const error = new Error('boom');
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'Uncaught Error: boom', filename: 'app://localhost/assets/index-abc.js?v=1', lineno: 12, colno: 34, error }),
    );
    window.dispatchEvent(new ErrorEvent('error', { message: '' }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: { code: 'x', token: 'dvk_abc' } });
    window.dispatchEvent(rejection);
    remove();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after removal' }));
    expect(lines[0]?.[1]).toBe('window');
    expect(lines[0]?.[2]).toMatch(/^Uncaught Error: boom \(index-abc\.js:12:34\) Error: boom/);
    expect(lines[1]).toEqual(['error', 'window', 'error']);
    expect(lines[2]).toEqual(['error', 'promise', 'unhandled rejection {"code":"***","token":"***"}']);
    expect(lines).toHaveLength(3);
  });
});
