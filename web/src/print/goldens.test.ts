// Each file in testdata/print holds a record, the zone and the exact lines at 32 and 48 columns
// that the till prints for it. The real-window test prints the same files.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { renderKitchenVariants, type TicketData } from './kitchen';
import { renderGuestVariants, type GuestDocumentRequest } from './guest';
import { printedWidth } from './layout';

const DIR = join(__dirname, '../../../testdata/print');

interface Golden {
  kind: 'kitchen_ticket' | 'guest_receipt' | 'precheck';
  zone: string;
  record: unknown;
  variants: { width: number; station: boolean; lines: string[] }[];
  copyVariants?: { width: number; station: boolean; lines: string[] }[];
}

function render(g: Golden): Pick<Golden, 'variants' | 'copyVariants'> {
  if (g.kind === 'kitchen_ticket') return { variants: renderKitchenVariants(g.record as TicketData, { timeZone: g.zone }) };
  return renderGuestVariants({ kind: g.kind, view: g.record } as GuestDocumentRequest, { timeZone: g.zone });
}

const files = readdirSync(DIR).filter((f) => f.endsWith('.json'));

describe('printed documents match their golden files', () => {
  it('has the golden files', () => {
    expect(files.length).toBeGreaterThanOrEqual(5);
  });
  it.each(files)('%s', (file) => {
    const path = join(DIR, file);
    const golden = JSON.parse(readFileSync(path, 'utf8')) as Golden;
    const got = render(golden);
    if (process.env.UPDATE_PRINT_GOLDENS === '1') {
      writeFileSync(path, JSON.stringify({ ...golden, ...got }, null, 2) + '\n');
      return;
    }
    expect(got.variants).toEqual(golden.variants);
    if (golden.copyVariants) expect(got.copyVariants).toEqual(golden.copyVariants);
    for (const v of [...golden.variants, ...(golden.copyVariants ?? [])]) {
      for (const line of v.lines) expect(printedWidth(line), line).toBeLessThanOrEqual(v.width);
    }
  });
});
