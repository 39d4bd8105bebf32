// What the settings screen shows and checks, as pure functions of their inputs: the lock options,
// a printer's labels and field errors, the system printer picker, the stub's port and receipt
// captions, the send queue's tabs and states, the embedded browser check and the pass badges.
// Rows and answers come from the native side and may be old or malformed: nothing here throws.
import type { Dictionary } from '../i18n';
import type { Clock } from '../app/clock';
import { DEFAULT_CODE_TABLES, type PrinterConfig } from '../native/config';
import type { OutboxCounts } from '../app/native-sync';
import type { OutboxRow, OutboxState, SyncIssue } from '../orders/outbox';
import { cleanEnvText } from '../app/telemetry';
import type { Tone } from '../kit';
import { connectionLabel, type ConnectionStatus } from '../native/connection';
import { APP_VERSION } from './unsent-export';

// ---- lock ----

/** The lock select's options, in this order (0: never). */
export const LOCK_OPTIONS = [30, 60, 90, 180, 300, 0] as const;

/** "Через 30 с", "Через 1.5 мин", "Не блокировать". */
export function lockLabel(t: Dictionary, seconds: number): string {
  const l = t.settings.lock;
  if (seconds === 0) return l.never;
  if (seconds < 60) return l.seconds(seconds);
  return l.minutes(seconds / 60);
}

// ---- printers ----

export interface Station {
  id: string;
  name: string;
}

/** The table number the printer switches to: its own, else its code page's usual one. */
export const effectiveTable = (p: Pick<PrinterConfig, 'codepage' | 'codepageTable'>): number =>
  p.codepageTable ?? DEFAULT_CODE_TABLES[p.codepage];

/** "USB · <system name>" (or "принтер не выбран"), or "<host>:<port>". */
export function printerAddressLabel(t: Dictionary, p: Pick<PrinterConfig, 'connection' | 'host' | 'port' | 'systemName'>): string {
  if (p.connection === 'system') return `USB · ${p.systemName || t.settings.printers.notChosen}`;
  return `${p.host}:${p.port}`;
}

/** "<address> · CP866 (таблица 17) · 80 мм · с отрезкой". */
export function printerDetailLine(t: Dictionary, p: PrinterConfig): string {
  const s = t.settings.printers;
  return [
    printerAddressLabel(t, p),
    `${p.codepage.toUpperCase()} (${s.codeTable(String(effectiveTable(p)))})`,
    p.width === 32 ? s.width58 : s.width80,
    p.cut ? s.cut : s.noCut,
  ].join(' · ');
}

/** The names of the known stations the printer lists, in the stations' order. */
export function printerStationNames(p: Pick<PrinterConfig, 'stations'>, stations: readonly Station[]): string[] {
  return stations.filter((s) => p.stations.includes(s.id)).map((s) => s.name);
}

/** The station line of a printer row (only where the location has several stations). */
export function printerStationLine(t: Dictionary, p: Pick<PrinterConfig, 'stations' | 'kitchenDefault'>, stations: readonly Station[]): string {
  const s = t.settings.printers;
  const names = printerStationNames(p, stations);
  if (names.length === 0 && !p.kitchenDefault) return s.noKitchen;
  const parts: string[] = [];
  if (names.length > 0) parts.push(s.stationsLine(names.join(', ')));
  if (p.kitchenDefault) parts.push(s.byDefault);
  return parts.join(' · ');
}

export type PrinterField = 'name' | 'host' | 'port' | 'systemName' | 'table';
export type PrinterErrors = Record<PrinterField, string | null>;

const inRange = (n: number, min: number, max: number) => Number.isInteger(n) && n >= min && n <= max;

/** One message or null per field; `table` is the table number typed (null: none). */
export function validatePrinter(t: Dictionary, p: PrinterConfig, table: number | null): PrinterErrors {
  const e = t.settings.printerErrors;
  const network = p.connection === 'network';
  return {
    name: p.name.trim() === '' ? e.name : null,
    host: network && p.host.trim() === '' ? e.host : null,
    port: network && !inRange(p.port, 1, 65535) ? e.port : null,
    systemName: !network && p.systemName.trim() === '' ? e.systemName : null,
    table: table !== null && !inRange(table, 0, 255) ? e.table : null,
  };
}

export const printerValid = (errors: PrinterErrors): boolean => Object.values(errors).every((m) => m === null);

/** The table field's text as a number: null when blank, NaN when it spells none. */
export function tableNumber(text: string): number | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : /^\d+$/.test(trimmed) ? Number(trimmed) : Number.NaN;
}

