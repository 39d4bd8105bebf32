import { describe, expect, it, vi } from 'vitest';
import { orderStreamCursor } from './stream-cursor';
import { ORDERS_STREAM_CURSOR_KEY } from '../native/local-cache';
import { sampleOrder } from '../testing/orders';

const order = (number: number) => sampleOrder({ number });
const message = (id: string | null, data: unknown = { kind: 'updated', order: order(1) }, event = 'order') => ({
  event,
  data: typeof data === 'string' ? data : JSON.stringify(data),
  id,
});

function store(meta: string | null = null, failing: Set<string> = new Set()) {
  const writes: string[] = [];
  const cache = {
    getMeta: vi.fn(async () => meta),
    putStreamOrder: vi.fn(async (_o: unknown, cursor: string) => {
      // Each listed position fails once.
      if (failing.delete(cursor)) throw new Error('database is locked');
      writes.push(cursor);
    }),
  };
  return { cache, writes };
}

describe('the stream cursor store', () => {
  it.each([
    ['a valid position', JSON.stringify({ cursor: '42', at: 1000 }), '42'],
    ['no value', null, null],
    ['not JSON', '{', null],
    ['a position with a letter', JSON.stringify({ cursor: '4a', at: 1000 }), null],
    ['19 digits', JSON.stringify({ cursor: '1234567890123456789', at: 1000 }), null],
    ['no time', JSON.stringify({ cursor: '42' }), null],
  ])('loads %s', async (_, meta, cursor) => {
    const { cache } = store(meta);
    const c = orderStreamCursor({ cache, now: () => 2000 });
    await c.load();
    expect(c.cursor()).toBe(cursor);
    expect(cache.getMeta).toHaveBeenCalledWith(ORDERS_STREAM_CURSOR_KEY);
  });

  it('a stored position older than ten minutes is not offered', async () => {
    let t = 1000;
    const c = orderStreamCursor({ cache: store(JSON.stringify({ cursor: '42', at: 1000 })).cache, now: () => t });
    await c.load();
    t = 1000 + 599_999;
    expect(c.cursor()).toBe('42');
    t = 1000 + 600_000;
    expect(c.cursor()).toBeNull();
  });

  it('stores only later "order" positions whose order reads; writes follow one another', async () => {
    const { cache, writes } = store(JSON.stringify({ cursor: '99', at: 1 }));
    const c = orderStreamCursor({ cache, now: () => 5 });
    await c.load();
    const done = [
      c.apply(message('100')),
      c.apply(message('99')),
      c.apply(message('100')),
      c.apply(message('101', 'not json')),
      c.apply(message('102', { kind: 'created', order: { id: 'x' } })),
      c.apply(message('103', { order: order(2) }, 'catalog')),
      c.apply(message(null)),
      c.apply(message('1234567890123456789')),
      c.apply(message('0104')),
    ];
    await Promise.all(done);
    expect(writes).toEqual(['100', '0104']);
    expect(c.cursor()).toBe('0104');
  });

  it('a failed write keeps the stored position, warns, resumes the stream from it and drops the writes queued behind', async () => {
    const { cache, writes } = store(JSON.stringify({ cursor: '10', at: 1 }), new Set(['11']));
    const warn = vi.fn();
    const resume = vi.fn();
    const c = orderStreamCursor({ cache, now: () => 5, warn, resume });
    await c.load();
    await Promise.all([c.apply(message('11')), c.apply(message('12'))]);
    expect(writes).toEqual([]);
    expect(c.cursor()).toBe('10');
    expect(warn).toHaveBeenCalledWith('sync', expect.stringContaining('order stream position 11 not stored (database is locked); resuming the stream from 10'));
    expect(resume).toHaveBeenCalledWith('order 11 not stored');
    // The resumed stream sends them again: taken now.
    await Promise.all([c.apply(message('11')), c.apply(message('12'))]);
    expect(writes).toEqual(['11', '12']);
    expect(c.cursor()).toBe('12');
  });
});
