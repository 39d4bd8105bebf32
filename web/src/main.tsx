import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { loadZoneRules } from './i18n';
import { installGlobalErrorLog } from './log';
import { native } from './native/api';
import { insideApp } from './native/shell';
import { Root } from './shell/root';
import { AppProvider } from './app/provider';

// Boot: inside the application read the boot snapshot (at most 1.5 s), apply its lite decision
// before the first render, render, then ask the shell to show the window.
async function start(): Promise<void> {
  // Uncaught errors and unhandled rejections reach the till's log from the first line on.
  installGlobalErrorLog();
  // The computer's zone rules come from the system, not the engine's older copy; they load
  // beside the boot snapshot, so the first render shows correct times.
  const [snapshot] = await Promise.all([
    insideApp ? native.loadBootSnapshot() : Promise.resolve(null),
    insideApp ? loadZoneRules(native.zoneRules) : Promise.resolve(null),
  ]);
  if (snapshot?.lite?.on) document.documentElement.setAttribute('data-lite', '');
  // Under WebDriver only: the end-to-end tests render and print documents through this hook.
  if (navigator.webdriver === true) void import('./print/automation').then((m) => m.installDocsHook(native));
  // Under WebDriver only: the end-to-end tests build the order services through this hook.
  if (navigator.webdriver === true) void import('./orders/automation').then((m) => m.installServicesHook(native));
  const el = document.getElementById('root');
  if (!el) return;
  createRoot(el).render(
    <StrictMode>
      <AppProvider native={native} insideApp={insideApp}>
        <Root api={native} snapshot={snapshot} />
      </AppProvider>
    </StrictMode>,
  );
  // Not an animation frame: a hidden window draws no frames.
  setTimeout(() => {
    void native.windowShow().catch((e: unknown) => {
      void native.logWrite('warn', 'boot', `window_show failed: ${String(e)}`).catch(() => {});
    });
  }, 0);
}

void start();
