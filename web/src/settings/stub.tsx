// The stub printer section: starts and stops the till's fake network printer on 127.0.0.1, keeps
// whether it runs and on which port in the settings, adds it to the printers, and shows the last
// receipts it caught (as they arrive). The stub runs in the native process: leaving the screen
// does not stop it. A port outside 1 to 65535 starts and saves nothing.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { listenerGroup } from '../app/listeners';
import { useApp } from '../app/provider';
import { useClock } from '../app/clock';
import { Alert, Button, Field, Input, Label, Switch, showToast } from '../kit';
import { normalizePrinter } from '../native/config';
import { settingNotSaved } from '../shell/frame-screens';
import { useShellNative } from '../shell/native-context';
import { Panel } from './panel';
import { STUB_HOST, digitsOnly, joinReceipts, newPrinterId, stubCaption, stubPort, withReceipt, type StubReceipt } from './rules';
import { failureText, useSaveSetting } from './save';

interface StubStatus {
  running: boolean;
  port: number | null;
}

const readStatus = (v: unknown): StubStatus | null => {
  const s = v as Partial<StubStatus> | null;
  return s && typeof s.running === 'boolean' ? { running: s.running, port: typeof s.port === 'number' ? s.port : null } : null;
};
const readReceipts = (v: unknown): StubReceipt[] => (Array.isArray(v) ? (v as StubReceipt[]).slice(0, 20) : []);

export function StubSection() {
  const t = useTexts();
  const clock = useClock();
  const s = t.settings.stub;
  const { config, updateConfig } = useApp();
  const { api, insideApp } = useShellNative();
  const save = useSaveSetting();
  const [status, setStatus] = useState<StubStatus>({ running: false, port: null });
  const [receipts, setReceipts] = useState<StubReceipt[]>([]);
  const [portText, setPortText] = useState(() => String(config.stub.port));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // The list read is joined with the receipts heard meanwhile: one that arrives while the read is
  // on its way is in neither the list read nor, without the join, the list shown.
  const reread = () => {
    api.stubStatus().then((v) => {
      const st = readStatus(v);
      if (st) setStatus(st);
    }, () => {});
    api.stubReceipts().then((v) => setReceipts((shown) => joinReceipts(readReceipts(v), shown)), () => {});
  };
  useEffect(() => {
    // The receipts are listened to before the list is read, so a receipt printed as the screen
    // opens is in the list read or heard after it.
    const group = listenerGroup();
    void group
      .hold(
        api.onStubReceipt(((r: StubReceipt) => {
          if (!group.stopped() && r && typeof r === 'object') setReceipts((list) => withReceipt(list, r));
        }) as (v: never) => void),
      )
      .then(() => {
        if (!group.stopped()) reread();
      });
    return group.stop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  const turn = async (on: boolean) => {
    setError(null);
    const port = stubPort(portText);
    if (port === null) return setError(t.settings.printerErrors.port);
    setBusy(true);
    try {
      try {
        const answer = readStatus(on ? await api.stubStart(port) : await api.stubStop());
        if (answer) setStatus(answer);
        if (on) setPortText(String(port));
      } catch (e) {
        // Not started (or not stopped): nothing is saved.
        return setError(failureText(e));
      }
      try {
        await updateConfig((c) => ({ ...c, stub: { enabled: on, port } }));
      } catch (e) {
        setError(failureText(e));
        settingNotSaved(e);
      }
    } finally {
      setBusy(false);
    }
  };

  const addAsPrinter = () => {
    const port = status.port;
    if (!status.running || port === null) return;
    if (config.printers.some((p) => p.host === STUB_HOST && p.port === port)) {
      showToast({ tone: 'info', title: s.exists });
      return;
    }
    void save((c) => ({
      ...c,
      printers: [...c.printers, { ...normalizePrinter({ id: newPrinterId(), name: s.name }), host: STUB_HOST, port, width: 32 }],
    }));
  };

  const clear = async () => {
    try {
      await api.stubClear();
    } catch {
      // not reported
    }
    setReceipts([]);
    reread();
  };

  return (
    <Panel title={s.title} description={s.description}>
      <div className="flex flex-wrap items-end gap-inline-md">
        <Field label={s.port} className="w-28">
          <Input value={portText} inputMode="numeric" disabled={status.running} onChange={(e) => setPortText(digitsOnly(e.target.value))} />
        </Field>
        <span className="flex min-h-control-md items-center gap-inline-sm">
          <Switch id="stub-switch" checked={status.running} disabled={!insideApp || busy} onCheckedChange={(v) => void turn(v)} />
          <Label htmlFor="stub-switch">{status.running ? s.running(`${STUB_HOST}:${status.port ?? ''}`) : s.off}</Label>
        </span>
        {status.running && (
          <Button variant="secondary" onClick={addAsPrinter}>
            {s.addAsPrinter}
          </Button>
        )}
      </div>
      {error && <Alert tone="danger" title={error} />}
      {receipts.length > 0 && (
        <div className="flex flex-col gap-stack-sm">
          <div className="flex items-center justify-between gap-inline-sm">
            <span className="text-label font-semibold text-fg">{s.received(receipts.length)}</span>
            <Button size="sm" variant="ghost" onClick={() => void clear()}>
              {s.clear}
            </Button>
          </div>
          <ul className="flex flex-col gap-stack-sm">
            {receipts.map((r) => (
              <li key={`${r.id}-${r.receivedAt}`} className="flex flex-col gap-stack-xs">
                <span className="text-caption text-fg-muted">{stubCaption(t, r, clock)}</span>
                <pre className="w-fit max-w-full overflow-x-auto rounded-small border border-line bg-surface px-card py-stack-sm font-mono text-caption leading-snug text-fg">
                  {(r.lines ?? []).join('\n')}
                </pre>
              </li>
            ))}
          </ul>
        </div>
      )}
    </Panel>
  );
}
