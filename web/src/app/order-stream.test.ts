import { describe, expect, it, vi } from 'vitest';
import { createWindowHub, installOrderStreamHub, nativeOrderStreamHub, subscribeOrderStream, type StreamListener } from './order-stream';
import type { LoopCallbacks } from './stream-loop';

const source = { url: 'https://x/core/orders/stream', headers: () => ({}) };

// A native side that raises "orders:stream" payloads; its registration settles when the test says.
function nativeSide() {
  let handler: ((p: never) => void) | null = null;
  let settle: (() => void) | null = null;
  const unlisten = vi.fn(() => void (handler = null));
  return {
    unlisten,
    listen: (h: (p: never) => void) =>
      new Promise<() => void>((res) => {
        handler = h;
        settle = () => res(unlisten);
      }),
    registered: () => settle!(),
    send: (p: unknown) => handler?.(p as never),
    listening: () => handler !== null,
  };
}

function listener(): StreamListener & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    onOpen: () => calls.push('open'),
    onResumed: () => calls.push('resumed'),
    onDown: (r) => calls.push(`down:${r}`),
    onUnauthorized: () => calls.push('unauthorized'),
    onEvent: (m) => calls.push(`event:${m.event}:${m.id}`),
  };
}

async function relay(now = () => 0) {
  const side = nativeSide();
  const gap = vi.fn();
  const warn = vi.fn();
  const hub = nativeOrderStreamHub({ listen: side.listen, gap, warn, now });
  side.registered();
  await hub.ready;
  return { side, hub, gap, warn };
}

