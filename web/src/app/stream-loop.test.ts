import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createEventParser, isPosition, positionLater, startStreamLoop, type LoopCallbacks } from './stream-loop';
import { settle, streamServer } from '../testing/stream-server';

describe('the event-stream parser', () => {
  it.each([
    ['one message', ['event: order\ndata: {"a":1}\nid: 7\n\n'], [{ event: 'order', data: '{"a":1}', id: '7' }]],
    ['no event name reads "message"; data lines join with LF', ['data: a\ndata: b\n\n'], [{ event: 'message', data: 'a\nb', id: null }]],
    ['CR LF and lone CR end lines, also split between pieces', ['data: x\r', '\n\r', 'data: y\r\r'], [{ event: 'message', data: 'x', id: null }, { event: 'message', data: 'y', id: null }]],
    ['comments and unknown fields are skipped; a line without a colon is a bare field', [': hello\nretry: 5\ndata\n\n'], [{ event: 'message', data: '', id: null }]],
    ['one space after the colon is dropped, not two', ['data:  two\n\n'], [{ event: 'message', data: ' two', id: null }]],
    ['an id block without data yields nothing, and the next block carries its id', ['id: 42\n\n', 'data: later\n\n'], [{ event: 'message', data: 'later', id: '42' }]],
    ['an id with a NUL character is not taken', ['id: 1\0\ndata: z\n\n'], [{ event: 'message', data: 'z', id: null }]],
    ['a message cut between pieces comes whole', ['event: ord', 'er\nda', 'ta: q\n', '\n'], [{ event: 'order', data: 'q', id: null }]],
  ])('%s', (_, pieces, expected) => {
    const p = createEventParser();
    expect(pieces.flatMap((piece) => p.feed(piece))).toEqual(expected);
  });

  it('an unfinished message past the limit fails with the fixed text; a finished long one passes', () => {
    const p = createEventParser(16);
    expect(p.feed(`data: ${'x'.repeat(40)}\n\n`)).toHaveLength(1);
    p.feed('data: 0123456789');
    expect(() => p.feed('abcdefgh')).toThrow('сообщение потока длиннее 1 МиБ');
    // The buffer was dropped: the parser reads on.
    expect(p.feed('\n\ndata: ok\n\n')).toEqual([{ event: 'message', data: 'ok', id: null }]);
  });
});

describe('stream positions', () => {
  it.each([
    ['100', '99', true],
    ['99', '100', false],
    ['0012', '999', true],
    ['124', '123', true],
    ['123', '123', false],
  ])('%s later than %s: %s', (a, b, later) => {
    expect(positionLater(a, b)).toBe(later);
  });
  it.each([['1', true], ['123456789012345678', true], ['1234567890123456789', false], ['12a', false], ['', false], [7, false]])('%s is a position: %s', (id, ok) => {
    expect(isPosition(id)).toBe(ok);
  });
});

function recorder() {
  const calls: string[] = [];
  const cb: LoopCallbacks = {
    onOpen: () => calls.push('open'),
    onResumed: () => calls.push('resumed'),
    onDown: (r) => calls.push(`down:${r}`),
    onUnauthorized: () => calls.push('unauthorized'),
    onEvent: (m) => calls.push(`event:${m.event}:${m.id}:${m.data}`),
  };
  return { calls, cb };
}

