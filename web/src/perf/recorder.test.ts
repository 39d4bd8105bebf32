import { describe, expect, it, vi } from 'vitest';
import {
  bucketOf,
  createPerfRecorder,
  createReportSchedule,
  MAX_COUNT,
  observeLongTasks,
  percentile,
  requestMarkName,
  runAfterPaint,
} from '.';

function clock(start = Date.UTC(2026, 0, 1, 9, 0)) {
  let t = start;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

describe('recording', () => {
  it.each([
    [0, 0], [25, 0], [26, 1], [50, 1], [120, 3], [15_000, 14], [15_001, 15], [600_000, 15],
  ])('%s ms goes into bucket %s', (ms, bucket) => {
    expect(bucketOf(ms)).toBe(bucket);
  });

  it('drops bad names and durations without a trace', () => {
    const c = clock();
    const r = createPerfRecorder(c.now);
    for (const [name, ms] of [
      ['screen.menu', 600_001], ['screen.menu', -1], ['screen.menu', Number.NaN], ['screen.menu', Infinity],
      ['9screen', 10], ['', 10], ['screen menu?', 10], ['a'.repeat(81), 10], ['экран', 10],
    ] as const) {
      r.record(name, ms);
    }
    expect(r.takeForSend()).toBeNull();
    r.record('a'.repeat(80), 600_000);
    r.record('screen.menu', 12.6);
    const report = r.takeForSend()?.report;
    expect(report?.marks['screen.menu']).toMatchObject({ n: 1, max: 13 });
    expect(report?.marks['a'.repeat(80)]?.max).toBe(600_000);
  });

  it('keeps cache, outcome and kilobytes only once something fed them', () => {
    const r = createPerfRecorder(clock().now);
    r.record('db.query', 10);
    r.record('refresh.menu', 10, { cache: false });
    r.record('refresh.menu', 10, { cache: true, bytes: 3000 });
    r.api('GET', '/core/menu', 30, 'ok', 2048);
    r.api('GET', '/core/menu', 30, 'timeout');
    const marks = r.peek().marks;
    expect(marks['db.query']).toEqual({ n: 1, p50: 10, p95: 10, max: 10, h: [1, ...new Array(15).fill(0)] });
    expect(marks['refresh.menu']).toMatchObject({ cache: 1, kb: 3 });
    expect(marks['api GET /core/menu']).toMatchObject({ n: 2, err: 0, timeout: 1, kb: 2 });
  });

  it('a 61st name in a window is counted as dropped, per measurement', () => {
    const r = createPerfRecorder(clock().now);
    for (let i = 0; i < 60; i++) r.record(`mark.${i}`, 5);
    r.record('mark.late', 5);
    r.record('mark.late', 5);
    const report = r.takeForSend()?.report;
    expect(Object.keys(report?.marks ?? {})).toHaveLength(60);
    expect(report?.marks['mark.late']).toBeUndefined();
    expect(report?.dropped).toBe(2);
  });

  it('timers and pending marks record once', () => {
    let t = 100;
    const r = createPerfRecorder(clock().now);
    const timer = r.start('cart.add', () => t);
    t = 142;
    timer.end({ cache: true });
    timer.end();
    r.endPending('login.ready', 500);
    r.beginPending('login.ready', 1000);
    r.beginPending('login.ready', 1200);
    r.endPending('login.ready', 1500);
    r.endPending('login.ready', 1800);
    const marks = r.peek().marks;
    expect(marks['cart.add']).toMatchObject({ n: 1, max: 42, cache: 1 });
    expect(marks['login.ready']).toMatchObject({ n: 1, max: 300 });
  });

  it('watchers see marks and long tasks; a failing watcher or probe is swallowed', () => {
    const r = createPerfRecorder(clock().now);
    const seen: unknown[] = [];
    r.watch(() => {
      throw new Error('bad watcher');
    });
    const stop = r.watch((e) => seen.push(e));
    r.record('screen.floor', 80);
    r.longTask(120);
    stop();
    r.record('screen.floor', 80);
    expect(seen).toEqual([{ kind: 'mark', name: 'screen.floor', ms: 80 }, { kind: 'long', ms: 120 }]);
    expect(r.fromCache('menu')).toBeUndefined();
    r.setSourceProbe(() => {
      throw new Error('probe');
    });
    expect(r.fromCache('menu')).toBeUndefined();
    r.setSourceProbe((kind) => kind === 'menu');
    expect(r.fromCache('menu')).toBe(true);
  });
});

describe('request names', () => {
  it.each([
    ['GET', '/core/orders/3f2b8c1e-0a4d-4c5e-9f6a-1b2c3d4e5f60/payments', 'api GET /core/orders/:id/payments'],
    ['GET', '/core/orders/3F2B8C1E-0A4D-4C5E-9F6A-1B2C3D4E5F60', 'api GET /core/orders/:id'],
    ['POST', '/core/orders?since=5#x', 'api POST /core/orders'],
    ['get', '/core/menu', 'api GET /core/menu'],
    ['PROPFINDX', '/a', 'api GET /a'],
    ['PATCH', '/core/shifts/42/close', 'api PATCH /core/shifts/:id/close'],
    ['GET', '/core/stop_list/x.y', 'api GET /core/:x/:x'],
    ['GET', `/core/${'a'.repeat(33)}`, 'api GET /core/:id'],
    ['GET', '', 'api GET /'],
    ['GET', `/${'abcdefghij/'.repeat(8)}`, `api GET ${`/${'abcdefghij/'.repeat(8)}`.slice(0, 64)}`],
  ])('%s %s → %s', (method, path, want) => {
    expect(requestMarkName(method, path)).toBe(want);
  });
});

describe('percentiles', () => {
  const h = (...pairs: [number, number][]) => {
    const out = new Array<number>(16).fill(0);
    for (const [i, c] of pairs) out[i] = c;
    return out;
  };
  it.each([
    ['one 120 ms measurement', h([3, 1]), 120, 0.5, 120],
    ['one 120 ms measurement, p95', h([3, 1]), 120, 0.95, 120],
    ['empty', h(), 0, 0.5, 0],
    ['ten in the first bucket', h([0, 10]), 25, 0.5, 13],
    ['spread', h([0, 50], [4, 50]), 200, 0.5, 25],
    ['spread p95', h([0, 50], [4, 50]), 200, 0.95, 195],
    ['overflow uses the max', h([15, 2]), 40_000, 0.5, 27_500],
  ])('%s', (_label, hist, max, q, want) => {
    expect(percentile(hist, max, q)).toBe(want);
  });
});

describe('sending', () => {
  it('an empty window answers null and keeps its start', () => {
    const c = clock();
    const r = createPerfRecorder(c.now);
    const started = r.peek().from;
    c.advance(60_000);
    expect(r.takeForSend()).toBeNull();
    expect(r.peek().from).toBe(started);
  });

  it('rollback merges the taken window back once, from the older start', () => {
    const c = clock();
    const r = createPerfRecorder(c.now);
    r.record('screen.menu', 100);
    r.longTask(80);
    const first = r.takeForSend();
    expect(first?.report.longTasks).toEqual({ n: 1, max: 80 });
    c.advance(5000);
    r.record('screen.menu', 300);
    r.longTask(200);
    first?.rollback();
    first?.rollback();
    const second = r.takeForSend();
    expect(second?.report.from).toBe(first?.report.from);
    expect(second?.report.marks['screen.menu']).toMatchObject({ n: 2, max: 300 });
    expect(second?.report.longTasks).toEqual({ n: 2, max: 200 });
    second?.commit();
    second?.rollback();
    expect(r.takeForSend()).toBeNull();
  });

  it('rollback into a full window counts the missing names as dropped', () => {
    const r = createPerfRecorder(clock().now);
    r.record('only.before', 5);
    r.record('only.before', 5);
    const taken = r.takeForSend();
    for (let i = 0; i < 60; i++) r.record(`mark.${i}`, 5);
    taken?.rollback();
    expect(r.peek().dropped).toBe(2);
  });

  it('counts merged over a long offline spell stop at the report ceiling', () => {
    expect(MAX_COUNT).toBe(10_000_000);
    const r = createPerfRecorder(clock().now, { maxCount: 5 });
    const feed = () => {
      for (let i = 0; i < 3; i++) r.record('db.query', 5, { cache: true, outcome: 'error' });
      r.longTask(60);
    };
    feed();
    const taken = r.takeForSend();
    feed();
    taken?.rollback();
    const mark = r.peek().marks['db.query'];
    expect(mark).toMatchObject({ n: 5, cache: 5, err: 5, timeout: 0 });
    expect(mark?.h[0]).toBe(5);
    feed();
    expect(r.peek().marks['db.query']?.n).toBe(5);
  });
});

describe('log line', () => {
  it('writes marks, requests with the slowest three, long tasks and drops', () => {
    const c = clock();
    const r = createPerfRecorder(c.now);
    r.record('screen.menu', 120, { cache: true });
    r.record('screen.menu', 80, { cache: false });
    r.api('GET', '/core/menu', 400, 'ok');
    r.api('POST', '/core/orders', 900, 'error');
    r.api('GET', '/core/floor', 40, 'timeout');
    r.api('GET', '/core/shifts/current', 60, 'ok');
    r.longTask(75.4);
    c.advance(10 * 60_000 + 20_000);
    expect(r.takeLogLine()).toBe(
      '10m screen.menu=2/100/120/120 c1 | api=4/100/900/900 e1 t1 | ' +
        'slowest: POST_/core/orders=1/875/900/900 GET_/core/menu=1/400/400/400 GET_/core/shifts/current=1/60/60/60 | ' +
        'longtask=1/75',
    );
    expect(r.takeLogLine()).toBeNull();
  });
  it('a short window counts as one minute', () => {
    const c = clock();
    const r = createPerfRecorder(c.now);
    r.record('x', 5);
    c.advance(1000);
    expect(r.takeLogLine()).toBe('1m x=1/5/5/5');
  });
});

describe('utilities', () => {
  it('the schedule is due first after a minute, then every ten minutes after a send', () => {
    const c = clock();
    const s = createReportSchedule({ now: c.now });
    c.advance(59_999);
    expect(s.due()).toBe(false);
    c.advance(1);
    expect(s.due()).toBe(true);
    s.sent();
    c.advance(599_999);
    expect(s.due()).toBe(false);
    c.advance(1);
    expect(s.due()).toBe(true);
  });

  it('without long-task entries a late timer counts as a long task, never while hidden', () => {
    const r = createPerfRecorder(clock().now);
    let tick: () => void = () => {};
    let t = 0;
    let hidden = false;
    const stop = observeLongTasks(r, {
      scope: {
        setInterval: (run) => ((tick = run), 1),
        clearInterval: vi.fn(),
        now: () => t,
        hidden: () => hidden,
      },
    });
    t = 1010;
    tick();
    t = 2310;
    tick();
    hidden = true;
    t = 9000;
    tick();
    stop();
    expect(r.peek().longTasks).toEqual({ n: 1, max: 300 });
  });

  it('runs after two frames unless cancelled', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const ran = vi.fn();
    runAfterPaint(ran);
    const cancelled = vi.fn();
    const cancel = runAfterPaint(cancelled);
    frames.shift()?.(0);
    frames.shift()?.(0);
    cancel();
    expect(ran).not.toHaveBeenCalled();
    while (frames.length) frames.shift()?.(0);
    expect(ran).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