/** The printer a save or a test hands on: names trimmed and the table typed. */
export function printerHandedOn(p: PrinterConfig, table: number | null): PrinterConfig {
  return { ...p, name: p.name.trim(), host: p.host.trim(), systemName: p.systemName.trim(), codepageTable: table };
}

/** Only the digits of what was typed. */
export const digitsOnly = (text: string): string => text.replace(/\D+/g, '');

/** The list with the printer replacing its namesake in place, or appended. */
export function withPrinter(list: readonly PrinterConfig[], p: PrinterConfig): PrinterConfig[] {
  return list.some((x) => x.id === p.id) ? list.map((x) => (x.id === p.id ? p : x)) : [...list, p];
}

/** A new id: a random UUID, else the current time in ms as text. */
export function newPrinterId(now: () => number = Date.now): string {
  return typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : String(now());
}

// ---- system printer picker ----

export interface SystemPrinter {
  name: string;
  isDefault: boolean;
  problem: string | null;
  jobs: number;
}

/** The native list as the picker reads it: entries without a text name are left out. */
export function readSystemPrinters(answer: unknown): SystemPrinter[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null && typeof (e as { name?: unknown }).name === 'string')
    .map((e) => ({
      name: e.name as string,
      isDefault: e.isDefault === true,
      problem: typeof e.problem === 'string' && e.problem !== '' ? e.problem : null,
      jobs: typeof e.jobs === 'number' && Number.isFinite(e.jobs) ? e.jobs : 0,
    }));
}

/** "<name> · по умолчанию · <problem> · в очереди: <jobs>", the parts that apply. */
export function systemPrinterLabel(t: Dictionary, e: SystemPrinter): string {
  const s = t.settings.systemPrinter;
  const parts = [e.name];
  if (e.isDefault) parts.push(s.isDefault);
  if (e.problem) parts.push(e.problem);
  if (e.jobs > 0) parts.push(s.jobs(e.jobs));
  return parts.join(' · ');
}

/** The picker's options: the stored name first when a loaded list lacks it, then the list. */
export function systemPrinterOptions(t: Dictionary, list: readonly SystemPrinter[] | null, value: string): Array<{ value: string; label: string }> {
  const options = (list ?? []).map((e) => ({ value: e.name, label: systemPrinterLabel(t, e) }));
  if (value !== '' && list !== null && !list.some((e) => e.name === value)) {
    options.unshift({ value, label: `${value} · ${t.settings.systemPrinter.notFound}` });
  }
  return options;
}

export const systemPrinterPlaceholder = (t: Dictionary, list: readonly SystemPrinter[] | null): string =>
  list !== null && list.length === 0 ? t.settings.systemPrinter.noneFound : t.settings.systemPrinter.choose;

export interface Notice {
  tone: Tone;
  title: string;
  text?: string;
}

/** The alerts under the picker. */
export function systemPrinterAlerts(
  t: Dictionary,
  o: { list: readonly SystemPrinter[] | null; loadError: string | null; value: string; insideApp: boolean },
): Notice[] {
  const s = t.settings.systemPrinter;
  const out: Notice[] = [];
  if (o.loadError !== null) out.push({ tone: 'danger', title: s.loadFailed, text: o.loadError });
  if (o.list === null) return out;
  if (o.list.length === 0 && o.loadError === null) {
    out.push({ tone: 'warning', title: s.emptyTitle, text: o.insideApp ? s.emptyApp : s.emptyBrowser });
  }
  const chosen = o.list.find((e) => e.name === o.value);
  if (o.value !== '' && !chosen) out.push({ tone: 'warning', title: s.missingTitle(o.value), text: s.missingHint });
  if (chosen?.problem) out.push({ tone: 'warning', title: `«${chosen.name}»: ${chosen.problem}` });
  else if (chosen && chosen.jobs > 0) out.push({ tone: 'warning', title: s.jobsTitle(chosen.name, chosen.jobs), text: s.jobsHint });
  return out;
}

// ---- stub printer ----

export const STUB_HOST = '127.0.0.1';
export const STUB_DEFAULT_PORT = 9100;
export const STUB_RECEIPTS_KEPT = 20;

/** The port the stub starts on: the digits typed, 9100 for none or 0; null outside 1 to 65535. */
export function stubPort(text: string): number | null {
  const digits = digitsOnly(text);
  const n = digits === '' ? 0 : Number(digits);
  if (n === 0) return STUB_DEFAULT_PORT;
  return n <= 65535 ? n : null;
}

export interface StubReceipt {
  id: number;
  receivedAt: number;
  lines: string[];
  cut: boolean;
  bytes: number;
}

