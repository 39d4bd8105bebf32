// Table tiles and the floor plan.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type HTMLAttributes, type ReactNode, type RefObject } from 'react';
import { formatCompactMoney } from '../i18n/format';
import { cn } from '../lib/cn';
import { useKitTexts } from './kit-texts';
import { moneyText } from './money';
import { Tooltip } from './tooltip';

export type TableStatus = 'kitchen_problem' | 'ready' | 'precheck' | 'busy' | 'free';

const STATUS_LOOK: Record<TableStatus, string> = {
  kitchen_problem: 'border-line-danger bg-danger-soft',
  ready: 'border-line-success bg-success-soft',
  precheck: 'border-line-warning bg-warning-soft',
  busy: 'border-line-busy bg-busy-soft',
  free: 'border-line bg-surface text-fg-muted',
};
const STATUS_TEXT: Record<TableStatus, string> = {
  kitchen_problem: 'text-fg-danger',
  ready: 'text-fg-success',
  precheck: 'text-fg-warning',
  busy: 'text-fg-busy',
  free: 'text-fg-muted',
};
const STATUS_ICON: Record<TableStatus, string> = {
  kitchen_problem: 'M12 7v6M12 16.5v.5',
  ready: 'M6.5 12.5l3.5 3.5 7.5-8',
  precheck: 'M8 7h8M8 11h8M8 15h5',
  busy: 'M12 7v5l3 2',
  free: 'M8 12h8',
};

export interface TableTileProps {
  name: string;
  status: TableStatus;
  seats?: number;
  shape?: 'square' | 'round' | 'rect';
  guests?: number;
  minutes?: number;
  total?: number;
  currency?: string;
  waiterInitials?: string;
  waiterName?: string;
  readOnly?: boolean;
  alert?: { kind: 'order' | 'bill' | 'waiter'; label: string };
  density?: 'full' | 'compact';
  lines?: { text: string; note?: string; muted?: boolean }[];
  moreLines?: string;
  details?: ReactNode;
  onSelect?: () => void;
  onPeek?: () => void;
  peekHint?: string;
  /** Hold time and movement tolerance of the peek gesture. */
  peekTiming?: { holdMs: number; moveTolerancePx: number };
}

/** Amounts from 10^8 minor units on show in compact notation. */
export const COMPACT_FROM = 100_000_000;

export function tableAccessibleName(p: TableTileProps, texts: ReturnType<typeof useKitTexts>): string {
  const parts: string[] = [texts.table.name(p.name)];
  if (p.alert) parts.push(p.alert.label);
  parts.push(texts.table.status[p.status]);
  const busy = p.status !== 'free';
  if (busy && p.guests !== undefined) parts.push(texts.table.guests(p.guests));
  else if (p.seats !== undefined) parts.push(texts.table.seats(p.seats));
  if (busy && p.minutes !== undefined) parts.push(texts.table.minutes(p.minutes));
  if (busy && p.total !== undefined) parts.push(moneyText(p.total, p.currency ?? 'KZT', texts.locale));
  if (busy && p.waiterName) parts.push(texts.table.waiter(p.waiterName));
  if (p.readOnly) parts.push(texts.table.readOnly);
  return parts.join(', ');
}

/** The peek gesture: a primary press held `holdMs` without moving more than the tolerance calls
 * peek and swallows the click that follows. A press that drifts further neither peeks nor opens:
 * its click is swallowed too (a finger sliding over the plan opens no table). The context menu request (right button, the system's long touch) is
 * suppressed and peeks unless the hold already did or the keyboard asked; the ContextMenu key and
 * Shift+F10 peek. */
