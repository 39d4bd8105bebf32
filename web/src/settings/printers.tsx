// The printers section (the configured printers with their state, adding, editing, deleting and
// the test print) and the guest receipts section. A test print from the list waits for the
// settings saves in flight and then prints the printer as the settings file holds it: the test
// page (native) and, under it, the sample document that the native side finds by the printer's
// id in the same file, so both go to one address.
import { useState } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { Alert, Badge, Button, EmptyState, Field, Select, Switch, showToast } from '../kit';
import { normalizePrinter, type AppConfig, type PrinterConfig } from '../native/config';
import { PrintTemplateStore, loadSavedTemplates, samplePage } from '../print';
import { hasSeveralStations, receiptPrinterOf, uncoveredStations } from '../print/routing';
import { printerProblems, type PrinterResult } from '../shell/status-rules';
import { useShellNative } from '../shell/native-context';
import type { PrinterResult as ResultRecord } from '../app/print-status';
import { PrinterDialog } from './printer-dialog';
import { Panel, SettingRow } from './panel';
import {
  newPrinterId,
  printerAddressLabel,
  printerDetailLine,
  printerStationLine,
  printerStationNames,
  withPrinter,
} from './rules';
import { failureText, useSaveSetting } from './save';

// The native text of a printer the settings file does not hold.
export const PRINTER_NOT_IN_SETTINGS = 'Принтер не найден в настройках кассы';

export function PrintersSection() {
  const t = useTexts();
  const p = t.settings.printers;
  const app = useApp();
  const { config, stations, updateConfig, recordPrinterResults, cache } = app;
  const { api } = useShellNative();
  const save = useSaveSetting();
  const [editing, setEditing] = useState<PrinterConfig | null>(null);
  const [testing, setTesting] = useState<ReadonlySet<string>>(() => new Set());
  const several = hasSeveralStations(stations);
  const printers = config.printers;
  const lastPrints = (app.printStatus?.printers ?? null) as Record<string, PrinterResult> | null;
  const problems = printerProblems(t, printers, lastPrints, app.printerHealth as Record<string, PrinterResult> | null);
  const uncovered = several ? uncoveredStations(printers, stations) : [];

  const mark = (id: string, on: boolean) =>
    setTesting((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const testFromList = async (shown: PrinterConfig) => {
    mark(shown.id, true);
    const result = (ok: boolean, error: string | null): ResultRecord => ({ printerId: shown.id, ok, error, at: Date.now() });
    try {
      // Saves in flight land first; the file as they left it says where the printer is.
      let stored: AppConfig | null = null;
      await updateConfig((c) => {
        stored = c;
        return c;
      });
      const printer = (stored as AppConfig | null)?.printers.find((x) => x.id === shown.id);
      if (!printer) throw new Error(PRINTER_NOT_IN_SETTINGS);
      await api.printTest(printer, several ? printerStationNames(printer, stations) : null);
      const templates = new PrintTemplateStore();
      await loadSavedTemplates({ get: (key) => cache.getMeta(key) }, templates);
      await api.printDocument(printer, samplePage(printer, templates), 'test_page');
      recordPrinterResults([result(true, null)]);
      showToast({ tone: 'success', title: p.testSent(printer.name) });
    } catch (e) {
      const text = failureText(e);
      recordPrinterResults([result(false, text)]);
      showToast({ tone: 'danger', title: p.testFailed, description: text });
    } finally {
      mark(shown.id, false);
    }
  };

  return (
    <Panel
      title={p.title}
      description={p.description}
     
      footer={
        <Button onClick={() => setEditing(normalizePrinter({ id: newPrinterId(), name: p.defaultName }))}>{p.add}</Button>
      }
    >
      {printers.length === 0 && <EmptyState title={p.emptyTitle} description={p.emptyHint} />}
      {uncovered.length > 0 && (
        <Alert tone="warning" title={p.uncoveredTitle(uncovered.map((s) => s.name).join(', '))}>
          {p.uncoveredHint}
        </Alert>
      )}
      {printers.length > 0 && (
        <ul className="flex flex-col divide-y divide-line" aria-label={p.title}>
          {printers.map((printer) => {
            const problem = problems.find((x) => x.printer.id === printer.id);
            const printing = !problem && lastPrints?.[printer.id]?.ok === true;
            return (
              <li key={printer.id} className="flex flex-col gap-stack-sm py-stack-sm">
                <div className="flex min-w-0 flex-col gap-stack-xs">
                  <span className="flex flex-wrap items-center gap-inline-sm">
                    <span className="text-label font-semibold text-fg">{printer.name}</span>
                    {problem && (
                      <Badge tone="danger" className="h-auto min-h-badge shrink whitespace-normal py-0.5">
                        {problem.error}
                      </Badge>
                    )}
                    {printing && <Badge tone="success">{p.printing}</Badge>}
                  </span>
                  <span className="text-body-sm text-fg-muted">{printerDetailLine(t, printer)}</span>
                  {several && <span className="text-body-sm text-fg-muted">{printerStationLine(t, printer, stations)}</span>}
                </div>
                <div className="flex flex-wrap gap-inline-sm">
                  <Button size="sm" variant="secondary" loading={testing.has(printer.id)} onClick={() => void testFromList(printer)}>
                    {p.testPrint}
                  </Button>
                  <Button size="sm" variant="secondary" onClick={() => setEditing(printer)}>
                    {t.common.edit}
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => void save((c) => ({ ...c, printers: c.printers.filter((x) => x.id !== printer.id) }))}>
                    {t.common.delete}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <PrinterDialog
        printer={editing}
        stations={stations}
        onClose={() => setEditing(null)}
        onSave={(printer) => save((c) => ({ ...c, printers: withPrinter(c.printers, printer) }))}
      />
    </Panel>
  );
}

export function ReceiptsSection() {
  const t = useTexts();
  const r = t.settings.receipts;
  const { config } = useApp();
  const save = useSaveSetting();
  const receiptPrinter = receiptPrinterOf(config.printers, config.receipts.printerId);
  return (
    <Panel title={r.title} description={r.description}>
      <SettingRow
        title={r.auto}
        hint={r.autoHint}
        control={
          <Switch
            aria-label={r.autoLabel}
            checked={config.receipts.autoPrint}
            onCheckedChange={(v) => void save((c) => ({ ...c, receipts: { ...c.receipts, autoPrint: v } }))}
          />
        }
      />
      {config.printers.length === 0 ? (
        <Alert tone="warning" title={r.addPrinterFirst} />
      ) : (
        <Field label={r.printer}>
          <Select
            value={receiptPrinter?.id ?? ''}
            onValueChange={(id) => void save((c) => ({ ...c, receipts: { ...c.receipts, printerId: id } }))}
            items={config.printers.map((x) => ({ value: x.id, label: `${x.name} · ${printerAddressLabel(t, x)}` }))}
          />
        </Field>
      )}
    </Panel>
  );
}
