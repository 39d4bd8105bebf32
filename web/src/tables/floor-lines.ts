// The first lines of an order on its floor tile (with the setting floorOrders on): from the
// server's summary when it carries them, else from the order looked up for it, followed by this
// till's unsent lines; and the looks themselves: the orders fetched for summaries without lines,
// again only when the summary's look key changes, at most four at a time.
import { texts } from '../i18n';
import type { StationKitchenState } from '../print/routing';
import type { TableDraftLine } from './drafts';
import type { TableOrder, TableSummary } from './records';

export const CARD_LINES = 4;
export const TILE_LINES = 3;
export const LOOK_PARALLEL = 4;

export interface Look {
  key: string;
  order: TableOrder | null;
  failed: boolean;
}

/** What a summary's order looks like for its tile: when it changes, the order is fetched again. */
export const lookKey = (s: TableSummary) =>
  [s.orderId, s.total, s.due, s.lastRoundAt ?? '', s.prechecked, s.readyRounds, s.kitchenProblem].join('|');

export interface TileLine {
  text: string;
  muted?: boolean;
  note?: string;
}

export interface TileLines {
  lines: TileLine[];
  /** The card's text under the lines, if any. */
  more?: string;
  /** The stations the card names in its details (two or more), if any. */
  stations?: StationKitchenState[];
}

const entry = (qty: number, name: string, unsent: boolean): TileLine => {
  const t = texts().hall.card;
  return unsent ? { text: `${qty} × ${name}`, muted: true, note: t.notSent } : { text: `${qty} × ${name}` };
};

/** The lines of a tile (limit `n`), its card text and stations. */
export function tileLines(summary: TableSummary, look: Look | undefined, drafts: readonly TableDraftLine[], n: number): TileLines {
  const t = texts().hall.card;
  const unsent = drafts.map((d) => entry(d.qty, d.name, true));
  if (summary.lineCount !== undefined) {
    const all = [...(summary.lines ?? []).map((l) => entry(l.qty, l.name, l.roundNo === null)), ...unsent];
    const shown = all.slice(0, n);
    const more = Math.max(summary.lineCount, summary.lines?.length ?? 0) + drafts.length - shown.length;
    const stations = summary.stations && summary.stations.length >= 2 ? summary.stations : undefined;
    return {
      lines: shown,
      ...(summary.lineCount === 0 && drafts.length === 0 ? { more: t.empty } : more > 0 ? { more: t.more(more) } : {}),
      ...(stations ? { stations } : {}),
    };
  }
  if (!look) return { lines: [], more: t.loading };
  const live = (look.order?.rounds ?? []).flatMap((r) => r.items.filter((i) => i.voided === null).map((i) => entry(i.qty, i.name, false)));
  const all = [...live, ...unsent];
  const shown = all.slice(0, n);
  const last = look.order?.rounds.at(-1);
  const stations = last?.stations && last.stations.length >= 2 ? last.stations : undefined;
  const more = all.length - shown.length;
  return {
    lines: shown,
    ...(look.failed && !look.order ? { more: t.failed } : shown.length === 0 ? { more: t.empty } : more > 0 ? { more: t.more(more) } : {}),
    ...(stations ? { stations } : {}),
  };
}

/** The orders to look up: those of the hall's tables led by the member whose summary carries no
 * lines, each with its look key. */
export interface Wanted {
  orderId: string;
  key: string;
}

/** Fetches the wanted orders whose key changed since they were last fetched (the memo takes the
 * key first), at most `parallel` at a time; `stop` ends the remaining fetches and forgets the
 * memo of the orders not fetched yet, so that a later list fetches them. */
export function fetchLooks(
  wanted: readonly Wanted[],
  memo: Map<string, string>,
  fetch: (orderId: string) => Promise<TableOrder>,
  done: (orderId: string, look: (previous: Look | undefined) => Look) => void,
  parallel = LOOK_PARALLEL,
): () => void {
  const queue = wanted.filter((w) => memo.get(w.orderId) !== w.key);
  for (const w of queue) memo.set(w.orderId, w.key);
  let stopped = false;
  let next = 0;
  const fetched = new Set<string>();
  const worker = async () => {
    while (!stopped && next < queue.length) {
      const w = queue[next++]!;
      let look: (previous: Look | undefined) => Look;
      try {
        const order = await fetch(w.orderId);
        look = () => ({ key: w.key, order, failed: false });
      } catch {
        look = (previous) => ({ key: w.key, order: previous?.order ?? null, failed: true });
      }
      if (stopped) return;
      fetched.add(w.orderId);
      done(w.orderId, look);
    }
  };
  for (let i = 0; i < Math.min(parallel, queue.length); i++) void worker();
  return () => {
    stopped = true;
    for (const w of queue) if (!fetched.has(w.orderId) && memo.get(w.orderId) === w.key) memo.delete(w.orderId);
  };
}
