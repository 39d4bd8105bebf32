// The printer dialog: adds or edits one printer (network or system), with its code page, width,
// cut, paper check and kitchen stations, and prints the native test page of the printer as
// edited. Invalid input never reaches the native side: save and test show the errors instead.
// The system printer picker lists the printers the system knows each time it is shown.
import { useEffect, useRef, useState } from 'react';
import { useTexts } from '../i18n';
import {
  Alert,
  Button,
  Checkbox,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Field,
  Input,
  Label,
  Radio,
  RadioGroup,
  Select,
  Switch,
  showToast,
} from '../kit';
import { DEFAULT_CODE_TABLES, type PrinterConfig } from '../native/config';
import { hasSeveralStations, strayPrinterStations } from '../print/routing';
import { useShellNative } from '../shell/native-context';
import {
  digitsOnly,
  printerHandedOn,
  printerStationNames,
  printerValid,
  readSystemPrinters,
  systemPrinterAlerts,
  systemPrinterOptions,
  systemPrinterPlaceholder,
  tableNumber,
  validatePrinter,
  type PrinterField,
  type Station,
  type SystemPrinter,
} from './rules';
import { failureText } from './save';

export interface PrinterDialogProps {
  // The printer edited; null: the dialog is closed.
  printer: PrinterConfig | null;
  stations: readonly Station[];
  onClose: () => void;
  // Saves the printer; answers whether the save reached the settings (the dialog closes then).
  onSave: (printer: PrinterConfig) => Promise<boolean>;
}

export function PrinterDialog({ printer, stations, onClose, onSave }: PrinterDialogProps) {
  if (!printer) return null;
  // A new edit for every printer the dialog opens on.
  return <PrinterForm key={printer.id} printer={printer} stations={stations} onClose={onClose} onSave={onSave} />;
}