/** "<hh:mm> · <size>" and " · отрезан" when cut. */
export function stubCaption(t: Dictionary, r: Pick<StubReceipt, 'receivedAt' | 'bytes' | 'cut'>, clock: Clock): string {
  const s = t.settings.stub;
  return `${clock.time(r.receivedAt)} · ${s.bytes(r.bytes)}${r.cut ? s.cut : ''}`;
}

/** A received receipt put first, the list cut to the 20 kept. */
export const withReceipt = (list: readonly StubReceipt[], r: StubReceipt): StubReceipt[] => [r, ...list].slice(0, STUB_RECEIPTS_KEPT);

/** The list read from the stub joined with the receipts shown: those shown and not in the list
 * were heard after it was taken, so they come first. A receipt is known by its number and its
 * time together (the numbers start again when the stub restarts). */
export function joinReceipts(read: readonly StubReceipt[], shown: readonly StubReceipt[]): StubReceipt[] {
  const inRead = new Set(read.map((r) => `${r.id}@${r.receivedAt}`));
  return [...shown.filter((r) => !inRead.has(`${r.id}@${r.receivedAt}`)), ...read].slice(0, STUB_RECEIPTS_KEPT);
}

// ---- send queue ----

export type QueueTab = 'unsent' | 'errors' | 'issues' | 'sent';
export const QUEUE_TABS: readonly QueueTab[] = ['unsent', 'errors', 'issues', 'sent'];

/** The number after a tab's label (none for the sent tab, and none when 0). */
export function tabCount(tab: QueueTab, counts: Pick<OutboxCounts, 'pending' | 'errors' | 'issues'>): number | undefined {
  const n = tab === 'unsent' ? counts.pending : tab === 'errors' ? counts.errors : tab === 'issues' ? counts.issues : 0;
  return n > 0 ? n : undefined;
}

export const STATE_TONES: Readonly<Record<OutboxState, Tone>> = {
  pending: 'neutral',
  sending: 'info',
  done: 'success',
  issues: 'warning',
  held: 'warning',
  rejected: 'danger',
  blocked: 'danger',
  dismissed: 'neutral',
};

/**
 * The state a row shows. The store keeps a held answer as an accepted one with issues and the
 * hold's text as its error (or the money_held issue): it shows as waiting for the owner.
 */
export function shownState(row: Pick<OutboxRow, 'state' | 'lastError'>, issues: readonly Pick<SyncIssue, 'code'>[] = []): OutboxState {
  if (row.state === 'issues' && (row.lastError || issues.some((i) => i.code === 'money_held'))) return 'held';
  return row.state;
}

/** Whether a row's error shows under it (not for accepted rows). */
export const errorShown = (state: OutboxState, lastError: string | null | undefined): boolean =>
  !!lastError && state !== 'done' && state !== 'issues';

/** The text of an issue: its code's, else the server's own message. */
export function issueText(t: Dictionary, issue: Pick<SyncIssue, 'code' | 'message'>): string {
  const known = (t.offline.issues as Record<string, string>)[issue.code];
  return known ?? issue.message;
}

/** The row's second line: date and time, the staff member and who approved. */
export function rowMeta(t: Dictionary, row: Pick<OutboxRow, 'clientTime' | 'display'>, clock: Clock): string {
  const d = (typeof row.display === 'object' && row.display !== null ? row.display : {}) as Record<string, unknown>;
  let text = clock.dateTime(typeof row.clientTime === 'number' ? row.clientTime : null);
  if (typeof d.staffName === 'string' && d.staffName !== '') text += ` · ${d.staffName}`;
  if (typeof d.approverName === 'string' && d.approverName !== '') text += t.settings.sync.approvedBy(d.approverName);
  return text;
}

/** Rows whose issues are loaded with them. */
export const rowsWithIssues = (rows: readonly Pick<OutboxRow, 'opId' | 'state'>[]): string[] =>
  rows.filter((r) => r.state === 'issues' || r.state === 'held').map((r) => r.opId);

// ---- connection and readiness ----

export interface WebviewInfo {
  label: string | null;
  old: boolean;
  version: string | null;
}

/** The embedded browser's label, and whether it is a WebView2 older than 111. */
export function webviewInfo(info: unknown): WebviewInfo {
  const i = (typeof info === 'object' && info !== null ? info : {}) as { webview?: unknown; webviewVersion?: unknown };
  const name = cleanEnvText(i.webview, 40) ?? null;
  const version = cleanEnvText(i.webviewVersion, 40) ?? null;
  const parts = [name, version].filter((p): p is string => p !== null);
  const lead = version === null ? null : /^\d+/.exec(version)?.[0] ?? null;
  return {
    label: parts.length > 0 ? parts.join(' ') : null,
    old: name === 'WebView2' && lead !== null && Number(lead) < 111,
    version,
  };
}

