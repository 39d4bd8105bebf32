import { describe, expect, it, vi } from 'vitest';
import { installOrderStreamHub, nativeOrderStreamHub, subscribeOrderStream, type StreamListener } from './order-stream';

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
  it('subscriptions go to the hub in use; putting it back only undoes the hub still in use', () => {
    const first = { subscribe: vi.fn(() => () => {}) };
    const second = { subscribe: vi.fn(() => () => {}) };
    const restoreFirst = installOrderStreamHub(first);
    const restoreSecond = installOrderStreamHub(second);
    restoreFirst(); // not in use any more: changes nothing
    subscribeOrderStream(source, listener());
    expect([first.subscribe.mock.calls.length, second.subscribe.mock.calls.length]).toEqual([0, 1]);
    restoreSecond();
    // The window's own hub opens nothing: the listener hears nothing and unsubscribing is harmless.
    const l = listener();
    subscribeOrderStream(source, l)();
    expect(l.calls).toEqual([]);
    expect(second.subscribe).toHaveBeenCalledTimes(1);
  });
});
