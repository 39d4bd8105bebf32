// The start of the window's table drafts: inside the application the drafts store reads the saved
// drafts and writes its changes through the local store, and writes at once when the page is
// hidden or unloaded. Outside it the drafts live in memory only.
import type { NativeApi } from '../native/api';
import { tableDrafts, type TableDrafts } from './drafts';

export function startTableDrafts(native: Pick<NativeApi, 'localStore'>, insideApp: boolean, drafts: TableDrafts = tableDrafts, target: Pick<Window, 'addEventListener'> = window): void {
  if (!insideApp) return;
  void drafts.install({
    load: () => native.localStore.tableDraftsLoad(),
    put: (tableId, lines) => native.localStore.tableDraftsPut(tableId, lines),
  });
  target.addEventListener('pagehide', () => void drafts.flush());
}
