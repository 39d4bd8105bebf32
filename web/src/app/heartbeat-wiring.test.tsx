// The heartbeat wiring through the page root: the answers, instant mode, the extras and the
// telemetry report that rides with them.
import { describe, expect, it, vi } from 'vitest';
import { act } from '@testing-library/react';
import { createPerfRecorder } from '../perf';
import { netAnswer } from '../testing/shell-double';
import { fakeClock, start, tick } from '../testing/app-root';

fakeClock();

describe('the heartbeat answers', () => {
  const on = {
    device: { id: 'dev-9', name: 'Касса', type: 'till', locationId: 'L1', tillCode: 4 },
    serverTime: new Date().toISOString(),
    capabilities: ['instant_ops'],
    settings: { instantActions: true },
  };

  it.each([
    // Native sync and native printing: the answer turns instant mode on and refills the numbers.
    { name: 'printing natively', inWindow: false, instant: true },
    // Printing in the window keeps instant mode off whatever the server says.
    { name: 'printing in the window', inWindow: true, instant: false },
  ])('$name', async ({ inWindow, instant }) => {
    const t = start({
      config: { printLoopInWindow: inWindow },
      scripts: {
        sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } },
        numbers_refill: { answer: null },
        heartbeat_extras: { answer: null },
      },
      routes: { 'POST /device/print-jobs/claim': () => netAnswer(200, { jobs: [] }) },
    });
    await tick();
    act(() => t.double.emit('device:heartbeat', on));
    await tick();
    expect(t.app.instant).toBe(instant);
    expect(t.double.names().includes('numbers_refill')).toBe(instant);
    expect([t.meta.get('instant_actions'), t.meta.get('device_id'), t.meta.get('till_code')]).toEqual(['1', 'dev-9', '4']);
    // The extras went to the native heartbeat without any staff data.
    const extras = t.double.calls.filter((c) => c.name === 'heartbeat_extras');
    expect(extras.length).toBeGreaterThan(0);
    expect(extras[0]!.args.extras).toEqual({ stationCount: 0 });
  });

  it('the reference revisions of an answer go to the reference tracker; an unreadable answer gives none', async () => {
    const t = start({ scripts: { sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } } } });
    await tick();
    const setRevisions = vi.spyOn(t.app.refs!, 'setRevisions');
    act(() => t.double.emit('device:heartbeat', { ...on, revisions: { menu: 'm1', staff: 's1' } }));
    act(() => t.double.emit('device:heartbeat', { revisions: { menu: 'm2' } }));
    expect(setRevisions.mock.calls).toEqual([[{ menu: 'm1', staff: 's1' }]]);
  });
});

describe('telemetry with the heartbeat', () => {
  it('a report goes with the extras once due (60 s), is sent now, and a failed send keeps it for the next', async () => {
    const recorder = createPerfRecorder();
    let fail = true;
    const t = start({
      recorder,
      scripts: {
        sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } },
        heartbeat_extras: (a) => {
          if ((a.extras as { perf?: unknown }).perf && fail) throw new Error('bridge busy');
          return null;
        },
      },
    });
    await tick();
    recorder.record('screen.menu', 120);
    const withPerf = () => t.double.calls.filter((c) => (c.args.extras as { perf?: unknown } | undefined)?.perf);
    await tick(40_000);
    expect(withPerf()).toHaveLength(0);
    await tick(20_000);
    expect(withPerf()).toHaveLength(1);
    fail = false;
    await tick(20_000);
    const sent = withPerf();
    expect(sent).toHaveLength(2);
    expect(sent[1]!.args.sendNow).toBe(true);
    expect((sent[1]!.args.extras as { perf: { marks: Record<string, { n: number }> } }).perf.marks['screen.menu']!.n).toBe(1);
    // Sent: the next is due ten minutes later.
    await tick(60_000);
    expect(withPerf()).toHaveLength(2);
  });
});
