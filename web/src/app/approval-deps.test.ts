import { describe, expect, it } from 'vitest';
import { approvalDeps } from './approval-deps';
import { memoryCache } from '../native/local-cache';

const native = {
  passList: async () => [],
  passOpen: async () => null,
  passSign: async () => 'sig',
  passRelease: async () => null,
};

describe('the approval dialog deps from the context', () => {
  it.each([
    { name: 'the engine queues', tillOps: { queueing: () => true }, queueing: true },
    { name: 'the engine sends', tillOps: { queueing: () => false }, queueing: false },
    { name: 'no engine (no server client)', tillOps: null, queueing: false },
  ])('$name', ({ tillOps, queueing }) => {
    const deps = approvalDeps({ api: null, tillOps, session: null, cache: memoryCache() }, native as never);
    expect(deps.queueing()).toBe(queueing);
    expect([deps.me, deps.locationId, deps.server]).toEqual([null, null, null]);
  });

  it('reads the device number from meta; an unreadable one is none', async () => {
    const cache = memoryCache();
    await cache.setMeta({ device_id: 'dev-1' });
    const session = { membershipId: 'm1', locationId: 'L1' };
    const deps = approvalDeps({ api: null, tillOps: null, session: session as never, cache }, native as never);
    expect([await deps.deviceId(), deps.me, deps.locationId]).toEqual(['dev-1', 'm1', 'L1']);
    const broken = { ...cache, getMeta: () => Promise.reject(new Error('db')) };
    expect(await approvalDeps({ api: null, tillOps: null, session: null, cache: broken as never }, native as never).deviceId()).toBeNull();
  });
});
