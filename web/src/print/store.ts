// The print template store: the server's custom layouts for this till, kept across restarts in
// the local store's meta value "print_templates" and refreshed when a heartbeat answer names a
// new revision.

import { logInfo, logWarn } from '../log';
import type { PrinterConfig } from '../native/config';
import { pickTemplateBlocks, renderKitchenTicket, renderKitchenVariants, type TicketData, type Variant } from './kitchen';
import { centerText } from './layout';
import { PAPER } from './paper-texts';
import { renderSample } from './samples';
import type { DocumentKind } from './templates';

export const TEMPLATES_META_KEY = 'print_templates';
const SOURCE = 'print-templates';
// A set beyond these is refused as unreadable: it is kept in memory and read at every start.
export const MAX_TEMPLATES = 200;
export const MAX_SET_BYTES = 1024 * 1024;

export interface StoredTemplate {
  kind: string;
  stationId: string | null;
  scope: 'org' | 'location' | 'station';
  version: number;
  blocks: unknown[];
}

export interface TemplateSet {
  revision: string;
  templates: StoredTemplate[];
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** The value as a template set, or null when it breaks a rule or the size limits. */
export function readTemplateSet(value: unknown, jsonText?: string): TemplateSet | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.revision !== 'string' || !Array.isArray(v.templates)) return null;
  if (v.templates.length > MAX_TEMPLATES) return null;
  const text = jsonText ?? JSON.stringify(value);
  if (new TextEncoder().encode(text).length > MAX_SET_BYTES) return null;
  const templates: StoredTemplate[] = [];
  for (const t of v.templates as unknown[]) {
    if (typeof t !== 'object' || t === null || Array.isArray(t)) return null;
    const e = t as Record<string, unknown>;
    if (typeof e.kind !== 'string') return null;
    if (e.stationId !== null && !(typeof e.stationId === 'string' && UUID.test(e.stationId))) return null;
    if (e.scope !== 'org' && e.scope !== 'location' && e.scope !== 'station') return null;
    if (!Number.isInteger(e.version) || (e.version as number) < 1) return null;
    if (!Array.isArray(e.blocks)) return null;
    templates.push({ kind: e.kind, stationId: e.stationId, scope: e.scope, version: e.version as number, blocks: e.blocks });
  }
  return { revision: v.revision, templates };
}

export interface MetaAccess {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<unknown>;
}

export interface TemplateOptionsOf {
  template: unknown;
  onTemplateIssue: (message: string) => void;
}

export class PrintTemplateStore {
  private current: TemplateSet = { revision: '', templates: [] };
  private told = new Set<string>();
  private listeners = new Set<(set: TemplateSet) => void>();

  get(): TemplateSet {
    return this.current;
  }

  replace(set: TemplateSet): void {
    this.current = set;
    this.told = new Set();
    for (const l of [...this.listeners]) {
      try {
        l(set);
      } catch (e) {
        logWarn(SOURCE, `template listener failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }

  /** Calls back after every replacement; answers the unsubscribe function. */
  subscribe(listener: (set: TemplateSet) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  blocksFor(kind: DocumentKind, stationId: string | null = null): unknown {
    return pickTemplateBlocks(this.current.templates, kind, stationId);
  }

  options(kind: DocumentKind, stationId: string | null = null): TemplateOptionsOf {
    const revision = this.current.revision;
    return {
      template: this.blocksFor(kind, stationId),
      onTemplateIssue: (message) => {
        const key = `${revision}|${message}`;
        if (this.told.has(key)) return;
        this.told.add(key);
        logWarn(SOURCE, message);
      },
    };
  }
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Takes the saved set once at start, unless a newer one already arrived. */
export async function loadSavedTemplates(meta: Pick<MetaAccess, 'get'>, store: PrintTemplateStore): Promise<void> {
  try {
    const text = await meta.get(TEMPLATES_META_KEY);
    if (text === null || text === undefined || store.get().revision !== '') return;
    const set = readTemplateSet(JSON.parse(text), text);
    if (set) store.replace(set);
    else logWarn(SOURCE, 'saved templates are unreadable — built-in templates are used');
  } catch (e) {
    logWarn(SOURCE, `saved templates were not read: ${message(e)}`);
  }
}

function describeSet(set: TemplateSet): string {
  if (set.templates.length === 0) return 'built-in only';
  return set.templates.map((t) => `${t.kind}${t.stationId !== null ? '/station' : ''} v${t.version}`).join(', ');
}

export interface RefreshDeps {
  fetch: () => Promise<unknown>;
  meta: Pick<MetaAccess, 'set'>;
  store: PrintTemplateStore;
}

/** Fetches the set when a heartbeat names a revision other than the current one. */
export async function refreshTemplates(revision: string | null | undefined, deps: RefreshDeps): Promise<boolean> {
  if (typeof revision !== 'string' || revision === deps.store.get().revision) return false;
  let answer: unknown;
  try {
    answer = await deps.fetch();
  } catch (e) {
    logWarn(SOURCE, `templates were not fetched: ${message(e)}`);
    return false;
  }
  const set = readTemplateSet(answer);
  if (!set) {
    logWarn(SOURCE, 'the server sent templates the till cannot read — keeping the ones it has');
    return false;
  }
  deps.store.replace(set);
  try {
    await deps.meta.set(TEMPLATES_META_KEY, JSON.stringify(set));
  } catch (e) {
    logWarn(SOURCE, `templates were not saved locally: ${message(e)}`);
  }
  logInfo(SOURCE, `templates updated: ${describeSet(set)}`);
  return true;
}

export interface TicketRenderOptions {
  store: PrintTemplateStore;
  reprint?: boolean;
  timeZone?: string | null;
}

export function renderTicketForPrinter(
  ticket: TicketData,
  width: number,
  header: string | null,
  options: TicketRenderOptions,
): string[] {
  return renderKitchenTicket(
    { ...ticket, stationName: header },
    {
      width,
      reprint: options.reprint === true,
      timeZone: options.timeZone,
      ...options.store.options('kitchen_ticket', ticket.station?.id ?? null),
    },
  );
}

export function renderTicketVariants(ticket: TicketData, timeZone: string | null | undefined, store: PrintTemplateStore): Variant[] {
  return renderKitchenVariants(ticket, {
    templates: store.get().templates,
    timeZone,
    onTemplateIssue: store.options('kitchen_ticket', ticket.station?.id ?? null).onTemplateIssue,
  });
}

/** The printer test page: the marked kitchen sample for a kitchen printer, else the receipt. */
export function samplePage(printer: Pick<PrinterConfig, 'width' | 'stations' | 'kitchenDefault'>, store: PrintTemplateStore): string[] {
  const kitchen = printer.kitchenDefault || printer.stations.length > 0;
  const kind: DocumentKind = kitchen ? 'kitchen_ticket' : 'guest_receipt';
  const { template, onTemplateIssue } = store.options(kind, kitchen ? (printer.stations[0] ?? null) : null);
  return [...centerText(PAPER.sampleMark, printer.width), ...renderSample(kind, printer.width, template, onTemplateIssue)];
}