describe('the native order stream relay', () => {
  it('a listener that joined while the stream was down loads on "resumed"; one that already loaded resumes', async () => {
    const { side, hub } = await relay();
    side.send({ type: 'open' });
    const early = listener();
    hub.subscribe(source, early);
    side.send({ type: 'down', error: 'поток закрыт' });
    const late = listener();
    hub.subscribe(source, late);
    side.send({ type: 'resumed' });
    expect(early.calls).toEqual(['open', 'down:поток закрыт', 'resumed']);
    expect(late.calls).toEqual(['open']);
    // After it loaded once, the next resume keeps its data.
    side.send({ type: 'down', error: 'x' });
    side.send({ type: 'resumed' });
    expect(late.calls).toEqual(['open', 'down:x', 'resumed']);
  });

  it.each([
    { name: 'answered open, nothing heard yet', heard: null, seeded: true, opensAtOnce: true },
    { name: 'answered closed', heard: null, seeded: false, opensAtOnce: false },
    { name: 'answered open, but a down was heard while asking', heard: { type: 'down', error: 'e' }, seeded: true, opensAtOnce: false },
    { name: 'answered closed, but an open was heard while asking', heard: { type: 'open' }, seeded: false, opensAtOnce: true },
  ])('open state at start: $name', async ({ heard, seeded, opensAtOnce }) => {
    const { side, hub } = await relay();
    if (heard) side.send(heard);
    hub.seed(seeded);
    const l = listener();
    hub.subscribe(source, l);
    expect(l.calls).toEqual(opensAtOnce ? ['open'] : []);
  });

  it('passes messages on, skips unreadable payloads, and keeps calling the others when one listener throws', async () => {
    const { side, hub, warn } = await relay();
    const bad = { ...listener(), onEvent: () => { throw new Error('boom'); } };
    const good = listener();
    hub.subscribe(source, bad);
    hub.subscribe(source, good);
    side.send({ type: 'event', event: 'order', data: '{"order":{}}', id: '12' });
    side.send({ type: 'event', event: 'catalog', data: '{}', id: null });
    side.send({ type: 'event', event: 'order' });
    side.send(null);
    side.send({ type: 'unauthorized' });
    expect(good.calls).toEqual(['event:order:12', 'event:catalog:null', 'unauthorized']);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('records the gap from the first down after an open to the next open or resume, at most ten minutes', async () => {
    let t = 1_000;
    const { side, gap } = await relay(() => t);
    side.send({ type: 'open' });
    side.send({ type: 'down', error: 'a' });
    t = 4_000;
    side.send({ type: 'down', error: 'b' });
    t = 9_000;
    side.send({ type: 'resumed' });
    side.send({ type: 'down', error: 'c' });
    t += 700_000;
    side.send({ type: 'open' });
    side.send({ type: 'open' });
    expect(gap.mock.calls).toEqual([[8_000], [600_000]]);
  });

  it('stopping forgets its listeners and removes the native listener, also one still being registered', async () => {
    const side = nativeSide();
    const hub = nativeOrderStreamHub({ listen: side.listen });
    const l = listener();
    hub.subscribe(source, l);
    hub.stop();
    side.registered();
    await hub.ready;
    expect(side.unlisten).toHaveBeenCalledTimes(1);
    side.send({ type: 'open' });
    expect(l.calls).toEqual([]);
  });

  it('unsubscribing removes only that listener', async () => {
    const { side, hub } = await relay();
    const a = listener();
    const b = listener();
    const offA = hub.subscribe(source, a);
    hub.subscribe(source, b);
    offA();
    offA();
    side.send({ type: 'open' });
    expect([a.calls, b.calls]).toEqual([[], ['open']]);
  });
});

describe('the replaceable hub', () => {
  it('subscriptions go to the hub in use and follow it when another is put in use; putting back only undoes the hub still in use', () => {
    const hub = () => {
      const left = vi.fn();
      return { left, subscribe: vi.fn((_s: unknown, _l: StreamListener) => left) };
    };
    const waiting = hub();
    const first = hub();
    const second = hub();
    const restoreWaiting = installOrderStreamHub(waiting);
    const l = listener();
    const off = subscribeOrderStream(source, l);
    expect(waiting.subscribe).toHaveBeenCalledTimes(1);
    const restoreFirst = installOrderStreamHub(first);
    // The live subscription left the waiting hub and joined the first.
    expect([waiting.left.mock.calls.length, first.subscribe.mock.calls.length]).toEqual([1, 1]);
    restoreWaiting(); // not in use any more: changes nothing
    const restoreSecond = installOrderStreamHub(second);
    restoreFirst();
    expect([first.left.mock.calls.length, second.subscribe.mock.calls.length]).toEqual([1, 1]);
    off();
    off();
    expect(second.left).toHaveBeenCalledTimes(1);
    restoreSecond();
    // Gone subscriptions do not follow.
    expect(second.subscribe).toHaveBeenCalledTimes(1);
  });
});

// A window hub over scripted loops: the test plays each connection's callbacks.
function scriptedHub(initialId: () => string | null = () => null) {
  const loops: Array<{ source: { url: string }; cb: LoopCallbacks; stop: ReturnType<typeof vi.fn>; restart: ReturnType<typeof vi.fn> }> = [];
  const gap = vi.fn();
  const warn = vi.fn();
  let t = 0;
  const hub = createWindowHub({
    gap,
    warn,
    now: () => t,
    initialId,
    startLoop: (src, cb) => {
      const loop = { source: src, cb, stop: vi.fn(), restart: vi.fn() };
      loops.push(loop);
      return loop;
    },
  });
  return { hub, loops, gap, warn, at: (ms: number) => (t = ms) };
}

describe('the window hub', () => {
  const withToken = (token: string) => ({ url: source.url, headers: () => ({ accept: 'text/event-stream', 'x-staff-session': token }) });

  it('one connection per stream: a second listener joins and, while open, gets open at once', () => {
    const { hub, loops } = scriptedHub();
    const a = listener();
    const b = listener();
    hub.subscribe(withToken('t1'), a);
    loops[0]!.cb.onOpen();
    hub.subscribe(withToken('t1'), b);
    hub.subscribe(withToken('t2'), listener());
    expect(loops).toHaveLength(2);
    loops[0]!.cb.onEvent({ event: 'order', data: '{}', id: '3' });
    expect(a.calls).toEqual(['open', 'event:order:3']);
    expect(b.calls).toEqual(['open', 'event:order:3']);
  });

  it('a listener that joined while down or awaiting "resumed" loads on "resumed"; one that loaded keeps its data', () => {
    const { hub, loops } = scriptedHub();
    const early = listener();
    hub.subscribe(source, early);
    loops[0]!.cb.onOpen();
    loops[0]!.cb.onDown('поток закрыт');
    const late = listener();
    hub.subscribe(source, late);
    loops[0]!.cb.onResumed();
    expect(early.calls).toEqual(['open', 'down:поток закрыт', 'resumed']);
    expect(late.calls).toEqual(['open']);
    loops[0]!.cb.onDown('x');
    loops[0]!.cb.onResumed();
    expect(late.calls).toEqual(['open', 'down:x', 'resumed']);
  });

  it('401 forgets the connection, so a later subscription starts afresh; the last listener leaving stops the loop', () => {
    const { hub, loops } = scriptedHub();
    const a = listener();
    hub.subscribe(source, a);
    loops[0]!.cb.onUnauthorized();
    expect(a.calls).toEqual(['unauthorized']);
    expect(hub.connections()).toBe(0);
    const off1 = hub.subscribe(source, listener());
    const off2 = hub.subscribe(source, listener());
    expect(loops).toHaveLength(2);
    off1();
    expect(loops[1]!.stop).not.toHaveBeenCalled();
    off2();
    off2();
    expect(loops[1]!.stop).toHaveBeenCalledTimes(1);
    expect(hub.connections()).toBe(0);
  });

  it('a listener that throws is logged and the others are still called', () => {
    const { hub, loops, warn } = scriptedHub();
    hub.subscribe(source, { ...listener(), onOpen: () => { throw new Error('boom'); } });
    const good = listener();
    hub.subscribe(source, good);
    loops[0]!.cb.onOpen();
    expect(good.calls).toEqual(['open']);
    expect(warn).toHaveBeenCalledWith('an order stream listener failed: boom');
  });

  it('records the gap from the first down after an open to the next open or resume, at most ten minutes', () => {
    const { hub, loops, gap, at } = scriptedHub();
    hub.subscribe(source, listener());
    const cb = loops[0]!.cb;
    at(1000);
    cb.onOpen();
    cb.onDown('a');
    at(4000);
    cb.onDown('b');
    at(9000);
    cb.onResumed();
    cb.onDown('c');
    at(709_000);
    cb.onOpen();
    expect(gap.mock.calls).toEqual([[8000], [600_000]]);
  });

  it('a restart ends every connection and resumes it from the stored position', () => {
    const { hub, loops } = scriptedHub(() => '77');
    hub.subscribe(withToken('a'), listener());
    hub.subscribe(withToken('b'), listener());
    hub.restart!('the mirror missed order 80');
    expect(loops.map((l) => l.restart.mock.calls)).toEqual([[['the mirror missed order 80', '77']], [['the mirror missed order 80', '77']]]);
  });
});
