import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { applyLanguage, loadZoneRules, normalizeLanguage } from './i18n';
import { installGlobalErrorLog } from './log';
import { native } from './native/api';
import { insideApp } from './native/shell';
import { PageRoot } from './shell/root';
import { createQuitRequests } from './shell/quit';
import { requestCrash } from './shell/crash';
import { startTableDrafts } from './tables/start';
import { installShiftReportRenderer } from './print/shift-report';
import { installServicesHook } from './orders/automation';
import { warmStaffPhotos } from './photos/warm';
import { STAFF_PHOTO_SIZE } from './shell/avatar';

// The start sequence: error handlers first, the tray's quit request listened to from the start,
// the boot snapshot (at most 1.5 s) and its lite decision and language before the first render.
async function start(): Promise<void> {
  installGlobalErrorLog();
  // Shift reports print from every path (the screens, the native loop's copies, the test hook).
  installShiftReportRenderer();
  const el = document.getElementById('root');
  if (!el) return;
  const root = createRoot(el);
  const quitRequests = createQuitRequests();
  // The unsent lines of the tables: read from the local store before the first screen.
  startTableDrafts(native, insideApp);
  if (insideApp) void native.onQuitRequested(() => quitRequests.request()).catch(() => {});
  // Under automation only: the end-to-end tests make a screen fail its next render.
  if (navigator.webdriver === true) {
    (window as unknown as { __tillCrash?: (m: string) => void }).__tillCrash = (m: string) => requestCrash(String(m));
  }
  // The computer's zone rules come from the system, not the engine's older copy; they load
  // beside the boot snapshot, so the first render shows correct times.
  const booting = insideApp ? native.loadBootSnapshot() : Promise.resolve(null);
  // The login tiles' portraits start loading as soon as the snapshot names them.
  void booting.then((s) => warmStaffPhotos(s, native.photoUrl, STAFF_PHOTO_SIZE)).catch(() => {});
  const [snapshot] = await Promise.all([booting, insideApp ? loadZoneRules(native.zoneRules) : Promise.resolve(null)]);
  if (snapshot?.lite?.on) document.documentElement.setAttribute('data-lite', '');
  // Under WebDriver only: the end-to-end tests build the order services through this hook.
  // (The module is in the main chunk anyway: the frame's own hook imports it and stays inert
  // without WebDriver.)
  if (navigator.webdriver === true) installServicesHook(native);
  if (navigator.webdriver === true) void import('./menu/automation').then((m) => m.installMenuHook());
  if (navigator.webdriver === true) void import('./tables/automation').then((m) => m.exposeTableRules());
  applyLanguage(normalizeLanguage((snapshot?.config as { language?: unknown } | null)?.language));
  root.render(
    <StrictMode>
      <PageRoot api={native} insideApp={insideApp} snapshot={snapshot} quitRequests={quitRequests} />
    </StrictMode>,
  );
}

void start();
