// The print wiring through the page root: which print loop claims the server's jobs.
import { describe, expect, it } from 'vitest';
import { netAnswer } from '../testing/shell-double';
import { fakeClock, start, tick } from '../testing/app-root';

fakeClock();

describe('the page print loop', () => {
  const printer = {
    id: 'p1', name: 'Кухня', connection: 'network', host: '10.0.0.9', systemName: '', port: 9100, codepage: 'cp866',
    codepageTable: null, width: 32, cut: true, stations: [], kitchenDefault: true,
  };

  it.each([
    // The native print loop prints: the window claims nothing, or every job would print twice.
    { name: 'inside the shell, printing natively', inside: true, inWindow: false, claims: false, beats: false },
    // Printing moved into the window: it claims; the native side still sends the heartbeats.
    { name: 'inside the shell, printing in the window', inside: true, inWindow: true, claims: true, beats: false },
    // Outside the shell the page prints and sends its own heartbeats.
    { name: 'outside the shell', inside: false, inWindow: false, claims: true, beats: true },
  ])('$name', async ({ inside, inWindow, claims, beats }) => {
    const t = start({
      inside,
      config: { printers: [printer], printLoopInWindow: inWindow },
      scripts: { sync_state: { answer: { active: true, connection: { mode: 'online' }, counts: {} } } },
      routes: {
        'POST /device/heartbeat': () => netAnswer(200, { serverTime: '2026-12-04T08:00:00Z' }),
        'POST /device/print-jobs/claim': () => netAnswer(200, { jobs: [] }),
      },
    });
    await tick();
    await tick(10);
    expect(t.sent('/device/print-jobs/claim').length > 0).toBe(claims);
    expect(t.sent('/device/heartbeat').length > 0).toBe(beats);
    t.view.unmount();
    const after = t.sent('/device/print-jobs/claim').length;
    await tick(60_000);
    expect(t.sent('/device/print-jobs/claim')).toHaveLength(after);
  });
});
