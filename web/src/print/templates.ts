// Document layouts: the block registry of each document kind, validation of a server layout
// (every problem becomes a message and the document falls back block by block or wholly to the
// built-in layout), and rendering of blocks to lines.

import { alignText, printedWidth, normalizeText, ruleLine, upperRu } from './layout';
import { PAPER } from './paper-texts';

export type DocumentKind = 'kitchen_ticket' | 'guest_receipt' | 'precheck' | 'shift_report';
export const DOCUMENT_KINDS: readonly DocumentKind[] = ['kitchen_ticket', 'guest_receipt', 'precheck', 'shift_report'];

export type SettingValue = boolean | string;

export interface TemplateBlock {
  type: string;
  visible: boolean;
  settings: Record<string, SettingValue>;
}

export interface ValidatedLayout {
  blocks: TemplateBlock[];
  issues: string[];
  custom: boolean;
}

type SettingDef =
  | { kind: 'flag'; default: boolean }
  | { kind: 'choice'; options: readonly string[]; default: string }
  | { kind: 'text'; default: string };

type BlockDef = ReadonlyMap<string, SettingDef>;

const flag = (d = true): SettingDef => ({ kind: 'flag', default: d });
const choice = (options: readonly string[], d: string): SettingDef => ({ kind: 'choice', options, default: d });
const flags = (...names: string[]): [string, SettingDef][] => names.map((n) => [n, flag()]);
const block = (...entries: [string, SettingDef][]): BlockDef => new Map(entries);

const SHARED: [string, BlockDef][] = [
  ['separator', block(['style', choice(['single', 'double', 'blank'], 'single')])],
  [
    'text',
    block(
      ['text', { kind: 'text', default: '' }],
      ['align', choice(['left', 'center', 'right'], 'center')],
      ['upper', flag(false)],
    ),
  ],
];

const CENTER_LEFT = choice(['center', 'left'], 'center');
const MODIFIERS3 = choice(['lines', 'inline', 'hidden'], 'lines');

const REGISTRY: ReadonlyMap<DocumentKind, ReadonlyMap<string, BlockDef>> = new Map<
  DocumentKind,
  ReadonlyMap<string, BlockDef>
>([
  [
    'kitchen_ticket',
    new Map([
      ...SHARED,
      ['ticket_head', block(...flags('station', 'source', 'orderType'), ['align', CENTER_LEFT])],
      ['table_info', block(...flags('hall', 'waiter', 'guests'))],
      ['times', block(...flags('orderedAt', 'cookTime'))],
      ['customer', block()],
      ['items', block(['modifiers', choice(['lines', 'inline'], 'lines')], ['comments', flag()])],
      ['items_count', block()],
      ['order_comment', block()],
    ]),
  ],
  [
    'guest_receipt',
    new Map([
      ...SHARED,
      ['venue', block(...flags('venueName', 'locationName', 'address'), ['align', CENTER_LEFT])],
      ['order_info', block(...flags('place', 'waiter'))],
      ['items', block(['modifiers', MODIFIERS3], ['unitPrice', flag()])],
      ['totals', block(...flags('subtotal', 'deliveryFee', 'serviceCharge'))],
      ['payments', block(...flags('cashDetails', 'refunds'))],
      ['meta', block(...flags('date', 'cashier'))],
      ['fiscal_note', block()],
    ]),
  ],
  [
    'precheck',
    new Map([
      ...SHARED,
      ['venue', block(...flags('venueName', 'locationName', 'address'), ['align', CENTER_LEFT])],
      ['precheck_head', block(...flags('hall'))],
      ['table_info', block(...flags('guests', 'waiter'))],
      ['items', block(['modifiers', MODIFIERS3], ['unitPrice', flag()])],
      ['totals', block(...flags('subtotal', 'serviceCharge', 'paid'))],
      ['meta', block(...flags('date'))],
      ['fiscal_note', block()],
    ]),
  ],
  [
    'shift_report',
    new Map([
      ...SHARED,
      ['venue', block(...flags('venueName', 'locationName'), ['align', CENTER_LEFT])],
      ['report_head', block()],
      ['shift_info', block(...flags('device', 'openedBy', 'closedBy'))],
      ['sales_by_method', block()],
      ['shift_totals', block(...flags('serviceCharge', 'voids'))],
      ['cash', block()],
      ['movements', block()],
      ['open_tables', block()],
      ['generated', block()],
      ['fiscal_note', block()],
    ]),
  ],
]);

