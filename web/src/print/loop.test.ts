import { describe, expect, it } from 'vitest';
import type { PrinterConfig } from '../native/config';
import { normalizePrinter } from '../native/config';
import { printClaimedJob, readClaimedJobs, startWindowPrintLoop, type LoopDeps } from './loop';
import { SAMPLE_TICKET } from './samples';

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const printer = (id: string, over: Partial<PrinterConfig> = {}): PrinterConfig =>
  ({ ...normalizePrinter({ id, name: id }), id, name: id, width: 32, stations: [], kitchenDefault: false, ...over }) as PrinterConfig;
const job = (n: number, ticket: object = SAMPLE_TICKET) => ({
  jobId: uuid(n), claimId: uuid(100 + n), attempt: 1, leaseExpiresAt: '2026-12-04T08:00:00Z', ticket,
});
const BAR = { id: uuid(900), name: 'Бар' };

function fake(printers: PrinterConfig[], over: Partial<LoopDeps> = {}) {
  const calls: string[] = [];
  const deps: LoopDeps = {
    api: {
      heartbeat: async () => (calls.push('heartbeat'), { serverTime: '2026-12-04T08:00:00Z' }),
      claimJobs: async () => (calls.push('claim'), []),
      ackPrinted: async (id) => void calls.push(`printed ${id}`),
      reportFailed: async (id, _c, error) => void calls.push(`failed ${id} ${error}`),
    },
    getPrinters: () => printers,
    stationCount: () => 2,
    print: async (p) => void calls.push(`print ${p.id}`),
    render: () => ['line'],
    appVersion: 'desktop 1.0.0',
    now: () => 0,
    ...over,
  };
  return { deps, calls };
}

describe('one claimed job', () => {
  it('reads jobs one by one, skipping a bad one', () => {
    const jobs = readClaimedJobs([job(1, { ...SAMPLE_TICKET, items: 'x' }), { kind: 'precheck' }, job(2)]);
    expect(jobs.map((j) => j.jobId)).toEqual([uuid(2)]);
  });

  it.each([
    ['no printer for the station', [printer('k', { stations: [uuid(1)] })], `failed ${uuid(1)} Нет принтера для цеха «Бар»`],
    ['no printers at all', [], `failed ${uuid(1)} Нет настроенных принтеров`],
  ])('%s', async (_n, printers, line) => {
    const { deps, calls } = fake(printers);
    const result = await printClaimedJob(readClaimedJobs([job(1, { ...SAMPLE_TICKET, station: BAR })])[0]!, deps);
    expect(result.type).toBe('failed');
    expect(calls).toEqual([line]);
  });

  it('acknowledges when one of two printers printed, and cuts a long error to 500', async () => {
    const printers = [printer('a', { kitchenDefault: true }), printer('b', { kitchenDefault: true })];
    const long = 'я'.repeat(600);
    let failing = ['b'];
    const { deps, calls } = fake(printers, {
      print: async (p) => {
        if (failing.includes(p.id)) throw new Error(long);
      },
    });
    const [j] = readClaimedJobs([job(1, { ...SAMPLE_TICKET, station: null })]);
    const r = await printClaimedJob(j!, deps);
    expect(r.type === 'printed' && r.results.map((x) => [x.printerId, x.ok, x.error])).toEqual([
      ['a', true, null],
      ['b', false, long],
    ]);
    expect(calls).toEqual([`printed ${uuid(1)}`]);
    failing = ['a', 'b'];
    const failed = await printClaimedJob(j!, deps);
    expect(failed.type).toBe('failed');
    expect(calls[1]).toBe(`failed ${uuid(1)} ${'я'.repeat(500)}`);
  });

  it('skips a round printed here, by round id first, then by the older round number keys', async () => {
    const ticket = { ...SAMPLE_TICKET, roundId: uuid(77), roundNo: 2 };
    for (const printedKey of [
      `kitchen:${ticket.orderId}:${uuid(77)}:${ticket.station!.id}`,
      `kitchen:${ticket.orderId}:2:${ticket.station!.id}`,
      `kitchen:${ticket.orderId}:2`,
    ]) {
      const asked: string[] = [];
      const { deps, calls } = fake([printer('k', { kitchenDefault: true })], {
        alreadyPrinted: async (key) => (asked.push(key), key === printedKey),
      });
      const r = await printClaimedJob(readClaimedJobs([job(1, ticket)])[0]!, deps);
      expect(r.type).toBe('skipped');
      expect(calls).toEqual([`printed ${uuid(1)}`]);
      expect(asked[0]).toBe(`kitchen:${ticket.orderId}:${uuid(77)}:${ticket.station!.id}`);
    }
    const { deps } = fake([printer('k', { kitchenDefault: true })], {
      alreadyPrinted: async () => {
        throw new Error('journal closed');
      },
    });
    expect((await printClaimedJob(readClaimedJobs([job(1, { ...ticket, kind: 'void' })])[0]!, deps)).type).toBe('printed');
    expect((await printClaimedJob(readClaimedJobs([job(1, ticket)])[0]!, deps)).type).toBe('printed');
  });
});