export function usePeek(onPeek: (() => void) | undefined, timing = { holdMs: 500, moveTolerancePx: 10 }) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const swallowClick = useRef(false);
  const longPressed = useRef(false);
  const fromKeyboard = useRef(false);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    start.current = null;
  };
  useEffect(() => cancel, []);
  if (!onPeek) return {};
  const fire = () => {
    cancel();
    longPressed.current = true;
    swallowClick.current = true;
    onPeek();
  };
  return {
    onPointerDown: (e: ReactPointerEvent) => {
      fromKeyboard.current = false;
      if (e.button !== 0 || !e.isPrimary) return;
      swallowClick.current = false;
      longPressed.current = false;
      start.current = { x: e.clientX, y: e.clientY };
      timer.current = setTimeout(fire, timing.holdMs);
    },
    onPointerMove: (e: ReactPointerEvent) => {
      if (!start.current) return;
      if (Math.hypot(e.clientX - start.current.x, e.clientY - start.current.y) > timing.moveTolerancePx) {
        cancel();
        swallowClick.current = true;
      }
    },
    onPointerUp: cancel,
    onPointerCancel: cancel,
    onPointerLeave: cancel,
    onClickCapture: (e: React.MouseEvent) => {
      if (swallowClick.current) {
        swallowClick.current = false;
        e.preventDefault();
        e.stopPropagation();
      }
    },
    onContextMenu: (e: React.MouseEvent) => {
      e.preventDefault();
      if (fromKeyboard.current) {
        fromKeyboard.current = false;
        return;
      }
      if (timer.current) fire();
      else if (!longPressed.current) onPeek();
    },
    onKeyDown: (e: React.KeyboardEvent) => {
      // A key press is no pointer gesture: what a press left to swallow does not eat its click.
      swallowClick.current = false;
      if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
        e.preventDefault();
        fromKeyboard.current = true;
        onPeek();
      }
    },
  };
}

/** The signs of the guests' alerts (also the guest panel's): an order, the bill, the waiter. */
export const ALERT_SIGNS: Record<'order' | 'bill' | 'waiter', string> = {
  order: 'M6 4h12v16H6zM9 8h6M9 12h6M9 16h3',
  bill: 'M7 3h10v18l-2.5-1.5L12 21l-2.5-1.5L7 21zM10 8h4M10 12h4',
  waiter: 'M12 5a7 7 0 0 1 7 7v2H5v-2a7 7 0 0 1 7-7zM12 3v2M3 17h18',
};

function AlertMark({ kind, ...rest }: { kind: 'order' | 'bill' | 'waiter' } & HTMLAttributes<HTMLSpanElement>) {
  return (
    <span {...rest} data-slot="table-alert" data-kind={kind} className="inline-flex size-icon-lg shrink-0 items-center justify-center rounded-pill bg-accent text-fg-on-accent" aria-hidden="true">
      <svg viewBox="0 0 24 24" fill="none" className="size-icon-sm">
        <path d={ALERT_SIGNS[kind]} stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </span>
  );
}