const MANDATORY: Record<DocumentKind, readonly string[]> = {
  kitchen_ticket: ['ticket_head', 'items'],
  guest_receipt: ['fiscal_note'],
  precheck: ['precheck_head', 'fiscal_note'],
  shift_report: ['report_head', 'fiscal_note'],
};

const MAX_ENTRIES = 80;
const MAX_TEXT_BLOCKS = 10;
const MAX_TEXT_CHARS = 300;
const MAX_TEXT_LINES = 8;

function defaults(def: BlockDef): Record<string, SettingValue> {
  const out: Record<string, SettingValue> = {};
  for (const [name, s] of def) out[name] = s.default;
  return out;
}

function builtInBlock(kind: DocumentKind, type: string, overrides: Record<string, SettingValue> = {}): TemplateBlock {
  const def = REGISTRY.get(kind)?.get(type);
  if (!def) throw new Error(`no block ${type} in ${kind}`);
  return { type, visible: true, settings: { ...defaults(def), ...overrides } };
}

const sep = (style: 'single' | 'double') => ['separator', { style }] as const;
type Plan = (string | readonly [string, Record<string, SettingValue>])[];

const BUILT_IN_PLANS: Record<DocumentKind, Plan> = {
  kitchen_ticket: [
    sep('double'), 'ticket_head', sep('double'), 'table_info', 'times', 'customer', sep('single'), 'items',
    sep('single'), 'items_count', 'order_comment', sep('double'),
  ],
  guest_receipt: [
    'venue', sep('double'), 'order_info', sep('single'), 'items', sep('single'), 'totals', sep('single'),
    'payments', sep('single'), 'meta', sep('double'), 'fiscal_note',
    ['text', { text: PAPER.thanks, align: 'center' }],
  ],
  precheck: [
    'venue', sep('double'), 'precheck_head', sep('single'), 'table_info', sep('single'), 'items', sep('single'),
    'totals', sep('single'), 'meta', sep('double'), 'fiscal_note',
  ],
  shift_report: [
    'venue', sep('double'), 'report_head', sep('single'), 'shift_info', sep('single'), 'sales_by_method',
    sep('single'), 'shift_totals', sep('single'), 'cash', 'movements', 'open_tables', sep('single'), 'generated',
    sep('double'), 'fiscal_note',
  ],
};

/** The built-in layout of a kind (a fresh copy). */
export function builtInLayout(kind: DocumentKind): TemplateBlock[] {
  return BUILT_IN_PLANS[kind].map((p) => (typeof p === 'string' ? builtInBlock(kind, p) : builtInBlock(kind, p[0], p[1])));
}

