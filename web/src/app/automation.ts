// Test hooks of the page root, set only under WebDriver (the till runs with --automation): the
// order services for the end-to-end tests (window.__tillServices), the context, the local
// session's resume, the order stream, the server client and the recorder (window.__tillApp), and
// the documents hook over the window's own print state (window.__tillDocs).
// Owns: those window members; removes them at unmount. Listens to nothing.
import { useEffect, useRef } from 'react';
import type { NativeApi } from '../native/api';
import type { ServerApi } from '../native/server-api';
import { exposeTillServices } from '../orders';
import type { PerfRecorder } from '../perf';
import type { WindowPrintState } from '../print/automation';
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
  native: NativeApi;
  // The window's template store, and the stations and time zone the read layer gave it.
  print: WindowPrintState;
}

export function useAutomationHooks(d: AutomationDeps): void {
  const { value, tillOps, api, outbox, wip, can, resume, server, recorder, native, print } = d;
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

  // Under WebDriver only: the end-to-end tests render and print documents through this hook.
  useEffect(() => {
    if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
    let remove: (() => void) | null = null;
    let gone = false;
    void import('../print/automation').then((m) => {
      if (!gone) remove = m.installDocsHook(native, print);
    });
    return () => {
      gone = true;
      remove?.();
    };
  }, [native, print]);
}
