import { describe, expect, it } from 'vitest';
import { createWip, type WorkInProgressEntry } from './wip';
import { memoryCache } from '../native/local-cache';

const entry = (membershipId: string, over: Partial<WorkInProgressEntry> = {}): WorkInProgressEntry => ({
  membershipId, name: membershipId, savedAt: 1, cart: { lines: [1] }, payment: null, ...over,
});

describe('wip', () => {
  it('keeps members side by side; an empty entry removes its member and the last one the key', async () => {
    const cache = memoryCache();
    const wip = createWip(cache);
    await Promise.all([wip.save(entry('a')), wip.save(entry('b', { cart: null, payment: { pending: [] } }))]);
    expect((await wip.all()).map((e) => e.membershipId)).toEqual(['a', 'b']);
    await wip.clear('a');
    expect(await wip.load('a')).toBeNull();
    await wip.save(entry('b', { cart: null, payment: null }));
    expect(await cache.getMeta('work_in_progress')).toBeNull();
  });

  it.each(['[1,2]', '{broken'])('an unreadable value %s reads empty and is replaced by the next save', async (text) => {
    const cache = memoryCache();
    await cache.setMeta({ work_in_progress: text });
    const wip = createWip(cache);
    expect(await wip.all()).toEqual([]);
    await wip.save(entry('a'));
    expect(Object.keys(JSON.parse((await cache.getMeta('work_in_progress'))!))).toEqual(['a']);
  });
});
