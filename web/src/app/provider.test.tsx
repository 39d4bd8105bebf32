// The page root as a whole: the context's members and their order, and one native listener per
// event from all the services together.
import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useApp } from './provider';
import { activeSync, fakeClock, start, tick, underWebDriver } from '../testing/app-root';

fakeClock();

describe('the page root', () => {
  it('useApp outside the provider throws; the context holds its 46 members in order', async () => {
    function Bad() {
      useApp();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Bad />)).toThrow('useApp outside AppProvider');
    const t = start();
    await tick();
    expect(Object.keys(t.app)).toEqual([
      'phase', 'config', 'updateConfig', 'api', 'session', 'localSession', 'cache', 'refs', 'getStamps',
      'subscribeStamps', 'sealIssues', 'can', 'staffNotice', 'unpairedNotice', 'bootIssue', 'retryBoot',
      'setLanguage', 'completePairing', 'finishAutostartOffer', 'startSession', 'loginOnline', 'loginOffline',
      'endSession', 'unpair', 'wip', 'connection', 'getConnection', 'subscribeConnection', 'printStatus',
      'printerHealth', 'reprint', 'printReceipt', 'printPrecheck', 'printShiftReport', 'recordPrinterResults',
      'tillOps', 'outboxCounts', 'syncError', 'syncVersion', 'syncNow', 'outbox', 'shiftSignal', 'stations',
      'timeZone', 'photos', 'instant', 'pendingSince',
    ]);
  });
});

describe('the services together', () => {
  underWebDriver();

  it('in strict mode one native listener per event, none after unmount', async () => {
    const t = start({ strict: true, scripts: { sync_state: { answer: activeSync('online', true) } } });
    await tick();
    const events = ['orders:stream', 'sync:state', 'sync:applied', 'device:heartbeat', 'print:job'];
    expect(events.map((e) => t.double.listenerCount(e))).toEqual([1, 1, 1, 1, 1]);
    t.view.unmount();
    await tick();
    expect(events.map((e) => t.double.listenerCount(e))).toEqual([0, 0, 0, 0, 0]);
  });
});
