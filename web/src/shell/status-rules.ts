// What the status strip shows: the indicator's state, whether the send queue counts as waiting,
// the clock badge and the printers badge.
import type { Dictionary } from '../i18n';
import type { ConnectionStatus } from '../native/connection';
import type { PrinterConfig } from '../native/config';
import type { ConnectionState } from '../kit/layout';
import type { OutboxCounts } from '../app/native-sync';

export const INSTANT_GRACE_MS = 2000;
export const CLOCK_TOLERANCE_MS = 60_000;

/** The indicator: the sync's mode while syncing or offline; online only while the server answers;
 * "connecting" before the first contact while no error was seen; else offline (the server stopped
 * answering before the mode changed). */
export function indicatorState(c: ConnectionStatus): ConnectionState {
  if (c.mode === 'syncing' || c.mode === 'offline') return c.mode;
  if (c.online) return 'online';
  if (c.lastContactAt === null && c.lastError === null) return 'connecting';
  return 'offline';
}

/** Whether the pending operations count as waiting at `now`; in instant mode online a fresh one
 * gets a grace of 2 s (the strip re-checks at the moment it ends). */
export function waitingCounts(counts: OutboxCounts, instant: boolean, mode: ConnectionStatus['mode'], now: number): boolean {
  if (counts.pending <= 0) return false;
  if (!instant || mode === 'offline') return true;
  if (counts.oldestPendingAt === null) return false;
  return now - counts.oldestPendingAt >= INSTANT_GRACE_MS;
}

/** The clock badge's text for the stored offset, or null. */
export function clockBadgeText(t: Dictionary, offsetText: string | null): string | null {
  if (offsetText === null || offsetText.trim() === '') return null;
  const offset = Number(offsetText);
  if (!Number.isFinite(offset) || Math.abs(offset) <= CLOCK_TOLERANCE_MS) return null;
  const minutes = Math.round(Math.abs(offset) / 60_000);
  return offset < 0 ? t.app.status.clockAhead(minutes) : t.app.status.clockBehind(minutes);
}

export interface PrinterResult {
  ok: boolean | null;
  error?: string | null;
}

export interface PrinterProblem<P extends Pick<PrinterConfig, 'id' | 'name'> = PrinterConfig> {
  printer: P;
  error: string;
}

/**
 * The printers with a problem, in the order of the printers: a health check that says not ok
 * (its text, else "not ready"), else a last print that failed (its text, else "print error").
 * A health check that could not be made (ok null) says nothing. One rule for the printer rows
 * of the settings and the status strip's badge.
 */
export function printerProblems<P extends Pick<PrinterConfig, 'id' | 'name'>>(
  t: Dictionary,
  printers: readonly P[],
  lastPrints: Record<string, PrinterResult> | null,
  health: Record<string, PrinterResult> | null,
): PrinterProblem<P>[] {
  const p = t.settings.printers;
  const problems: PrinterProblem<P>[] = [];
  for (const printer of printers) {
    const h = health?.[printer.id];
    const last = lastPrints?.[printer.id];
    if (h && h.ok === false) problems.push({ printer, error: h.error || p.notReady(printer.name) });
    else if (last && last.ok === false) problems.push({ printer, error: last.error || p.printFailed(printer.name) });
  }
  return problems;
}

export interface PrintersBadge {
  tone: 'neutral' | 'danger' | 'success';
  text: string;
  tooltip: string | null;
}

export function printersBadge(
  t: Dictionary,
  printers: readonly PrinterConfig[],
  lastPrints: Record<string, PrinterResult> | null,
  health: Record<string, PrinterResult> | null,
): PrintersBadge {
  const s = t.app.status;
  if (printers.length === 0) return { tone: 'neutral', text: s.noPrinters, tooltip: null };
  const failing = printerProblems(t, printers, lastPrints, health);
  if (failing.length > 0) {
    return {
      tone: 'danger',
      text: s.printFailed(failing.map((f) => f.printer.name).join(', ')),
      tooltip: failing.map((f) => f.error).join('; '),
    };
  }
  return { tone: 'success', text: printers.length === 1 ? s.printerReady : s.printers(printers.length), tooltip: null };
}

const SOURCE_GROUPS = [['floor', 'orders'], ['menu'], ['availability']] as const;

export interface Stamp {
  fetchedAt: number;
  fromCache: boolean;
}

/** "зал и заказы на 12:30 · меню на 12:00": per group the kinds that have a stamp, at the oldest
 * fetch time among them; empty when none has one. */
export function sourcesText(t: Dictionary, stamps: Record<string, Stamp>, time: (instant: number) => string): string {
  const b = t.app.banner;
  const parts: string[] = [];
  for (const group of SOURCE_GROUPS) {
    const kinds = group.filter((k) => stamps[k] !== undefined);
    if (kinds.length === 0) continue;
    const oldest = Math.min(...kinds.map((k) => stamps[k]!.fetchedAt));
    parts.push(b.at(kinds.map((k) => b.source[k]).join(b.and), time(oldest)));
  }
  return parts.join(' · ');
}

export const STALE_AFTER_MS = 120_000;

/** The stale banner's sources: stamps from the till's copy at least two minutes old. */
export function staleStamps(stamps: Record<string, Stamp>, now: number): Record<string, Stamp> {
  return Object.fromEntries(Object.entries(stamps).filter(([, s]) => s.fromCache && now - s.fetchedAt >= STALE_AFTER_MS));
}