export interface PassRow {
  membershipId: string;
  name: string;
  expiresAt: number;
  lockedUntil: number | null;
}

/** The native pass list as the readiness section reads it. */
export function readPasses(answer: unknown): PassRow[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((p): p is Record<string, unknown> => typeof p === 'object' && p !== null && typeof (p as { membershipId?: unknown }).membershipId === 'string')
    .map((p) => ({
      membershipId: p.membershipId as string,
      name: typeof p.name === 'string' ? p.name : '',
      expiresAt: typeof p.expiresAt === 'number' ? p.expiresAt : 0,
      lockedUntil: typeof p.lockedUntil === 'number' ? p.lockedUntil : null,
    }));
}

/** The badge of a stored pass at `now`. */
export function passStatusLabel(t: Dictionary, pass: Pick<PassRow, 'expiresAt' | 'lockedUntil'>, now: number, clock: Clock): { text: string; tone: Tone } {
  const p = t.offline.passes;
  if (pass.expiresAt <= now) return { text: p.expired, tone: 'neutral' };
  if (pass.lockedUntil !== null && pass.lockedUntil > now) return { text: p.locked(clock.time(pass.lockedUntil)), tone: 'warning' };
  return { text: p.validUntil(clock.date(pass.expiresAt, { day: 'numeric', month: 'short' })), tone: 'success' };
}

/** The lite section's state line. */
export function liteStateText(t: Dictionary, state: { on: boolean; reason: string | null } | null): string {
  const s = t.settings.lite.state;
  if (!state?.on) return s.off;
  return (s as Record<string, string>)[state.reason ?? 'manual'] ?? s.manual;
}

/** The clock of a section: its interval, at least 30 s while lite mode is on. */
export const tickMs = (everyMs: number, lite: boolean): number => (lite ? Math.max(everyMs, 30_000) : everyMs);

export interface Fact {
  label: string;
  value: string;
  tone?: 'danger';
}

export interface ConnectionFactsInput {
  serverUrl: string | null;
  connection: ConnectionStatus;
  now: number;
  printedCount: number;
  lastPrintError: string | null;
  webview: WebviewInfo | null;
}

/** The connection section's rows: the error row only while offline with an error, the browser
 * row only with a label. */
export function connectionFacts(t: Dictionary, i: ConnectionFactsInput, clock: Clock): Fact[] {
  const c = t.settings.connection;
  const rows: Fact[] = [
    { label: c.server, value: i.serverUrl ?? '—' },
    { label: c.state, value: connectionLabel(i.connection, i.now) },
    { label: c.lastContact, value: clock.time(i.connection.lastContactAt) },
  ];
  if (i.connection.lastError && !i.connection.online) rows.push({ label: c.error, value: i.connection.lastError, tone: 'danger' });
  rows.push(
    { label: c.printed, value: String(i.printedCount) },
    { label: c.lastPrintError, value: i.lastPrintError ?? '—' },
    { label: c.version, value: APP_VERSION },
  );
  if (i.webview?.label) rows.push({ label: c.webview, value: i.webview.label });
  return rows;
}

export interface Readiness {
  refs: Partial<Record<'menu' | 'availability' | 'floor' | 'roster' | 'orders', { fetchedAt: number } | null>>;
  lastSyncAt: string | null;
}

/** The readiness section's rows: when each kind was saved on the till, what waits, the last sync. */
export function readinessFacts(t: Dictionary, r: Readiness | null, pending: number, clock: Clock): Fact[] {
  const o = t.settings.offline;
  const when = (kind: keyof Readiness['refs']) => {
    const at = r?.refs[kind]?.fetchedAt;
    return clock.dateTime(typeof at === 'number' ? at : null, undefined, o.neverLoaded);
  };
  const sync = r?.lastSyncAt == null ? NaN : Number(r.lastSyncAt);
  return [
    { label: o.menu, value: when('menu') },
    { label: o.stopList, value: when('availability') },
    { label: o.hall, value: when('floor') },
    { label: o.orders, value: when('orders') },
    { label: o.staff, value: when('roster') },
    { label: o.unsent, value: pending === 0 ? o.nothing : String(pending) },
    { label: o.lastSync, value: r?.lastSyncAt != null && r.lastSyncAt.trim() !== '' ? clock.dateTime(sync) : '—' },
  ];
}
