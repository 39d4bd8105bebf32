// Test hooks of the page root, set only under WebDriver (the till runs with --automation): the
// order services for the end-to-end tests (window.__tillServices), and the context, the local
// session's resume, the order stream, the server client and the recorder (window.__tillApp).
// Owns: those window members; removes them at unmount. Listens to nothing.
import { useEffect, useRef } from 'react';
import type { ServerApi } from '../native/server-api';
import { exposeTillServices } from '../orders';
import type { PerfRecorder } from '../perf';
import type { AppContext } from './context';
import { subscribeOrderStream } from './order-stream';

export interface AutomationDeps {
  value: AppContext;
  tillOps: unknown;
  api: unknown;
  outbox: AppContext['outbox'];
  wip: AppContext['wip'];
  can: AppContext['can'];
  resume: () => Promise<void>;
  server: () => ServerApi | null;
  recorder: PerfRecorder;
}

export function useAutomationHooks(d: AutomationDeps): void {
  const { value, tillOps, api, outbox, wip, can, resume, server, recorder } = d;
  // Under WebDriver only: the order services for the end-to-end tests.
  useEffect(() => exposeTillServices({ tillOps, api, outbox, wip, can }), [tillOps, api, outbox, wip, can]);

  // Under WebDriver only: the end-to-end tests read the context and trigger the resume.
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
    const w = window as unknown as { __tillApp?: unknown };
    w.__tillApp = { get: () => latest.current, resume, orderStream: subscribeOrderStream, server, recorder };
    return () => {
      delete w.__tillApp;
    };
  }, [resume, server, recorder]);
}