function ClockMark() {
  return (
    <svg viewBox="0 0 24 24" fill="none" className="size-3 shrink-0" aria-hidden="true">
      <circle cx="12" cy="12" r="9" stroke="currentColor" strokeWidth="2" />
      <path d="M12 7v5l3 2" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function StatusIcon({ status, className }: { status: TableStatus; className?: string }) {
  return (
    <svg viewBox="0 0 24 24" fill="none" className={cn('size-icon-sm shrink-0', STATUS_TEXT[status], className)} aria-hidden="true">
      <circle cx="12" cy="12" r="9.5" stroke="currentColor" strokeWidth="1.8" />
      <path d={STATUS_ICON[status]} stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

/** How many of a tile's order lines are whole in `room` px, given where each line ends. */
export function linesThatFit(bottoms: readonly number[], room: number): number {
  let n = 0;
  while (n < bottoms.length && bottoms[n]! <= room + 0.5) n += 1;
  return n;
}

/** A tile's order lines, as many as its box holds whole: the rest are left out, and the last
 * line shown says how many ("+2"). */
function TileLines({ lines }: { lines: NonNullable<TableTileProps['lines']> }) {
  const list = useRef<HTMLUListElement>(null);
  const [fit, setFit] = useState(lines.length);
  useLayoutEffect(() => {
    const ul = list.current;
    if (!ul) return;
    const measure = () => {
      const items = [...ul.children] as HTMLElement[];
      // Unlaid out (no box at all): every line counts as fitting.
      if (ul.clientHeight === 0 && items.every((li) => li.offsetHeight === 0)) return setFit(items.length);
      setFit(linesThatFit(items.map((li) => li.offsetTop - ul.offsetTop + li.offsetHeight), ul.clientHeight));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(ul);
    return () => observer.disconnect();
  }, [lines.length]);
  const shown = Math.min(fit, lines.length);
  const left = lines.length - shown;
  return (
    <ul ref={list} data-slot="table-lines" data-hidden-lines={left || undefined} className="flex min-h-0 w-full flex-col overflow-hidden text-caption">
      {lines.map((l, i) => (
        // Lines beyond the box keep their place (so the measure holds) but are not drawn.
        <li key={i} aria-hidden={i >= shown || undefined} className={cn('flex min-w-0 shrink-0 items-center gap-inline-xs', l.muted && 'text-fg-subtle', i >= shown && 'invisible')}>
          {l.muted && <ClockMark />}
          <span className="truncate">{l.text}</span>
          {l.note && <span className="sr-only">, {l.note}</span>}
          {left > 0 && i === shown - 1 && (
            <span aria-hidden="true" className="ml-auto shrink-0 font-semibold text-fg-muted">
              +{left}
            </span>
          )}
        </li>
      ))}
    </ul>
  );
}

/** Whether a piece of a tile lies whole inside the tile's box (edges given in px; a piece with no
 * height is not drawn and counts as whole). */
function pieceIsWhole(piece: { top: number; bottom: number; height: number }, box: { top: number; bottom: number }): boolean {
  return piece.height === 0 || (piece.top >= box.top - 0.5 && piece.bottom <= box.bottom + 0.5);
}

interface Edges {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Whether `rect` lies inside a box whose corners are rounded with `radius` (a round table's box
 * of equal sides, rounded with half a side, is its circle): a rectangle is inside when its four
 * corners are. Half a pixel of rounding is allowed. */
export function insideRounded(rect: Edges, box: Edges, radius: number): boolean {
  const r = Math.max(0, Math.min(radius, (box.right - box.left) / 2, (box.bottom - box.top) / 2));
  const inside = (x: number, y: number) => {
    if (x < box.left - 0.5 || x > box.right + 0.5 || y < box.top - 0.5 || y > box.bottom + 0.5) return false;
    // The nearest point of the box shrunk by the radius: a point farther than the radius from it
    // lies beyond a rounded corner.
    const cx = Math.min(Math.max(x, box.left + r), box.right - r);
    const cy = Math.min(Math.max(y, box.top + r), box.bottom - r);
    return Math.hypot(x - cx, y - cy) <= r + 0.5;
  };
  return inside(rect.left, rect.top) && inside(rect.right, rect.top) && inside(rect.left, rect.bottom) && inside(rect.right, rect.bottom);
}

// A tile's text below its name, piece by piece (the state, each figure, the more text, the
// details): a piece its box does not hold whole is marked data-cut and not drawn, so that a small
// tile shows whole lines only, never the upper half of one. Measured after every render and
// whenever the tile or a piece changes size.
//
// A round table centres its content in its circle: a piece it cannot hold is taken out of the
// layout (so that what stays is centred again and the name row keeps its place inside the circle)
// and every piece is measured against the circle, not against the square around it. The pieces
// are tried in their order (the state's text, then the total, the minutes, the guests): each one
// that would leave the name row, the waiter's badge or a piece already kept outside the circle
// stays out.
const PIECE = 'data-tile-piece';
const HEAD = 'data-tile-head';
const pieceClass = 'data-cut:invisible';
const roundPieceClass = 'data-cut:hidden';

/** The boxes a piece draws: a badge its pill, a text each of its lines. */
function drawnRects(e: HTMLElement): Edges[] {
  if (e.hasAttribute('data-tile-box')) return [e.getBoundingClientRect()];
  const range = document.createRange();
  range.selectNodeContents(e);
  return [...range.getClientRects()].filter((q) => q.width > 0 && q.height > 0);
}

function useWholePieces(tile: RefObject<HTMLElement | null>, round: boolean) {
  useLayoutEffect(() => {
    const el = tile.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      // Unlaid out (no box at all): every piece counts as whole.
      if (r.height === 0) return;
      const style = getComputedStyle(el);
      const border = { top: parseFloat(style.borderTopWidth) || 0, left: parseFloat(style.borderLeftWidth) || 0, right: parseFloat(style.borderRightWidth) || 0, bottom: parseFloat(style.borderBottomWidth) || 0 };
      // Inside the border, where the tile clips what it holds.
      const box = { left: r.left + border.left, top: r.top + border.top, right: r.right - border.right, bottom: r.bottom - border.bottom };
      const pieces = [...el.querySelectorAll<HTMLElement>(`[${PIECE}]`)];
      if (!round) {
        for (const piece of pieces) piece.toggleAttribute('data-cut', !pieceIsWhole(piece.getBoundingClientRect(), box));
        return;
      }
      const radius = Math.min(parseFloat(style.borderTopLeftRadius) || 0, r.width / 2, r.height / 2) - Math.max(border.top, border.left);
      const whole = (e: HTMLElement) => drawnRects(e).every((q) => insideRounded(q, box, radius));
      const kept = [...el.querySelectorAll<HTMLElement>(`[${HEAD}]`)];
      // Most circles hold everything: one measure with every piece shown.
      for (const piece of pieces) piece.removeAttribute('data-cut');
      if ([...kept, ...pieces].every(whole)) return;
      for (const piece of pieces) piece.setAttribute('data-cut', '');
      for (const piece of pieces) {
        piece.removeAttribute('data-cut');
        if ([...kept, piece].every(whole)) kept.push(piece);
        else piece.setAttribute('data-cut', '');
      }
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    // A round tile's pieces change their sizes while it measures: only the tile is watched (a
    // piece's own change comes with a render, after which the tile measures again).
    if (!round) for (const piece of el.querySelectorAll(`[${PIECE}]`)) observer.observe(piece);
    return () => observer.disconnect();
  });
}

export function TableTile(props: TableTileProps) {
  const texts = useKitTexts();
  const { name, status, seats, shape = 'square', guests, minutes, total, currency = 'KZT', waiterInitials, readOnly, alert, density = 'full', lines = [], moreLines, details, onSelect, onPeek, peekHint, peekTiming } = props;
  const peek = usePeek(onPeek, peekTiming);
  const tileRef = useRef<HTMLButtonElement>(null);
  const busy = status !== 'free';
  const round = shape === 'round';
  useWholePieces(tileRef, round);
  const piece = { [PIECE]: '' };
  const cut = round ? roundPieceClass : pieceClass;
  // The name row's parts, always drawn: a round tile keeps its pieces to the room they leave.
  const head = { [HEAD]: '' };
  const totalText = total !== undefined ? moneyText(total, currency, texts.locale) : undefined;
  const totalShown =
    total !== undefined && Math.abs(total) >= COMPACT_FROM ? (total < 0 ? '−' : '') + formatCompactMoney(Math.abs(total), currency, texts.locale) : totalText;
  const alertMark = (attrs?: HTMLAttributes<HTMLSpanElement>) => alert && <AlertMark kind={alert.kind} {...attrs} />;
  return (
    <button
      ref={tileRef}
      type="button"
      data-slot="table-tile"
      data-status={status}
      data-density={undefined}
      data-tile-density={density}
      aria-label={tableAccessibleName(props, texts)}
      aria-keyshortcuts={onPeek ? 'Shift+F10' : undefined}
      aria-description={onPeek ? (peekHint ?? undefined) : undefined}
      onClick={onSelect}
      {...peek}
      className={cn(
        'relative flex size-full select-none flex-col gap-stack-xs overflow-hidden border-strong p-stack-sm text-left text-fg focus-visible:focus-ring hover:brightness-[0.98]',
        STATUS_LOOK[status],
        round ? 'items-center justify-center rounded-pill text-center' : 'rounded-surface',
        readOnly && 'border-dashed',
      )}
    >
      {density === 'compact' ? (
        <>
          <span className="text-title font-bold">{name}</span>
          {alert && <span className="absolute right-1 top-1">{alertMark()}</span>}
          <StatusIcon status={status} />
          <span className="sr-only">{texts.table.status[status]}</span>
        </>
      ) : (
        <>
          <span className={cn('flex w-full shrink-0 items-center gap-inline-xs', round ? 'justify-center' : 'justify-between')}>
            <span {...head} className="truncate text-title font-bold">
              {name}
            </span>
            {alertMark({ ...head, 'data-tile-box': '' } as HTMLAttributes<HTMLSpanElement>) ??
              (waiterInitials && busy && (
                <span {...head} data-tile-box="" data-slot="table-waiter" className="rounded-pill bg-surface px-1.5 text-caption font-semibold text-fg-muted">
                  {waiterInitials}
                </span>
              ))}
          </span>
          {round ? (
            // The state's sign stays when its text does not fit the circle.
            <span className={cn('inline-flex shrink-0 items-center gap-inline-xs text-caption font-semibold', STATUS_TEXT[status])}>
              <StatusIcon status={status} />
              <span {...piece} className={cn('text-balance', cut)}>
                {texts.table.status[status]}
              </span>
            </span>
          ) : (
            <span {...piece} className={cn('inline-flex shrink-0 items-center gap-inline-xs text-caption font-semibold', STATUS_TEXT[status], cut)}>
              <StatusIcon status={status} />
              {texts.table.status[status]}
            </span>
          )}
          <span className={cn('flex shrink-0 flex-wrap items-center gap-x-inline-sm text-body-sm', round && 'justify-center')}>
            {busy ? (
              <>
                {totalShown !== undefined &&
                  (totalShown !== totalText ? (
                    <Tooltip content={totalText}>
                      <span {...piece} data-slot="table-total" className={cn('font-semibold tabular-nums', cut)}>{totalShown}</span>
                    </Tooltip>
                  ) : (
                    <span {...piece} data-slot="table-total" className={cn('font-semibold tabular-nums', cut)}>{totalShown}</span>
                  ))}
                {minutes !== undefined && <span {...piece} className={cn('text-fg-muted', cut)}>{texts.table.minutes(minutes)}</span>}
                {guests !== undefined && <span {...piece} className={cn('text-fg-muted', cut)}>{texts.table.guests(guests)}</span>}
              </>
            ) : (
              seats !== undefined && <span {...piece} className={cut}>{texts.table.seats(seats)}</span>
            )}
          </span>
          {/* Only the order lines give way to a small box: what comes before and after them stays. */}
          {!round && lines.length > 0 && <TileLines lines={lines} />}
          {!round && moreLines && <span {...piece} className={cn('shrink-0 text-caption text-fg-muted', pieceClass)}>{moreLines}</span>}
          {!round && details && <span {...piece} className={cn('shrink-0', pieceClass)}>{details}</span>}
        </>
      )}
    </button>
  );
}

export interface PlacedTable extends TableTileProps {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Smallest tile side, tile side from which a tile is drawn in full. */
export const MIN_TILE_PX = 72;
export const FULL_TILE_PX = 120;

export interface FloorLayout {
  columns: number;
  rows: number;
  cell: number;
  scrolls: boolean;
  tiles: { id: string; left: number; top: number; width: number; height: number; density: 'full' | 'compact' }[];
}

/** Grid, cell size and tile places of a plan in a container. A tile is full when the smaller
 * side of its cells (before the gutter) is at least 120 px. */
export function floorLayout(
  tables: readonly { id: string; x: number; y: number; w: number; h: number }[],
  container: { width: number; height: number },
  options: { columns?: number; rows?: number; gutter?: number } = {},
): FloorLayout {
  const gutter = options.gutter ?? 4;
  const columns = options.columns ?? Math.max(1, ...tables.map((t) => t.x + t.w));
  const rows = options.rows ?? Math.max(1, ...tables.map((t) => t.y + t.h));
  const smallest = tables.length > 0 ? Math.min(...tables.map((t) => Math.min(t.w, t.h))) : 1;
  const minCell = (MIN_TILE_PX + 2 * gutter) / smallest;
  const fitting = Math.min(container.width / columns, container.height / rows);
  const cell = Math.max(minCell, fitting);
  return {
    columns,
    rows,
    cell,
    scrolls: fitting < minCell,
    tiles: tables.map((t) => ({
      id: t.id,
      left: t.x * cell + gutter,
      top: t.y * cell + gutter,
      width: t.w * cell - 2 * gutter,
      height: t.h * cell - 2 * gutter,
      density: Math.min(t.w, t.h) * cell >= FULL_TILE_PX ? 'full' : 'compact',
    })),
  };
}

export function FloorPlan({ tables, columns, rows, label, gutter = 4, className }: { tables: PlacedTable[]; columns?: number; rows?: number; label?: string; gutter?: number; className?: string }) {
  const texts = useKitTexts();
  const ref = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setBox({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const layout = floorLayout(tables, box, { columns, rows, gutter });
  return (
    <div ref={ref} data-slot="floor-plan" role="group" aria-label={label ?? texts.floorPlan.label} className={cn('relative flex size-full', layout.scrolls ? 'overflow-auto' : 'overflow-hidden', className)}>
      <div className="relative m-auto" style={{ width: layout.columns * layout.cell, height: layout.rows * layout.cell }}>
        {tables.map((t, i) => {
          const place = layout.tiles[i];
          if (!place || box.width === 0) return null;
          return (
            <div key={t.id} data-table={t.id} className="absolute" style={{ left: place.left, top: place.top, width: place.width, height: place.height }}>
              <TableTile {...t} density={place.density} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