export function isDocumentKind(value: unknown): value is DocumentKind {
  return typeof value === 'string' && (DOCUMENT_KINDS as readonly string[]).includes(value);
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function validValue(def: SettingDef, value: unknown): boolean {
  switch (def.kind) {
    case 'flag':
      return typeof value === 'boolean';
    case 'choice':
      return typeof value === 'string' && def.options.includes(value);
    case 'text':
      return typeof value === 'string' && [...value].length <= MAX_TEXT_CHARS && value.split('\n').length <= MAX_TEXT_LINES;
  }
}

function validateBlock(kind: DocumentKind, entry: unknown, issues: string[]): TemplateBlock | null {
  if (!isObject(entry)) {
    issues.push(PAPER.issueNotObject);
    return null;
  }
  const type = typeof entry.type === 'string' ? entry.type : '';
  const def = REGISTRY.get(kind)?.get(type);
  if (!def) {
    issues.push(PAPER.issueUnknownBlock(type || '?'));
    return null;
  }
  const given = isObject(entry.settings) ? entry.settings : {};
  const unknown = Object.keys(given).filter((name) => !def.has(name));
  if (unknown.length > 0) issues.push(PAPER.issueUnknownSettings(type, unknown));
  const settings: Record<string, SettingValue> = {};
  for (const [name, s] of def) {
    if (!Object.hasOwn(given, name)) {
      settings[name] = s.default;
    } else if (validValue(s, given[name])) {
      settings[name] = given[name] as SettingValue;
    } else {
      settings[name] = s.default;
      issues.push(PAPER.issueBadValue(type, name));
    }
  }
  return { type, visible: entry.visible !== false, settings };
}

/** Validates a server layout for a kind; problems become messages, never failures. */
export function validateTemplate(kind: DocumentKind, layout: unknown): ValidatedLayout {
  if (layout === null || layout === undefined) return { blocks: builtInLayout(kind), issues: [], custom: false };
  if (!Array.isArray(layout)) return { blocks: builtInLayout(kind), issues: [PAPER.issueNotList], custom: false };
  const issues: string[] = [];
  const blocks: TemplateBlock[] = [];
  const seen = new Set<string>();
  let texts = 0;
  for (const entry of layout.slice(0, MAX_ENTRIES)) {
    const b = validateBlock(kind, entry, issues);
    if (!b) continue;
    if (b.type === 'text') {
      if (++texts > MAX_TEXT_BLOCKS) continue;
    } else if (b.type !== 'separator') {
      if (seen.has(b.type)) {
        issues.push(PAPER.issueDuplicate(b.type));
        continue;
      }
      seen.add(b.type);
    }
    blocks.push(b);
  }
  if (blocks.length === 0) return { blocks: builtInLayout(kind), issues: [...issues, PAPER.issueEmpty], custom: false };
  const plan = builtInLayout(kind);
  for (const type of MANDATORY[kind]) {
    const present = blocks.find((b) => b.type === type);
    if (present) {
      if (!present.visible) {
        present.visible = true;
        issues.push(PAPER.issueHiddenMandatory(type));
      }
      continue;
    }
    const at = plan.findIndex((b) => b.type === type);
    blocks.splice(Math.min(at, blocks.length), 0, builtInBlock(kind, type));
    issues.push(PAPER.issueMissingMandatory(type));
  }
  return { blocks, issues, custom: true };
}

/** Lines of one block for a document's render context and the block's validated settings. */
export type BlockRenderer<C> = (context: C, settings: Record<string, SettingValue>) => string[];
export type RendererTable<C> = Readonly<Record<string, BlockRenderer<C>>>;

export function renderBlocks<C>(blocks: TemplateBlock[], renderers: RendererTable<C>, context: C, width: number): string[] {
  const lines: string[] = [];
  let previous: TemplateBlock | null = null;
  for (const b of blocks) {
    if (!b.visible) continue;
    if (b.type === 'separator' && previous?.type === 'separator') continue;
    previous = b;
    if (b.type === 'separator') {
      const style = b.settings.style;
      lines.push(style === 'blank' ? '' : ruleLine(width, style === 'double' ? '=' : '-'));
    } else if (b.type === 'text') {
      const text = String(b.settings.text ?? '');
      if (normalizeText(text) === '') continue;
      for (const raw of text.split('\n')) {
        const line = b.settings.upper === true ? upperRu(raw) : raw;
        if (normalizeText(line) === '') lines.push('');
        else lines.push(...alignText(line, width, String(b.settings.align)));
      }
    } else if (Object.hasOwn(renderers, b.type)) {
      lines.push(...(renderers[b.type] as BlockRenderer<C>)(context, b.settings));
    }
  }
  return lines;
}

export interface TemplateOptions {
  template?: unknown;
  onTemplateIssue?: (message: string) => void;
}

/** Renders with the server layout when it is usable and fits the paper, else the built-in one. */
export function renderWithTemplate<C>(
  kind: DocumentKind,
  renderers: RendererTable<C>,
  context: C,
  width: number,
  options: TemplateOptions = {},
): string[] {
  const report = (message: string) => {
    try {
      options.onTemplateIssue?.(message);
    } catch {
      // A failing listener must not stop the print.
    }
  };
  const layout = validateTemplate(kind, options.template ?? null);
  for (const issue of layout.issues) report(`${kind}: ${issue}`);
  if (layout.custom) {
    try {
      const lines = renderBlocks(layout.blocks, renderers, context, width);
      if (lines.every((l) => printedWidth(l) <= width)) return lines;
      report(PAPER.issueTooWide(kind));
    } catch (e) {
      report(PAPER.issueFailed(kind, e instanceof Error ? e.message : String(e)));
    }
  }
  return renderBlocks(builtInLayout(kind), renderers, context, width);
}
