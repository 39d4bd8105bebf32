import { afterEach, describe, expect, it, vi } from 'vitest';
import { followExtras, handleHeartbeat, heartbeatExtras, readHeartbeat } from './heartbeat';

const answer = (over: Record<string, unknown> = {}) => ({
  device: { id: 'dev-1', name: 'Касса 1', type: 'till', locationId: 'L1', tillCode: 3 },
  serverTime: '2026-12-04T08:01:30.000Z',
  ...over,
});
const NOW = Date.parse('2026-12-04T08:00:00.000Z');

function deps(instant = false) {
  const state = { instant, lines: [] as string[], meta: {} as Record<string, string | null>, revisions: [] as unknown[] };
  return {
    state,
    d: {
      instant: () => state.instant,
      setInstant: (on: boolean) => void (state.instant = on),
      metaSet: async (e: Record<string, string | null>) => void Object.assign(state.meta, e),
      refreshTemplates: async (r: string | undefined) => void state.revisions.push(r),
      info: (s: string, m: string) => void state.lines.push(`${s}: ${m}`),
      now: () => NOW,
    },
  };
}

describe('reading a heartbeat answer', () => {
  it.each([
    ['the plain answer', answer(), true],
    ['no tillCode', answer({ device: { id: 'd', name: 'n', type: 't', locationId: 'L' } }), true],
    ['tillCode 10', answer({ device: { id: 'd', name: 'n', type: 't', locationId: 'L', tillCode: 10 } }), false],
    ['a time without offset', answer({ serverTime: '2026-12-04T08:00:00' }), false],
    ['a revision that is no text', answer({ printTemplates: { revision: 7 } }), false],
    ['no device', { serverTime: '2026-12-04T08:00:00Z' }, false],
  ])('%s', (_n, value, ok) => {
    expect(readHeartbeat(value) !== null).toBe(ok);
  });
});

describe('handling a heartbeat answer', () => {
  it('writes the device, till code, clock offset and contact time; a server 90 s ahead gives 90000', () => {
    const { d, state } = deps();
    expect(handleHeartbeat(answer({ printTemplates: { revision: 'r2' } }), d)).toBe(true);
    expect(state.meta).toEqual({
      device_id: 'dev-1', location_id: 'L1', till_code: '3', server_offset_ms: '90000', last_contact_at: String(NOW),
    });
    expect(state.revisions).toEqual(['r2']);
    expect(state.lines).toEqual([]);
  });

  it.each([
    // Both the capability and the setting are needed.
    { name: 'capability without the setting', was: false, over: { capabilities: ['instant_ops'] }, now: false, line: null },
    { name: 'setting without the capability', was: false, over: { settings: { instantActions: true } }, now: false, line: null },
    { name: 'both: on', was: false, over: { capabilities: ['instant_ops'], settings: { instantActions: true } }, now: true, line: 'instant: instant actions on' },
    { name: 'only an answer turns it off', was: true, over: {}, now: false, line: 'instant: instant actions off' },
    { name: 'unchanged: no line', was: true, over: { capabilities: ['instant_ops'], settings: { instantActions: true } }, now: true, line: null },
  ])('instant: $name', ({ was, over, now, line }) => {
    const { d, state } = deps(was);
    handleHeartbeat(answer(over), d);
    expect(state.instant).toBe(now);
    expect(state.lines).toEqual(line ? [line] : []);
    if (line) expect(state.meta.instant_actions).toBe(now ? '1' : null);
    else expect('instant_actions' in state.meta).toBe(false);
  });

  it('an unreadable answer changes nothing', () => {
    const { d, state } = deps(true);
    expect(handleHeartbeat({ serverTime: 'soon', capabilities: [] }, d)).toBe(false);
    expect(state).toMatchObject({ instant: true, meta: {}, revisions: [], lines: [] });
  });
});

describe('heartbeat extras', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['native sync, no zone', { timeZone: null, stationCount: 2, windowSync: null }, { stationCount: 2 }],
    [
      'window sync with a zone',
      { timeZone: 'Asia/Almaty', stationCount: 0, windowSync: { pending: 3, oldestPendingAt: NOW, claimPaused: false } },
      { timeZone: 'Asia/Almaty', stationCount: 0, outboxPending: 3, oldestPendingAt: '2026-12-04T08:00:00.000Z', claimPaused: false },
    ],
    // Counts read without an oldest time: null, never a thrown "Invalid time value".
    [
      'window sync without an oldest time',
      { timeZone: null, stationCount: 1, windowSync: { pending: 0, oldestPendingAt: undefined as unknown as null, claimPaused: true } },
      { stationCount: 1, outboxPending: 0, oldestPendingAt: null, claimPaused: true },
    ],
  ])('%s', (_n, state, expected) => {
    expect(heartbeatExtras(state)).toEqual(expected);
  });

  it('are sent when their text changes, and repeated every 20 s', () => {
    vi.useFakeTimers();
    let count = 1;
    const sent: unknown[] = [];
    const f = followExtras(() => ({ stationCount: count }), async (e) => void sent.push(e));
    f.poke();
    expect(sent).toEqual([{ stationCount: 1 }]);
    count = 2;
    f.poke();
    expect(sent).toHaveLength(2);
    vi.advanceTimersByTime(20_000);
    expect(sent).toHaveLength(3);
    f.stop();
    vi.advanceTimersByTime(60_000);
    expect(sent).toHaveLength(3);
  });
});
