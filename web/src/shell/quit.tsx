// The quit dialog that answers the tray's quit item. The start sequence listens to the tray's
// request before anything mounts, so that a request during the boot wait opens the dialog as soon
// as it is there.
import { useSyncExternalStore } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { Alert, Button, Dialog, DialogContent, DialogDescription, DialogTitle } from '../kit';
import { useShellNative } from './native-context';
import { tableDrafts, type TableDrafts } from '../tables/drafts';

/** The longest the quit waits for the tables' unsent lines to be written. */
export const QUIT_FLUSH_MS = 2000;

/** Writes the waiting table drafts (at most `limitMs`), then quits. */
export async function quitAfterFlush(quit: () => Promise<unknown>, drafts: Pick<TableDrafts, 'flush'> = tableDrafts, limitMs = QUIT_FLUSH_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([drafts.flush().catch(() => {}), new Promise<void>((r) => (timer = setTimeout(r, limitMs)))]);
  clearTimeout(timer);
  await quit().catch(() => {});
}

export function createQuitRequests() {
  let open = false;
  const listeners = new Set<() => void>();
  const set = (v: boolean) => {
    if (open === v) return;
    open = v;
    for (const l of [...listeners]) l();
  };
  return {
    request: () => set(true),
    close: () => set(false),
    isOpen: () => open,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export type QuitRequests = ReturnType<typeof createQuitRequests>;

export function QuitDialog({ requests }: { requests: QuitRequests }) {
  const t = useTexts();
  const { outboxCounts } = useApp();
  const { api } = useShellNative();
  const open = useSyncExternalStore(requests.subscribe, requests.isOpen);
  const unsent = (outboxCounts?.pending ?? 0) + (outboxCounts?.errors ?? 0);
  return (
    <Dialog open={open} onOpenChange={(v) => (v ? requests.request() : requests.close())}>
      <DialogContent data-testid="quit-dialog">
        <DialogTitle>{t.app.quit.title}</DialogTitle>
        <DialogDescription>{t.app.quit.text}</DialogDescription>
        {unsent > 0 && (
          <Alert tone="warning" className="mt-stack-md">
            <span data-testid="quit-unsent">{t.app.quit.unsent(unsent)}</span>
          </Alert>
        )}
        <div className="mt-6 flex justify-end gap-3">
          <Button variant="secondary" onClick={requests.close}>
            {t.app.quit.stay}
          </Button>
          <Button variant="danger" data-testid="quit-confirm" onClick={() => void quitAfterFlush(() => api.quit())}>
            {t.app.quit.quit}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
