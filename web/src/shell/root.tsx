// The page root: language from the settings, the first screen, and the quit dialog that answers
// the tray's quit request. Later screens mount inside it.
import { useEffect, useState } from 'react';
import { LangProvider, useT } from '../i18n/i18n';
import { langOf } from '../i18n/dictionaries';
import type { NativeApi } from '../native/api';
import type { BootSnapshot } from '../native/boot-cache';
import { Button } from '../kit/button';
import { Dialog, DialogContent, DialogTitle } from '../kit/dialog';
import { useAppOptional } from '../app/provider';

export function Root({ api, snapshot }: { api: NativeApi; snapshot: BootSnapshot | null }) {
  // Inside the application provider the language is the provider's; alone, the root reads it.
  const app = useAppOptional();
  const [ownLang, setLang] = useState(() =>
    langOf((snapshot?.config as { language?: unknown } | null)?.language),
  );
  const lang = app ? langOf(app.config.language) : ownLang;
  const inside = app !== null;
  useEffect(() => {
    if (inside) return;
    let live = true;
    api.configGet().then(
      (c) => live && setLang(langOf(c.language)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [api, inside]);
  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);
  return (
    <LangProvider lang={lang}>
      <Frame api={api} hadSnapshot={snapshot !== null} />
    </LangProvider>
  );
}

function Frame({ api, hadSnapshot }: { api: NativeApi; hadSnapshot: boolean }) {
  const t = useT();
  const [quitAsked, setQuitAsked] = useState(false);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let live = true;
    void api.onQuitRequested(() => setQuitAsked(true)).then((u) => {
      if (live) unlisten = u;
      else u();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [api]);
  return (
    <main data-slot="frame" className="flex h-full flex-col items-center justify-center gap-4 bg-slate-50">
      <h1 className="text-3xl font-semibold text-slate-900">{t('appName')}</h1>
      <p data-testid="boot-status" className="text-slate-600">
        {hadSnapshot ? t('bootReady') : t('bootNoSnapshot')}
      </p>
      <Dialog open={quitAsked} onOpenChange={setQuitAsked}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>{t('quitTitle')}</DialogTitle>
          <div className="mt-6 flex justify-end gap-3">
            <Button variant="secondary" onClick={() => setQuitAsked(false)}>
              {t('cancel')}
            </Button>
            <Button variant="danger" onClick={() => void api.quit()}>
              {t('quitConfirm')}
            </Button>
          </div>
        </DialogContent>
      </Dialog>
    </main>
  );
}