describe('the print journal before the acknowledgement', () => {
  const ticket = { ...SAMPLE_TICKET, roundId: uuid(77) };
  it.each([
    // A printed round is journalled under its round id key, then acknowledged.
    { name: 'printed', ticket, fails: false, calls: ['journal', `printed ${uuid(1)}`], key: `kitchen:${ticket.orderId}:${uuid(77)}:${ticket.station!.id}` },
    // A void ticket is journalled under its own key.
    { name: 'void', ticket: { ...ticket, kind: 'void' as const }, fails: false, calls: ['journal', `printed ${uuid(1)}`], key: `void:${ticket.orderId}:${ticket.ticketId}` },
    // A journal that cannot be written does not keep the printed job from its acknowledgement.
    { name: 'journal fails', ticket, fails: true, calls: ['journal', `printed ${uuid(1)}`], key: `kitchen:${ticket.orderId}:${uuid(77)}:${ticket.station!.id}` },
  ])('$name', async ({ ticket: t, fails, calls: expected, key }) => {
    const entries: unknown[] = [];
    const { deps, calls } = fake([printer('k', { kitchenDefault: true }), printer('dead', { kitchenDefault: true })], {
      print: async (p) => {
        if (p.id === 'dead') throw new Error('offline');
      },
      journalPut: async (entry) => {
        calls.push('journal');
        entries.push(entry);
        if (fails) throw new Error('disk full');
      },
    });
    expect((await printClaimedJob(readClaimedJobs([job(1, t)])[0]!, deps)).type).toBe('printed');
    expect(calls).toEqual(expected);
    expect(entries).toEqual([{ key, orderId: t.orderId, printedAt: 0, printers: ['k'], ok: true }]);
  });

  it('a job no printer printed is not journalled', async () => {
    const { deps, calls } = fake([printer('k', { kitchenDefault: true })], {
      print: async () => {
        throw new Error('offline');
      },
      journalPut: async () => void calls.push('journal'),
    });
    expect((await printClaimedJob(readClaimedJobs([job(1, ticket)])[0]!, deps)).type).toBe('failed');
    expect(calls).not.toContain('journal');
  });
});

describe('the loop', () => {
  function clocked(deps: LoopDeps, passes: number) {
    const pauses: number[] = [];
    let handle: ReturnType<typeof startWindowPrintLoop>;
    deps.sleep = async (ms) => {
      pauses.push(ms);
      if (pauses.length >= passes) handle.stop();
    };
    handle = startWindowPrintLoop(deps);
    return { pauses, done: () => handle.done };
  }

  it('backs off 3, 6, 12, 15 s after failures and returns to 1.5 s', async () => {
    let n = 0;
    const { deps } = fake([printer('k')]);
    deps.api.claimJobs = async () => {
      if (++n <= 5) throw new Error('offline');
      return [];
    };
    const run = clocked(deps, 6);
    await run.done();
    expect(run.pauses).toEqual([3000, 6000, 12000, 15000, 15000, 1500]);
  });

  it('sends a heartbeat every 10 s, at once when the printers change, and ends on 401', async () => {
    let clock = 0;
    const printers = [printer('k')];
    const { deps, calls } = fake(printers, { now: () => clock });
    let passes = 0;
    deps.sleep = async (ms) => {
      clock += ms;
      if (++passes === 3) printers.push(printer('k2', { stations: [uuid(5)] }));
    };
    const bodies: unknown[] = [];
    deps.api.heartbeat = async (body) => {
      bodies.push(body);
      if (bodies.length === 4) throw Object.assign(new Error('refused'), { status: 401 });
      return { serverTime: '2026-12-04T08:00:00Z' };
    };
    let unauthorized = 0;
    deps.onUnauthorized = () => unauthorized++;
    await startWindowPrintLoop(deps).done;
    expect(unauthorized).toBe(1);
    // Beats at 0, at 4.5 s (printer added), at 15 s (10 s later), then the refused one.
    expect(bodies[0]).toEqual({ appVersion: 'desktop 1.0.0', printerCount: 1, stations: { ids: [], others: false } });
    expect(bodies[1]).toEqual({ appVersion: 'desktop 1.0.0', printerCount: 2, stations: { ids: [uuid(5)], others: false } });
    expect(calls.filter((c) => c === 'claim').length).toBeGreaterThan(3);
  });

  it('claims nothing without printers or while paused, and skips heartbeats inside the shell', async () => {
    const none = fake([]);
    const run = clocked(none.deps, 2);
    await run.done();
    expect(none.calls).toEqual(['heartbeat']);
    const paused = fake([printer('k')], { paused: () => true, skipHeartbeat: true });
    const run2 = clocked(paused.deps, 2);
    await run2.done();
    expect(paused.calls).toEqual([]);
  });

  it('prints the good job of a claim that also holds a bad one', async () => {
    const { deps, calls } = fake([printer('k', { kitchenDefault: true })]);
    deps.api.claimJobs = async () => [job(1, { ...SAMPLE_TICKET, orderedAt: 'yesterday' }), job(2)];
    const events: string[] = [];
    deps.onEvent = (e) => events.push(`${e.type} ${e.job.jobId}`);
    const run = clocked(deps, 1);
    await run.done();
    expect(events).toEqual([`printed ${uuid(2)}`]);
    expect(calls).toEqual(['heartbeat', 'print k', `printed ${uuid(2)}`]);
    expect(run.pauses).toEqual([1500]);
  });

  it('a wake ends the wait early', async () => {
    const { deps } = fake([]);
    const handle = startWindowPrintLoop(deps, { pollMs: 60_000 });
    await new Promise((r) => setTimeout(r, 0));
    handle.wake();
    handle.stop();
    await handle.done;
  });
});

describe('claimed job records', () => {
  it.each([
    ['a UUID job id and a text claim id', { jobId: uuid(1), claimId: 'claim-7' }, true],
    ['a job id that would change the report path', { jobId: '../x', claimId: 'c' }, false],
    ['an empty claim id', { jobId: uuid(1), claimId: '' }, false],
    ['a claim id with a control character', { jobId: uuid(1), claimId: 'c\n' }, false],
  ])('%s', (_n, ids, ok) => {
    expect(readClaimedJobs([{ ...job(1), ...ids }])).toHaveLength(ok ? 1 : 0);
  });
});
