// The screens before a session: boot, pairing, the start-at-login offer and the language switch.
import { useState, type FormEvent } from 'react';
import { FLAG_COUNTRIES, LANGUAGES, LANGUAGE_LABELS, useLanguage, useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { Alert, AuthLayout, BrandMark, Button, Field, Flag, Input, Spinner, showToast } from '../kit';
import { cn } from '../lib/cn';
import { checkServerUrl } from '../native/net-errors';
import { DEFAULT_SERVER, initialServerField, pairingAnswerText, pairingCodeToSend, pairingFailureText } from './frame-rules';
import { useShellNative } from './native-context';

export function BootScreen() {
  const t = useTexts();
  const { bootIssue, retryBoot } = useApp();
  return (
    <div data-screen="boot" role="status" aria-live="polite" className="flex h-full flex-col items-center justify-center gap-stack-md bg-bg p-page-safe text-center">
      {bootIssue === null ? (
        <>
          <Spinner size="lg" />
          <p data-testid="boot-status" className="text-body text-fg">{t.app.boot.checking}</p>
        </>
      ) : bootIssue.waiting ? (
        <>
          <Spinner size="lg" />
          <p data-testid="boot-status" className="text-body text-fg">{t.app.boot.waiting}</p>
          <p className="text-body-sm text-fg-muted">{t.app.boot.waitingHint}</p>
        </>
      ) : (
        <>
          <p data-testid="boot-status" className="max-w-auth text-body text-fg">{bootIssue.message}</p>
          <Button data-testid="boot-retry" onClick={retryBoot}>{t.common.retry}</Button>
        </>
      )}
    </div>
  );
}

export function PairingScreen() {
  const t = useTexts();
  const { config, completePairing, unpairedNotice } = useApp();
  const { api } = useShellNative();
  const saved = config.serverUrl;
  const savedInsecure = saved !== null && checkServerUrl(saved).ok === false;
  const [code, setCode] = useState('');
  const [server, setServer] = useState(() => initialServerField(saved));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const p = t.app.pairing;

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const sent = pairingCodeToSend(code);
    if (sent === null) return setError(p.codeIncomplete);
    const check = checkServerUrl(server);
    if (!check.ok) return setError(check.reason === 'insecure' ? p.insecure : p.invalidServer(DEFAULT_SERVER));
    setError(null);
    setBusy(true);
    try {
      const answer = (await api.devicePair(check.url, sent)) as { status: number; body?: unknown };
      if (answer.status >= 200 && answer.status < 300) await completePairing(check.url);
      else setError(pairingAnswerText(t, answer.status, answer.body, check.url));
    } catch (failure) {
      setError(pairingFailureText(t, failure, check.url));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-screen="pairing" className="h-full overflow-y-auto">
      <AuthLayout brand={<BrandMark tagline />} title={p.title} description={p.description}>
        {savedInsecure && (
          <Alert tone="warning" title={p.insecureSavedTitle}>
            {p.insecureSavedText(saved)}
          </Alert>
        )}
        {unpairedNotice && (
          <Alert tone="warning" title={p.unpairedTitle}>
            {p.unpairedText}
          </Alert>
        )}
        <form className="flex flex-col gap-stack-md" onSubmit={(e) => void submit(e)} noValidate>
          <Field label={p.codeLabel} hint={p.codeHint}>
            <Input
              data-testid="pairing-code"
              autoFocus
              autoComplete="off"
              spellCheck={false}
              autoCapitalize="characters"
              placeholder="R2VD-8HTN"
              className="text-title tabular-nums tracking-wider"
              value={code}
              onChange={(e) => setCode(e.target.value.toUpperCase())}
            />
          </Field>
          <Field label={p.serverLabel} hint={p.serverHint}>
            <Input
              data-testid="pairing-server"
              type="url"
              inputMode="url"
              autoComplete="off"
              spellCheck={false}
              value={server}
              onChange={(e) => setServer(e.target.value)}
            />
          </Field>
          {error && (
            <p data-testid="pairing-error" role="alert" className="text-body-sm text-fg-danger">
              {error}
            </p>
          )}
          <Button type="submit" block loading={busy} data-testid="pairing-submit">
            {p.connect}
          </Button>
        </form>
      </AuthLayout>
    </div>
  );
}

export function AutostartOffer() {
  const t = useTexts();
  const { finishAutostartOffer } = useApp();
  const { api } = useShellNative();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const p = t.app.pairing;
  const run = async (enable: boolean) => {
    setBusy(true);
    setError(null);
    try {
      if (enable) await api.autostart.set(true);
      await finishAutostartOffer();
    } catch (e) {
      setError(p.autostartFailed(e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e)));
      setBusy(false);
    }
  };
  return (
    <div data-screen="autostart" className="h-full overflow-y-auto">
      <AuthLayout brand={<BrandMark tagline />} title={p.pairedTitle} description={p.autostartQuestion}>
        {error && <Alert tone="danger">{error}</Alert>}
        <div className="flex flex-col gap-stack-sm">
          <Button block loading={busy} onClick={() => void run(true)} data-testid="autostart-yes">
            {p.autostartYes}
          </Button>
          <Button block variant="secondary" disabled={busy} onClick={() => void run(false)} data-testid="autostart-no">
            {p.autostartNo}
          </Button>
        </div>
      </AuthLayout>
    </div>
  );
}

/** A setting the member changed that did not reach the settings file: a danger toast with the
 * native text (the record shown is the file's again, see updateConfig). */
export function settingNotSaved(failure: unknown): void {
  showToast({ tone: 'danger', title: failure instanceof Error ? failure.message : String(failure) });
}

export function LanguageSwitch() {
  const t = useTexts();
  const lang = useLanguage();
  const { setLanguage } = useApp();
  return (
    <div role="group" aria-label={t.app.language.label} className="inline-flex gap-inline-xs rounded-control border border-line bg-surface p-0.5">
      {LANGUAGES.map((code) => (
        <button
          key={code}
          type="button"
          lang={code}
          aria-pressed={code === lang}
          data-testid={`language-${code}`}
          onClick={() => void setLanguage(code).catch(settingNotSaved)}
          className={cn(
            'inline-flex min-h-hit items-center gap-inline-xs rounded-control px-control-x-sm text-control-sm font-medium focus-visible:focus-ring',
            code === lang ? 'bg-selected text-fg-selected' : 'text-fg-muted hover:bg-hover',
          )}
        >
          <Flag country={FLAG_COUNTRIES[code] as 'ru' | 'kz'} />
          {LANGUAGE_LABELS[code]}
        </button>
      ))}
    </div>
  );
}