function PrinterForm({ printer, stations, onClose, onSave }: PrinterDialogProps & { printer: PrinterConfig }) {
  const t = useTexts();
  const d = t.settings.printerDialog;
  const { api } = useShellNative();
  const [edit, setEdit] = useState<PrinterConfig>(() => ({ ...printer, stations: [...printer.stations] }));
  const [tableText, setTableText] = useState(printer.codepageTable === null ? '' : String(printer.codepageTable));
  const [touched, setTouched] = useState<Set<PrinterField> | 'all'>(() => new Set());
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const body = useRef<HTMLDivElement>(null);

  const table = tableNumber(tableText);
  const errors = validatePrinter(t, edit, table);
  const shown = (f: PrinterField) => (touched === 'all' || touched.has(f) ? errors[f] : null);
  const touch = (f: PrinterField) => setTouched((s) => (s === 'all' ? s : new Set(s).add(f)));
  const change = (fields: Partial<PrinterConfig>) => setEdit((e) => ({ ...e, ...fields }));
  const several = hasSeveralStations(stations);
  const network = edit.connection === 'network';
  const usualTable = DEFAULT_CODE_TABLES[edit.codepage];

  // Save and test run only on a valid printer; otherwise every error shows and the first invalid
  // control takes the focus.
  const guarded = (action: (p: PrinterConfig) => Promise<void>) => {
    if (printerValid(errors)) return void action(printerHandedOn(edit, table));
    setTouched('all');
    requestAnimationFrame(() => body.current?.querySelector<HTMLElement>('input[aria-invalid=true], button[aria-invalid=true]')?.focus());
  };
  const save = async (p: PrinterConfig) => {
    setSaving(true);
    try {
      if (await onSave(p)) onClose();
    } finally {
      setSaving(false);
    }
  };
  const test = async (p: PrinterConfig) => {
    setTesting(true);
    try {
      await api.printTest(p, several ? printerStationNames(p, stations) : null);
      showToast({ tone: 'success', title: t.settings.printers.testSent(p.name) });
    } catch (e) {
      showToast({ tone: 'danger', title: t.settings.printers.testFailed, description: failureText(e) });
    } finally {
      setTesting(false);
    }
  };

  const stray = strayPrinterStations(edit, stations);
  const toggleStation = (id: string, on: boolean) =>
    setEdit((e) => ({ ...e, stations: on ? (e.stations.includes(id) ? e.stations : [...e.stations, id]) : e.stations.filter((s) => s !== id) }));

  return (
    <Dialog open onOpenChange={(open) => !open && !saving && onClose()}>
      <DialogContent wide className="overflow-hidden">
        <DialogHeader>
          <DialogTitle>{d.title}</DialogTitle>
          <DialogDescription>{network ? d.networkHint : d.systemHint}</DialogDescription>
        </DialogHeader>
        <div ref={body} className="-mx-1 flex min-h-0 flex-1 flex-col gap-stack-md overflow-y-auto px-1">
          <Field label={d.name} error={shown('name')}>
            <Input value={edit.name} onChange={(e) => change({ name: e.target.value })} onBlur={() => touch('name')} />
          </Field>
          <div className="flex flex-col gap-stack-xs">
            <span id="printer-connection" className="text-label font-medium text-fg">
              {d.connection}
            </span>
            <RadioGroup
              aria-labelledby="printer-connection"
              className="flex-row flex-wrap gap-inline-lg"
              value={edit.connection}
              onValueChange={(v) => change({ connection: v === 'system' ? 'system' : 'network' })}
            >
              {(['network', 'system'] as const).map((c) => (
                <span key={c} className="flex items-center gap-inline-sm">
                  <Radio id={`printer-connection-${c}`} value={c} />
                  <Label htmlFor={`printer-connection-${c}`}>{c === 'network' ? d.network : d.system}</Label>
                </span>
              ))}
            </RadioGroup>
          </div>
          {network ? (
            <div className="grid grid-cols-[minmax(0,1fr)_8rem] gap-inline-md">
              <Field label={d.ip} error={shown('host')}>
                <Input
                  value={edit.host}
                  placeholder="192.168.1.50"
                  inputMode="decimal"
                  onChange={(e) => change({ host: e.target.value.trim() })}
                  onBlur={() => touch('host')}
                />
              </Field>
              <Field label={d.port} error={shown('port')}>
                <Input
                  value={String(edit.port)}
                  inputMode="numeric"
                  onChange={(e) => change({ port: Number(digitsOnly(e.target.value) || '0') })}
                  onBlur={() => touch('port')}
                />
              </Field>
            </div>
          ) : (
            <SystemPrinterPicker value={edit.systemName} error={shown('systemName')} onChange={(name) => change({ systemName: name })} />
          )}
          <div className="grid grid-cols-2 gap-inline-md">
            <Field label={d.width}>
              <Select
                value={String(edit.width)}
                onValueChange={(v) => change({ width: v === '32' ? 32 : 48 })}
                items={[
                  { value: '48', label: d.width80 },
                  { value: '32', label: d.width58 },
                ]}
              />
            </Field>
            <Field label={d.codepage}>
              <Select
                value={edit.codepage}
                onValueChange={(v) => change({ codepage: v === 'cp1251' ? 'cp1251' : 'cp866' })}
                items={[
                  { value: 'cp866', label: 'CP866 (DOS)' },
                  { value: 'cp1251', label: 'Windows-1251' },
                ]}
              />
            </Field>
          </div>
          <Field label={d.table} hint={d.tableHint(String(usualTable))} error={shown('table')}>
            <Input
              value={tableText}
              inputMode="numeric"
              placeholder={String(usualTable)}
              className="max-w-32"
              onChange={(e) => setTableText(digitsOnly(e.target.value))}
              onBlur={() => touch('table')}
            />
          </Field>
          <SwitchRow id="printer-cut" label={d.cut} checked={edit.cut} onChange={(v) => change({ cut: v })} />
          {network && <SwitchRow id="printer-paper" label={d.checkPaper} hint={d.checkPaperHint} checked={edit.checkPaper} onChange={(v) => change({ checkPaper: v })} />}
          {several && (
            <fieldset className="flex flex-col gap-stack-sm">
              <legend className="text-label font-medium text-fg">{d.stations}</legend>
              <p className="text-body-sm text-fg-muted">{d.stationsHint}</p>
              <div className="grid grid-cols-2 gap-stack-sm">
                {stations.map((s) => (
                  <CheckRow key={s.id} id={`station-${s.id}`} label={s.name} checked={edit.stations.includes(s.id)} onChange={(v) => toggleStation(s.id, v)} />
                ))}
                {stray.map((id) => (
                  <CheckRow key={id} id={`station-${id}`} label={d.removedStation} checked onChange={(v) => !v && toggleStation(id, false)} />
                ))}
              </div>
              <SwitchRow id="printer-default" label={d.byDefault} hint={d.byDefaultHint} checked={edit.kitchenDefault} onChange={(v) => change({ kitchenDefault: v })} />
            </fieldset>
          )}
          <div>
            <Button variant="secondary" loading={testing} onClick={() => guarded(test)}>
              {t.settings.printers.testPrint}
            </Button>
          </div>
        </div>
        <DialogFooter>
          <Button variant="secondary" disabled={saving} onClick={onClose}>
            {t.common.cancel}
          </Button>
          <Button loading={saving} onClick={() => guarded(save)}>
            {t.common.save}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function SwitchRow({ id, label, hint, checked, onChange }: { id: string; label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className="flex items-start justify-between gap-inline-md">
      <div className="flex min-w-0 flex-col gap-stack-xs">
        <Label htmlFor={id}>{label}</Label>
        {hint && <span className="text-body-sm text-fg-muted">{hint}</span>}
      </div>
      <Switch id={id} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

function CheckRow({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <span className="flex items-center gap-inline-sm">
      <Checkbox id={id} checked={checked} onCheckedChange={(v) => onChange(v === true)} />
      <Label htmlFor={id}>{label}</Label>
    </span>
  );
}

/** The system printers to choose from, listed each time the picker is shown. */
export function SystemPrinterPicker({ value, error, onChange }: { value: string; error: string | null; onChange: (name: string) => void }) {
  const t = useTexts();
  const s = t.settings.systemPrinter;
  const { api, insideApp } = useShellNative();
  const [list, setList] = useState<SystemPrinter[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const live = useRef(true);
  const load = async () => {
    setLoading(true);
    try {
      const answer = readSystemPrinters(await api.systemPrinters());
      if (!live.current) return;
      setList(answer);
      setLoadError(null);
    } catch (e) {
      if (live.current) setLoadError(failureText(e));
    } finally {
      if (live.current) setLoading(false);
    }
  };
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
    // Once per showing: "Обновить список" loads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const alerts = systemPrinterAlerts(t, { list, loadError, value, insideApp });
  return (
    <div className="flex flex-col gap-stack-sm">
      <Field label={s.label} error={error}>
        <Select value={value} onValueChange={onChange} placeholder={systemPrinterPlaceholder(t, list)} items={systemPrinterOptions(t, list, value)} />
      </Field>
      <div>
        <Button variant="secondary" size="sm" loading={loading} onClick={() => void load()}>
          {s.refresh}
        </Button>
      </div>
      {alerts.map((a, i) => (
        <Alert key={i} tone={a.tone} title={a.title}>
          {a.text}
        </Alert>
      ))}
    </div>
  );
}
