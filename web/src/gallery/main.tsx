import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../index.css';
import { loadZoneRules } from '../i18n';
import { installGlobalErrorLog } from '../log';
import { native } from '../native/api';
import { insideApp } from '../native/shell';
import { Gallery } from './gallery';
import { installKitHooks } from './hooks';

// The component gallery of test builds: every slot of the kit in its states, with switches for
// theme, density, lite mode and language.
async function start(): Promise<void> {
  installGlobalErrorLog();
  installKitHooks();
  if (insideApp) await loadZoneRules(native.zoneRules);
  const el = document.getElementById('root');
  if (!el) return;
  createRoot(el).render(
    <StrictMode>
      <Gallery />
    </StrictMode>,
  );
  setTimeout(() => void native.windowShow().catch(() => {}), 0);
}

void start();
