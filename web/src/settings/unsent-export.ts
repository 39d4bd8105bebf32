// The unsent export: before a forced unpair, everything the till has not got to the server (the
// operations waiting or refused, and the counter orders whose money was taken) is written into a
// JSON file in the Downloads folder, for support to hand to the server later.
// Only the members of an outbox row and of a work-in-progress entry are written, whatever else a
// row may carry: no token, pass handle, PIN or secret reaches the file. A row read in both tabs
// (refused between the two reads) is written once, in the tab it reached.
import { takenIn, type WorkInProgressEntry } from '../app/wip';
import type { OutboxRow } from '../orders/outbox';

export const EXPORT_KIND = 'velmor-revor-unsent';
export const EXPORT_WHAT = 'unsent';
export const EXPORT_LIMIT = 100_000;
export const APP_VERSION = 'desktop 1.0.0';

const ROW_MEMBERS = [
  'seq',
  'opId',
  'idempotencyKey',
  'kind',
  'v',
  'entityKeys',
  'payload',
  'display',
  'actor',
  'approver',
  'clientTime',
  'serverTimeEstimate',
  'state',
  'attempts',
  'lastError',
  'createdAt',
  'doneAt',
  'orderId',
  'shiftId',
  'check',
] as const;
const SIGNER_MEMBERS = ['membershipId', 'passId', 'proof'] as const;
const ENTRY_MEMBERS = ['membershipId', 'name', 'savedAt', 'cart', 'payment'] as const;

type Loose = Record<string, unknown>;

function pick(from: unknown, members: readonly string[]): Loose {
  const source = (typeof from === 'object' && from !== null ? from : {}) as Loose;
  const out: Loose = {};
  for (const m of members) if (m in source) out[m] = source[m];
  return out;
}

/** An outbox row as written: its own members, the signers' proofs only. */
export function exportedRow(row: unknown): Loose {
  const out = pick(row, ROW_MEMBERS);
  if (out.actor !== undefined && out.actor !== null) out.actor = pick(out.actor, SIGNER_MEMBERS);
  if (out.approver !== undefined && out.approver !== null) out.approver = pick(out.approver, SIGNER_MEMBERS);
  return out;
}

export interface UnsentExportInput {
  deviceId: string | null;
  savedAt: number;
  unsent: readonly OutboxRow[];
  errors: readonly OutboxRow[];
  work: readonly WorkInProgressEntry[];
}

/** The export's text, indented by two spaces, its keys in their fixed order. */
export function unsentExportText(i: UnsentExportInput): string {
  const refused = new Set(i.errors.map((r) => r.seq));
  const operations = [...i.unsent.filter((r) => !refused.has(r.seq)), ...i.errors].map(exportedRow);
  const unfinishedOrders = i.work.filter((e) => takenIn(e) > 0).map((e) => pick(e, ENTRY_MEMBERS));
  return JSON.stringify(
    {
      kind: EXPORT_KIND,
      version: 1,
      appVersion: APP_VERSION,
      deviceId: i.deviceId,
      savedAt: new Date(i.savedAt).toISOString(),
      operations,
      unfinishedOrders,
    },
    null,
    2,
  );
}

export interface ExportDeps {
  outbox: { list: (tab: 'unsent' | 'errors', limit: number) => Promise<OutboxRow[]> } | null;
  wip: { all: () => Promise<WorkInProgressEntry[]> };
  getMeta: (key: string) => Promise<string | null>;
  fileSave: (what: string, content: string) => Promise<string>;
  now: () => number;
}

/** Reads what is unsent and saves it; answers the saved file's path. Any failure rejects. */
export async function saveUnsentExport(d: ExportDeps): Promise<string> {
  const deviceId = await d.getMeta('device_id').catch(() => null);
  const savedAt = d.now();
  const unsent = d.outbox ? await d.outbox.list('unsent', EXPORT_LIMIT) : [];
  const errors = d.outbox ? await d.outbox.list('errors', EXPORT_LIMIT) : [];
  const work = await d.wip.all();
  return d.fileSave(EXPORT_WHAT, unsentExportText({ deviceId, savedAt, unsent, errors, work }));
}
