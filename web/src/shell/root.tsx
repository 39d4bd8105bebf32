// The page root: language from the settings, the first screen, and the quit dialog that answers
// the tray's quit request. Later screens mount inside it.
import { useEffect, useState } from 'react';
import { applyLanguage, kitTexts, normalizeLanguage, useLanguage, useTexts } from '../i18n';
import { KitTextsProvider } from '../kit/kit-texts';
import type { NativeApi } from '../native/api';
import type { BootSnapshot } from '../native/boot-cache';
import { Button } from '../kit/button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../kit/dialog';
import { useAppOptional } from '../app/provider';

export function Root({ api, snapshot }: { api: NativeApi; snapshot: BootSnapshot | null }) {
  // The snapshot's settings give the language of the first render; the settings read confirms it.
  useState(() =>
    applyLanguage(normalizeLanguage((snapshot?.config as { language?: unknown } | null)?.language)),
  );
  // Inside the application provider the provider reads the settings and applies the language.
  const inside = useAppOptional() !== null;
  useEffect(() => {
    if (inside) return;
    let live = true;
    api.configGet().then(
      (c) => live && applyLanguage(normalizeLanguage(c.language)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [api, inside]);
  const lang = useLanguage();
  return (
    <KitTextsProvider texts={kitTexts(lang)}>
      <Frame api={api} />
    </KitTextsProvider>
  );
}

function Frame({ api }: { api: NativeApi }) {
  const t = useTexts();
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
    <main data-slot="frame" className="flex h-full flex-col items-center justify-center gap-4 bg-bg">
      <h1 className="text-title text-fg">{t.app.tagline}</h1>
      <p data-testid="boot-status" className="text-fg-muted">
        {t.app.boot.checking}
      </p>
      <Dialog open={quitAsked} onOpenChange={setQuitAsked}>
        <DialogContent>
          <DialogTitle>{t.app.quit.title}</DialogTitle>
          <DialogDescription>{t.app.quit.text}</DialogDescription>
          <div className="mt-6 flex justify-end gap-3">
            <Button variant="secondary" onClick={() => setQuitAsked(false)}>
              {t.app.quit.stay}
            </Button>
            <Button variant="danger" onClick={() => void api.quit()}>
              {t.app.quit.quit}
            </Button>
          </div>
        </DialogContent>
      </Dialog>
    </main>
  );
}