describe('the connection loop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const start = (initialId: string | null = null) => {
    const server = streamServer();
    const { calls, cb } = recorder();
    const loop = startStreamLoop(
      { url: 'https://s/core/orders/stream', headers: () => ({ accept: 'text/event-stream', 'x-staff-session': 'tok' }), fetch: server.fetch },
      cb,
      { random: () => 0, initialId: () => initialId },
    );
    return { server, calls, loop };
  };
  // Advances the clock by `ms`, letting the stream's promises run.
  const pass = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
  };
  const attemptsAt = async (server: ReturnType<typeof streamServer>, times: number[]) => {
    const seen: number[] = [];
    let t = 0;
    for (const at of times) {
      await pass(at - t - 1);
      const before = server.connections.length;
      await pass(1);
      expect(server.connections.length, `an attempt at ${at} ms`).toBe(before + 1);
      server.last().refuse();
      await settle();
      seen.push(at);
      t = at;
    }
    return seen;
  };

  it('failed attempts wait 1, 2, 4, 8 and then 15 s; one opening brings the wait back to 1 s', async () => {
    const { server, calls, loop } = start();
    await settle();
    server.last().refuse('Нет связи');
    await settle();
    expect(calls).toEqual(['down:Нет связи']);
    // Attempts at 1, 3, 7, 15, 30, 45 s after the first failure.
    await attemptsAt(server, [1000, 3000, 7000, 15_000, 30_000, 45_000]);
    await pass(15_000);
    server.last().answer();
    await settle();
    server.last().end();
    await settle();
    await pass(999);
    const before = server.connections.length;
    await pass(1);
    expect(server.connections.length).toBe(before + 1);
    loop.stop();
  });

  it('the request carries the source headers, no caching, and no last-event-id without a position', async () => {
    const { server, loop } = start();
    await settle();
    expect(server.last().headers).toEqual({ accept: 'text/event-stream', 'x-staff-session': 'tok' });
    loop.stop();
  });

  it.each([
    ['a silent stream', (c: ReturnType<typeof streamServer>['connections'][0]) => void c, 45_000, 'down:нет данных от сервера 45 с'],
    ['an ended body', (c: ReturnType<typeof streamServer>['connections'][0]) => c.end(), 0, 'down:поток закрыт'],
  ])('%s goes down and reconnects after about a second', async (_, act, wait, down) => {
    const { server, calls, loop } = start();
    await settle();
    server.last().answer();
    await settle();
    act(server.last());
    await pass(wait);
    expect(calls).toEqual(['open', down]);
    await pass(1000);
    expect(server.connections).toHaveLength(2);
    loop.stop();
  });

  it('any byte restarts the silence limit', async () => {
    const { server, calls, loop } = start();
    await settle();
    server.last().answer();
    await pass(40_000);
    server.last().push(': ping\n\n');
    await pass(40_000);
    expect(calls).toEqual(['open']);
    await pass(5000);
    expect(calls).toEqual(['open', 'down:нет данных от сервера 45 с']);
    loop.stop();
  });

  it.each([
    [503, ['down:HTTP 503'], 2],
    [401, ['unauthorized'], 1],
  ])('an answer %s', async (status, expected, attempts) => {
    const { server, calls, loop } = start();
    await settle();
    server.last().answer(status);
    await pass(60_000);
    expect(calls.slice(0, expected.length)).toEqual(expected);
    if (status === 401) expect(server.connections).toHaveLength(1);
    else expect(server.connections.length).toBeGreaterThanOrEqual(attempts);
    loop.stop();
  });

  it('passes messages on and resumes from the last id: "resumed" keeps, "reset" or 3 s of nothing reload', async () => {
    const { server, calls, loop } = start();
    await settle();
    server.last().answer();
    await settle();
    server.last().push('id: 7\nevent: order\ndata: {}\n\n');
    await settle();
    server.last().end();
    await pass(1000);
    expect(server.last().headers['last-event-id']).toBe('7');
    server.last().answer();
    await settle();
    server.last().push('event: resumed\ndata: {}\n\n');
    await settle();
    server.last().end();
    await pass(1000);
    server.last().answer();
    await settle();
    server.last().push('event: reset\ndata: {}\n\n');
    await settle();
    server.last().end();
    await pass(1000);
    server.last().answer();
    await pass(2999);
    const beforeTimeout = [...calls];
    await pass(1);
    expect(beforeTimeout.at(-1)).toBe('down:поток закрыт');
    expect(calls).toEqual([
      'open',
      'event:order:7:{}',
      'down:поток закрыт',
      'resumed',
      'down:поток закрыт',
      'open',
      'down:поток закрыт',
      'open',
    ]);
    loop.stop();
  });

  it('the first connection sends a stored position and still reports open at once', async () => {
    const { server, calls, loop } = start('41');
    await settle();
    expect(server.last().headers['last-event-id']).toBe('41');
    server.last().answer();
    await settle();
    expect(calls).toEqual(['open']);
    loop.stop();
  });

  it('a message that never ends past the limit goes down with the fixed text and reconnects', async () => {
    const server = streamServer();
    const { calls, cb } = recorder();
    const loop = startStreamLoop({ url: 'u', headers: () => ({}), fetch: server.fetch }, cb, { random: () => 0, maxMessageChars: 64 });
    await settle();
    server.last().answer();
    await settle();
    server.last().push(`data: ${'x'.repeat(100)}`);
    await settle();
    expect(calls).toEqual(['open', 'down:сообщение потока длиннее 1 МиБ']);
    expect(server.last().aborted()).toBe(true);
    await pass(1000);
    expect(server.connections).toHaveLength(2);
    loop.stop();
  });

  it('a restart ends the connection with its reason and resumes from the given position; later messages of the old body are dropped', async () => {
    const { server, calls, loop } = start();
    await settle();
    server.last().answer();
    await settle();
    server.last().push('id: 5\nevent: order\ndata: a\n\n');
    await settle();
    loop.restart('mirror write failed', '3');
    server.connections[0]!.push('id: 6\nevent: order\ndata: b\n\n');
    await settle();
    expect(calls).toEqual(['open', 'event:order:5:a', 'down:mirror write failed']);
    await pass(1000);
    expect(server.last().headers['last-event-id']).toBe('3');
    loop.stop();
  });

  it('stopping aborts the request and any wait, silently', async () => {
    const { server, calls, loop } = start();
    await settle();
    server.last().answer();
    await settle();
    loop.stop();
    await pass(60_000);
    expect(server.connections).toHaveLength(1);
    expect(server.last().aborted()).toBe(true);
    expect(calls).toEqual(['open']);
  });
});
