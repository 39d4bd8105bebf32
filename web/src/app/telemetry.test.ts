import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPerfRecorder, createReportSchedule } from '../perf';
import { environmentRecord, liteBuckets, readBuckets, startTelemetry, telemetryReports, type BrowserFacts } from './telemetry';

const webkit: BrowserFacts = {
  userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  hardwareConcurrency: 4,
  devicePixelRatio: 1.25,
  screenWidth: 1024,
  screenHeight: 680,
};

describe('the environment record', () => {
  it.each([
    {
      name: 'system facts win over the browser; texts cleaned and cut',
      facts: { webview: 'WebKitGTK <4.1>', webviewVersion: '2.44.2', os: 'Debian GNU/Linux 12 (bookworm)', osVersion: '6.1.0-18-amd64', cores: 8, memoryMb: 7900 },
      browser: webkit,
      expected: { webview: 'WebKitGTK 4.1', webviewVersion: '2.44.2', os: 'Debian GNULinux 12 (bookworm)', osVersion: '6.1.0-18-amd64', cores: 8, memoryMb: 7900, screen: { width: 1280, height: 850, scale: 1.25 } },
    },
    {
      name: 'no facts: engine from the user agent, cores from the browser',
      facts: null,
      browser: webkit,
      expected: { webview: 'WebKit', webviewVersion: '605.1.15', cores: 4, screen: { width: 1280, height: 850, scale: 1.25 } },
    },
    {
      name: 'Edge before Chrome in the user agent',
      facts: {},
      browser: { userAgent: 'Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91' },
      expected: { webview: 'WebView2', webviewVersion: '120.0.2210.91' },
    },
    {
      name: 'numbers out of range and a pixel ratio beyond 10 are left out; an empty text too',
      facts: { os: '***', cores: 0, memoryMb: 20_000_000 },
      browser: { userAgent: 'x', hardwareConcurrency: 2000, devicePixelRatio: 12, screenWidth: 100, screenHeight: 100 },
      expected: {},
    },
    {
      name: 'a screen too large in device pixels leaves the whole screen out',
      facts: {},
      browser: { userAgent: 'x', devicePixelRatio: 2, screenWidth: 12_000, screenHeight: 800 },
      expected: {},
    },
  ])('$name', ({ facts, browser, expected }) => {
    expect(environmentRecord(facts, browser, null)).toEqual(expected);
  });

  it('carries the lite state, with an unknown reason as null', () => {
    expect(environmentRecord({}, { userAgent: '' }, { on: true, mode: 'auto', reason: 'cores' }).lite).toEqual({ on: true, mode: 'auto', reason: 'cores' });
    expect(environmentRecord({}, { userAgent: '' }, { on: false, mode: 'off', reason: 'why' }).lite).toEqual({ on: false, mode: 'off', reason: null });
  });
});

describe('lite buckets', () => {
  const slot = 1_800_000_000_000 - (1_800_000_000_000 % 300_000);

  it('a 1500 ms screen and a 150 ms long task in one slot give {screens 1, slow 1, long 0}; a 250 ms task counts', () => {
    let t = slot + 10;
    const b = liteBuckets(() => t);
    b.loaded([]);
    b.add({ kind: 'mark', name: 'screen.menu', ms: 1500 });
    b.add({ kind: 'long', ms: 150 });
    b.add({ kind: 'mark', name: 'cart.add', ms: 5000 });
    expect(b.list()).toEqual([{ at: slot, screens: 1, slow: 1, long: 0 }]);
    t = slot + 300_000;
    b.add({ kind: 'long', ms: 250 });
    expect(b.list()).toEqual([
      { at: slot, screens: 1, slow: 1, long: 0 },
      { at: slot + 300_000, screens: 0, slow: 0, long: 1 },
    ]);
  });

  it('entries before the stored list was read wait for it; buckets older than an hour go', () => {
    const t = slot + 5;
    const b = liteBuckets(() => t);
    b.add({ kind: 'mark', name: 'screen.floor', ms: 200 });
    expect(b.takeChanged()).toBeNull();
    b.loaded([
      { at: slot - 3_900_000, screens: 9, slow: 9, long: 9 },
      { at: slot, screens: 2, slow: 0, long: 1 },
    ]);
    expect(JSON.parse(b.takeChanged()!)).toEqual([{ at: slot, screens: 3, slow: 0, long: 1 }]);
    expect(b.takeChanged()).toBeNull();
  });

  it.each([
    { text: null, list: [] },
    { text: 'not json', list: [] },
    { text: '{"at":1}', list: [] },
    { text: '[{"at":1,"screens":1,"slow":0}]', list: [] },
    { text: '[{"at":1,"screens":1,"slow":0,"long":"2"}]', list: [] },
    { text: '[{"at":1,"screens":1,"slow":0,"long":2,"x":1}]', list: [{ at: 1, screens: 1, slow: 0, long: 2 }] },
  ])('stored $text reads as $list', ({ text, list }) => {
    expect(readBuckets(text)).toEqual(list);
  });
});

describe('the telemetry wiring', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives the environment, writes changed buckets every minute (again after a failed write and at stop), logs the perf line every ten minutes', async () => {
    const recorder = createPerfRecorder(() => Date.now());
    const writes: string[] = [];
    let failNext = true;
    const lines: string[] = [];
    const t = startTelemetry({
      recorder,
      fromCache: (kind) => kind === 'menu',
      systemFacts: async () => ({ os: 'Debian', cores: 2 }),
      browser: { userAgent: '' },
      buckets: {
        read: async () => null,
        write: async (json) => {
          if (failNext) {
            failNext = false;
            throw new Error('busy');
          }
          writes.push(json);
        },
      },
      logLine: (line) => lines.push(line),
      observeLong: () => () => {},
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(recorder.env()).toEqual({ os: 'Debian', cores: 2 });
    t.setLite({ on: true, mode: 'on', reason: 'manual' });
    expect(recorder.env()).toEqual({ os: 'Debian', cores: 2, lite: { on: true, mode: 'on', reason: 'manual' } });
    expect(recorder.fromCache('menu')).toBe(true);

    recorder.record('screen.menu', 1200);
    await vi.advanceTimersByTimeAsync(60_000); // the write fails
    await vi.advanceTimersByTimeAsync(60_000); // and is tried again
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0]!)[0]).toMatchObject({ screens: 1, slow: 1, long: 0 });
    await vi.advanceTimersByTimeAsync(480_000);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/screen\.menu=/);
    recorder.record('screen.floor', 10);
    t.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toHaveLength(2);
    expect(recorder.fromCache('menu')).toBeUndefined();
  });

  it('with nothing recorded no report goes and the schedule moves on by ten minutes', () => {
    let now = 0;
    const recorder = createPerfRecorder(() => now);
    const reports = telemetryReports(recorder, createReportSchedule({ now: () => now }));
    now = 60_000;
    expect(reports.take()).toBeNull();
    recorder.record('screen.menu', 10);
    now = 600_000;
    expect(reports.take()).toBeNull();
    now = 660_000;
    expect(reports.take()?.report.marks['screen.menu']?.n).toBe(1);
  });
});
